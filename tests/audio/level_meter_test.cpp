#include "audio/audio_signal_statistics.h"
#include "audio/overlay_level_meter.h"

#include <gtest/gtest.h>

#include <thread>

using namespace velunt;

TEST(AudioSignalStatistics, MeasuresPeakRmsAndClipping) {
    auto buffer = PcmBuffer::fromFloats(std::vector<float>{0.5f, -1.0f, 0.999f, 0.2f}, 48000);
    const auto s = AudioSignalStatistics::measure(*buffer);
    EXPECT_FLOAT_EQ(s.peak, 1.0f);
    EXPECT_EQ(s.clippedSampleCount, 2);
    EXPECT_EQ(s.sampleCount, 4);
    EXPECT_NEAR(s.rms, 0.7563f, 1e-4f);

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

TEST(OverlayLevelMeter, NoRaiseIsLostBetweenReadAndReset) {
    OverlayLevelMeter meter;
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) meter.raise(MeetingAudioSource::system, 1.0f);
        done = true;
    });
    int reads = 0;
    while (!done) reads += meter.takeLevels().system == 1.0f;
    writer.join();
    reads += meter.takeLevels().system == 1.0f;
    EXPECT_GE(reads, 1);
}

TEST(AudioLevelUpdateThrottler, AllowsAtMostFourReportsASecond) {
    AudioLevelUpdateThrottler throttler;
    std::vector<bool> answers;
    for (double t : {0.00, 0.10, 0.25, 0.40, 0.50}) answers.push_back(throttler.shouldReportAt(t));
    EXPECT_EQ(answers, (std::vector<bool>{true, false, true, false, true}));
}
