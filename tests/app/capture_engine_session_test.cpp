// The capture adapter against the test PulseAudio server.

#include "app/capture_engine_session.h"
#include "audio/pulse_test_util.h"
#include "core/main_thread.h"
#include "support/test_env.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace velunt;
using namespace std::chrono_literals;

namespace {

// Reads what a stream holds now; true once it has ended.
using test::drain;
using test::joined;

class CaptureEngineSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasPulseAudio()) GTEST_SKIP() << "needs the test PulseAudio";
        capture.onLevel = [this](MeetingAudioSource source, float level) {
            levels.push_back({source, level, isMainThread()});
        };
        capture.onMicrophoneFailure = [this](const QString& text) { failures << text; };
    }
    void TearDown() override { capture.stop(); }

    // Plays a tone into the default sink until `lane` has carried it for the last half second
    // (every 50 ms of it loud: the first moments of another program's sound can go by while its
    // stream's recording opens); the collected chunks.
    std::vector<AudioChunk> toneThrough(AudioStream& lane, std::vector<AudioStream*> others = {}) {
        auto player = test::play(dir, QStringLiteral("tone.wav"), test::toneSamples(6, 440));
        std::vector<AudioChunk> chunks;
        const bool arrived = test::waitUntil(
            [&] {
                drain(lane, &chunks);
                for (auto* other : others) drain(*other);
                const auto all = joined(chunks);
                if (all.size() <= 48000) return false;
                for (auto block = all.end() - 24000; block < all.end(); block += 2400)
                    if (test::peakOf(std::vector<float>(block, block + 2400)) <= 0.3f) return false;
                return true;
            },
            30s);
        EXPECT_TRUE(arrived) << "no tone arrived";
        return chunks;
    }

    struct Level {
        MeetingAudioSource source;
        float level;
        bool onMainThread;
    };
    QTemporaryDir dir;
    CaptureEngineSession capture;
    std::vector<Level> levels;
    QStringList failures;
};

TEST_F(CaptureEngineSessionTest, MixedLaneCarriesTheToneAndLevelsArriveOnTheMainThread) {
    const QUuid session = QUuid::createUuid();
    auto lanes = test::await(capture.start(false, false, session));
    ASSERT_EQ(lanes.size(), 1u);
    ASSERT_TRUE(lanes.count(MeetingAudioLane::mixed));
    EXPECT_TRUE(capture.engine().isCapturing());
    EXPECT_EQ(capture.engine().activeSessionID(), session);

    auto chunks = toneThrough(lanes[MeetingAudioLane::mixed]);
    ASSERT_FALSE(chunks.empty());
    const auto all = joined(chunks);
    EXPECT_GT(test::toneShare(std::vector<float>(all.end() - 24000, all.end()), 440), 0.8);
    for (const auto& c : chunks) EXPECT_EQ(c.buffer->format(), AudioFormat::meeting());

    ASSERT_TRUE(test::waitUntil([&] { return !levels.empty(); }, 30s));
    for (const auto& level : levels) {
        EXPECT_TRUE(level.onMainThread);
        EXPECT_EQ(level.source, MeetingAudioSource::system);
        EXPECT_GE(level.level, 0.001f);
    }

    // Stop finishes the lane; a second stop is harmless.
    capture.stop();
    EXPECT_FALSE(capture.engine().isCapturing());
    EXPECT_TRUE(test::waitUntil([&] { return drain(lanes[MeetingAudioLane::mixed]); }));
    capture.stop();
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(CaptureEngineSessionTest, SeparatedLanesAndTheRecordingSink) {
    auto lanes = test::await(capture.start(false, true, QUuid::createUuid()));
    ASSERT_EQ(lanes.size(), 2u);
    ASSERT_TRUE(lanes.count(MeetingAudioLane::system) && lanes.count(MeetingAudioLane::microphone));

    // A recorder set through the adapter is the one the mix loop writes into.
    auto recorder = std::make_shared<MeetingAudioRecorder>(dir.filePath(QStringLiteral("meeting.m4a")));
    capture.setRecordingSink(recorder);
    EXPECT_EQ(capture.engine().recordingSink().get(), recorder);

    auto chunks = toneThrough(lanes[MeetingAudioLane::system], {&lanes[MeetingAudioLane::microphone]});
    const auto all = joined(chunks);
    EXPECT_GT(test::toneShare(std::vector<float>(all.end() - 24000, all.end()), 440), 0.8);

    capture.setRecordingSink(nullptr);
    EXPECT_FALSE(capture.engine().recordingSink().get());
    const auto result = recorder->finish();
    EXPECT_GT(result.frames, 0);
    EXPECT_FALSE(result.error);

    capture.stop();
    EXPECT_TRUE(test::waitUntil([&] {
        const bool system = drain(lanes[MeetingAudioLane::system]);
        const bool microphone = drain(lanes[MeetingAudioLane::microphone]);
        return system && microphone;
    }));
}

TEST_F(CaptureEngineSessionTest, MicrophoneSwitchAndItsFailureReachTheCallbacks) {
    auto lanes = test::await(capture.start(true, true, QUuid::createUuid()));
    ASSERT_EQ(lanes.size(), 2u);
    ASSERT_TRUE(test::waitUntil([&] { return capture.engine().microphone().isRunning(); }, 30s));
    capture.setMicrophoneEnabled(false);
    EXPECT_FALSE(capture.engine().microphoneGeneration());
    EXPECT_FALSE(capture.engine().microphone().isRunning());

    // The microphone fails to start (no server reachable for it): the text reaches the callback
    // on the main thread while system capture goes on.
    bool failedOnMain = false;
    capture.onMicrophoneFailure = [&](const QString& text) {
        failures << text;
        failedOnMain = isMainThread();
    };
    {
        test::ScopedEnv env("PULSE_SERVER", "unix:/nonexistent/velunt-no-pulse");
        capture.setMicrophoneEnabled(true);
        ASSERT_TRUE(test::waitUntil([&] { return !failures.isEmpty(); }, 30s));
    }
    EXPECT_TRUE(failedOnMain);
    EXPECT_FALSE(failures.front().isEmpty());
    EXPECT_FALSE(capture.engine().microphoneGeneration());
    EXPECT_TRUE(capture.engine().isCapturing());
    capture.stop();
}

}  // namespace
