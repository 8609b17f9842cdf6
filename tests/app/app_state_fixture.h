/*
 * Builds a session controller whose outside services are replaced by in-memory fakes, so a test
 * drives a whole session from one thread. A test adjusts the settings and the fake's fields, makes
 * the controller, starts a session, then feeds recognition events to a lane's engine and reads the
 * results from the subtitle store, the writer and the recorded calls. Nothing moves on its own:
 * queued work runs when the event loop is pumped, and timed waits end when the manual clock is
 * advanced. The service callbacks share the fixture's fields, so a field changed mid-test affects
 * the next call.
 */
#pragma once

// A session controller over fakes, real pipeline objects and a manual clock.

#include "app/app_state.h"
#include "app_fakes.h"
#include "core/clock.h"
#include "overlay/overlay_transcription_controls.h"
#include "pipeline/subtitle_store.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"

#include "support/fake_translation_engine.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velunt::test {

inline QString q(const char* s) { return QString::fromUtf8(s); }

class AppStateFixture : public ::testing::Test {
protected:
    using K = AppState::TranslationStatus::Kind;
    using R = TranslationEngineRequest;

    // Keeps each request beside the engine made for it, in order of creation, so a test can check
    // what was asked for as well as drive the result.
    struct MadeTranslationEngine {
        R request;
        std::shared_ptr<FakeTranslationEngine> engine;
    };

    // Holds the settings file and the recordings. Declared first, so it is destroyed after the
    // members that use its files.
    QTemporaryDir dir;
    std::unique_ptr<AppSettings> settings;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
    std::shared_ptr<FakeOverlayHost> overlay = std::make_shared<FakeOverlayHost>();
    std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>();
    FakeMeetingWriter writer;
    // Grows with each engine made, those of earlier generations included; engine(lane) finds the
    // one now in use.
    std::vector<std::shared_ptr<FakeSTTEngine>> sttEngines;
    std::vector<MadeTranslationEngine> translationEngines;
    // Empty means that no key is stored.
    std::optional<QString> keychainValue;
    QStringList pairChecks;
    std::map<QString, std::function<void()>> pairOutcome;  // language → throws, or nothing (installed)
    // While set, a pair check stays pending until the test advances the clock by a second.
    bool pairCheckWaits = false;
    bool keyReadWaits = false;  // the keyring answers a second later, as when it asks for its password
    bool prepareWaits = false;
    std::vector<AlertRequest> alerts;
    int alertAnswer = 1;
    int exports = 0;
    QStringList prepared;
    bool foundationModelsSupported = false;
    std::unique_ptr<AppState> app;

    // Leaves the controller unmade, so a test can still change settings or replace a service
    // before it starts.
    void SetUp() override {
        capture->clock = clock;
        settings = std::make_unique<AppSettings>(openDefaults(dir.filePath(QStringLiteral("settings.json"))));
        settings->setSttEngine(STTEngineKind::whisper);
        settings->setTranslationEngine(TranslationEngineKind::mlx);
        settings->setSourceLanguage(QStringLiteral("en"));
        settings->setTargetLanguage(QStringLiteral("ko"));
        settings->setMicrophoneLanguage(QStringLiteral("auto"));
        settings->setCaptureMicrophoneAudio(true);
        settings->setSaveMeetingAudio(false);
        settings->setTranscriptFolderPath(QString());
        settings->setOverlayClickThrough(false);
        settings->setLastUsedSpeakerMode(SpeakerMode::off);
    }

    // The order matters: the controller goes first, then pending translations and audio streams
    // are released, and the last settle lets their coroutines finish while the fields they use
    // still exist.
    void TearDown() override {
        app.reset();
        for (auto& made : translationEngines) made.engine->cancelAllWaiting();
        // Engines still reading audio of a session that was never stopped finish with it.
        capture->endStreams();
        settle();
    }

    // The callbacks capture this, so the services must not outlive the fixture. A test may replace
    // single entries before handing them to the controller.
    AppServices makeServices() {
        AppServices s;
        s.clock = clock;
        s.capture = capture;
        s.overlay = overlay;
        s.notifications = notifications;
        s.makeSTTEngine = [this](const STTEngineRequest& request) {
            auto engine = std::make_shared<FakeSTTEngine>(request);
            sttEngines.push_back(engine);
            return engine;
        };
        s.makeTranslationEngine = [this](const R& request) {
            auto engine = std::make_shared<FakeTranslationEngine>();
            engine->setResponder([](const QStringList& texts, const QString& target) {
                QStringList out;
                // One output for each input, in the same order.
                for (const auto& t : texts) out << FakeTranslationEngine::echo(t, target);
                return std::optional<QStringList>(out);
            });
            translationEngines.push_back({request, engine});
            return std::shared_ptr<TranslationEngine>(engine);
        };
        s.foundationModelsSupported = [this] { return foundationModelsSupported; };
        s.checkAppleLanguagePair = [this](QString source, QString) -> QCoro::Task<> {
            pairChecks << source;
            if (pairCheckWaits) co_await clock->sleep(std::chrono::seconds(1));
            // Looked up after the wait, so an outcome set while the check is pending still counts.
            // A language without an entry passes as installed.
            auto outcome = pairOutcome.find(source);
            if (outcome != pairOutcome.end()) outcome->second();
        };
        s.prepareLanguagePack = [this](std::shared_ptr<TranslationEngine>, std::optional<QString> source,
                                       QString target) -> QCoro::Task<> {
            if (prepareWaits) co_await clock->sleep(std::chrono::seconds(1));
            // From "en" to "ko" this records "en>ko"; without a source it records ">ko".
            prepared << source.value_or(QString()) + u'>' + target;
        };
        // Answers at once unless told to wait: the start goes on without waiting for the event loop.
        // A copy is returned (GCC moves from a member named in co_return).
        s.readKeychain = [this](QString) -> QCoro::Task<std::optional<QString>> {
            if (keyReadWaits) co_await clock->sleep(std::chrono::seconds(1));
            co_return std::optional<QString>(keychainValue);
        };
        s.createRecorder = [this](MeetingAudioRecorder::FailureCallback onFailure) {
            return std::make_shared<MeetingAudioRecorder>(
                dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".m4a")),
                std::move(onFailure));
        };
        s.presentAlert = [this](AlertRequest request) -> QCoro::Task<int> {
            alerts.push_back(request);
            co_return alertAnswer;
        };
        s.exportMeeting = [this](QObject*, const QString&) { ++exports; };
        return s;
    }

    void makeApp(bool withStore = true) {
        // The new controller is built before the old one is destroyed, so a test that makes
        // several resets app and settles in between.
        app = std::make_unique<AppState>(*settings, makeServices());
        if (withStore) app->setHistoryWriter(&writer);
    }

    static void settle() {
        // Repeated because handling one event can queue another, as when a coroutine resumes; the
        // clock stays where it is.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    // The recognition engine of a lane in the current generation.
    std::shared_ptr<FakeSTTEngine> engine(MeetingAudioLane lane) const {
        auto engines = app->sttEngines();
        auto it = engines.find(lane);
        if (it == engines.end()) return nullptr;
        // The cast holds as long as the engine factory makes only FakeSTTEngine.
        return std::static_pointer_cast<FakeSTTEngine>(it->second);
    }

    void send(MeetingAudioLane lane, const STTEvent& event) {
        auto e = engine(lane);
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(e) << "no engine on that lane";
        e->send(event);
        settle();
    }

    void advance(std::chrono::milliseconds d) {
        clock->advance(d);
        settle();
    }

    void startRunning(TranslationSessionMode mode = TranslationSessionMode::captionsOnly,
                      SpeakerMode speaker = SpeakerMode::sourceSeparated) {
        app->startSession(mode, speaker);
        settle();
        ASSERT_EQ(app->status().kind(), K::translating);
    }

    // Stop and wait for the engines' drain.
    void stopAndSettle() {
        app->stopSession();
        ASSERT_TRUE(waitUntil([&] { settle(); return !app->isTearingDown(); }));
    }

    const SubtitleSegment* shown(const QString& text) const {
        for (const auto& s : app->subtitleStore().recent())
            if (s.originalText == text) return &s;
        return nullptr;
    }

    // Times are seconds on the engine's own timeline, which starts again after a pause: with 20 s
    // already recorded, a start of 1.5 is stored in the meeting as 21.5.
    static STTFinal final(QUuid id, const char* text, double start, double end, std::optional<QString> lang = {}) {
        return STTFinal{id, q(text), start, end, std::move(lang)};
    }
    static STTPartial partial(QUuid id, const char* text, double start, std::optional<QString> lang = {}) {
        return STTPartial{id, q(text), start, std::move(lang)};
    }
};

}  // namespace velunt::test
