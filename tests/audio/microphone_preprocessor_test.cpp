/*
 * Checks the path a microphone buffer takes through three parts: an activity gate that decides
 * from level and duration whether speech is present, a normalizer that raises quiet speech under a
 * peak ceiling, and the preprocessor that joins them. The gate and normalizer carry state from one
 * call to the next, so the order of calls within a test matters and each test starts with fresh
 * objects. Buffers are changed in place, and those held during an attack come out of a later call.
 */
#include "audio/microphone_preprocessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace velunt;

namespace {

// 2048 frames at 48 kHz (about 42.7 ms) of a 200 Hz sine with the given peak.
std::shared_ptr<PcmBuffer> sineBuffer(float peak, int frames = 2048) {
    std::vector<float> v(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) v[static_cast<std::size_t>(i)] = peak * static_cast<float>(std::sin(2 * std::numbers::pi * 200 * i / 48000.0));
    return PcmBuffer::fromFloats(v, 48000);
}

// Looks at the first plane only, and an empty plane counts as zero.
bool allZero(const PcmBuffer& b) {
    for (float x : b.floatPlane(0))
        if (x != 0) return false;
    return true;
}

// Fixed to UTC so that the times compared do not depend on the machine's time zone.
QDateTime at(int ms) { return QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC).addMSecs(ms); }

}  // namespace

TEST(MicrophoneActivityGate, OpensAfterEightyMillisecondsOfEnergyAndClosesAfterHangover) {
    MicrophoneActivityGate gate;
    const double d = 2048.0 / 48000.0;
    auto first = gate.update(0.3f, 0.2f, d);
    // The third field is true only on an update that opens or closes the gate, so it stays false
    // while the attack is merely pending.
    EXPECT_EQ(first, (MicrophoneActivityDecision{false, true, false}));
    // Two buffers make 85.3 ms, past the 80 ms attack; one alone is 42.7 ms.
    auto second = gate.update(0.3f, 0.2f, d);
    EXPECT_EQ(second, (MicrophoneActivityDecision{true, false, true}));
    // 12 quiet buffers (512 ms) keep it open, the 13th closes it.
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(gate.update(0, 0, d).isSpeechActive) << i;
    // Thirteen quiet buffers last about 555 ms, just over the 0.55 s hangover.
    EXPECT_EQ(gate.update(0, 0, d), (MicrophoneActivityDecision{false, false, true}));
}

TEST(MicrophoneActivityGate, AQuietBufferResetsTheAttack) {
    MicrophoneActivityGate gate;
    EXPECT_TRUE(gate.update(0.3f, 0.2f, 0.05).isAttackPending);
    // Two loud updates of 0.05 s would open the gate, so the quiet one has to discard the first
    // 0.05 s rather than pause the count.
    EXPECT_EQ(gate.update(0.0001f, 0.0001f, 0.05), (MicrophoneActivityDecision{false, false, false}));
    EXPECT_EQ(gate.accumulatedAttackSeconds(), 0.0);
    // Not-a-number and negative durations count as 0.
    EXPECT_TRUE(gate.update(0.3f, 0.2f, std::nan("")).isSpeechActive == false);
    // A NaN added to the sum would stay there and make every later comparison with the attack time
    // false.
    EXPECT_EQ(gate.accumulatedAttackSeconds(), 0.0);
    gate.update(0.3f, 0.2f, -1);
    EXPECT_EQ(gate.accumulatedAttackSeconds(), 0.0);
}

TEST(MicrophoneActivityGate, NoiseFloorFollowsSteadyBackgroundButNotSilence) {
    MicrophoneActivityGate silent;
    for (int i = 0; i < 100; ++i) silent.update(0.0003f, 0.0001f, 0.04);
    EXPECT_FLOAT_EQ(silent.noiseFloorRMS(), 0.0015f);

    MicrophoneActivityGate gate;
    const auto d = gate.update(0.006f, 0.002f, 0.04);
    EXPECT_FALSE(d.isSpeechActive);
    // One update closes 0.005 of the gap between floor and level: from 0.0015 towards 0.002 gives
    // 0.0015025.
    EXPECT_NEAR(gate.noiseFloorRMS(), 0.0015f + 0.0005f * 0.005f, 1e-9f);
    for (int i = 0; i < 2000; ++i) ASSERT_FALSE(gate.update(0.006f, 0.002f, 0.04).isSpeechActive);
    EXPECT_NEAR(gate.noiseFloorRMS(), 0.002f, 0.0001f);

    // Falling noise is followed sixteen times faster.
    const float before = gate.noiseFloorRMS();
    // Here 0.08 of the gap is closed: from about 0.002 towards 0.0012 gives about 0.001936.
    gate.update(0.004f, 0.0012f, 0.04);
    EXPECT_NEAR(gate.noiseFloorRMS(), before + (0.0012f - before) * 0.08f, 1e-7f);
}

TEST(MicrophoneLevelNormalizer, GainTable) {
    struct Case {
        float rms;
        float peak;
        std::optional<float> previous;
        float smoothed;
        float applied;
    };
    // The wanted gain is 0.04 / RMS, held between 1 and 18: RMS 0.01 gives 4, 0.001 would give 40
    // and gets 18, 0.5 gets 1. RMS 0.0001 counts as silence and also gets 1. A previous gain moves
    // 35% of the way up (1 + 3 * 0.35 = 2.05) but 80% of the way down (10 to 5.2).
    for (const Case c : {Case{0.01f, 0.02f, std::nullopt, 4.0f, 4.0f}, Case{0.01f, 0.02f, 1.0f, 2.05f, 2.05f},
                         Case{0.01f, 0.5f, 1.0f, 2.05f, 1.9f}, Case{0.001f, 0.002f, std::nullopt, 18.0f, 18.0f},
                         Case{0.0001f, 0.0002f, std::nullopt, 1.0f, 1.0f}, Case{0.01f, 0.02f, 10.0f, 4.0f + 6.0f * 0.2f, 5.2f},
                         Case{0.5f, 0.99f, std::nullopt, 1.0f, 0.95f / 0.99f}}) {
        MicrophoneLevelNormalizer normalizer;
        normalizer.setSmoothedGain(c.previous);
        auto buffer = PcmBuffer::fromFloats(std::vector<float>{0.01f, -0.02f, c.peak}, 48000);
        // The RMS given here is not that of the three samples, so the expected gains hold only if
        // the normalizer relies on the statistics passed in.
        AudioSignalStatistics stats{c.peak, c.rms, 0, 3};
        normalizer.apply(*buffer, stats);
        SCOPED_TRACE(testing::Message() << c.rms << " " << c.peak);
        EXPECT_NEAR(*normalizer.smoothedGain(), c.smoothed, 1e-5f);
        // The peak ceiling limits the applied gain alone: with peak 0.5 it is 0.95 / 0.5 = 1.9,
        // while the smoothed gain remains 2.05 for the next buffer.
        EXPECT_NEAR(normalizer.lastAppliedGain(), c.applied, 1e-5f);
        EXPECT_NEAR(buffer->floatPlane(0)[0], std::clamp(0.01f * c.applied, -0.95f, 0.95f), 1e-6f);
        EXPECT_LE(buffer->floatPlane(0)[2], 0.95f);
    }
}

TEST(MicrophoneLevelNormalizer, LeavesEmptyBuffersAlone) {
    MicrophoneLevelNormalizer normalizer;
    PcmBuffer empty(AudioFormat::meeting(), 8);
    normalizer.apply(empty);
    // No gain is stored for an empty buffer, so the next one starts without smoothing.
    EXPECT_FALSE(normalizer.smoothedGain());
    // A loud peak near full scale comes out at the ceiling.
    auto loud = sineBuffer(0.99f);
    normalizer.apply(*loud);
    float peak = 0;
    for (float x : loud->floatPlane(0)) peak = std::max(peak, std::abs(x));
    EXPECT_NEAR(peak, 0.95f, 1e-4f);
}

TEST(MicrophonePreprocessor, SilenceComesOutZeroedWithItsTimes) {
    MicrophonePreprocessor pre;
    auto quiet = sineBuffer(0.00014f);  // RMS about 0.0001
    auto out = pre.process(quiet, std::nullopt, at(0));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].capturedAt, at(0));
    EXPECT_TRUE(allZero(*out[0].buffer));
    EXPECT_FLOAT_EQ(pre.activityGate().noiseFloorRMS(), 0.0015f);
}

TEST(MicrophonePreprocessor, HeldAttackIsReleasedTogetherNormalisedOldestFirst) {
    MicrophonePreprocessor pre;
    auto a = sineBuffer(0.02f), b = sineBuffer(0.02f);
    EXPECT_TRUE(pre.process(a, std::nullopt, at(0)).empty());
    EXPECT_EQ(pre.pendingCount(), 1u);
    auto out = pre.process(b, std::nullopt, at(43));
    ASSERT_EQ(out.size(), 2u);
    // Compares pointers: the held buffer itself comes back, normalised in place.
    EXPECT_EQ(out[0].buffer, a);
    EXPECT_EQ(out[0].capturedAt, at(0));
    EXPECT_EQ(out[1].capturedAt, at(43));
    // RMS about 0.0141: raised towards 0.04 (gain about 2.83 on the first buffer).
    float peak = 0;
    for (float x : out[0].buffer->floatPlane(0)) peak = std::max(peak, std::abs(x));
    EXPECT_NEAR(peak, 0.02f * 0.04f / (0.02f / std::sqrt(2.0f)), 0.002f);
    EXPECT_FALSE(allZero(*out[1].buffer));
}

TEST(MicrophonePreprocessor, AClickComesOutAsSilence) {
    MicrophonePreprocessor pre;
    auto click = sineBuffer(0.0f);
    click->floatPlane(0)[100] = 0.9f;
    click->floatPlane(0)[101] = -0.9f;
    // Two samples of 0.9 in 2048 give an RMS of about 0.028, loud enough to start an attack but
    // lasting only one buffer.
    EXPECT_TRUE(pre.process(click, std::nullopt, at(0)).empty());
    auto next = sineBuffer(0.0001f);
    auto out = pre.process(next, std::nullopt, at(43));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].buffer, click);
    EXPECT_TRUE(allZero(*out[0].buffer));
    EXPECT_TRUE(allZero(*out[1].buffer));
}

TEST(MicrophonePreprocessor, HangoverKeepsSpeechThenClosesAndDropsTheGain) {
    MicrophonePreprocessor pre;
    pre.process(sineBuffer(0.05f), std::nullopt, at(0));
    ASSERT_EQ(pre.process(sineBuffer(0.05f), std::nullopt, at(43)).size(), 2u);
    ASSERT_TRUE(pre.normalizer()->smoothedGain());
    // 12 quiet buffers inside the 0.55 s hangover are normalised, not zeroed.
    for (int i = 0; i < 12; ++i) {
        auto out = pre.process(sineBuffer(0.001f), std::nullopt, at(100 + i));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_FALSE(allZero(*out[0].buffer)) << i;
    }
    // The gate counts buffer durations, not capture times: this thirteenth quiet buffer closes it
    // although its time is only 157 ms after the last loud one.
    auto closing = pre.process(sineBuffer(0.001f), std::nullopt, at(200));
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_TRUE(allZero(*closing[0].buffer));
    // With the gain dropped, the next speech takes its wanted gain at once instead of easing away
    // from an old one.
    EXPECT_FALSE(pre.normalizer()->smoothedGain());
}

TEST(MicrophonePreprocessor, GateUsesTheGivenInputStatistics) {
    MicrophonePreprocessor pre;
    // The buffer is silent, but the device statistics say speech: the attack starts.
    auto buffer = sineBuffer(0.0f);
    // Judged by its own samples the buffer would come straight back zeroed; an empty result means
    // it is being held.
    EXPECT_TRUE(pre.process(buffer, AudioSignalStatistics{0.3f, 0.2f, 0, 2048}, at(0)).empty());
    // Zero frames: a duration of 0, nothing collected.
    PcmBuffer empty(AudioFormat::meeting(), 0);
    zeroFill(empty);
}
