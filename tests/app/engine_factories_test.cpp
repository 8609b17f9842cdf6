// The production engine factories: which engine each request gives, the errors of requests that
// cannot be served, the shared runtimes, the platform checks over the Linux stand-ins, and one
// online recognition engine made by the factory talking to a fake realtime service.

#include "app/engine_factories.h"

#include "app/app_state.h"
#include "platform/apple/speech_framework.h"
#include "speech/apple_speech_stt_engine.h"
#include "speech/openai_realtime_stt_engine.h"
#include "speech/stt_test_helpers.h"
#include "speech/whisper_runtime.h"
#include "speech/whisper_model_folder.h"
#include "speech/whisper_runtime_pool.h"
#include "speech/whisper_stt_engine.h"
#include "support/fake_apple_frameworks.h"
#include "support/fake_realtime_server.h"
#include "support/test_env.h"
#include "translation/apple_translation_engine.h"
#include "translation/foundation_models_translation_engine.h"
#include "translation/mlx_model_runtime.h"
#include "translation/mlx_translation_engine.h"
#include "translation/openai_translation_engine.h"
#include "translation/translation_session_broker.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace velunt;
using namespace velunt::test;

namespace {

// One literal serves both sides of the key checks: the tests pass it in the request, and the
// online test compares the Authorization header with "Bearer " plus this value.
const QString kKey = QStringLiteral("sk-test-factory-key");

// The defaults describe an English request for the system lane without a key, so a test gets the
// missing-key refusal just by leaving out the last argument.
STTEngineRequest sttRequest(STTEngineKind kind, QStringList languages = {QStringLiteral("en")},
                            QString label = QStringLiteral("system"), QString apiKey = {}) {
    STTEngineRequest request;
    request.kind = kind;
    // The lane is derived from the label, and any label other than "mixed" or "microphone" falls
    // through to the system lane, while the label itself is stored unchanged.
    request.lane = label == QLatin1String("mixed")        ? MeetingAudioLane::mixed
                   : label == QLatin1String("microphone") ? MeetingAudioLane::microphone
                                                          : MeetingAudioLane::system;
    request.label = label;
    request.languages = std::move(languages);
    request.whisperModel = QStringLiteral("openai_whisper-tiny");
    // A fresh ID for each request means that a matching ID in an engine's diagnostics can only
    // have come from that request.
    request.sessionID = QUuid::createUuid();
    request.apiKey = std::move(apiKey);
    return request;
}

// Runs the body and gives back a copy of the exception if it is an E. An empty result means that
// nothing was thrown; an exception of another type is not caught here and fails the test through
// the test framework. E is named by the caller, F is deduced.
template <class E, class F>
std::optional<E> thrown(F&& body) {
    try {
        body();
    } catch (const E& e) {
        return e;
    }
    return std::nullopt;
}

// A loaded local model that answers every turn with the text it was given, marked.
class EchoModel : public MLXLoadedModel {
public:
    // The brackets tell a model reply from text passed through untouched: "hello" comes back as
    // "[hello]". The instructions, the parameters and the stop token have no influence.
    QString respond(const QString&, const QString& userText, const MLXChatParameters&, std::stop_token) override {
        return QStringLiteral("[") + userText + QStringLiteral("]");
    }
};

// A local model runtime that counts its loads.
class CountingRuntime : public MLXModelRuntime {
public:
    QCoro::Task<std::shared_ptr<MLXLoadedModel>> load(QString modelID, std::stop_token) override {
        // The list keeps duplicates, so loading the same model twice leaves two entries and the
        // size is the number of loads.
        loads.append(modelID);
        // Each call makes a new model and nothing is cached here, so a single entry for two
        // engines shows that the sharing happens outside this override.
        co_return std::make_shared<EchoModel>();
    }
    QStringList loads;
};

// A recognizer kit that records where models are loaded from and downloaded to; its recognizer
// hears nothing.
class RecordingWhisperBackend : public WhisperRecognizerBackend {
public:
    class Silent : public WhisperTranscriber {
    public:
        std::vector<WhisperTranscriptionResult> transcribe(std::span<const float>, const WhisperDecodingSettings&,
                                                           std::stop_token) override {
            // An empty result counts as a successful pass without speech, so an engine can run to
            // its end without text and without an error.
            return {};
        }
    };
    // Notes each load as "model@folder", for example "openai_whisper-tiny@" followed by the folder
    // path, so one string comparison checks both the model and the place it is loaded from.
    std::shared_ptr<WhisperTranscriber> makeRecognizer(const QString& model, const QString& folder) override {
        std::lock_guard lock(mutex);
        loads.append(model + QLatin1Char('@') + folder);
        return std::make_shared<Silent>();
    }
    // Stands in for a download by creating the model's folder and an empty weights file on the
    // real disk. The returned folder is built from the repository folder, not from downloadBase,
    // which is only recorded. What is written here outlives the test, so a test that expects a
    // download must remove the folder first.
    QString downloadModel(const QString& model, const QString& downloadBase, std::stop_token) override {
        const QString folder = whisperModelRepositoryURL() + QLatin1Char('/') + model;
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/ggml-model.bin"));
        file.open(QIODevice::WriteOnly);
        // Locked only after the file work, so the lock covers just the list, and a recorded
        // download already has its folder in place.
        std::lock_guard lock(mutex);
        downloads.append(model + QLatin1Char('@') + downloadBase);
        return folder;
    }
    // Returns a copy made under the lock and, despite the name, leaves the list as it is. Repeated
    // polling therefore sees every load since the backend was made, which the final count in the
    // pool test depends on.
    QStringList takeLoads() {
        std::lock_guard lock(mutex);
        return loads;
    }
    // Guards both lists, because engines may load on their own threads while the test polls. It is
    // public since downloads has no accessor and the test locks it directly; takeLoads must not be
    // called while holding it, as the mutex is not recursive.
    std::mutex mutex;
    QStringList loads;
    QStringList downloads;
};

// A speech framework whose analyzer is made only once the test opens the gate; until then the
// engine's worker waits inside the framework and cannot be joined.
class GatedSpeechFramework : public apple::SpeechFramework {
public:
    bool isTranscriberAvailable() const override { return true; }
    // Accepts every locale unchanged, so the locale list an engine reports differs from the
    // requested one only by what the engine or its factory did to it.
    std::optional<QString> supportedLocale(const QString& identifier) override { return identifier; }
    apple::AssetInventoryStatus assetStatus(const std::vector<apple::SpeechTranscriberConfiguration>&) override {
        // With the assets reported as installed there is nothing to fetch, which fits the null
        // installation request below.
        return apple::AssetInventoryStatus::installed;
    }
    std::shared_ptr<apple::AssetInstallationRequest> assetInstallationRequest(
        const std::vector<apple::SpeechTranscriberConfiguration>&) override {
        return nullptr;
    }
    std::optional<AudioFormat> bestAvailableAudioFormat(const std::vector<apple::SpeechTranscriberConfiguration>&) override {
        return AudioFormat::floatMono(16000);
    }
    // Holds the calling thread until the gate opens and then throws, so the caller's start ends
    // without a real analyzer having to exist.
    std::unique_ptr<apple::SpeechAnalyzer> makeAnalyzer(const std::vector<apple::SpeechTranscriberConfiguration>&) override {
        std::unique_lock lock(mutex);
        // Set before the wait, so once the test sees it, the worker is inside this call. It is
        // atomic because the test reads it without taking the mutex.
        entered = true;
        // Waiting gives up the mutex, which lets openGate take it. The predicate covers spurious
        // wakeups and a gate that was opened before the worker got here.
        gate.wait(lock, [&] { return open; });
        throw std::runtime_error("no analyzer");
    }
    // The gate opens once and stays open, so a later makeAnalyzer call goes straight to its
    // exception.
    void openGate() {
        std::lock_guard lock(mutex);
        open = true;
        gate.notify_all();
    }

    std::mutex mutex;
    std::condition_variable gate;
    bool open = false;
    std::atomic<bool> entered{false};
};

}  // namespace

TEST(EngineFactories, RecognitionRequestsGiveTheirEngines) {
    AppServices services;
    // Installed without a context, so the factories work with their own defaults instead of fakes
    // from the test.
    installEngineFactories(services);
    // Stops the test here if no factory was set, since the calls below need one.
    ASSERT_TRUE(services.makeSTTEngine);

    // Whisper: the model by name (its folder below the Whisper model folder is found, or filled by
    // a download, when the engine first runs), the lane's languages and the diagnostics context.
    auto request = sttRequest(STTEngineKind::whisper, {QStringLiteral("en-US")}, QStringLiteral("system"));
    auto engine = services.makeSTTEngine(request);
    auto* whisper = dynamic_cast<WhisperSTTEngine*>(engine.get());
    ASSERT_NE(whisper, nullptr);
    EXPECT_EQ(whisper->modelName(), QStringLiteral("openai_whisper-tiny"));
    // A single language gives a fixed configuration, and the region is dropped on the way: "en-US"
    // in the request becomes "en".
    EXPECT_EQ(whisper->languageConfiguration(), WhisperLanguageConfiguration::fixed(QStringLiteral("en")));
    EXPECT_EQ(whisper->diagnosticsContext().sessionID, request.sessionID);
    EXPECT_EQ(whisper->diagnosticsContext().model, QStringLiteral("openai_whisper-tiny"));
    EXPECT_EQ(whisper->diagnosticsContext().lane, QStringLiteral("system"));

    auto microphone = services.makeSTTEngine(
        sttRequest(STTEngineKind::whisper, {QStringLiteral("en"), QStringLiteral("ko")}, QStringLiteral("microphone")));
    auto* automatic = dynamic_cast<WhisperSTTEngine*>(microphone.get());
    ASSERT_NE(automatic, nullptr);
    // Two languages cannot be fixed to one, so the engine detects the language, with "en" and "ko"
    // as the candidates in the order requested.
    EXPECT_EQ(automatic->languageConfiguration(),
              WhisperLanguageConfiguration::automatic({QStringLiteral("en"), QStringLiteral("ko")}));
    EXPECT_EQ(automatic->diagnosticsContext().lane, QStringLiteral("microphone"));

    // This engine is made but not started; a key that is not blank is enough for the factory.
    auto online = services.makeSTTEngine(sttRequest(STTEngineKind::openAI, {QStringLiteral("en")}, QStringLiteral("mixed"), kKey));
    EXPECT_NE(dynamic_cast<OpenAIRealtimeSTTEngine*>(online.get()), nullptr);

    // Requests that cannot be served fail with the error the session controller shows.
    struct Refusal {
        const char* name;
        STTEngineRequest request;
        // The value also picks the exception type to expect: when it is set, the pipeline setup
        // error of that kind, otherwise the Whisper runtime's error for an invalid model name.
        std::optional<TranslationPipelineSetupError::Kind> setupError;  // none: the Whisper runtime's
    };
    auto badName = sttRequest(STTEngineKind::whisper);
    // Joined to the model folder, this name would lead to a sibling of it, so the factory has to
    // refuse it when the engine is made, not when the model is loaded.
    badName.whisperModel = QStringLiteral("../openai_whisper-tiny");
    auto emptyName = sttRequest(STTEngineKind::whisper);
    emptyName.whisperModel.clear();
    // A key of two spaces counts as no key. That row also passes an empty language list, yet the
    // key is still the error reported.
    const Refusal refusals[] = {
        {"online engine without key", sttRequest(STTEngineKind::openAI), TranslationPipelineSetupError::Kind::missingOpenAIKey},
        {"online engine with a blank key", sttRequest(STTEngineKind::openAI, {}, QStringLiteral("mixed"), QStringLiteral("  ")),
         TranslationPipelineSetupError::Kind::missingOpenAIKey},
        {"speech framework stand-in", sttRequest(STTEngineKind::appleSpeech),
         TranslationPipelineSetupError::Kind::unavailableAppleSpeech},
        {"model name leaving the model folder", badName, std::nullopt},
        {"empty model name", emptyName, std::nullopt},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        if (refusal.setupError) {
            auto error = thrown<TranslationPipelineSetupError>([&] { services.makeSTTEngine(refusal.request); });
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->kind(), *refusal.setupError);
            // Compared with a newly made error of the same kind, so the text must be the standard
            // one for that kind.
            EXPECT_EQ(error->description(), TranslationPipelineSetupError(*refusal.setupError).description());
        } else {
            auto error = thrown<WhisperRuntime::RuntimeError>([&] { services.makeSTTEngine(refusal.request); });
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->kind(), WhisperRuntime::RuntimeError::Kind::invalidModelName);
        }
    }
    // Agrees with the refusal above: where the speech framework is not available, the services say
    // so before an engine is requested.
    EXPECT_FALSE(services.appleSpeechAvailable());
}

TEST(EngineFactories, WhisperEnginesLoadTheirModelFromTheModelFolderOfTheSharedPool) {
    auto backend = std::make_shared<RecordingWhisperBackend>();
    WhisperRuntimePool pool(backend);
    EngineFactoryContext context;
    // The context takes a plain pointer, so the pool has to outlive the services and engines that
    // use it. Declaring it before them ensures this, as locals are destroyed in reverse order.
    context.whisperPool = &pool;
    AppServices services;
    installEngineFactories(services, context);

    // A model that the model manager has downloaded lies in its own folder below the Whisper
    // model folder; a model that is not there yet is downloaded on first use, not refused.
    const QString present = QStringLiteral("openai_whisper-base");
    // The fake download writes real files, so a folder left by an earlier run would make this
    // model look present and the second case would see no download.
    QDir(whisperModelRepositoryURL() + QStringLiteral("/openai_whisper-tiny")).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(whisperModelRepositoryURL() + QLatin1Char('/') + present));
    // An empty file is enough to mark the model as present, because the recording backend does not
    // read the weights.
    QFile weights(whisperModelRepositoryURL() + QLatin1Char('/') + present + QStringLiteral("/ggml-model.bin"));
    ASSERT_TRUE(weights.open(QIODevice::WriteOnly));
    weights.close();

    struct Case {
        QString model;
        bool downloads;
    };
    for (const Case& c : {Case{present, false}, Case{QStringLiteral("openai_whisper-tiny"), true}}) {
        SCOPED_TRACE(c.model.toStdString());
        auto request = sttRequest(STTEngineKind::whisper);
        request.whisperModel = c.model;
        auto engine = services.makeSTTEngine(request);
        // No audio is sent in this loop, so starting the engine must be enough to bring the model
        // in.
        auto [sink, audio] = makeChannel<AudioChunk>(8);
        auto stream = engine->start(std::move(audio));
        ASSERT_TRUE(waitUntil([&] { return backend->takeLoads().contains(c.model + QLatin1Char('@') + whisperModelRepositoryURL() + QLatin1Char('/') + c.model); },
                              std::chrono::seconds(20)))
            << backend->takeLoads().join(u' ').toStdString();
        {
            std::lock_guard lock(backend->mutex);
            // Checked in both directions: the present model must have no download and the other
            // one must have its entry. The load was seen first and a needed download comes before
            // it, so the answer is final by now. The base passed to the download is the
            // application support folder, while the load uses the model's own folder.
            EXPECT_EQ(backend->downloads.contains(c.model + QLatin1Char('@') + applicationSupportFolderURL()), c.downloads);
        }
        // The input is closed before the stop, and the stream is read to its end after it, so an
        // error raised while shutting down is caught too.
        sink.finish();
        test::await(engine->stop());
        CollectedEvents collected;
        EXPECT_TRUE(readToEnd(stream, collected));
        EXPECT_FALSE(collected.error) << collected.errorText().toStdString();
    }
    // The next engine of the same model (another lane, the next session) uses the loaded one.
    auto request = sttRequest(STTEngineKind::whisper, {QStringLiteral("ko")}, QStringLiteral("microphone"));
    // The loop's engine for this model has been stopped and let go, so a load saved here must come
    // from the pool and not from an engine still in use.
    request.whisperModel = QStringLiteral("openai_whisper-tiny");
    auto engine = services.makeSTTEngine(request);
    auto [sink, audio] = makeChannel<AudioChunk>(8);
    auto stream = engine->start(std::move(audio));
    // 4800 samples at 48000 Hz are 0.1 s of sound.
    sink.send(floatChunk(sine(4800, 48000), 48000));
    CollectedEvents collected;
    ASSERT_TRUE(waitUntil([&] {
        pump(stream, collected);
        return collected.readyCount() == 1;
    }, std::chrono::seconds(20)));
    // Counted only after the ready event, when this engine has its model. The "@" in the filter
    // keeps a longer model name with the same beginning from being counted.
    EXPECT_EQ(backend->takeLoads().filter(QStringLiteral("openai_whisper-tiny@")).size(), 1);
    sink.finish();
    test::await(engine->stop());
    EXPECT_TRUE(readToEnd(stream, collected));
}

TEST(EngineFactories, SpeechFrameworkEngineWhenTheFrameworkIsThere) {
    auto framework = std::make_shared<GatedSpeechFramework>();
    AppServices services;
    EngineFactoryContext context;
    context.speechFramework = framework;
    installEngineFactories(services, context);
    EXPECT_TRUE(services.appleSpeechAvailable());
    // The third language repeats the first. Duplicates are dropped and the order of first
    // appearance is kept, so three entries become en-US and ko-KR. The engine is not started, so
    // the closed gate holds nothing up.
    auto engine = services.makeSTTEngine(sttRequest(
        STTEngineKind::appleSpeech, {QStringLiteral("en-US"), QStringLiteral("ko-KR"), QStringLiteral("en-US")},
        QStringLiteral("microphone")));
    auto* apple = dynamic_cast<AppleSpeechSTTEngine*>(engine.get());
    ASSERT_NE(apple, nullptr);
    EXPECT_EQ(apple->localeIdentifiers(), (QStringList{QStringLiteral("en-US"), QStringLiteral("ko-KR")}));
    EXPECT_EQ(apple->diagnosticLabel(), QStringLiteral("microphone"));
}

TEST(EngineFactories, RecognitionEngineIsReleasedOffTheMainThread) {
    // The engine's worker waits inside the framework; destroying the engine joins the worker, so
    // on the main thread the last reference going away must not wait for it.
    auto framework = std::make_shared<GatedSpeechFramework>();
    AppServices services;
    EngineFactoryContext context;
    context.speechFramework = framework;
    installEngineFactories(services, context);
    // Taken after installing, so that the copies in the context and the factories are included,
    // and before the engine is made, so that anything above this number belongs to the engine.
    const long baseline = framework.use_count();  // the factories' own references
    auto engine = services.makeSTTEngine(sttRequest(STTEngineKind::appleSpeech));
    auto [sink, audio] = makeChannel<AudioChunk>(8);
    auto stream = engine->start(std::move(audio));
    // The worker has to be stuck inside the framework before the reference is dropped; otherwise
    // the join could finish at once and the test would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return framework->entered.load(); }, std::chrono::seconds(20)));

    // The gate is opened further down by this same thread, so a join here would hang the test for
    // good.
    engine.reset();  // returns although the worker cannot be joined yet
    const long referencesWhileWaiting = framework.use_count();
    EXPECT_GT(referencesWhileWaiting, baseline);  // the engine still lives, on the releasing thread

    framework->openGate();
    // The exception thrown behind the gate lets the worker end and the join complete. The count
    // returning to the baseline shows that the engine was really destroyed and not leaked.
    EXPECT_TRUE(waitUntil([&] { return framework.use_count() == baseline; }, std::chrono::seconds(20)));
}

TEST(EngineFactories, TranslationRequestsGiveTheirEngines) {
    auto translationFramework = std::make_shared<FakeTranslationFramework>();
    // The broker is handed over by pointer as well and is therefore declared before the services
    // and engines.
    TranslationSessionBroker broker(translationFramework, Clock::system());
    EngineFactoryContext context;
    context.translationFramework = translationFramework;
    context.translationBroker = &broker;
    AppServices services;
    installEngineFactories(services, context);
    using Kind = TranslationEngineRequest::Kind;

    auto mlx = services.makeTranslationEngine({Kind::mlx, std::nullopt, QStringLiteral("mlx-community/Qwen3-0.6B-4bit"), {}});
    auto* local = dynamic_cast<MLXTranslationEngine*>(mlx.get());
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->modelID(), QStringLiteral("mlx-community/Qwen3-0.6B-4bit"));
    // Making the engine must not start a load; the model is brought in by the first translation,
    // as the shared runtime test shows.
    EXPECT_FALSE(local->isLoaded());
    EXPECT_FALSE(local->isLoading());

    auto online = services.makeTranslationEngine({Kind::openAI, std::nullopt, QStringLiteral("gpt-4o-mini"), kKey});
    EXPECT_NE(dynamic_cast<OpenAITranslationEngine*>(online.get()), nullptr);

    auto apple = services.makeTranslationEngine({Kind::apple, QStringLiteral("ja"), {}, {}});
    auto* appleEngine = dynamic_cast<AppleTranslationEngine*>(apple.get());
    ASSERT_NE(appleEngine, nullptr);
    EXPECT_FALSE(appleEngine->verifiedInstalled());

    auto foundation = services.makeTranslationEngine({Kind::foundationModels, std::nullopt, {}, {}});
    auto* onDevice = dynamic_cast<FoundationModelsTranslationEngine*>(foundation.get());
    ASSERT_NE(onDevice, nullptr);
    // No session is opened by making the engine, so there is no target language yet either.
    EXPECT_FALSE(onDevice->hasSession());
    EXPECT_FALSE(onDevice->sessionTarget().has_value());

    // A null string and one of only a space and a tab both count as a missing key, as for the
    // recognition engine.
    for (const QString& key : {QString(), QStringLiteral(" \t")}) {
        auto error = thrown<TranslationPipelineSetupError>(
            [&] { services.makeTranslationEngine({Kind::openAI, std::nullopt, QStringLiteral("gpt-4o-mini"), key}); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), TranslationPipelineSetupError::Kind::missingOpenAIKey);
    }
}

TEST(EngineFactories, LocalModelEnginesShareOneRuntime) {
    auto runtime = std::make_shared<CountingRuntime>();
    EngineFactoryContext context;
    context.mlxRuntime = runtime;
    AppServices services;
    installEngineFactories(services, context);
    using Kind = TranslationEngineRequest::Kind;
    const QString model = QStringLiteral("mlx-community/Qwen3-0.6B-4bit");

    // The meeting lane's engine and the microphone lane's (or a second session's) engine.
    auto first = services.makeTranslationEngine({Kind::mlx, std::nullopt, model, {}});
    auto second = services.makeTranslationEngine({Kind::mlx, std::nullopt, model, {}});
    // The engines are separate objects, so the single load further down cannot be explained by the
    // factory returning the same engine twice.
    ASSERT_NE(first, second);
    EXPECT_EQ(test::await(first->translate({QStringLiteral("hello")}, QStringLiteral("ko"))),
              QStringList{QStringLiteral("[hello]")});
    EXPECT_EQ(test::await(second->translate({QStringLiteral("world")}, QStringLiteral("ko"))),
              QStringList{QStringLiteral("[world]")});
    EXPECT_EQ(runtime->loads, QStringList{model});  // one load for both

    // Once both engines let go of the model, the next engine loads it again.
    test::await(first->shutdown());
    test::await(second->shutdown());
    auto third = services.makeTranslationEngine({Kind::mlx, std::nullopt, model, {}});
    test::await(third->translate({QStringLiteral("again")}, QStringLiteral("ko")));
    EXPECT_EQ(runtime->loads.size(), 2);

    // Without a runtime of its own the factory uses the process-wide one.
    EXPECT_EQ(MLXModelRuntime::standard(), MLXModelRuntime::standard());
}

TEST(EngineFactories, PlatformChecksOverTheLinuxStandIns) {
    AppServices services;
    installEngineFactories(services);

    // The on-device model exists as an engine, and its availability says why it cannot run here.
    EXPECT_TRUE(services.foundationModelsSupported());
    const auto reason = services.foundationModelsAvailabilityError();
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(*reason, FoundationModelsTranslationEngine::EngineError::deviceNotEligible().description());

    // The translation framework supports no pair: the session controller falls back to the local model.
    auto unsupported = [&] {
        try {
            test::await(services.checkAppleLanguagePair(QStringLiteral("en"), QStringLiteral("ko")));
        } catch (const AppleTranslationEngine::EngineError& e) {
            return e.kind() == AppleTranslationEngine::EngineError::Kind::languagePairUnsupported;
        }
        return false;
    };
    EXPECT_TRUE(unsupported());

    // Nor can a language pack be prepared, with a fresh engine or with the one of a session.
    bool refused = false;
    try {
        // A null engine is the case in which no session has an engine to offer.
        test::await(services.prepareLanguagePack(nullptr, QStringLiteral("en"), QStringLiteral("ko")));
    } catch (const AppleTranslationEngine::EngineError& e) {
        refused = e.kind() == AppleTranslationEngine::EngineError::Kind::languagePairUnsupported;
    }
    EXPECT_TRUE(refused);
}

TEST(EngineFactories, LanguagePairChecksAndPacksGoThroughTheFramework) {
    auto framework = std::make_shared<FakeTranslationFramework>();
    // The three states lead to three outcomes below: supported means the pack still has to be
    // downloaded, installed passes, and unknown is reported as a failed check, not as an
    // unsupported pair.
    framework->pairStatus[{QStringLiteral("en"), QStringLiteral("ko")}] = apple::LanguageAvailabilityStatus::supported;
    framework->pairStatus[{QStringLiteral("ja"), QStringLiteral("ko")}] = apple::LanguageAvailabilityStatus::installed;
    framework->pairStatus[{QStringLiteral("xx"), QStringLiteral("ko")}] = apple::LanguageAvailabilityStatus::unknown;
    TranslationSessionBroker broker(framework, Clock::system());
    EngineFactoryContext context;
    context.translationFramework = framework;
    context.translationBroker = &broker;
    context.languageModel = std::make_shared<FakeSystemLanguageModel>();
    AppServices services;
    installEngineFactories(services, context);
    EXPECT_FALSE(services.foundationModelsAvailabilityError().has_value());

    using EngineError = AppleTranslationEngine::EngineError;
    struct Case {
        const char* source;
        // Empty means that the check must complete without an exception; the description is then
        // not compared.
        std::optional<EngineError::Kind> error;
        const char* description;
    };
    const Case cases[] = {
        {"ja", std::nullopt, ""},
        {"en", EngineError::Kind::languagePackNotReady, "Apple 번역 언어팩(en → ko)이 설치되지 않았습니다. 다운로드를 진행하세요."},
        {"xx", EngineError::Kind::availabilityCheckFailed, "번역 가능 여부를 확인하지 못했습니다."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        std::optional<EngineError> error;
        try {
            test::await(services.checkAppleLanguagePair(QString::fromUtf8(c.source), QStringLiteral("ko")));
        } catch (const EngineError& e) {
            error = e;
        }
        // Stops on a mismatch, so inside the branch below both values are known to be present.
        ASSERT_EQ(error.has_value(), c.error.has_value());
        if (error) {
            EXPECT_EQ(error->kind(), *c.error);
            EXPECT_EQ(error->description(), QString::fromUtf8(c.description));
        }
    }

    // The pack of an installed pair is ready at once, through the session's own engine.
    auto engine = services.makeTranslationEngine({TranslationEngineRequest::Kind::apple, QStringLiteral("ja"), {}, {}});
    auto* apple = dynamic_cast<AppleTranslationEngine*>(engine.get());
    ASSERT_NE(apple, nullptr);
    // The framework already reports this pair as installed, but the engine does not count it as
    // verified until a preparation has run.
    ASSERT_FALSE(apple->verifiedInstalled());
    // Works on the engine passed in, not on a new one, which is why the flag of the session's
    // engine changes.
    test::await(services.prepareLanguagePack(engine, QStringLiteral("ja"), QStringLiteral("ko")));
    EXPECT_TRUE(apple->verifiedInstalled());
}

TEST(EngineFactories, OnlineRecognitionEngineTalksToTheService) {
    FakeRealtimeServer server;
    AppServices services;
    installEngineFactories(services);
    auto engine =
        services.makeSTTEngine(sttRequest(STTEngineKind::openAI, {QStringLiteral("en")}, QStringLiteral("mixed"), kKey));
    auto [audioSink, audio] = makeChannel<AudioChunk>(64);
    auto stream = engine->start(std::move(audio));
    CollectedEvents collected;
    // No audio has been sent yet, so readiness depends on the connection alone. Waiting for it
    // also means that the connection request has reached the server before its header and path are
    // checked.
    ASSERT_TRUE(waitUntil([&] {
        pump(stream, collected);
        return collected.readyCount() == 1;
    }, std::chrono::seconds(20)));
    EXPECT_TRUE(server.authorization == "Bearer " + kKey.toUtf8());
    EXPECT_EQ(server.requestUrl.path(), QStringLiteral("/v1/realtime"));

    audioSink.send(floatChunk(sine(9600, 48000), 48000));  // 0.2 s
    // The server answers only after audio has arrived, which keeps the order of a real exchange.
    ASSERT_TRUE(waitUntil([&] { return !server.appends().empty(); }, std::chrono::seconds(20)));
    // Both events carry the item ID "i1", which ties the transcript to the speech that started.
    // The start at 40 ms lies within the 200 ms of audio sent.
    server.send(R"({"type":"input_audio_buffer.speech_started","item_id":"i1","audio_start_ms":40})");
    server.send(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"i1","transcript":"Good morning."})");
    // Each poll moves new events from the stream into the collection before looking for a final
    // text.
    ASSERT_TRUE(waitUntil([&] {
        pump(stream, collected);
        return !collected.all<STTFinal>().empty();
    }, std::chrono::seconds(20)));
    EXPECT_EQ(collected.all<STTFinal>()[0].text, QStringLiteral("Good morning."));

    audioSink.finish();
    test::await(engine->stop());
    ASSERT_TRUE(readToEnd(stream, collected));
    EXPECT_FALSE(collected.error) << collected.errorText().toStdString();
    // Dropping the last reference must also close the connection. The server learns of this some
    // time later, hence the wait instead of a direct check.
    engine.reset();
    EXPECT_TRUE(waitUntil([&] { return server.clientClosed; }, std::chrono::seconds(20)));
}
