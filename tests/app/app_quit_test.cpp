// Quitting finishes a running session first: from the menu, and from a termination signal.

#include "app/app_entry.h"
#include "app/app_state.h"
#include "app/app_state_controller.h"
#include "app/capture_engine_session.h"
#include "app/tray_icon.h"
#include "app/termination_signals.h"
#include "app_fakes.h"
#include "audio/pulse_test_util.h"
#include "audio/recording_length.h"
#include "core/clock.h"
#include "core/main_thread.h"
#include "core/pending_work.h"
#include "fake_app_controller.h"
#include "history/history_store.h"
#include "history/meeting.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "pipeline/subtitle_store.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"
#include "speech/whisper_model_folder.h"
#include "support/fake_translation_engine.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <csignal>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velunt {
namespace {

using test::FakeAppController;
using Status = MenuBarState::Status;

struct QuitLaunch {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeAppController controller;
    int quits = 0;
    std::unique_ptr<VeluntApp> app;

    explicit QuitLaunch(Status status) {
        controller.state.status = status;
        AppEntryOptions options;
        options.runningTests = true;
        options.clock = clock;
        options.updateFeedUrl = QUrl(QStringLiteral("http://127.0.0.1:9/feed.json"));
        options.quitApplication = [this] { ++quits; };
        app = std::make_unique<VeluntApp>(controller, options);
    }
    int stops() const { return static_cast<int>(controller.calls.count(QStringLiteral("stopSession"))); }
};

TEST(AppQuit, WithoutASessionQuitsAtOnce) {
    for (Status status : {Status::idle, Status::failed}) {
        QuitLaunch launch(status);
        launch.app->requestQuit();
        EXPECT_EQ(launch.quits, 1);
        EXPECT_EQ(launch.stops(), 0);
        EXPECT_FALSE(launch.app->quitLeftWorkRunning());
    }
}

TEST(AppQuit, ARunningOrPausedSessionIsStoppedAndTheLoopEndsWhenItIsIdle) {
    for (Status status : {Status::starting, Status::translating, Status::paused}) {
        SCOPED_TRACE(static_cast<int>(status));
        QuitLaunch launch(status);
        launch.app->requestQuit();
        launch.app->requestQuit();  // asked twice: one stop
        EXPECT_EQ(launch.stops(), 1);
        EXPECT_EQ(launch.quits, 0);
        // The engines drain: still translating.
        launch.clock->advance(std::chrono::seconds(4));
        launch.controller.setState(launch.controller.state);
        EXPECT_EQ(launch.quits, 0);
        MenuBarState idle = launch.controller.state;
        idle.status = Status::idle;
        launch.controller.setState(idle);
        EXPECT_EQ(launch.quits, 1);
        // Later news and the deadline change nothing.
        launch.controller.setState(idle);
        launch.clock->advance(VeluntApp::quitStopTimeout);
        EXPECT_EQ(launch.quits, 1);
    }
}

TEST(AppQuit, ASessionThatNeverStopsStillLetsTheAppQuitAtTheDeadline) {
    QuitLaunch launch(Status::translating);
    launch.app->requestQuit();
    launch.clock->advance(VeluntApp::quitStopTimeout - std::chrono::milliseconds(1));
    EXPECT_EQ(launch.quits, 0);
    EXPECT_FALSE(launch.app->quitLeftWorkRunning());
    launch.clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(launch.quits, 1);
    EXPECT_TRUE(launch.app->quitLeftWorkRunning());
}

// The session is over, but what it left running (engines finishing their stop, its last
// translation requests) still needs turns of the event loop: the loop ends after it, or after
// `quitWorkTimeout` when it never ends.
TEST(AppQuit, TheLoopEndsOnceWhatTheSessionLeftRunningHasEnded) {
    struct Case {
        Status status;
        bool workEnds;
    };
    for (const Case c : {Case{Status::translating, true}, Case{Status::translating, false}, Case{Status::idle, true},
                         Case{Status::idle, false}}) {
        SCOPED_TRACE(::testing::Message() << "status " << static_cast<int>(c.status) << ", work ends " << c.workEnds);
        QuitLaunch launch(c.status);
        launch.controller.sessionWorkLeft = true;
        launch.app->requestQuit();
        MenuBarState idle = launch.controller.state;
        idle.status = Status::idle;
        launch.controller.setState(idle);
        EXPECT_EQ(launch.quits, 0);
        // The stop's allowance does not cut the work short.
        launch.clock->advance(VeluntApp::quitWorkTimeout - std::chrono::milliseconds(1));
        EXPECT_EQ(launch.quits, 0);
        if (c.workEnds) launch.controller.endSessionWork();
        else launch.clock->advance(std::chrono::milliseconds(1));
        EXPECT_EQ(launch.quits, 1);
        // Work given up on may still run on its threads: the process must not destroy what it uses.
        EXPECT_EQ(launch.app->quitLeftWorkRunning(), !c.workEnds);
        // Whichever comes second changes nothing.
        launch.controller.endSessionWork();
        launch.clock->advance(VeluntApp::quitStopTimeout);
        EXPECT_EQ(launch.quits, 1);
        EXPECT_EQ(launch.app->quitLeftWorkRunning(), !c.workEnds);
    }
}

TEST(AppQuit, TerminationSignalsArriveOnTheMainThread) {
    std::vector<int> received;
    {
        TerminationSignals handlers([&received](int signal) { received.push_back(signal); });
        ASSERT_TRUE(handlers.isInstalled());
        ::kill(::getpid(), SIGTERM);
        ::kill(::getpid(), SIGINT);
        ASSERT_TRUE(test::waitUntil([&] { return received.size() == 2; }));
    }
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));
}

// A stand-in for a local recognizer: it reads its lane until the audio ends, then says its last
// words (a final that waits for its sentence to go on) and ends; its stop waits on a thread of its
// own, as a local model's worker does.
class WorkerStoppedEngine : public test::FakeSTTEngine {
public:
    explicit WorkerStoppedEngine(STTEngineRequest request) : FakeSTTEngine(std::move(request)) {
        lastEvents = {STTFinal{QUuid::createUuid(), QStringLiteral("and then we"), 0.2, 0.9, std::nullopt}};
    }
    QCoro::Task<> stop() override {
        auto waiting = runOffMain([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
        co_await waiting;
        auto stopping = FakeSTTEngine::stop();
        co_await stopping;
    }
};

// A quit that comes while a recorded session stops, with capture on a sound server of the test's
// own that answers, or that was stopped (SIGSTOP) just before. Once the event loop has ended
// nothing runs it again, as after the application's own loop: every engine, request and
// coroutine of the session has to be gone by then. (The sanitizer build also reports any leak
// at exit.)
TEST(AppQuitDuringAStop, EveryEngineAndRequestOfTheSessionEndsBeforeTheLoopDoes) {
    using K = AppState::TranslationStatus::Kind;
    using namespace std::chrono_literals;
    for (const bool serverStopped : {false, true}) {
        SCOPED_TRACE(serverStopped ? "sound server stopped" : "sound server running");
        test::PrivateSoundServer server;
        test::ScopedEnv env("PULSE_SERVER", server.address());
        ASSERT_TRUE(server.start());
        // A stopped server goes on before it is shut down, whatever the case ends with.
        struct Resume {
            qint64 pid = 0;
            ~Resume() {
                if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGCONT);
            }
        } resume;
        QTemporaryDir dir;
        AppSettings settings(openDefaults(dir.filePath(QStringLiteral("settings.json"))));
        settings.setSttEngine(STTEngineKind::whisper);
        settings.setTranslationEngine(TranslationEngineKind::mlx);
        settings.setSourceLanguage(QStringLiteral("en"));
        settings.setTargetLanguage(QStringLiteral("ko"));
        settings.setCaptureMicrophoneAudio(true);
        settings.setSaveMeetingAudio(false);
        settings.setTranscriptFolderPath(QString());

        std::vector<std::weak_ptr<STTEngine>> sttEngines;
        std::vector<std::weak_ptr<TranslationEngine>> translationEngines;
        const int workBefore = PendingWork::count();
        bool quit = false;
        {
            test::FakeMeetingWriter writer;
            AppServices services;
            services.clock = Clock::system();
            services.capture = std::make_shared<CaptureEngineSession>(services.clock);
            services.notifications = std::make_shared<test::FakeNotifications>();
            services.makeSTTEngine = [&sttEngines](const STTEngineRequest& request) {
                auto engine = std::make_shared<WorkerStoppedEngine>(request);
                sttEngines.push_back(engine);
                return engine;
            };
            services.makeTranslationEngine = [&translationEngines](const TranslationEngineRequest&) {
                auto engine = std::make_shared<test::FakeTranslationEngine>();
                engine->setResponder([](const QStringList& texts, const QString& target) {
                    QStringList out;
                    for (const auto& text : texts) out << test::FakeTranslationEngine::echo(text, target);
                    return std::optional<QStringList>(out);
                });
                translationEngines.push_back(engine);
                return std::shared_ptr<TranslationEngine>(engine);
            };
            auto state = std::make_unique<AppState>(settings, std::move(services));
            auto controller = std::make_unique<AppStateController>(*state);
            QEventLoop loop;
            AppEntryOptions options;
            options.runningTests = true;
            options.clock = Clock::system();
            options.updateFeedUrl = QUrl(QStringLiteral("http://127.0.0.1:9/feed.json"));
            options.openHistoryStore = [&](bool) {
                state->setHistoryWriter(&writer);
                return true;
            };
            options.quitApplication = [&] {
                quit = true;
                loop.quit();
            };
            auto app = std::make_unique<VeluntApp>(*controller, options);

            state->startSession(TranslationSessionMode::recording, SpeakerMode::sourceSeparated);
            ASSERT_TRUE(test::waitUntil([&] { return state->status().kind() != K::starting; }, 60s));
            ASSERT_EQ(state->status().kind(), K::translating)
                << state->status().failureText().toStdString() << state->subtitleStore().phase().title.toStdString()
                << state->subtitleStore().phase().message.toStdString()
                << state->translationIssue().value_or(QString()).toStdString();
            ASSERT_EQ(state->sttEngines().size(), 2u);
            ASSERT_TRUE(writer.current);
            if (serverStopped) {
                ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGSTOP), 0);
                resume.pid = server.pid();
            }

            app->requestQuit();
            ASSERT_TRUE(state->isStopping());
            QTimer::singleShot(120s, &loop, &QEventLoop::quit);
            if (!quit) loop.exec();
            ASSERT_TRUE(quit);
            EXPECT_EQ(state->status().kind(), K::idle);
            EXPECT_EQ(writer.meetings.size(), 1u);
            EXPECT_EQ(PendingWork::count(), workBefore) << "work of the session still waits for the event loop";
            // Taken down as main() does once its loop has ended: no event is handled any more.
            app.reset();
            controller.reset();
            state.reset();
        }
        EXPECT_FALSE(sttEngines.empty());
        for (const auto& engine : sttEngines) EXPECT_TRUE(engine.expired()) << "a recognition engine outlived the quit";
        EXPECT_FALSE(translationEngines.empty());
        for (const auto& engine : translationEngines)
            EXPECT_TRUE(engine.expired()) << "a translation engine outlived the quit";
        // What remains queued belongs to nobody now; it runs before the next case.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
}

// After the termination signal: takes the rest of what the child printed and its error output.
// False, with the failure added, when it had not `ended`; it is killed then.
bool takeQuitEnd(QProcess& child, bool ended, QByteArray& output, QString& errors) {
    output += child.readAllStandardOutput();
    errors = QString::fromLocal8Bit(child.readAllStandardError());
    if (!ended) {
        child.kill();
        child.waitForFinished(30000);
        ADD_FAILURE() << "the quit did not end the process: " << errors.toStdString();
        return false;
    }
    return true;
}

// The application (as main() builds it and ends it, see quit_during_stop_child.cpp) run as a
// child process with the test's sound server and a history store of its own: a recorded session,
// the stop key, and the termination signal 0.16 s later.
class QuitDuringAStopRun {
public:
    static constexpr const char* modelName = "openai_whisper-small";

    QuitDuringAStopRun() {
        test::ScopedEnv env("XDG_DATA_HOME", m_data.toLocal8Bit());
        modelFolder = whisperModelRepositoryURL() + QLatin1Char('/') + QLatin1String(modelName);
        storePath = HistoryStore::storeLocation();
    }

    // An on-device model with random weights in the shape of the small model: a few seconds of
    // computation for every window on this kind of machine.
    bool makeSlowModel() {
        if (!QDir().mkpath(modelFolder)) return false;
        QProcess make;
        make.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        make.start(QStringLiteral("/usr/bin/python3"),
                   {test::sourcePath(QStringLiteral("tools/whisper_make_model.py")), QStringLiteral("--out"),
                    modelFolder + QStringLiteral("/ggml-small.bin"), QStringLiteral("--type"), QStringLiteral("f16"),
                    QStringLiteral("--like"), QStringLiteral("small")});
        return make.waitForFinished(300000) && make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0;
    }

    // Runs the child until it has ended (at most a minute after the signal, which follows the line
    // `ready`); false when it never got to that line or did not end.
    bool run(const QStringList& extraArguments = {}, const QByteArray& ready = "stopping\n",
             const std::function<void(const QString& settingsPath)>& afterSignal = {}) {
        const QString settingsPath = m_dir.filePath(QStringLiteral("settings.json"));
        {
            AppSettings settings(openDefaults(settingsPath));
            settings.setSttEngine(STTEngineKind::whisper);
            settings.setWhisperModel(QLatin1String(modelName));
            settings.setSourceLanguage(QStringLiteral("en"));
            settings.setTargetLanguage(QStringLiteral("ko"));
            settings.setCaptureMicrophoneAudio(false);
            settings.setSaveMeetingAudio(true);
            settings.setTranscriptFolderPath(QString());
        }
        // Sound on the system output all along, so the recognizer always has speech to work on.
        const auto sound = test::play(m_dir, QStringLiteral("sound.wav"), test::toneSamples(120, 330, 0.4f));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VELUNT_UNDER_TEST"));  // the real history store
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_data);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QStringLiteral(VELUNT_QUIT_DURING_STOP_CHILD),
                    QStringList{settingsPath, QStringLiteral("4000")} + extraArguments);
        if (!child.waitForStarted(30000)) return false;
        while (!output.contains(ready)) {
            if (!child.waitForReadyRead(180000)) {
                errors = QString::fromLocal8Bit(child.readAllStandardError());
                ADD_FAILURE() << "the session never ran: " << errors.toStdString();
                return false;
            }
            output += child.readAllStandardOutput();
        }
        QThread::msleep(160);
        QElapsedTimer quitting;
        quitting.start();
        if (::kill(static_cast<pid_t>(child.processId()), SIGTERM) != 0) return false;
        if (afterSignal) afterSignal(settingsPath);
        const bool ended = child.waitForFinished(60000);
        quitMs = quitting.elapsed();
        if (!takeQuitEnd(child, ended, output, errors)) return false;
        std::printf("quit took %lld ms\n", static_cast<long long>(quitMs));
        return true;
    }

    // The process ended by itself with status 0 and no sanitizer report.
    void expectCleanEnd() const {
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("Sanitizer"))) << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("runtime error:"))) << errors.toStdString();
    }

    // The store holds the one meeting, ended, with its recording.
    void expectMeetingKept() const {
        const auto container = ModelContainer::open(storePath);
        const auto meetings = container->mainContext().fetchMeetings();
        ASSERT_EQ(meetings.size(), 1u);
        EXPECT_TRUE(meetings.front()->endedAt());
        ASSERT_TRUE(meetings.front()->recordingFileName());
        const QString recording = QFileInfo(storePath).dir().filePath(QStringLiteral("Recordings/") +
                                                                      *meetings.front()->recordingFileName());
        EXPECT_GT(recordingLengthSeconds(recording).value_or(0), 0.0) << recording.toStdString();
    }

    QString modelFolder;
    QString storePath;
    QProcess child;
    QByteArray output;
    QString errors;
    qint64 quitMs = 0;

private:
    QTemporaryDir m_dir;
    QString m_data = m_dir.filePath(QStringLiteral("data"));
};

// With an on-device recognizer that computes for seconds at a time, its worker sees the stop
// inside the computation: the quit ends once the session's drain is over, the process ends by
// itself and the meeting is kept with its recording.
TEST(AppQuitDuringAStop, AProcessWhoseRecognizerComputesForSecondsEndsCleanlyWithItsMeetingKept) {
    if (!test::hasPulseAudio()) GTEST_SKIP() << "no sound server";
    QuitDuringAStopRun run;
    ASSERT_TRUE(run.makeSlowModel());
    ASSERT_TRUE(run.run());
    RecordProperty("quit_ms", static_cast<int>(run.quitMs));
    run.expectCleanEnd();
    run.expectMeetingKept();
}

// A recognizer that does not stop in time: the quit stops waiting for it, and the process ends
// without destroying what its worker still computes in, after closing the recording and the
// store's writers.
TEST(AppQuitDuringAStop, AProcessWhoseRecognizerNeverStopsInTimeEndsCleanlyWithItsMeetingKept) {
    if (!test::hasPulseAudio()) GTEST_SKIP() << "no sound server";
    QuitDuringAStopRun run;
    ASSERT_TRUE(run.run({QStringLiteral("stubborn")}));
    RecordProperty("quit_ms", static_cast<int>(run.quitMs));
    run.expectCleanEnd();
    run.expectMeetingKept();
}

// The on-device model is still loading (its load thread computes for a minute, blind to the
// stop) when the quit comes: the process ends by itself with status 0, without destroying what
// the load still computes in.
TEST(AppQuitDuringAStop, AProcessWhoseModelStillLoadsEndsCleanly) {
    if (!test::hasPulseAudio()) GTEST_SKIP() << "no sound server";
    QuitDuringAStopRun run;
    ASSERT_TRUE(run.run({QStringLiteral("slowload")}, "loading\n"));
    RecordProperty("quit_ms", static_cast<int>(run.quitMs));
    run.expectCleanEnd();
}

// A termination signal while the launch still works (here: while the history store opens) is
// taken by the application, not by the default action that kills the process: once the event
// loop runs, it quits the ordinary way and the process ends with status 0.
TEST(AppQuitDuringALaunch, ASignalWhileTheLaunchWorksQuitsTheOrdinaryWay) {
    if (!test::hasPulseAudio()) GTEST_SKIP() << "no sound server";
    QuitDuringAStopRun run;
    ASSERT_TRUE(run.run({QStringLiteral("slowlaunch")}, "launching\n", [](const QString& settingsPath) {
        QFile signalled(settingsPath + QStringLiteral(".signalled"));
        ASSERT_TRUE(signalled.open(QIODevice::WriteOnly));
    }));
    run.expectCleanEnd();
    EXPECT_TRUE(run.output.contains("quitting\n")) << run.output.toStdString();
}

// The application with a local summary computing (see quit_during_summary_child.cpp), run as a
// child process with a store and a hub cache of its own.
class QuitDuringASummaryRun {
public:
    static constexpr const char* modelID = "test-org/Slow-4bit";

    // A model of 24 narrower layers of the real kind, computed in F32 on one thread: a prefill
    // step takes many seconds on any machine, each of its layers about one. Under a sanitizer,
    // which slows the F32 loops many times over, the integer kernels keep a layer that short.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr bool precise = false;
#else
    static constexpr bool precise = true;
#endif
    bool makeSlowModel() {
        const QString snapshot = m_cache + QStringLiteral("/models--test-org--Slow-4bit/snapshots/0123abcd");
        QFile ref(m_cache + QStringLiteral("/models--test-org--Slow-4bit/refs/main"));
        if (!QDir().mkpath(snapshot) || !QDir().mkpath(QFileInfo(ref).path()) || !ref.open(QIODevice::WriteOnly)) return false;
        ref.write("0123abcd");
        ref.close();
        QProcess make;
        make.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        make.start(QStringLiteral("/usr/bin/python3"),
                   {test::sourcePath(QStringLiteral("tools/llm_make_model.py")), QStringLiteral("--out"), snapshot,
                    QStringLiteral("--arch"), QStringLiteral("qwen3"), QStringLiteral("--size"), QStringLiteral("4b"),
                    QStringLiteral("--layers"), QStringLiteral("24"), QStringLiteral("--hidden"), QStringLiteral("1280"),
                    QStringLiteral("--intermediate"), QStringLiteral("3072"), QStringLiteral("--vocab"), QStringLiteral("512")});
        return make.waitForFinished(300000) && make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0;
    }

    // Runs the child until it has ended (at most a minute after the signal, which follows the
    // model's start on the prompt); false when it never got there or did not end.
    bool run() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VELUNT_UNDER_TEST"));  // the real history store
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("HF_HUB_CACHE"), m_cache);
        env.insert(QStringLiteral("HF_ENDPOINT"), QStringLiteral("http://127.0.0.1:9"));  // unreachable: the cache is used
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QStringLiteral(VELUNT_QUIT_DURING_SUMMARY_CHILD),
                    {m_dir.filePath(QStringLiteral("settings.json")), QLatin1String(modelID), QStringLiteral("1"),
                     precise ? QStringLiteral("precise") : QStringLiteral("integer")});
        if (!child.waitForStarted(30000)) return false;
        while (!output.contains("computing\n")) {
            if (!child.waitForReadyRead(180000)) {
                ADD_FAILURE() << "the summary never computed: " << output.toStdString()
                              << QString::fromLocal8Bit(child.readAllStandardError()).toStdString();
                return false;
            }
            output += child.readAllStandardOutput();
        }
        QThread::msleep(500);  // inside the first prefill step
        if (::kill(static_cast<pid_t>(child.processId()), SIGTERM) != 0) return false;
        const bool ended = child.waitForFinished(60000);
        return takeQuitEnd(child, ended, output, errors);
    }

    QProcess child;
    QByteArray output;
    QString errors;

private:
    QTemporaryDir m_dir;
    QString m_cache = m_dir.filePath(QStringLiteral("hub"));
};

// A quit while a local summary's model computes a prefill step of many seconds: the stopped
// summary's thread sees the stop between the step's layers and ends within the summaries' stop
// wait, and the process ends by itself with status 0 (nothing computes while it ends).
TEST(AppQuitDuringASummary, AProcessWhoseSummaryComputesForSecondsEndsCleanly) {
    QuitDuringASummaryRun run;
    ASSERT_TRUE(run.makeSlowModel());
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.child.exitStatus(), QProcess::NormalExit) << run.errors.toStdString();
    EXPECT_EQ(run.child.exitCode(), 0) << run.errors.toStdString();
    EXPECT_FALSE(run.errors.contains(QStringLiteral("Sanitizer"))) << run.errors.toStdString();
    EXPECT_FALSE(run.errors.contains(QStringLiteral("runtime error:"))) << run.errors.toStdString();
    EXPECT_TRUE(run.output.contains("computation ended\n")) << run.output.toStdString();
}

}  // namespace
}  // namespace velunt

namespace velunt {
namespace {

// Long status and problem texts are shown whole, wrapped over lines of bounded width (the tray
// hosts that draw the menu themselves show no tooltips), up to a bounded number of lines; each
// line carries the whole text as its tooltip. "&" is shown as written, not taken for a mnemonic.
TEST(TrayMenuText, LongTextsAreWrappedWithinBoundsAndAmpersandsKept) {
    FakeAppController controller;
    struct NoActions : MenuBarActions {
        void stopSession() override {}
        void resumeSession() override {}
        void showTranslationOptions() override {}
        void dismissStartChoice() override {}
        void hideOverlay() override {}
        void showOverlay(bool) override {}
        void setOverlayClickThroughSetting(bool) override {}
        void setOverlayClickThrough(bool) override {}
        void openHistoryWindow(WindowMode) override {}
        void checkForUpdates() override {}
        void quit() override {}
    } actions;
    TrayIcon tray(controller, actions, nullptr);
    // The menu lines that show `title`, top to bottom.
    const auto linesOf = [&tray](const QString& title) {
        QStringList lines;
        for (QAction* action : tray.menu()->actions()) {
            if (action->toolTip() != title && action->text() != title) continue;
            EXPECT_FALSE(action->isEnabled());
            EXPECT_LE(tray.menu()->fontMetrics().horizontalAdvance(action->text()), TrayIcon::maxMenuTextWidth);
            lines << action->text();
        }
        return lines;
    };
    const auto withoutSpaces = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s"))); };

    QString longText;
    while (longText.size() < 600) longText += QStringLiteral("모델을 내려받을 수 없습니다: network unreachable; ");
    const QString message = QStringLiteral(
        "OpenAI API 오류 (HTTP 401): Incorrect API key provided: sk-proj-abc***xyz. You can find your API key at "
        "https://platform.openai.com/account/api-keys.");
    MenuBarState state;
    state.status = Status::failed;
    state.failureText = longText;
    state.translationIssue = message;
    state.recordingIssue = QStringLiteral("R&D 서버 응답 없음");
    controller.state = state;
    tray.rebuild();

    // A text longer than the lines allow: every line full, the last cut with an ellipsis.
    const QString failureTitle = QStringLiteral("오류: %1").arg(longText);
    const QStringList failure = linesOf(failureTitle);
    ASSERT_EQ(failure.size(), TrayIcon::maxMenuTextLines);
    EXPECT_TRUE(failure.last().endsWith(QChar(0x2026)));
    QString shown = failure.join(QString());
    shown.chop(1);
    EXPECT_TRUE(withoutSpaces(failureTitle).startsWith(withoutSpaces(shown))) << "nothing is left out between lines";
    EXPECT_LE(tray.menu()->sizeHint().width(), TrayIcon::maxMenuTextWidth + 200);

    // A service's message over a few lines, shown whole, the address included.
    const QString issueTitle = QStringLiteral("번역 안 됨: %1").arg(message);
    const QStringList issue = linesOf(issueTitle);
    ASSERT_GT(issue.size(), 1);
    EXPECT_LT(issue.size(), TrayIcon::maxMenuTextLines);
    EXPECT_EQ(withoutSpaces(issue.join(QString())), withoutSpaces(issueTitle));

    const QString recordingTitle = QStringLiteral("녹음 멈춤: R&D 서버 응답 없음");
    EXPECT_EQ(linesOf(recordingTitle), QStringList{QStringLiteral("녹음 멈춤: R&&D 서버 응답 없음")});
    ASSERT_NE(tray.actionTitled(recordingTitle), nullptr);
    EXPECT_EQ(tray.actionTitled(recordingTitle)->toolTip(), recordingTitle);
    // Short texts are untouched.
    ASSERT_NE(tray.actionTitled(QStringLiteral("종료")), nullptr);
    EXPECT_EQ(tray.actionTitled(QStringLiteral("종료"))->text(), QStringLiteral("종료"));
}

}  // namespace
}  // namespace velunt
