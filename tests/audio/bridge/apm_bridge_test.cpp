/*
 * Drives the C functions of the audio bridge and the WebRTC voice detector with generated tones,
 * silence and synthetic speech. A bridge is created for one sample rate, which fixes the length of
 * its chunks, and each capture or render call then takes exactly one chunk of float samples.
 * Capture works in place and returns 0, or APM_BRIDGE_BAD_ARGUMENT for input it refuses. Render is
 * accepted only by a bridge made with echo cancellation, and the tests feed it before the capture
 * chunk it belongs to. The handles are held by unique_ptr, so a failed assertion still frees them.
 */
#include "audio/bridge/apm_bridge.h"
#include "audio/bridge/webrtc_vad.h"

#include "audio/speech_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

// A refused create yields null, which unique_ptr never passes to its deleter, so an empty Bridge
// simply means "refused".
struct BridgeDeleter {
    void operator()(apm_bridge* b) const { apm_bridge_destroy(b); }
};
using Bridge = std::unique_ptr<apm_bridge, BridgeDeleter>;

// The phase is computed afresh from the index, in double, so long signals don't drift. With
// amplitude 0.2 and offset 0.3 the samples run from 0.1 to 0.5 around a mean of 0.3.
std::vector<float> tone(int count, int rate, double hz, float amplitude, float offset = 0) {
    std::vector<float> v(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        v[static_cast<std::size_t>(i)] = offset + amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
    return v;
}

TEST(ApmBridge, CreatesOnlyForSupportedRatesWithTenMillisecondChunks) {
    struct Case {
        int rate;
        int chunk;  // 0: refused
    };
    // A chunk is a hundredth of the rate: 48000 / 100 = 480. 44100 would give a whole 441 as well
    // and is still refused.
    for (const Case c : {Case{44100, 0}, Case{8000, 0}, Case{0, 0}, Case{-16000, 0}, Case{16000, 160}, Case{32000, 320},
                         Case{48000, 480}}) {
        for (bool echo : {false, true}) {
            Bridge bridge(apm_bridge_create(c.rate, echo));
            SCOPED_TRACE(testing::Message() << c.rate << " echo " << echo);
            EXPECT_EQ(bridge != nullptr, c.chunk != 0);
            EXPECT_EQ(apm_bridge_samples_per_chunk(bridge.get()), c.chunk);
        }
    }
    Bridge plain(apm_bridge_create_default(16000));
    ASSERT_TRUE(plain);
    // The default form has no echo canceller, so its render side refuses.
    std::vector<float> frame(160, 0.1f);
    EXPECT_EQ(apm_bridge_process_render(plain.get(), frame.data(), 160), APM_BRIDGE_BAD_ARGUMENT);
}

TEST(ApmBridge, NullHandleIsHarmless) {
    // Called directly, since a Bridge would skip its deleter for null.
    apm_bridge_destroy(nullptr);
    EXPECT_EQ(apm_bridge_samples_per_chunk(nullptr), 0);
    std::vector<float> frame(480, 0.0f);
    EXPECT_EQ(apm_bridge_process_capture(nullptr, frame.data(), 480), APM_BRIDGE_BAD_ARGUMENT);
    EXPECT_EQ(apm_bridge_process_render(nullptr, frame.data(), 480), APM_BRIDGE_BAD_ARGUMENT);
}

TEST(ApmBridge, RefusesWrongLengthsAndNullSamplesWithoutTouchingThem) {
    Bridge bridge(apm_bridge_create(48000, true));
    ASSERT_TRUE(bridge);
    // One sample more than a chunk, so that the count of 481 is backed by real memory. The count
    // of 960 is not: the length has to be refused before a sample is read.
    auto samples = tone(481, 48000, 440, 0.3f);
    const auto original = samples;
    for (int64_t count : {int64_t{479}, int64_t{481}, int64_t{0}, int64_t{-480}, int64_t{960}}) {
        EXPECT_EQ(apm_bridge_process_capture(bridge.get(), samples.data(), count), APM_BRIDGE_BAD_ARGUMENT) << count;
        EXPECT_EQ(apm_bridge_process_capture_with_delay(bridge.get(), samples.data(), count, 10), APM_BRIDGE_BAD_ARGUMENT);
        EXPECT_EQ(apm_bridge_process_render(bridge.get(), samples.data(), count), APM_BRIDGE_BAD_ARGUMENT);
    }
    EXPECT_EQ(samples, original);
    EXPECT_EQ(apm_bridge_process_capture(bridge.get(), nullptr, 480), APM_BRIDGE_BAD_ARGUMENT);
    EXPECT_EQ(apm_bridge_process_render(bridge.get(), nullptr, 480), APM_BRIDGE_BAD_ARGUMENT);
}

TEST(ApmBridge, ProcessesFramesInPlaceWithAnyDelay) {
    // Delays outside 0...500 ms are clamped, never refused; with echo cancellation off the delay
    // is ignored and the frame is still processed (the high-pass filter removes the offset).
    for (bool echo : {true, false}) {
        Bridge bridge(apm_bridge_create(16000, echo));
        ASSERT_TRUE(bridge);
        const auto input = tone(160 * 100, 16000, 300, 0.2f, 0.3f);
        std::vector<float> output = input;
        int index = 0;
        // Four delays of 25 frames each make up the 100 frames of the input. The index runs on
        // across the delays, so the bridge hears one unbroken signal.
        for (int32_t delay : {-20, 900, 0, 120}) {
            for (int f = 0; f < 25; ++f, ++index) {
                float* frame = output.data() + index * 160;
                // Render comes first so that the canceller knows the far end before the matching
                // capture frame. Without echo cancellation render would be refused and the
                // assertion would fail.
                if (echo) {
                    std::vector<float> far(160, 0.0f);
                    ASSERT_EQ(apm_bridge_process_render(bridge.get(), far.data(), 160), 0);
                }
                ASSERT_EQ(apm_bridge_process_capture_with_delay(bridge.get(), frame, 160, delay), 0) << delay;
            }
        }
        // The last second: the DC offset of 0.3 is gone.
        double mean = 0;
        // Skipping the first 50 frames gives the filter time to settle. The 8000 samples left hold
        // 150 whole periods of 300 Hz, so the tone itself adds nothing to the mean.
        for (int i = 160 * 50; i < 160 * 100; ++i) mean += output[static_cast<std::size_t>(i)];
        mean /= 160 * 50;
        EXPECT_LT(std::abs(mean), 0.05) << "echo " << echo;
        EXPECT_NE(output, input);
    }
}

TEST(ApmBridge, PlainCaptureFormWorksWithEchoCancellation) {
    Bridge bridge(apm_bridge_create(32000, true));
    ASSERT_TRUE(bridge);
    auto frame = tone(320, 32000, 500, 0.1f);
    EXPECT_EQ(apm_bridge_process_render(bridge.get(), frame.data(), 320), 0);
    EXPECT_EQ(apm_bridge_process_capture(bridge.get(), frame.data(), 320), 0);
}

struct VadDeleter {
    void operator()(VadInst* v) const { WebRtcVad_Free(v); }
};

TEST(WebRtcVad, TellsSpeechFromSilenceInTwentyMillisecondFrames) {
    if (!velunt::test::haveSpeechTools()) GTEST_SKIP() << "espeak-ng and sox are needed";
    const auto speech = velunt::test::speechSamples(QStringLiteral("The quarterly numbers look good and we should ship next week."),
                                                    QStringLiteral("en-us"), 16000);
    // More than 16000 samples guarantee at least 50 frames, enough for a meaningful fraction.
    ASSERT_GT(speech.size(), 16000u);

    std::unique_ptr<VadInst, VadDeleter> vad(WebRtcVad_Create());
    ASSERT_TRUE(vad);
    // Init has to come before the mode is set, because it resets the detector to its default mode.
    ASSERT_EQ(WebRtcVad_Init(vad.get()), 0);
    ASSERT_EQ(WebRtcVad_set_mode(vad.get(), 2), 0);
    // 320 samples at 16 kHz are 20 ms; 300 would be 18.75 ms, which is not a frame length the
    // detector knows.
    EXPECT_EQ(WebRtcVad_ValidRateAndFrameLength(16000, 320), 0);
    EXPECT_EQ(WebRtcVad_ValidRateAndFrameLength(16000, 300), -1);

    // Leftover samples short of a whole frame are dropped, and input without one whole frame gives
    // 0 instead of a division by zero.
    auto voicedFraction = [&](const std::vector<float>& samples) {
        int voiced = 0, frames = 0;
        std::vector<int16_t> frame(320);
        for (std::size_t start = 0; start + 320 <= samples.size(); start += 320, ++frames) {
            // Clamping keeps the scaled value within 16 bits: 1.2 would otherwise become 39320,
            // above the limit of 32767.
            for (std::size_t i = 0; i < 320; ++i)
                frame[i] = static_cast<int16_t>(std::lround(std::clamp(samples[start + i], -1.0f, 1.0f) * 32767.0f));
            const int result = WebRtcVad_Process(vad.get(), 16000, frame.data(), frame.size());
            EXPECT_GE(result, 0);
            voiced += result == 1;
        }
        return frames ? static_cast<double>(voiced) / frames : 0.0;
    };
    std::vector<float> silence(16000 * 2, 0.0f);
    // Silence goes first because the detector carries state from frame to frame, and speech before
    // it could leave the first silent frames marked as voiced.
    EXPECT_EQ(voicedFraction(silence), 0.0);
    EXPECT_GT(voicedFraction(speech), 0.5);
    // An unsupported frame length is an error.
    std::vector<int16_t> odd(300, 0);
    EXPECT_EQ(WebRtcVad_Process(vad.get(), 16000, odd.data(), odd.size()), -1);
}

}  // namespace
