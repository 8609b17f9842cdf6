#include "audio/meeting_audio_capture_engine.h"
#include "audio/microphone_capture_engine.h"
#include "audio/pulse_connection.h"
#include "audio/system_audio_tap_engine.h"

#include "audio/pulse_test_util.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velunt;
using namespace std::chrono_literals;

namespace {

#define REQUIRE_PULSE()                                                        \
    do {                                                                       \
        if (!test::hasPulseAudio()) GTEST_SKIP() << "needs the test PulseAudio"; \
    } while (0)

using test::drain;
using test::joined;

// Collects from `stream` until `enough` holds (events processed meanwhile).
bool collectUntil(AudioStream& stream, std::vector<AudioChunk>& chunks, const std::function<bool()>& enough,
                  std::chrono::milliseconds timeout = 20s) {
    return test::waitUntil(
        [&] {
            drain(stream, &chunks);
            return enough();
        },
        timeout);
}

const QByteArray kNowhere = "unix:/nonexistent/velunt-no-server";

// A socket file that nobody listens on any more (a server that stopped and left it behind).
class StaleSocket {
public:
    StaleSocket() {
        const QByteArray path = m_dir.filePath(QStringLiteral("native")).toLocal8Bit();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
        made = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        if (fd >= 0) ::close(fd);
        m_address = "unix:" + path;
    }
    QByteArray address() const { return m_address; }
    bool made = false;

private:
    QTemporaryDir m_dir;
    QByteArray m_address;
};

}  // namespace

TEST(SystemAudioTapEngine, CapturesWhatThePlaybackSinkPlays) {
    REQUIRE_PULSE();
    QTemporaryDir dir;
    SystemAudioTapEngine tap;
    EXPECT_FALSE(tap.isRunning());
    AudioStream stream = test::await(tap.start());
    ASSERT_TRUE(tap.isRunning());
    ASSERT_TRUE(tap.tapFormat());
    EXPECT_EQ(tap.tapFormat()->sampleFormat, SampleFormat::float32);
    EXPECT_TRUE(tap.sourceName().endsWith(QStringLiteral(".monitor")));
    // A second start while running is refused; the first stream keeps delivering.
    try {
        test::await(tap.start());
        ADD_FAILURE() << "second start succeeded";
    } catch (const AudioTapError& e) {
        EXPECT_EQ(e.kind(), AudioTapError::Kind::alreadyRunning);
        EXPECT_EQ(e.description(), QStringLiteral("오디오 캡처가 이미 실행 중입니다."));
    }

    auto player = test::play(dir, QStringLiteral("tone.wav"), test::toneSamples(4, 440));
    std::vector<AudioChunk> chunks;
    ASSERT_TRUE(collectUntil(stream, chunks, [&] {
        const auto all = joined(chunks);
        return test::peakOf(all) > 0.3f && all.size() > 48000;
    })) << "no tone arrived";
    // The newest second carries the tone.
    auto all = joined(chunks);
    std::vector<float> tail(all.end() - 24000, all.end());
    EXPECT_GT(test::toneShare(tail, 440), 0.8);
    for (const auto& c : chunks) EXPECT_TRUE(c.capturedAt.isValid());

    tap.stop();
    EXPECT_FALSE(tap.isRunning());
    EXPECT_FALSE(tap.tapFormat());
    EXPECT_TRUE(test::waitUntil([&] { return drain(stream); }));
    tap.stop();  // harmless

    // A new start hands out a new stream.
    AudioStream again = test::await(tap.start());
    std::vector<AudioChunk> more;
    EXPECT_TRUE(collectUntil(again, more, [&] { return !more.empty(); }));
    tap.stop();
}

// No sound server at the address (nothing there, or a socket nobody listens on): a start says
// that the sound server is not running, in words, not the failing call's own text; so does a
// microphone start.
TEST(SystemAudioTapEngine, NoServerIsSaidToBeNotRunning) {
    REQUIRE_PULSE();
    StaleSocket stale;
    ASSERT_TRUE(stale.made);
    for (const QByteArray& address : {kNowhere, stale.address()}) {
        SCOPED_TRACE(address.toStdString());
        test::ScopedEnv env("PULSE_SERVER", address);
        SystemAudioTapEngine tap;
        try {
            test::await(tap.start());
            ADD_FAILURE() << "start succeeded without a server";
        } catch (const AudioTapError& e) {
            EXPECT_EQ(e.kind(), AudioTapError::Kind::serverNotRunning);
            EXPECT_EQ(e.operation(), QStringLiteral("pa_context_connect"));
            EXPECT_EQ(e.description(), PulseAudioError::notRunningText());
        }
        EXPECT_FALSE(tap.isRunning());

        MicrophoneCaptureEngine microphone;
        try {
            test::await(microphone.start(AudioFormat::meeting(), nullptr));
            ADD_FAILURE() << "a microphone start succeeded without a server";
        } catch (const PulseAudioError& e) {
            EXPECT_TRUE(e.isNotRunning());
            EXPECT_EQ(e.description(), PulseAudioError::notRunningText());
        }
    }
    EXPECT_TRUE(PulseAudioError::notRunningText().startsWith(QStringLiteral("사운드 서버가 실행 중이 아닙니다")));
}

TEST(MicrophoneCaptureEngine, DeliversProcessedMicrophoneAudioInTheTargetFormat) {
    REQUIRE_PULSE();
    if (!test::haveSpeechTools()) GTEST_SKIP() << "espeak-ng and sox are needed";
    QTemporaryDir dir;
    MicrophoneCaptureEngine microphone;
    AudioStream stream = test::await(microphone.start(AudioFormat::meeting(), nullptr));
    ASSERT_TRUE(microphone.isRunning());
    ASSERT_TRUE(microphone.captureID());
    EXPECT_THROW(test::await(microphone.start(AudioFormat::meeting(), nullptr)), MicrophoneCaptureError);

    const auto speech = test::speechSamples(QStringLiteral("Hello, this is the microphone speaking."), QStringLiteral("en-us"), 48000);
    auto player = test::play(dir, QStringLiteral("speech.wav"), speech, QStringLiteral("velunt_mic"));
    std::vector<AudioChunk> chunks;
    ASSERT_TRUE(collectUntil(stream, chunks, [&] { return test::peakOf(joined(chunks)) > 0.05f; })) << "no speech arrived";
    for (const auto& c : chunks) EXPECT_EQ(c.buffer->format(), AudioFormat::meeting());

    // Ending the reading of the stream stops the capture it belongs to.
    stream.cancel();
    EXPECT_TRUE(test::waitUntil([&] { return !microphone.isRunning(); }));
    EXPECT_FALSE(microphone.captureID());
    microphone.stop();
}

TEST(MicrophoneCaptureEngine, EndingAnOldStreamDoesNotStopANewCapture) {
    REQUIRE_PULSE();
    MicrophoneCaptureEngine microphone;
    AudioStream first = test::await(microphone.start(AudioFormat::meeting(), nullptr));
    microphone.stop();
    EXPECT_TRUE(test::waitUntil([&] { return drain(first); }));
    AudioStream second = test::await(microphone.start(AudioFormat::meeting(), nullptr));
    first.cancel();
    test::drainEvents(5);
    EXPECT_TRUE(microphone.isRunning());
    microphone.stop();
    microphone.stop();
}

TEST(MicrophoneCaptureEngine, NoServerAndCancelledStartsLeaveItStopped) {
    REQUIRE_PULSE();
    MicrophoneCaptureEngine microphone;
    {
        test::ScopedEnv env("PULSE_SERVER", kNowhere);
        try {
            test::await(microphone.start(AudioFormat::meeting(), nullptr));
            ADD_FAILURE() << "start succeeded without a server";
        } catch (const PulseAudioError& e) {
            EXPECT_EQ(e.operation(), QStringLiteral("pa_context_connect"));
        }
    }
    EXPECT_FALSE(microphone.isRunning());
    EXPECT_FALSE(microphone.captureID());
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_THROW(test::await(microphone.start(AudioFormat::meeting(), nullptr, cancelled.get_token())), Cancelled);
    EXPECT_FALSE(microphone.isRunning());
}

// Without a microphone the default source is a monitor: it is never recorded as the microphone.
TEST(MicrophoneCaptureEngine, AMonitorIsNeverTakenForTheMicrophone) {
    REQUIRE_PULSE();
    test::WithoutMicrophone noMicrophone;
    ASSERT_TRUE(noMicrophone.removed);
    MicrophoneCaptureEngine microphone;
    try {
        test::await(microphone.start(AudioFormat::meeting(), nullptr));
        ADD_FAILURE() << "a microphone capture started without a microphone";
    } catch (const MicrophoneCaptureError& e) {
        EXPECT_EQ(e.kind(), MicrophoneCaptureError::Kind::inputUnavailable);
    }
    EXPECT_FALSE(microphone.isRunning());
}

TEST(MicrophoneCaptureError, TextsUseLinuxWording) {
    EXPECT_EQ(MicrophoneCaptureError(MicrophoneCaptureError::Kind::inputUnavailable).description(),
              QStringLiteral("사용 가능한 마이크 입력 장치를 찾을 수 없습니다."));
    EXPECT_EQ(MicrophoneCaptureError(MicrophoneCaptureError::Kind::alreadyRunning).description(),
              QStringLiteral("마이크 캡처가 이미 실행 중입니다."));
    EXPECT_FALSE(MicrophoneCaptureError(MicrophoneCaptureError::Kind::permissionDenied).description().contains(QStringLiteral("시스템 설정")));
}

class CaptureEngineTest : public testing::Test {
protected:
    void SetUp() override {
        if (!test::hasPulseAudio()) GTEST_SKIP() << "needs the test PulseAudio";
        engine.onLevel = [this](MeetingAudioSource source, float peak) { levels.emplace_back(source, peak); };
        engine.onMicrophoneFailure = [this](const QString& text) { failures << text; };
    }
    void TearDown() override { engine.stop(); }

    std::map<MeetingAudioLane, AudioStream> startEngine(bool mic, bool separate) {
        session = QUuid::createUuid();
        return test::await(engine.start(mic, separate, session));
    }
    bool waitMicrophoneRunning() {
        return test::waitUntil([&] { return engine.microphone().isRunning(); }, 20s);
    }

    QTemporaryDir dir;
    MeetingAudioCaptureEngine engine;
    QUuid session;
    std::vector<std::pair<MeetingAudioSource, float>> levels;
    QStringList failures;
};

TEST_F(CaptureEngineTest, SeparatedLanesCarryTheToneAndSilentMicrophoneBlocks) {
    auto lanes = startEngine(false, true);
    ASSERT_EQ(lanes.size(), 2u);
    ASSERT_TRUE(lanes.count(MeetingAudioLane::system) && lanes.count(MeetingAudioLane::microphone));
    EXPECT_TRUE(engine.isCapturing());
    EXPECT_EQ(engine.activeSessionID(), session);
    EXPECT_FALSE(engine.microphoneGeneration());

    auto player = test::play(dir, QStringLiteral("tone.wav"), test::toneSamples(5, 440));
    std::vector<AudioChunk> system, microphone;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            drain(lanes[MeetingAudioLane::system], &system);
            drain(lanes[MeetingAudioLane::microphone], &microphone);
            const auto all = joined(system);
            return all.size() > 48000 && test::peakOf(std::vector<float>(all.end() - 4800, all.end())) > 0.3f &&
                   microphone.size() >= 10;
        },
        30s));
    auto all = joined(system);
    EXPECT_GT(test::toneShare(std::vector<float>(all.end() - 24000, all.end()), 440), 0.8);
    for (const auto& c : system) EXPECT_EQ(c.buffer->format(), AudioFormat::meeting());
    for (const auto& c : microphone) {
        EXPECT_EQ(c.buffer->frameLength(), 4800);
        EXPECT_EQ(test::peakOf(test::channel0(c)), 0.0f);
    }
    // Blocks come on the 100 ms beat, stamped with the time of mixing.
    const auto span = microphone.front().capturedAt.msecsTo(microphone.back().capturedAt);
    EXPECT_GE(span, 100 * static_cast<qint64>(microphone.size() - 1) - 300);
    // A level report for the system source arrived, at most four a second.
    EXPECT_TRUE(test::waitUntil([&] { return !levels.empty(); }));
    EXPECT_EQ(levels.front().first, MeetingAudioSource::system);
    EXPECT_GT(engine.levelMeter().takeLevels().system, 0.5f);

    // A second start is refused and leaves the session running.
    EXPECT_THROW(test::await(engine.start(false, false, QUuid::createUuid())), MeetingAudioCaptureError);
    EXPECT_EQ(engine.activeSessionID(), session);

    engine.stop();
    EXPECT_FALSE(engine.isCapturing());
    EXPECT_FALSE(engine.activeSessionID());
    EXPECT_TRUE(drain(lanes[MeetingAudioLane::system]));
    EXPECT_TRUE(drain(lanes[MeetingAudioLane::microphone]));
}

TEST_F(CaptureEngineTest, MixedLaneAndRecordingHoldBothSources) {
    if (!test::haveSpeechTools()) GTEST_SKIP() << "espeak-ng and sox are needed";
    auto lanes = startEngine(true, false);
    ASSERT_EQ(lanes.size(), 1u);
    ASSERT_TRUE(lanes.count(MeetingAudioLane::mixed));
    ASSERT_TRUE(waitMicrophoneRunning()) << failures.join(QStringLiteral("; ")).toStdString();
    ASSERT_TRUE(engine.microphoneGeneration());

    const auto speech = test::speechSamples(QStringLiteral("We should move the launch to next Thursday, and tell the team today."),
                                            QStringLiteral("en-us"), 48000);
    auto recorder = std::make_shared<MeetingAudioRecorder>(dir.filePath(QStringLiteral("meeting.m4a")));
    engine.recordingSink().set(recorder);
    // Only the lane's blocks from here on were recorded too (the mix loop writes a block to the
    // recording before it hands it to the lane): however long the start took, the lane read below
    // and the recording cover the same stretch, give or take the block being mixed just now.
    drain(lanes[MeetingAudioLane::mixed]);

    auto tone = test::play(dir, QStringLiteral("tone.wav"), test::toneSamples(6, 440, 0.3f));
    auto voice = test::play(dir, QStringLiteral("speech.wav"), speech, QStringLiteral("velunt_mic"));
    std::vector<AudioChunk> mixed;
    bool sawMicLevel = false;
    // The lane's tone share so far, summed block by block (each block is one of the share's
    // 100 ms windows), so that a look costs only the blocks that came since the last one.
    double toneEnergy = 0, energy = 0;
    ASSERT_TRUE(test::waitWhileIdle(
        [&] {
            const std::size_t before = mixed.size();
            drain(lanes[MeetingAudioLane::mixed], &mixed);
            for (std::size_t i = before; i < mixed.size(); ++i) {
                const auto block = test::channel0(mixed[i]);
                double e = 0;
                for (float x : block) e += static_cast<double>(x) * x;
                toneEnergy += test::toneShare(block, 440) * e;
                energy += e;
            }
            for (const auto& [source, peak] : levels) sawMicLevel |= source == MeetingAudioSource::microphone;
            // Players start late under load: wait until the lane holds some of the tone too.
            return mixed.size() >= 30 && sawMicLevel && energy > 0 && toneEnergy / energy > 0.05;
        },
        30s));
    engine.recordingSink().clear();
    const auto result = recorder->finish();
    EXPECT_FALSE(result.error);
    EXPECT_GE(result.frames, 4800 * 20);
    for (const auto& c : mixed) EXPECT_EQ(c.buffer->frameLength(), 4800);

    // The lane and the recording both carry the tone and something besides it (the voice).
    const auto lane = joined(mixed);
    const double share = test::toneShare(lane, 440);
    EXPECT_GT(share, 0.05);
    EXPECT_LT(share, 0.98);
    EXPECT_TRUE(QFileInfo(recorder->url()).size() > 1000);

    // Decoded, the recording holds the tone and the voice as well.
    const auto decoded = test::decodedSamples(recorder->url());
    ASSERT_TRUE(decoded);
    const std::vector<float>& recorded = *decoded;
    ASSERT_GT(recorded.size(), 48000u);
    const double recordedShare = test::toneShare(recorded, 440);
    EXPECT_GT(recordedShare, 0.05);
    EXPECT_LT(recordedShare, 0.98);
}

// The echo canceller hears the system audio as the server hands it out, about 10 ms at a time, in
// step with the microphone: not in the 100 ms chunks the lanes get, which would reach it up to
// 100 ms after the sound was played, when its echo is already in the microphone and stays there.
// A far end fed at that cadence always lags by at least its own 100 ms (the lead the processor
// keeps is minus the piece's length and age).
TEST_F(CaptureEngineTest, TheEchoCancellerHearsTheSystemAudioFragmentByFragment) {
    auto lanes = startEngine(true, true);
    ASSERT_TRUE(waitMicrophoneRunning()) << failures.join(QStringLiteral("; ")).toStdString();
    const auto processor = engine.microphoneProcessor();
    ASSERT_TRUE(processor);
    ASSERT_TRUE(processor->echoCancellationEnabled());
    auto player = test::play(dir, QStringLiteral("tone.wav"), test::toneSamples(10, 440, 0.3f));
    std::optional<int> lead;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            drain(lanes[MeetingAudioLane::system]);
            drain(lanes[MeetingAudioLane::microphone]);
            lead = processor->renderLeadMilliseconds();
            return lead && *lead > -50;
        },
        20s))
        << "the far end reaches the canceller " << (lead ? -*lead : 0) << " ms after it was captured";
}

TEST_F(CaptureEngineTest, MicrophoneSwitchesAndOnlyTheNewestRunIsMixed) {
    auto lanes = startEngine(false, true);
    engine.setMicrophoneEnabled(true);
    const auto first = engine.microphoneGeneration();
    ASSERT_TRUE(first);
    engine.setMicrophoneEnabled(true);  // the first run is cancelled before it started
    const auto second = engine.microphoneGeneration();
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    ASSERT_TRUE(waitMicrophoneRunning());
    test::drainEvents(5);
    EXPECT_EQ(engine.microphoneGeneration(), second);
    EXPECT_TRUE(failures.isEmpty());

    // Microphone audio now reaches the microphone lane.
    auto player = test::play(dir, QStringLiteral("tone.wav"), test::toneSamples(4, 300, 0.4f), QStringLiteral("velunt_mic"));
    std::vector<AudioChunk> microphone;
    EXPECT_TRUE(collectUntil(lanes[MeetingAudioLane::microphone], microphone,
                             [&] { return !microphone.empty() && test::peakOf(test::channel0(microphone.back())) > 0.01f; }));
    player.reset();

    engine.setMicrophoneEnabled(false);
    EXPECT_FALSE(engine.microphoneGeneration());
    EXPECT_FALSE(engine.microphone().isRunning());
    EXPECT_TRUE(engine.isCapturing());
    // Blocks keep coming, silent again.
    microphone.clear();
    drain(lanes[MeetingAudioLane::microphone]);
    ASSERT_TRUE(collectUntil(lanes[MeetingAudioLane::microphone], microphone, [&] { return microphone.size() >= 3; }));
    EXPECT_EQ(test::peakOf(test::channel0(microphone.back())), 0.0f);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(CaptureEngineTest, MicrophoneFailureIsReportedOnceAndSystemCaptureGoesOn) {
    auto lanes = startEngine(false, true);
    {
        test::ScopedEnv env("PULSE_SERVER", kNowhere);
        engine.setMicrophoneEnabled(true);
        ASSERT_TRUE(test::waitUntil([&] { return !failures.isEmpty(); }));
    }
    test::drainEvents(5);
    EXPECT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.front(), PulseAudioError::notRunningText());
    EXPECT_FALSE(engine.microphoneGeneration());
    EXPECT_TRUE(engine.isCapturing());
    std::vector<AudioChunk> system;
    EXPECT_TRUE(collectUntil(lanes[MeetingAudioLane::system], system, [&] { return system.size() >= 3; }));

    // A failure of a run that was switched off meanwhile reports nothing.
    failures.clear();
    {
        test::ScopedEnv env("PULSE_SERVER", kNowhere);
        engine.setMicrophoneEnabled(true);
        engine.setMicrophoneEnabled(false);
        test::waitUntil([] { return false; }, 300ms);
    }
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(CaptureEngineTest, WithoutAMicrophoneTheMicrophoneIsUnavailableAndSystemCaptureGoesOn) {
    test::WithoutMicrophone noMicrophone;
    ASSERT_TRUE(noMicrophone.removed);
    auto lanes = startEngine(true, true);
    ASSERT_TRUE(test::waitUntil([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(failures, QStringList{MicrophoneCaptureError(MicrophoneCaptureError::Kind::inputUnavailable).description()});
    EXPECT_TRUE(engine.isCapturing());
    std::vector<AudioChunk> system;
    EXPECT_TRUE(collectUntil(lanes[MeetingAudioLane::system], system, [&] { return system.size() >= 3; }));
    // Stopped before the microphone comes back: the sound server would move a stream it once saw
    // on that source back onto it.
    engine.stop();
}

TEST_F(CaptureEngineTest, StartFailuresLeaveTheEngineIdle) {
    {
        test::ScopedEnv env("PULSE_SERVER", kNowhere);
        try {
            test::await(engine.start(true, false, QUuid::createUuid()));
            ADD_FAILURE() << "start succeeded without a server";
        } catch (const AudioTapError& e) {
            EXPECT_EQ(e.operation(), QStringLiteral("pa_context_connect"));
        }
    }
    EXPECT_FALSE(engine.isCapturing());
    EXPECT_FALSE(engine.activeSessionID());

    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_THROW(test::await(engine.start(true, true, QUuid::createUuid(), cancelled.get_token())), Cancelled);
    EXPECT_FALSE(engine.isCapturing());
    EXPECT_FALSE(engine.activeSessionID());

    // Without a session, switching the microphone does nothing.
    engine.setMicrophoneEnabled(true);
    EXPECT_FALSE(engine.microphoneGeneration());
    EXPECT_FALSE(engine.microphone().isRunning());

    // And a start afterwards works.
    auto lanes = startEngine(false, false);
    EXPECT_TRUE(engine.isCapturing());
}

TEST_F(CaptureEngineTest, DroppingAnyLaneStopsTheSessionOnce) {
    for (auto dropped : {MeetingAudioLane::system, MeetingAudioLane::microphone}) {
        auto lanes = startEngine(false, true);
        lanes.erase(dropped);
        ASSERT_TRUE(test::waitUntil([&] { return !engine.isCapturing(); }));
        EXPECT_FALSE(engine.activeSessionID());
        for (auto& [lane, stream] : lanes) EXPECT_TRUE(test::waitUntil([&] { return drain(stream); }));

        // The finishing of the other lanes does not stop a session started right after.
        auto next = startEngine(false, true);
        test::drainEvents(10);
        test::waitUntil([] { return false; }, 200ms);
        EXPECT_TRUE(engine.isCapturing());
        EXPECT_EQ(engine.activeSessionID(), session);
        engine.stop();
    }
}

TEST_F(CaptureEngineTest, LevelReportsOfAnEndedSessionAreNotDelivered) {
    auto lanes = startEngine(false, false);
    auto player = test::play(dir, QStringLiteral("tone.wav"), test::toneSamples(3, 440));
    std::vector<AudioChunk> mixed;
    ASSERT_TRUE(collectUntil(lanes[MeetingAudioLane::mixed], mixed, [&] { return test::peakOf(joined(mixed)) > 0.3f; }));
    // Stop without letting queued main-thread work run first: nothing of it may arrive later.
    engine.stop();
    levels.clear();
    test::drainEvents(10);
    EXPECT_TRUE(levels.empty());
}
