// Capture while the sound world changes under a session: the default output or input switched,
// the recorded output removed, the sound server restarted, hung or stopped. Sound is judged by
// what the lanes receive against what was played at the server.

#include "audio/meeting_audio_capture_engine.h"
#include "audio/mic_activity_monitor.h"
#include "audio/microphone_capture_engine.h"
#include "audio/pulse_connection.h"
#include "audio/system_audio_tap_engine.h"

#include "audio/pulse_test_util.h"
#include "support/silent_socket_server.h"
#include "support/test_env.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <pulse/pulseaudio.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velunt;
using namespace std::chrono_literals;

namespace {

QString pactl(const QStringList& arguments) { return test::WithoutMicrophone::pactl(arguments); }

// A null sink of the test's own on the server the test talks to (with a microphone on its monitor
// when asked). At the end the defaults found at the start are set again and the modules unloaded.
class ExtraDevice {
public:
    explicit ExtraDevice(const QString& sink, bool withMicrophone = false) : sinkName(sink) {
        defaultSink = pactl({QStringLiteral("get-default-sink")}).trimmed();
        defaultSource = pactl({QStringLiteral("get-default-source")}).trimmed();
        sinkModule = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + sink,
                            QStringLiteral("rate=48000"), QStringLiteral("channels=1")})
                         .trimmed();
        if (withMicrophone) {
            sourceName = sink + QStringLiteral("_src");
            sourceModule = pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"), QStringLiteral("source_name=") + sourceName,
                                  QStringLiteral("master=") + sink + QStringLiteral(".monitor")})
                               .trimmed();
        }
    }
    ~ExtraDevice() {
        if (!defaultSink.isEmpty()) pactl({QStringLiteral("set-default-sink"), defaultSink});
        if (!defaultSource.isEmpty()) pactl({QStringLiteral("set-default-source"), defaultSource});
        if (!sourceModule.isEmpty()) pactl({QStringLiteral("unload-module"), sourceModule});
        unloadSink();
    }
    void unloadSink() {
        if (!sinkModule.isEmpty()) pactl({QStringLiteral("unload-module"), sinkModule});
        sinkModule.clear();
    }
    bool loaded() const { return !sinkModule.isEmpty() && (sourceName.isEmpty() || !sourceModule.isEmpty()); }

    QString sinkName, sourceName, sinkModule, sourceModule, defaultSink, defaultSource;
};

using test::SilentSocketServer;

// Sends SIGCONT to a stopped process when it goes, or after `after` at the latest.
class ContinueLater {
public:
    ContinueLater(qint64 pid, std::chrono::milliseconds after) : m_pid(pid) {
        m_thread = std::jthread([this, after](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            wake.wait_for(lock, stop, after, [] { return false; });
            ::kill(static_cast<pid_t>(m_pid), SIGCONT);
        });
    }
    ~ContinueLater() {
        m_thread.request_stop();
        m_thread.join();
    }

private:
    qint64 m_pid;
    std::jthread m_thread;
};

// The index of the module that made a device, from the server's list of modules.
QString moduleOf(const QString& device) {
    for (const QString& line : pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}).split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral("source_name=") + device) || line.contains(QStringLiteral("sink_name=") + device))
            return line.section(QLatin1Char('\t'), 0, 0).trimmed();
    return {};
}

using test::recentShare;

class SoundWorldTest : public testing::Test {
protected:
    void SetUp() override {
        if (!test::hasPulseAudio()) GTEST_SKIP() << "needs the test PulseAudio";
        engine.onSoundInterrupted = [this](MeetingAudioSource source, const QString& reason, const QDateTime& since) {
            events << lost(source, reason);
            times << since;
        };
        engine.onSoundRestored = [this](MeetingAudioSource source, const QDateTime& at) {
            events << restored(source);
            times << at;
        };
        engine.onMicrophoneFailure = [this](const QString& text) { failures << text; };
        ticker.setInterval(50);
        QObject::connect(&ticker, &QTimer::timeout, [this] { ++ticks; });
        ticker.start();
    }
    void TearDown() override { engine.stop(); }

    static QString name(MeetingAudioSource source) {
        return source == MeetingAudioSource::system ? QStringLiteral("system") : QStringLiteral("microphone");
    }
    static QString lost(MeetingAudioSource source, const QString& reason) {
        return QStringLiteral("lost %1: %2").arg(name(source), reason);
    }
    static QString restored(MeetingAudioSource source) { return QStringLiteral("restored ") + name(source); }
    // The events of one source, in order.
    QStringList eventsOf(MeetingAudioSource source) const {
        QStringList of;
        for (const QString& e : events)
            if (e.startsWith(QStringLiteral("lost ") + name(source) + u':') || e == restored(source)) of << e;
        return of;
    }

    std::map<MeetingAudioLane, AudioStream> startEngine(bool mic, bool separate) {
        return test::await(engine.start(mic, separate, QUuid::createUuid()));
    }
    // Reads the lane until `done` holds; false when the lane ended or time ran out first.
    bool readUntil(AudioStream& lane, std::vector<AudioChunk>& chunks, const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = 30s) {
        bool ended = false;
        const bool reached = test::waitWhileIdle(
            [&] {
                ended |= test::drain(lane, &chunks);
                return ended || done();
            },
            timeout);
        return reached && !ended;
    }
    // A start that must fail for want of an answer: the error, and whether it came while the
    // event loop kept running.
    void expectUnansweredStart() {
        const int ticksBefore = ticks;
        QElapsedTimer elapsed;
        elapsed.start();
        try {
            startEngine(false, false);
            ADD_FAILURE() << "a start succeeded without an answering server";
        } catch (const AudioTapError& e) {
            EXPECT_EQ(e.kind(), AudioTapError::Kind::serverNotAnswering) << e.description().toStdString();
            EXPECT_EQ(e.description(), PulseAudioError::unansweredText());
        }
        // Within the deadline (a few seconds; the test's server gives up on the connection much
        // later), and the main thread went on meanwhile.
        EXPECT_LT(elapsed.elapsed(), 3 * PulseConnection::answerDeadline.count());
        EXPECT_GE(ticks - ticksBefore, 10);
        EXPECT_FALSE(engine.isCapturing());
        EXPECT_FALSE(engine.activeSessionID());
    }

    // A session with the microphone on `server` carries sound; then the server is stopped
    // (SIGSTOP: the connection stands, nothing answers). The loss is reported as the server not
    // answering within moments, while the main thread goes on.
    void stopServerMidSession(const test::PrivateSoundServer& server, AudioStream& lane, std::vector<AudioChunk>& chunks) {
        ASSERT_TRUE(test::waitUntil([&] { return engine.microphone().isRunning() || !failures.isEmpty(); }, 30s));
        ASSERT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral("; ")).toStdString();
        {
            auto before = test::play(dir, QStringLiteral("before.wav"), test::toneSamples(60, 440, 0.3f));
            ASSERT_TRUE(readUntil(lane, chunks, [&] { return recentShare(chunks, 440) > 0.5; }));
        }
        ASSERT_TRUE(events.isEmpty()) << events.join(QStringLiteral("; ")).toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGSTOP), 0);
        const int ticksBefore = ticks;
        // Each source asks on a connection of its own.
        ASSERT_TRUE(readUntil(lane, chunks, [&] { return events.size() >= 2; }, 20s)) << "a server that stopped answering was not reported";
        EXPECT_EQ(eventsOf(MeetingAudioSource::system), QStringList{lost(MeetingAudioSource::system, PulseAudioError::unansweredText())});
        EXPECT_EQ(eventsOf(MeetingAudioSource::microphone),
                  QStringList{lost(MeetingAudioSource::microphone, PulseAudioError::unansweredText())});
        EXPECT_GE(ticks - ticksBefore, 10);
        EXPECT_TRUE(engine.isCapturing());
    }

    // After the one loss of the microphone so far, a microphone appears on the private server (not
    // made the default input: it is the only one there is): its return is told, and the
    // microphone lane carries what is said into it.
    void expectMicrophoneBack(const test::PrivateSoundServer& server, AudioStream& system, AudioStream& microphone) {
        ASSERT_TRUE(server.pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                  QStringLiteral("source_name=private_mic_src"), QStringLiteral("master=private_mic.monitor")}));
        std::vector<AudioChunk> chunks;
        ASSERT_TRUE(readUntil(system, chunks, [&] {
            test::drain(microphone);
            return events.size() >= 2;
        })) << "the microphone did not come back";
        EXPECT_EQ(events.last(), restored(MeetingAudioSource::microphone));
        auto voice = test::play(dir, QStringLiteral("voice.wav"), test::toneSamples(60, 300, 0.4f), QStringLiteral("private_mic"));
        std::vector<AudioChunk> spoken;
        EXPECT_TRUE(readUntil(microphone, spoken, [&] {
            test::drain(system);
            return !spoken.empty() && test::peakOf(test::channel0(spoken.back())) > 0.05f;
        })) << "the microphone lane stayed silent";
        EXPECT_EQ(events.size(), 2) << events.join(QStringLiteral("; ")).toStdString();
    }

    QTemporaryDir dir;
    MeetingAudioCaptureEngine engine;
    QStringList events;
    QList<QDateTime> times;  // of each event: when the sound broke, or came back
    QStringList failures;
    QTimer ticker;
    int ticks = 0;
};

}  // namespace

// The default output changes mid-session (a headset plugged in): the system lane carries what the
// new output plays, not the old one's sound; it is no loss of sound.
TEST_F(SoundWorldTest, TheSystemLaneFollowsTheDefaultOutput) {
    // A server of the test's own: other test programs play into the shared one's default output.
    test::PrivateSoundServer server;
    test::ScopedEnv env("PULSE_SERVER", server.address());
    ASSERT_TRUE(server.start());
    ExtraDevice headset(QStringLiteral("velunt_headset"));
    ASSERT_TRUE(headset.loaded());
    auto lanes = startEngine(false, true);
    auto& system = lanes[MeetingAudioLane::system];
    auto speakers = test::play(dir, QStringLiteral("speakers.wav"), test::toneSamples(60, 440, 0.3f), QStringLiteral("private_out"));
    auto phones = test::play(dir, QStringLiteral("headset.wav"), test::toneSamples(60, 660, 0.3f), headset.sinkName);
    std::vector<AudioChunk> chunks;
    ASSERT_TRUE(readUntil(system, chunks, [&] { return recentShare(chunks, 440) > 0.8; })) << "the speakers' tone never arrived";

    pactl({QStringLiteral("set-default-sink"), headset.sinkName});
    // The server moves the speakers' player along to the new default: ended, so that only the
    // new output's own tone is left there, and the old output falls silent.
    speakers->end();
    ASSERT_TRUE(readUntil(system, chunks, [&] { return recentShare(chunks, 660) > 0.8; }))
        << "the lane stayed on the old output (" << engine.systemTap().sourceName().toStdString() << ")";
    EXPECT_EQ(engine.systemTap().sourceName(), headset.sinkName + QStringLiteral(".monitor"));
    EXPECT_TRUE(events.isEmpty()) << events.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(engine.isCapturing());
}

// The default input changes (another microphone chosen): the microphone lane carries the new one.
TEST_F(SoundWorldTest, TheMicrophoneFollowsTheDefaultInput) {
    test::PrivateSoundServer server;
    test::ScopedEnv env("PULSE_SERVER", server.address());
    ASSERT_TRUE(server.start());
    ExtraDevice headset(QStringLiteral("velunt_headset_mic"), true);
    ASSERT_TRUE(headset.loaded());
    auto lanes = startEngine(true, true);
    ASSERT_TRUE(test::waitUntil([&] { return engine.microphone().isRunning() || !failures.isEmpty(); }, 30s));
    ASSERT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral("; ")).toStdString();
    auto& microphone = lanes[MeetingAudioLane::microphone];
    // Spoken into the other microphone only.
    auto voice = test::play(dir, QStringLiteral("voice.wav"), test::toneSamples(60, 300, 0.4f), headset.sinkName);
    std::vector<AudioChunk> chunks;
    // Two seconds on the old microphone: nothing of it.
    readUntil(microphone, chunks, [] { return false; }, 2s);
    EXPECT_LT(test::peakOf(test::joined(chunks)), 0.01f);

    pactl({QStringLiteral("set-default-source"), headset.sourceName});
    ASSERT_TRUE(readUntil(microphone, chunks, [&] { return !chunks.empty() && test::peakOf(test::channel0(chunks.back())) > 0.05f; }))
        << "the microphone lane stayed on the old input";
    EXPECT_TRUE(events.isEmpty()) << events.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(failures.isEmpty());
    engine.stop();  // before the default input goes back
}

// The recorded output is removed: the loss is reported at once, and capture goes on from the new
// default output by itself, in the same session.
TEST_F(SoundWorldTest, ARemovedOutputIsReportedAndCaptureGoesOnFromTheNewDefault) {
    test::PrivateSoundServer server;
    test::ScopedEnv env("PULSE_SERVER", server.address());
    ASSERT_TRUE(server.start());
    ExtraDevice dock(QStringLiteral("velunt_dock"));
    ASSERT_TRUE(dock.loaded());
    pactl({QStringLiteral("set-default-sink"), dock.sinkName});
    auto lanes = startEngine(false, true);
    auto& system = lanes[MeetingAudioLane::system];
    ASSERT_EQ(engine.systemTap().sourceName(), dock.sinkName + QStringLiteral(".monitor"));
    auto docked = test::play(dir, QStringLiteral("dock.wav"), test::toneSamples(60, 550, 0.3f), dock.sinkName);
    std::vector<AudioChunk> chunks;
    ASSERT_TRUE(readUntil(system, chunks, [&] { return recentShare(chunks, 550) > 0.8; }));

    // The main thread is busy for a while after the output goes: the loss still carries the
    // time it happened, not the time the main thread got to it.
    const QDateTime beforeUnload = QDateTime::currentDateTimeUtc();
    dock.unloadSink();
    const QDateTime unloaded = QDateTime::currentDateTimeUtc();
    QThread::sleep(5);
    ASSERT_TRUE(readUntil(system, chunks, [&] { return events.size() >= 2; })) << events.join(QStringLiteral("; ")).toStdString();
    docked->end();  // the server moved it to the new default
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0], lost(MeetingAudioSource::system, PulseRecordStream::streamLostText()));
    EXPECT_EQ(events[1], restored(MeetingAudioSource::system));
    EXPECT_GE(times[0], beforeUnload.addMSecs(-50));
    EXPECT_LT(times[0], unloaded.addSecs(3)) << "the loss was timed late: " << times[0].toString(Qt::ISODateWithMs).toStdString();
    EXPECT_LE(times[0], times[1]);
    EXPECT_LT(times[1], unloaded.addSecs(4)) << "the return was timed late: " << times[1].toString(Qt::ISODateWithMs).toStdString();

    // What the new default output plays reaches the lane.
    const QString newDefault = pactl({QStringLiteral("get-default-sink")}).trimmed();
    ASSERT_FALSE(newDefault.isEmpty());
    auto speakers = test::play(dir, QStringLiteral("speakers.wav"), test::toneSamples(60, 440, 0.3f), newDefault);
    ASSERT_TRUE(readUntil(system, chunks, [&] { return recentShare(chunks, 440) > 0.8; }));
    EXPECT_EQ(events.size(), 2);
    EXPECT_TRUE(engine.isCapturing());
}

// The sound server is killed and started again in a recorded session with the microphone: one
// loss is reported for both sources, the lane never ends, capture comes back by itself, the
// restoration is reported, and the recording is as long as the time that passed (the gap is
// silence of its real length).
TEST_F(SoundWorldTest, ARestartedServerIsFollowedThroughInOneSession) {
    test::PrivateSoundServer server;
    test::ScopedEnv env("PULSE_SERVER", server.address());
    ASSERT_TRUE(server.start());
    auto lanes = startEngine(true, false);
    auto& mixed = lanes[MeetingAudioLane::mixed];
    ASSERT_TRUE(test::waitUntil([&] { return engine.microphone().isRunning() || !failures.isEmpty(); }, 30s));
    ASSERT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral("; ")).toStdString();

    auto recorder = std::make_shared<MeetingAudioRecorder>(dir.filePath(QStringLiteral("meeting.m4a")));
    QElapsedTimer recording;
    recording.start();
    engine.recordingSink().set(recorder);

    std::vector<AudioChunk> chunks;
    {
        auto before = test::play(dir, QStringLiteral("before.wav"), test::toneSamples(60, 440, 0.3f));
        ASSERT_TRUE(readUntil(mixed, chunks, [&] { return recentShare(chunks, 440) > 0.5; }));
    }

    server.stop();
    ASSERT_TRUE(readUntil(mixed, chunks, [&] { return events.size() >= 2; })) << "the loss was not reported";
    EXPECT_EQ(eventsOf(MeetingAudioSource::system), QStringList{lost(MeetingAudioSource::system, PulseRecordStream::connectionLostText())});
    EXPECT_EQ(eventsOf(MeetingAudioSource::microphone),
              QStringList{lost(MeetingAudioSource::microphone, PulseRecordStream::connectionLostText())});
    // Some time without a server: the lane goes on, with silence once what was captured before
    // has passed.
    chunks.clear();
    ASSERT_TRUE(readUntil(mixed, chunks, [&] { return chunks.size() >= 30; }));
    EXPECT_EQ(test::peakOf(test::joined(std::vector<AudioChunk>(chunks.begin() + 10, chunks.end()))), 0.0f);

    ASSERT_TRUE(server.start());
    ASSERT_TRUE(readUntil(mixed, chunks, [&] { return events.size() >= 4; }, 60s)) << events.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(eventsOf(MeetingAudioSource::system), (QStringList{lost(MeetingAudioSource::system, PulseRecordStream::connectionLostText()),
                                                                 restored(MeetingAudioSource::system)}));
    EXPECT_EQ(eventsOf(MeetingAudioSource::microphone),
              (QStringList{lost(MeetingAudioSource::microphone, PulseRecordStream::connectionLostText()),
                           restored(MeetingAudioSource::microphone)}));
    auto after = test::play(dir, QStringLiteral("after.wav"), test::toneSamples(60, 660, 0.3f));
    ASSERT_TRUE(readUntil(mixed, chunks, [&] { return recentShare(chunks, 660) > 0.5; })) << "no sound after the restart";
    // And the microphone records again too (on the restarted server's microphone).
    auto voice = test::play(dir, QStringLiteral("voice.wav"), test::toneSamples(60, 300, 0.4f), QStringLiteral("private_mic"));
    ASSERT_TRUE(test::waitWhileIdle([&] {
        test::drain(mixed, &chunks);
        return engine.levelMeter().takeLevels().microphone > 0.05f;
    }, 30s)) << "the microphone did not come back";

    engine.recordingSink().clear();
    const double seconds = static_cast<double>(recording.elapsed()) / 1000;
    const auto result = recorder->finish();
    EXPECT_FALSE(result.error);
    EXPECT_NEAR(static_cast<double>(result.frames) / 48000, seconds, 1.0);
    EXPECT_EQ(events.size(), 4);
    EXPECT_TRUE(engine.isCapturing());
}

// A server that accepts and never answers: the microphone monitor's start returns at once (and
// the monitor goes at once), a session start fails with "the sound server does not answer" within
// the deadline while the main thread goes on, and so does a microphone start.
TEST_F(SoundWorldTest, AServerThatNeverAnswersFailsStartsWithoutBlocking) {
    SilentSocketServer hung(30s);
    ASSERT_TRUE(hung.listening());
    test::ScopedEnv env("PULSE_SERVER", hung.address());

    QElapsedTimer elapsed;
    elapsed.start();
    {
        MicActivityMonitor monitor;
        monitor.start();
        EXPECT_LT(elapsed.elapsed(), PulseConnection::answerDeadline.count());
        EXPECT_FALSE(monitor.isConnected());
    }
    EXPECT_LT(elapsed.elapsed(), PulseConnection::answerDeadline.count());

    expectUnansweredStart();

    MicrophoneCaptureEngine microphone;
    try {
        test::await(microphone.start(AudioFormat::meeting(), nullptr));
        ADD_FAILURE() << "a microphone start succeeded without an answering server";
    } catch (const PulseAudioError& e) {
        EXPECT_TRUE(e.isUnanswered()) << e.description().toStdString();
        EXPECT_EQ(e.description(), PulseAudioError::unansweredText());
    }
    EXPECT_FALSE(microphone.isRunning());
}

// A server stopped (SIGSTOP) when a session starts: the start fails within the deadline without
// blocking the main thread; once the server goes on, a start works.
TEST_F(SoundWorldTest, AStoppedServerFailsTheStartWithoutBlocking) {
    test::PrivateSoundServer server;
    test::ScopedEnv env("PULSE_SERVER", server.address());
    ASSERT_TRUE(server.start());
    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGSTOP), 0);
    {
        ContinueLater safety(server.pid(), 40s);  // never left stopped, whatever the start does
        expectUnansweredStart();
    }
    auto lanes = startEngine(false, false);
    EXPECT_TRUE(engine.isCapturing());
    std::vector<AudioChunk> chunks;
    EXPECT_TRUE(readUntil(lanes[MeetingAudioLane::mixed], chunks, [&] { return chunks.size() >= 3; }));
}

// The two record streams are told apart in the server's lists and mixers by what they carry,
// under the application's own name.
TEST_F(SoundWorldTest, TheRecordStreamsAreNamedForWhatTheyCarry) {
    auto lanes = startEngine(true, true);
    ASSERT_TRUE(test::waitUntil([&] { return engine.microphone().isRunning() || !failures.isEmpty(); }, 30s));
    ASSERT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral("; ")).toStdString();
    const QString ownProcess = QString::number(QCoreApplication::applicationPid());
    std::set<QString> mediaNames;
    std::set<QString> applicationNames;
    // One block per stream; ours are those of this process.
    for (const QString& block : pactl({QStringLiteral("list"), QStringLiteral("source-outputs")}).split(QStringLiteral("\n\n"))) {
        if (!block.contains(QStringLiteral("application.process.id = \"") + ownProcess + QStringLiteral("\""))) continue;
        for (QString line : block.split(QLatin1Char('\n'))) {
            line = line.trimmed();
            QString value = line.section(QStringLiteral(" = \""), 1);
            if (!value.endsWith(QLatin1Char('"'))) continue;
            value.chop(1);
            if (line.startsWith(QStringLiteral("media.name = "))) mediaNames.insert(value);
            if (line.startsWith(QStringLiteral("application.name = "))) applicationNames.insert(value);
        }
    }
    EXPECT_EQ(mediaNames, (std::set<QString>{QStringLiteral("Velunt system audio"), QStringLiteral("Velunt microphone")}));
    EXPECT_EQ(applicationNames, std::set<QString>{QStringLiteral("Velunt")});
}

// The sound server stops answering mid-session (stopped with a signal, like a hung server): the
// loss is reported, and the session stops at once while the server stays stopped, although the
// capture is then waiting for the server to answer a new connection.
TEST_F(SoundWorldTest, AServerThatStopsAnsweringIsReportedAndTheSessionStopsAtOnce) {
    test::PrivateSoundServer server;
    test::ScopedEnv env("PULSE_SERVER", server.address());
    ASSERT_TRUE(server.start());
    ContinueLater safety(server.pid(), 120s);  // never left stopped, whatever happens
    auto lanes = startEngine(true, false);
    std::vector<AudioChunk> chunks;
    ASSERT_NO_FATAL_FAILURE(stopServerMidSession(server, lanes[MeetingAudioLane::mixed], chunks));
    // Past the first retry: connecting again waits for the stopped server.
    readUntil(lanes[MeetingAudioLane::mixed], chunks, [] { return false; }, 1500ms);

    QElapsedTimer elapsed;
    elapsed.start();
    engine.stop();
    EXPECT_LT(elapsed.elapsed(), PulseConnection::answerDeadline.count() / 2);
    EXPECT_FALSE(engine.isCapturing());
}

// A stopped server that goes on after the loss was reported: capture comes back by itself in the
// same session, the restoration is reported, and the lane carries what is played afterwards.
TEST_F(SoundWorldTest, CaptureComesBackWhenAStoppedServerAnswersAgain) {
    test::PrivateSoundServer server;
    test::ScopedEnv env("PULSE_SERVER", server.address());
    ASSERT_TRUE(server.start());
    ContinueLater safety(server.pid(), 120s);
    auto lanes = startEngine(true, false);
    auto& mixed = lanes[MeetingAudioLane::mixed];
    std::vector<AudioChunk> chunks;
    ASSERT_NO_FATAL_FAILURE(stopServerMidSession(server, mixed, chunks));

    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGCONT), 0);
    ASSERT_TRUE(readUntil(mixed, chunks, [&] { return events.size() >= 4; }, 60s)) << events.join(QStringLiteral("; ")).toStdString();
    for (const auto source : {MeetingAudioSource::system, MeetingAudioSource::microphone})
        EXPECT_EQ(eventsOf(source), (QStringList{lost(source, PulseAudioError::unansweredText()), restored(source)}));
    auto after = test::play(dir, QStringLiteral("after.wav"), test::toneSamples(60, 660, 0.3f));
    ASSERT_TRUE(readUntil(mixed, chunks, [&] { return recentShare(chunks, 660) > 0.5; })) << "no sound after the server went on";
    EXPECT_EQ(events.size(), 4);
    EXPECT_TRUE(engine.isCapturing());
}

// The server refuses the stream on the new default output (its monitor has no room for another
// recording): the loss is told once, and the stream is tried again after pauses (0.5, 1, 2 s...),
// not at once again and again; once there is room it records again by itself.
TEST_F(SoundWorldTest, ARefusedReopenIsTriedAgainAfterPauses) {
    test::PrivateSoundServer server;
    test::ScopedEnv env("PULSE_SERVER", server.address());
    ASSERT_TRUE(server.start());
    ExtraDevice full(QStringLiteral("velunt_full"));
    ASSERT_TRUE(full.loaded());
    const QString monitor = full.sinkName + QStringLiteral(".monitor");
    test::FilledSource filler(monitor.toStdString());
    ASSERT_TRUE(filler.refused) << "the server took " << filler.count() << " recordings of one source";
    // Every refusal is a line in the server's log.
    const auto refusals = [&] {
        return static_cast<int>(server.log().count(QStringLiteral("Failed to create source output: too many outputs per source")));
    };
    const int refusedBefore = refusals();
    auto lanes = startEngine(false, true);
    auto& system = lanes[MeetingAudioLane::system];
    std::vector<AudioChunk> chunks;

    pactl({QStringLiteral("set-default-sink"), full.sinkName});
    ASSERT_TRUE(readUntil(system, chunks, [&] { return !events.isEmpty(); })) << "the refusal was not reported";
    // Told as the server's refusal: the output is there.
    EXPECT_EQ(events, QStringList{lost(MeetingAudioSource::system, PulseRecordStream::streamRefusedText())});
    // Four seconds: the first try, then tries after 0.5, 1 and 2 s (a few more when the server
    // reports changes). Tries without a pause would be hundreds.
    readUntil(system, chunks, [] { return false; }, 4s);
    const int tries = refusals() - refusedBefore;
    EXPECT_GE(tries, 2) << "it was not tried again";
    EXPECT_LE(tries, 7) << "tried again without pausing";
    EXPECT_EQ(events.size(), 1) << events.join(QStringLiteral("; ")).toStdString();

    filler.release();
    ASSERT_TRUE(readUntil(system, chunks, [&] { return events.size() >= 2; })) << "it did not record again once there was room";
    EXPECT_EQ(events.last(), restored(MeetingAudioSource::system));
    EXPECT_EQ(engine.systemTap().sourceName(), monitor);
    auto played = test::play(dir, QStringLiteral("full.wav"), test::toneSamples(60, 550, 0.3f), full.sinkName);
    EXPECT_TRUE(readUntil(system, chunks, [&] { return recentShare(chunks, 550) > 0.8; }));
    EXPECT_EQ(events.size(), 2);
}

// The only microphone goes mid-session: only the microphone's loss is told, the system audio goes
// on being captured, and the microphone records again by itself once a microphone appears.
TEST_F(SoundWorldTest, ARemovedMicrophoneIsToldAsSuchAndComesBackWhenAMicrophoneAppears) {
    test::PrivateSoundServer server;
    test::ScopedEnv env("PULSE_SERVER", server.address());
    ASSERT_TRUE(server.start());
    auto lanes = startEngine(true, true);
    ASSERT_TRUE(test::waitUntil([&] { return engine.microphone().isRunning() || !failures.isEmpty(); }, 30s));
    ASSERT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral("; ")).toStdString();
    auto& system = lanes[MeetingAudioLane::system];
    auto& microphone = lanes[MeetingAudioLane::microphone];
    std::vector<AudioChunk> chunks;

    const QString module = moduleOf(QStringLiteral("private_mic_src"));
    ASSERT_FALSE(module.isEmpty());
    ASSERT_TRUE(server.pactl({QStringLiteral("unload-module"), module}));
    ASSERT_TRUE(readUntil(system, chunks, [&] { return !events.isEmpty(); })) << "the microphone's loss was not reported";
    test::drain(microphone);
    EXPECT_EQ(events, QStringList{lost(MeetingAudioSource::microphone, PulseRecordStream::streamLostText())});
    // The system audio goes on meanwhile; the microphone side stays on, waiting.
    auto speakers = test::play(dir, QStringLiteral("speakers.wav"), test::toneSamples(60, 440, 0.3f), QStringLiteral("private_out"));
    ASSERT_TRUE(readUntil(system, chunks, [&] {
        test::drain(microphone);
        return recentShare(chunks, 440) > 0.8;
    }));
    EXPECT_EQ(events.size(), 1) << events.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(engine.microphoneGeneration());
    EXPECT_TRUE(failures.isEmpty());

    ASSERT_NO_FATAL_FAILURE(expectMicrophoneBack(server, system, microphone));
    EXPECT_TRUE(engine.isCapturing());
}

// The microphone is gone when the session restarts its capture (a pause and a resume, a setting
// that restarts it), twice: each new run goes on waiting for it, told as lost the way it is
// during a run, instead of switching the microphone off for the rest of the session; once a
// microphone appears, the microphone lane records it.
TEST_F(SoundWorldTest, ARestartWhileTheMicrophoneIsLostKeepsWaitingForIt) {
    test::PrivateSoundServer server;
    test::ScopedEnv env("PULSE_SERVER", server.address());
    ASSERT_TRUE(server.start());
    auto lanes = startEngine(true, true);
    ASSERT_TRUE(test::waitUntil([&] { return engine.microphone().isRunning() || !failures.isEmpty(); }, 30s));
    ASSERT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral("; ")).toStdString();
    const QString module = moduleOf(QStringLiteral("private_mic_src"));
    ASSERT_FALSE(module.isEmpty());
    ASSERT_TRUE(server.pactl({QStringLiteral("unload-module"), module}));
    std::vector<AudioChunk> chunks;
    ASSERT_TRUE(readUntil(lanes[MeetingAudioLane::system], chunks, [&] { return !events.isEmpty(); }))
        << "the microphone's loss was not reported";
    const QString missing = MicrophoneCaptureError(MicrophoneCaptureError::Kind::inputUnavailable).description();

    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE(restart);
        engine.stop();
        lanes.clear();
        events.clear();
        lanes = startEngine(true, true);
        ASSERT_TRUE(readUntil(lanes[MeetingAudioLane::system], chunks, [&] {
            test::drain(lanes[MeetingAudioLane::microphone]);
            return !events.isEmpty() || !failures.isEmpty();
        })) << "the restarted microphone side told nothing";
        EXPECT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral("; ")).toStdString();
        EXPECT_EQ(events, QStringList{lost(MeetingAudioSource::microphone, missing)});
        EXPECT_TRUE(engine.microphoneGeneration());
    }

    ASSERT_NO_FATAL_FAILURE(expectMicrophoneBack(server, lanes[MeetingAudioLane::system], lanes[MeetingAudioLane::microphone]));
    EXPECT_TRUE(failures.isEmpty());

    // Lost again, then a new session (not a restart): it finds no microphone, as any start does.
    ASSERT_TRUE(server.pactl({QStringLiteral("unload-module"), moduleOf(QStringLiteral("private_mic_src"))}));
    ASSERT_TRUE(readUntil(lanes[MeetingAudioLane::system], chunks, [&] {
        test::drain(lanes[MeetingAudioLane::microphone]);
        return events.size() >= 3;
    })) << "the second loss was not reported";
    engine.stop();
    lanes.clear();
    events.clear();
    engine.forgetLostMicrophone();
    lanes = startEngine(true, true);
    ASSERT_TRUE(readUntil(lanes[MeetingAudioLane::system], chunks, [&] { return !failures.isEmpty(); }))
        << "the new session's missing microphone was not told";
    EXPECT_EQ(failures, QStringList{missing});
    EXPECT_TRUE(events.isEmpty()) << events.join(QStringLiteral("; ")).toStdString();
}

// The only output is removed, and the server puts up its placeholder output ("auto_null", which
// plays nowhere) as the default: that is no output. The system audio's loss is told and goes on,
// past several tries, without a restoration onto the placeholder, until a real output appears;
// capture then goes on from it.
TEST_F(SoundWorldTest, TheServersPlaceholderOutputIsNoOutput) {
    test::PrivateSoundServer server(test::PrivateSoundServer::Devices::outputOnly);
    test::ScopedEnv env("PULSE_SERVER", server.address());
    ASSERT_TRUE(server.start());
    auto lanes = startEngine(false, true);
    auto& system = lanes[MeetingAudioLane::system];
    std::vector<AudioChunk> chunks;
    {
        auto speakers = test::play(dir, QStringLiteral("speakers.wav"), test::toneSamples(60, 440, 0.3f), QStringLiteral("private_out"));
        ASSERT_TRUE(readUntil(system, chunks, [&] { return recentShare(chunks, 440) > 0.8; }));
    }

    const QString module = moduleOf(QStringLiteral("private_out"));
    ASSERT_FALSE(module.isEmpty());
    ASSERT_TRUE(server.pactl({QStringLiteral("unload-module"), module}));
    ASSERT_TRUE(readUntil(system, chunks, [&] {
        return pactl({QStringLiteral("get-default-sink")}).trimmed() == QLatin1String(PulseConnection::placeholderOutputName);
    })) << "the server put up no placeholder output";
    ASSERT_TRUE(readUntil(system, chunks, [&] { return !events.isEmpty(); })) << "the loss was not reported";
    // Past the longest pause between tries, a few times over.
    readUntil(system, chunks, [] { return false; }, 6s);
    EXPECT_EQ(events, QStringList{lost(MeetingAudioSource::system, PulseRecordStream::streamLostText())});
    EXPECT_TRUE(engine.systemTap().sourceName().isEmpty()) << engine.systemTap().sourceName().toStdString();

    ExtraDevice speakers(QStringLiteral("private_new"));
    ASSERT_TRUE(speakers.loaded());
    ASSERT_TRUE(readUntil(system, chunks, [&] { return events.size() >= 2; })) << "the new output was not taken";
    EXPECT_EQ(events.last(), restored(MeetingAudioSource::system));
    EXPECT_EQ(engine.systemTap().sourceName(), speakers.sinkName + QStringLiteral(".monitor"));
    auto played = test::play(dir, QStringLiteral("new.wav"), test::toneSamples(60, 660, 0.3f), speakers.sinkName);
    EXPECT_TRUE(readUntil(system, chunks, [&] { return recentShare(chunks, 660) > 0.8; }));
    EXPECT_EQ(events.size(), 2);
    EXPECT_TRUE(engine.isCapturing());
}

// The run's own sound server has died: a test that asks for it fails with a fatal failure, so that
// a fixture's SetUp() asking for it ends the test before its body, which would otherwise wait out
// its deadlines without a server.
TEST(RunSoundServer, OneThatDiedIsAFatalFailureOfTheAskingTest) {
    QProcess gone;
    gone.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(gone.waitForStarted(30000));
    const qint64 pid = gone.processId();
    gone.kill();
    ASSERT_TRUE(gone.waitForFinished(30000));
    test::ScopedEnv started("VELUNT_TEST_PULSE", "1");
    test::ScopedEnv server("VELUNT_TEST_PULSE_PID", QByteArray::number(pid));
    EXPECT_FATAL_FAILURE(test::hasPulseAudio(), "has died");
}
