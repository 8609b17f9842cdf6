// The application as src/main.cpp builds it, for the quit tests run as a child process: the
// production services (real capture, the on-device recognizer from the Whisper model folder),
// the history store below $XDG_DATA_HOME, the session controller, the application object, the
// termination signals and the same end after the event loop. Only what a person would do is done
// here instead: a recorded session starts at once, and once the recognizer has had
// `argv[2]` milliseconds of sound the stop key is pressed and "stopping" printed (the test then
// sends the termination signal). Translation is an echo (no service is reached). Settings are
// read from the file `argv[1]`. With `argv[3]` "stubborn" the recognizer is one that never stops
// in time (see StubbornEngine). With `argv[3]` "slowload" the on-device recognizer's model load
// never ends (see EndlessLoadBackend): "loading" is printed once it runs, and the session never
// gets to the stop key. With `argv[3]` "slowlaunch" the launch itself is slow: "launching" is
// printed once the termination signals are taken, and the history store's opening waits until
// the file "<argv[1]>.signalled" exists (the test sends the signal, then writes it); no session
// starts, and "quitting" is printed when the quit ends the event loop.

#include "quit_child_support.h"

#include "app/app_entry.h"
#include "app/app_state.h"
#include "app/app_state_controller.h"
#include "app/engine_factories.h"
#include "app/production_services.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"
#include "core/channel.h"
#include "core/main_thread.h"
#include "speech/whisper_runtime_pool.h"
#include "support/fake_translation_engine.h"

#include <QApplication>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velunt {
namespace {

// Work in a buffer that lives as long as the process's static objects (16 MB: given back to
// the system when it is destroyed, so work that goes on in it afterwards faults). More than one
// worker may compute at once (every recognizer the session makes, every model load); they take
// turns over the buffer, a pass at a time.
void computeInStaticBuffer() {
    static std::mutex turn;
    static std::vector<double> buffer(size_t(1) << 21, 1.0);
    const std::lock_guard lock(turn);
    for (double& v : buffer) v = v * 0.5 + 1.0;
}

// A recognizer whose worker computes for a minute, blind to every stop (as a computation with
// nowhere to look at its stop would), and whose stop waits for it: the quit gives up waiting,
// and the process must then end without destroying the buffer under the worker.
class StubbornEngine final : public STTEngine {
public:
    ~StubbornEngine() override {
        if (m_worker.joinable()) m_worker.join();
    }
    STTEventStream start(AudioStream audio) override {
        auto [events, stream] = makeChannel<STTEvent>();
        m_events = events;
        m_audio = std::move(audio);
        m_worker = std::thread([this] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (std::chrono::steady_clock::now() < until) computeInStaticBuffer();
            m_done = true;
        });
        return std::move(stream);
    }
    QCoro::Task<> stop() override {
        auto waiting = runOffMain([this] {
            while (!m_done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
        co_await waiting;
        if (m_events) m_events->finish();
    }

private:
    std::optional<Sender<STTEvent>> m_events;
    AudioStream m_audio;
    std::atomic<bool> m_done{false};
    std::thread m_worker;
};

// A model load that computes for a minute, blind to every stop (as reading a large file would
// be), on the runtime's own load thread: the quit does not wait for it, and the process must then
// end without destroying the buffer under it.
class EndlessLoadBackend final : public WhisperRecognizerBackend {
public:
    std::shared_ptr<WhisperTranscriber> makeRecognizer(const QString&, const QString&) override {
        throw WhisperError(QStringLiteral("no model"));
    }
    QString downloadModel(const QString&, const QString&, std::stop_token) override {
        test::say("loading");
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < until) computeInStaticBuffer();
        throw WhisperError(QStringLiteral("no model"));
    }
};

}  // namespace
}  // namespace velunt

int main(int argc, char** argv) {
    using namespace velunt;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 3) return 2;
    QuitOnTerminationSignals termination;
    const bool slowLaunch = argc > 3 && std::strcmp(argv[3], "slowlaunch") == 0;
    if (slowLaunch) {
        test::say("launching");
    }
    AppSettings settings(openDefaults(QString::fromLocal8Bit(argv[1])));
    const int soundBeforeStop = QString::fromLocal8Bit(argv[2]).toInt();

    const std::unique_ptr<ProductionServices> production = makeProductionServices({});
    WhisperRuntimePool endlessLoads(std::make_shared<EndlessLoadBackend>());
    if (argc > 3 && std::strcmp(argv[3], "slowload") == 0) {
        EngineFactoryContext context;
        context.whisperPool = &endlessLoads;
        installEngineFactories(production->services, context);
    }
    production->services.makeTranslationEngine = [](const TranslationEngineRequest&) {
        auto engine = std::make_shared<test::FakeTranslationEngine>();
        engine->setResponder([](const QStringList& texts, const QString& target) {
            QStringList out;
            for (const auto& text : texts) out << test::FakeTranslationEngine::echo(text, target);
            return std::optional<QStringList>(out);
        });
        return std::shared_ptr<TranslationEngine>(engine);
    };
    if (argc > 3 && std::strcmp(argv[3], "stubborn") == 0)
        production->services.makeSTTEngine = [](const STTEngineRequest&) { return std::make_shared<StubbornEngine>(); };
    AppState state(settings, production->services);
    AppStateController controller(state);

    test::StoredHistory history;
    AppEntryOptions options = test::childEntryOptions(history, state, [&] {
        if (!slowLaunch) return;
        const QString signalled = QString::fromLocal8Bit(argv[1]) + QStringLiteral(".signalled");
        for (int i = 0; i < 6000 && !QFileInfo::exists(signalled); ++i) QThread::msleep(10);
    });
    options.quitApplication = [] {
        test::say("quitting");
        QCoreApplication::quit();
    };
    VeluntApp velunt(controller, std::move(options));
    termination.attach(velunt);

    if (!slowLaunch) state.startSession(TranslationSessionMode::recording, SpeakerMode::off);
    QTimer running;
    QObject::connect(&running, &QTimer::timeout, &app, [&] {
        if (!state.status().is(AppState::TranslationStatus::Kind::translating)) return;
        running.stop();
        QTimer::singleShot(soundBeforeStop, &app, [&state] {
            state.handleHotKey(AppState::HotKeyAction::toggleTranslation);
            test::say("stopping");
        });
    });
    running.start(50);

    const int code = app.exec();
    termination.detach();
    return endAfterEventLoop(velunt, state, code, [&] { history.closeWriters(); });
}
