/*
 * Tests the path from samples to a displayed level: statistics of a PCM buffer, the mapping of a
 * peak to a level from 0 to 1, and a meter that keeps the highest level per source until
 * takeLevels reads and clears it. One test runs a writer thread against a reading main thread,
 * tied together by two atomics. The last one covers a throttler that is handed its time as a
 * number, so it needs no waiting.
 */
#include "audio/audio_signal_statistics.h"
#include "audio/overlay_level_meter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace velunt;

TEST(AudioSignalStatistics, MeasuresPeakRmsAndClipping) {
    // 0.999 already counts as clipped, and the sign is ignored. The RMS is sqrt((0.25 + 1 + 0.998
    // + 0.04) / 4) = 0.7563.
    auto buffer = PcmBuffer::fromFloats(std::vector<float>{0.5f, -1.0f, 0.999f, 0.2f}, 48000);
    const auto s = AudioSignalStatistics::measure(*buffer);
    EXPECT_FLOAT_EQ(s.peak, 1.0f);
    EXPECT_EQ(s.clippedSampleCount, 2);
    EXPECT_EQ(s.sampleCount, 4);
    EXPECT_NEAR(s.rms, 0.7563f, 1e-4f);

    // The capacity is 16 frames but no length is set, so nothing is measured.
    PcmBuffer empty(AudioFormat::meeting(), 16);
    EXPECT_EQ(AudioSignalStatistics::measure(empty), AudioSignalStatistics{});

    // Non-interleaved stereo: every channel counts.
    PcmBuffer stereo(AudioFormat{SampleFormat::float32, 48000, 2, false}, 512);
    stereo.setFrameLength(512);
    stereo.floatPlane(1)[7] = -0.25f;
    const auto st = AudioSignalStatistics::measure(stereo);
    EXPECT_EQ(st.sampleCount, 1024);
    EXPECT_FLOAT_EQ(st.peak, 0.25f);
}

TEST(DisplayLevel, IsLinearInDecibelsBetweenMinusFiftyAndMinusSix) {
    struct Case {
        float peak;
        float level;
    };
    // The level is (20 log10(peak) + 50) / 44, clamped: 0.1 is -20 dB, so 30 / 44 = 0.6818; 0.003
    // is about -50.5 dB and gives 0.
    for (const Case c : {Case{0.5f, 0.9995f}, Case{0.1f, 0.6818f}, Case{0.01f, 0.2273f}, Case{1.0f, 1.0f}, Case{0.003f, 0.0f},
                         Case{0.0f, 0.0f}, Case{-0.5f, 0.0f}, Case{2.0f, 1.0f}})
        EXPECT_NEAR(displayLevel(c.peak), c.level, 1e-4f) << c.peak;
}

TEST(OverlayLevelMeter, HoldsTheMaximumUntilRead) {
    OverlayLevelMeter meter;
    meter.raise(MeetingAudioSource::system, 0.3f);
    meter.raise(MeetingAudioSource::system, 0.6f);
    meter.raise(MeetingAudioSource::system, 0.2f);
    meter.raiseWithPeak(MeetingAudioSource::microphone, 0.003f);  // level 0: no change
    EXPECT_EQ(meter.takeLevels(), (OverlayLevels{0.6f, 0.0f}));
    EXPECT_EQ(meter.takeLevels(), (OverlayLevels{0.0f, 0.0f}));
    meter.raiseWithPeak(MeetingAudioSource::microphone, 0.1f);
    EXPECT_NEAR(meter.takeLevels().microphone, 0.6818f, 1e-4f);
}

// Every raise is seen by a read: the writer raises one higher level at a time and waits until a
// read has returned it, while the reader keeps reading, so raises land during reads. A raise
// lost between a read and its reset would never be returned and the writer would wait in vain.
TEST(OverlayLevelMeter, NoRaiseIsLostBetweenReadAndReset) {
    constexpr int kRaises = 2000;
    OverlayLevelMeter meter;
    std::atomic<float> seen = 0.0f;
    std::atomic<bool> lost = false;
    std::thread writer([&] {
        for (int i = 1; i <= kRaises && !lost; ++i) {
            // Each level is higher than the one before, and the last is exactly 1.0, which ends
            // the reader's loop.
            const float level = float(i) / kRaises;
            meter.raise(MeetingAudioSource::system, level);
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (seen.load() < level) {
                if (std::chrono::steady_clock::now() > giveUp) {
                    lost = true;
                    break;
                }
                std::this_thread::yield();
            }
        }
    });
    int nonZeroReads = 0;
    float last = 0.0f;
    bool increasing = true;
    while (seen.load() < 1.0f && !lost) {
        const float level = meter.takeLevels().system;
        // Zero means that nothing was raised since the previous read.
        if (level <= 0.0f) continue;
        ++nonZeroReads;
        increasing = increasing && level > last;
        last = level;
        seen = level;
    }
    writer.join();
    EXPECT_FALSE(lost) << "a raise after " << last << " was never read";
    EXPECT_TRUE(increasing);
    EXPECT_EQ(nonZeroReads, kRaises);  // each raise returned by exactly one read
    EXPECT_EQ(meter.takeLevels(), (OverlayLevels{0.0f, 0.0f}));
}

TEST(AudioLevelUpdateThrottler, AllowsAtMostFourReportsASecond) {
    AudioLevelUpdateThrottler throttler;
    std::vector<bool> answers;
    // A refused call must not restart the interval: 0.25 passes because it is measured from 0.00,
    // not from 0.10.
    for (double t : {0.00, 0.10, 0.25, 0.40, 0.50}) answers.push_back(throttler.shouldReportAt(t));
    EXPECT_EQ(answers, (std::vector<bool>{true, false, true, false, true}));
}
