/*
 * Feeds synthetic buffers to the energy-based voice detector and checks how many flags come back
 * and which ones are set. Three tests use the default frames of 1600 samples laid end to end, and
 * the last one sets up frames that overlap. Every test builds its own detector, so nothing carries
 * over between them.
 */
#include "platform/whisper/whisper_energy_vad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace velunt {
namespace {

std::vector<float> tone(size_t n, float amplitude) {
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = amplitude * std::sin(float(i) * 0.1f);
    return s;
}

TEST(WhisperEnergyVAD, OneFlagPer100msFrameWithPartialLastFrame) {
    WhisperEnergyVAD vad;
    EXPECT_EQ(vad.frameLengthSamples(), 1600);
    EXPECT_EQ(vad.frameStepSamples(), 1600);
    EXPECT_TRUE(vad.voiceActivity({}).empty());
    EXPECT_EQ(vad.voiceActivity(std::vector<float>(1000, 0.f)).size(), 1u);
    EXPECT_EQ(vad.voiceActivity(std::vector<float>(3200, 0.f)).size(), 2u);
    // 3201 samples fill two frames and leave one sample over, which still gets a flag of its own.
    EXPECT_EQ(vad.voiceActivity(std::vector<float>(3201, 0.f)).size(), 3u);
}

TEST(WhisperEnergyVAD, FramesAtOrAboveTheThresholdAreVoiced) {
    WhisperEnergyVAD vad;
    std::vector<float> samples(1600 * 4, 0.f);
    // Frame 1: RMS ≈ 0.05 (voiced); frame 2: RMS ≈ 0.01 (quiet); frame 3: a constant 0.02 (exactly at the threshold).
    auto loud = tone(1600, 0.05f * std::sqrt(2.f));
    // A sine's RMS is its peak divided by √2, so the factor makes 0.01 the RMS.
    auto soft = tone(1600, 0.01f * std::sqrt(2.f));
    std::copy(loud.begin(), loud.end(), samples.begin() + 1600);
    std::copy(soft.begin(), soft.end(), samples.begin() + 3200);
    std::fill(samples.begin() + 4800, samples.end(), 0.02f);
    EXPECT_EQ(vad.voiceActivity(samples), (std::vector<bool>{false, true, false, true}));
}

TEST(WhisperEnergyVAD, NonFiniteSamplesCountAsSilence) {
    WhisperEnergyVAD vad;
    std::vector<float> samples(1600, std::numeric_limits<float>::quiet_NaN());
    // One infinity among the NaNs puts both kinds of non-finite value in the same frame.
    samples[3] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(vad.voiceActivity(samples), std::vector<bool>{false});
}

TEST(WhisperEnergyVAD, OverlappingFrames) {
    // At 16000 Hz, 0.1 s gives 1600-sample frames and 0.05 s starts one every 800 samples.
    WhisperEnergyVAD vad(16000, 0.1f, 0.05f, 0.02f);
    EXPECT_EQ(vad.frameStepSamples(), 800);
    // 2400 samples: frames start at 0 and 800 (which reaches the end).
    EXPECT_EQ(vad.voiceActivity(std::vector<float>(2400, 0.5f)).size(), 2u);
}

}  // namespace
}  // namespace velunt
