// A session of the session controller with the production engine factories: the online
// recognition engine talks to a fake realtime service on 127.0.0.1, the local translation engine
// runs over a scripted model runtime; the engines are stopped and released when the session ends.

#include "app/engine_factories.h"

#include "app_state_fixture.h"
#include "support/fake_hub_server.h"
#include "support/fake_realtime_server.h"
#include "support/llm_fixtures.h"
#include "platform/llm/compute_pool.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include "translation/mlx_model_runtime.h"
#include "translation/mlx_translation_engine.h"

namespace velunt::test {

namespace {

// A loaded local model that answers every turn with the text it was given, marked.
class MarkingModel : public MLXLoadedModel {
public:
    QString respond(const QString&, const QString& userText, const MLXChatParameters&, std::stop_token) override {
        return QStringLiteral("<") + userText + QStringLiteral(">");
    }
};

class MarkingRuntime : public MLXModelRuntime {
public:
    QCoro::Task<std::shared_ptr<MLXLoadedModel>> load(QString, std::stop_token) override {
        ++loads;
        co_return std::make_shared<MarkingModel>();
    }
    int loads = 0;
};

class ProductionEnginesSessionTest : public AppStateFixture {
protected:
    std::shared_ptr<MarkingRuntime> runtime = std::make_shared<MarkingRuntime>();

    void makeAppWithProductionEngines(std::shared_ptr<MLXModelRuntime> mlxRuntime = nullptr) {
        AppServices services = makeServices();
        EngineFactoryContext context;
        context.mlxRuntime = mlxRuntime ? std::move(mlxRuntime) : runtime;
        installEngineFactories(services, context);
        app = std::make_unique<AppState>(*settings, std::move(services));
        app->setHistoryWriter(&writer);
    }

    // Stops the session, moving the clock so that the controller's bounded wait for the engines'
    // last finals would run out if the engine kept its stream open.
    void stopThroughTheDrainWait() {
        app->stopSession();
        ASSERT_TRUE(waitUntil([&] {
            clock->advance(std::chrono::milliseconds(500));
            settle();
            return !app->isTearingDown();
        }, std::chrono::seconds(30)));
    }
};

}  // namespace

TEST_F(ProductionEnginesSessionTest, OnlineRecognitionAndLocalTranslationThroughASession) {
    FakeRealtimeServer server;
    settings->setSttEngine(STTEngineKind::openAI);
    settings->setTranslationEngine(TranslationEngineKind::mlx);
    keychainValue = QStringLiteral("  sk-session-key \n");
    makeAppWithProductionEngines();

    app->startSession(TranslationSessionMode::captionsOnly, SpeakerMode::off);
    ASSERT_TRUE(waitUntil([&] { return app->status().kind() == K::translating; }, std::chrono::seconds(20)));
    ASSERT_TRUE(waitUntil([&] { return server.connected(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(server.authorization == "Bearer sk-session-key");  // trimmed before it reaches the header
    const auto engines = app->sttEngines();
    ASSERT_EQ(engines.size(), 1u);
    EXPECT_EQ(engines.begin()->first, MeetingAudioLane::mixed);

    server.send(R"({"type":"input_audio_buffer.speech_started","item_id":"a","audio_start_ms":200})");
    server.send(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"a","transcript":"Good morning, everyone."})");
    // The sentence is committed after the boundary pause and then translated by the local model.
    ASSERT_TRUE(waitUntil([&] {
        clock->advance(std::chrono::milliseconds(250));
        const SubtitleSegment* segment = shown(q("Good morning, everyone."));
        return segment && segment->translatedText == q("<Good morning, everyone.>");
    }, std::chrono::seconds(30)));
    EXPECT_EQ(runtime->loads, 1);

    stopThroughTheDrainWait();
    EXPECT_EQ(app->status().kind(), K::idle);
    EXPECT_TRUE(app->sttEngines().empty());
    // The engine was stopped: the service sees the connection close.
    EXPECT_TRUE(waitUntil([&] { return server.clientClosed; }, std::chrono::seconds(20)));
}

// A stop ends the online engine's stream as soon as nothing is left to transcribe: the drain ends
// without its bounded wait running out (the clock never moves), after the open utterance's final
// arrived and was stored.
TEST_F(ProductionEnginesSessionTest, OnlineStopWaitsOnlyForTheOpenUtterance) {
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "an utterance open at the stop" : "nothing open at the stop");
        FakeRealtimeServer server;
        settings->setSttEngine(STTEngineKind::openAI);
        keychainValue = QStringLiteral("sk-session-key");
        makeAppWithProductionEngines();
        app->startSession(TranslationSessionMode::recording, SpeakerMode::off);
        ASSERT_TRUE(waitUntil([&] { return app->status().kind() == K::translating; }, std::chrono::seconds(20)));
        ASSERT_TRUE(waitUntil([&] { return server.connected(); }, std::chrono::seconds(20)));
        ASSERT_TRUE(writer.current);
        const auto meeting = writer.current;
        if (open) {
            server.send(R"({"type":"input_audio_buffer.speech_started","event_id":"e1","item_id":"a","audio_start_ms":200})");
            server.send(R"({"type":"conversation.item.input_audio_transcription.delta","event_id":"e2","item_id":"a","delta":"Good"})");
            ASSERT_TRUE(waitUntil([&] { settle(); return shown(q("Good")) != nullptr; }, std::chrono::seconds(20)));
        }
        app->stopSession();
        if (open) {
            for (int i = 0; i < 5; ++i) settle();
            EXPECT_TRUE(app->isTearingDown());
            server.send(R"({"type":"conversation.item.input_audio_transcription.completed","event_id":"e3","item_id":"a",)"
                        R"("content_index":0,"transcript":"Good night.","usage":{"type":"duration","seconds":1}})");
        }
        ASSERT_TRUE(waitUntil([&] { settle(); return !app->isTearingDown(); }, std::chrono::seconds(30)));
        EXPECT_EQ(app->status().kind(), K::idle);
        EXPECT_TRUE(meeting->finished);
        QStringList stored;
        for (const auto& segment : meeting->segments)
            if (segment.isFinal) stored << segment.originalText;
        EXPECT_EQ(stored, open ? QStringList{q("Good night.")} : QStringList{});
        EXPECT_TRUE(waitUntil([&] { return server.clientClosed; }, std::chrono::seconds(20)));
        app.reset();
        settle();
    }
}

// Two recorded sessions in a row with the local translation model as it really runs: a tiny
// generated model downloaded from a fake hub and loaded by the standard runner, its id taken from
// the settings as a string made at run time. Each stop shuts the engine down and drops it; the
// second session loads the model again. (The id's data was once freed twice at the first stop.)
TEST_F(ProductionEnginesSessionTest, TwoRecordedSessionsInARowWithTheLocalModel) {
    llm::setComputeThreads(1);
    QTemporaryDir model;
    ASSERT_TRUE(makeLlmModel(model.path(), QStringLiteral("qwen3")));
    FakeHubServer hub;
    const QString repo = QString::fromUtf8(QByteArray("test-org/") + QByteArray("Tiny-4bit"));
    QDirIterator files(model.path(), QDir::Files);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        hub.addFile(repo, QFileInfo(path).fileName(), f.readAll(), path.endsWith(QLatin1String(".safetensors")));
    }
    ScopedHubEndpoint endpoint(hub);

    settings->setSttEngine(STTEngineKind::openAI);
    settings->setTranslationEngine(TranslationEngineKind::mlx);
    settings->setMlxModel(repo);
    keychainValue = QStringLiteral("sk-session-key");
    auto runner = MLXModelRuntime::makeRunnerRuntime();
    makeAppWithProductionEngines(runner);

    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session == 0 ? "first session" : "second session");
        FakeRealtimeServer server;
        app->startSession(TranslationSessionMode::recording, SpeakerMode::off);
        ASSERT_TRUE(waitUntil([&] { return app->status().kind() == K::translating; }, std::chrono::seconds(20)));
        ASSERT_TRUE(waitUntil([&] { return server.connected(); }, std::chrono::seconds(20)));
        ASSERT_TRUE(writer.current);
        const auto meeting = writer.current;
        const QString said = QStringLiteral("Good morning, meeting ") + QString::number(session + 1) + QLatin1Char('.');
        server.send(R"({"type":"input_audio_buffer.speech_started","item_id":"a","audio_start_ms":200})");
        const QByteArray completed =
            QStringLiteral(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"a","transcript":"%1"})")
                .arg(said)
                .toUtf8();
        server.send(completed.constData());
        // Committed after the boundary pause, then translated by the loaded model. Its random weights
        // may well answer nothing, which the session reports as an empty translation: either way
        // the model was loaded and ran.
        bool answered = false;
        const auto watch = QObject::connect(app.get(), &AppState::translationIssueChanged, [&] {
            if (app->translationIssue()) answered = true;
        });
        ASSERT_TRUE(waitUntil([&] {
            clock->advance(std::chrono::milliseconds(250));
            const SubtitleSegment* segment = shown(said);
            return segment && (segment->translatedText.has_value() || answered);
        }, std::chrono::seconds(120))) << (shown(said) ? "shown, not translated" : "not shown");
        QObject::disconnect(watch);
        EXPECT_TRUE(runner->loaded(repo));

        stopThroughTheDrainWait();
        EXPECT_EQ(app->status().kind(), K::idle);
        EXPECT_TRUE(meeting->finished);
        QStringList stored;
        for (const auto& segment : meeting->segments)
            if (segment.isFinal) stored << segment.originalText;
        EXPECT_EQ(stored, QStringList{said});
        // The stop released the engine, and with it the model.
        EXPECT_TRUE(waitUntil([&] { settle(); return !runner->loaded(repo); }, std::chrono::seconds(20)));
        EXPECT_EQ(settings->mlxModel(), QStringLiteral("test-org/Tiny-4bit"));
    }
}

TEST_F(ProductionEnginesSessionTest, RefusedEnginesBecomeTheFailedStatus) {
    struct Case {
        const char* name;
        STTEngineKind stt;
        TranslationEngineKind translation;
        std::optional<QString> key;
        QString text;
    };
    const Case cases[] = {
        {"speech framework", STTEngineKind::appleSpeech, TranslationEngineKind::mlx, std::nullopt,
         q("Apple 음성 인식은 macOS 26 이상이 필요합니다.")},
        {"online recognition without key", STTEngineKind::openAI, TranslationEngineKind::mlx, std::nullopt,
         q("OpenAI API 키가 없습니다. 설정 → API 키에서 OpenAI 키를 입력하세요.")},
        {"online translation with a blank key", STTEngineKind::whisper, TranslationEngineKind::openAI, q("   "),
         q("OpenAI API 키가 없습니다. 설정 → API 키에서 OpenAI 키를 입력하세요.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->setSttEngine(c.stt);
        settings->setTranslationEngine(c.translation);
        keychainValue = c.key;
        makeAppWithProductionEngines();
        app->startSession(TranslationSessionMode::captionsOnly, SpeakerMode::off);
        settle();
        EXPECT_EQ(app->status().kind(), K::failed);
        EXPECT_EQ(app->status().failureText(), c.text);
        EXPECT_EQ(capture->startCount, 0);
        app.reset();
    }

    // The on-device model is refused before anything starts, with the reason of this system.
    settings->setSttEngine(STTEngineKind::whisper);
    settings->setTranslationEngine(TranslationEngineKind::foundationModels);
    makeAppWithProductionEngines();
    app->startSession(TranslationSessionMode::captionsOnly, SpeakerMode::off);
    settle();
    EXPECT_EQ(app->status().kind(), K::idle);
    EXPECT_TRUE(app->subtitleStore().phase().isBlocked());
    EXPECT_TRUE(app->subtitleStore().phase().message.startsWith(*app->foundationModelsUnavailableReason()));
}

TEST_F(ProductionEnginesSessionTest, TranslationFrameworkPairsFallBackToTheLocalModel) {
    // The translation framework of this system supports no pair: the session translates with
    // the local model and says so.
    FakeRealtimeServer server;
    keychainValue = q("sk-session-key");
    settings->setSttEngine(STTEngineKind::openAI);
    settings->setTranslationEngine(TranslationEngineKind::appleTranslation);
    settings->setSourceLanguage(q("ja"));
    settings->setTargetLanguage(q("ko"));
    makeAppWithProductionEngines();
    app->startSession(TranslationSessionMode::captionsOnly, SpeakerMode::off);
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return app->status().kind() != K::starting;
    }, std::chrono::seconds(20)));
    EXPECT_EQ(app->status().kind(), K::translating);
    EXPECT_TRUE(notifications->posts.contains(q("fallback:ja"))) << notifications->posts.join(u' ').toStdString();
    EXPECT_NE(dynamic_cast<MLXTranslationEngine*>(app->translationEngine().get()), nullptr);
    stopThroughTheDrainWait();
}

}  // namespace velunt::test
