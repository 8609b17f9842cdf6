/*
 * Builds recognition and translation engines on request and binds those builders, with the
 * platform checks, into AppServices as callable members. installEngineFactories first fills the
 * gaps in the context, then copies what is needed into the callables, so engines made through them
 * share the same runtimes. A request that fails its checks throws before an engine is constructed.
 * Recognition engines are handed out with a deleter that moves slow destruction off the main
 * thread; translation engines are plain shared objects.
 */
#include "app/engine_factories.h"

#include "app/app_state.h"
#include "core/main_thread.h"
#include "platform/apple/foundation_models.h"
#include "platform/apple/speech_framework.h"
#include "platform/apple/translation_framework.h"
#include "speech/apple_speech_stt_engine.h"
#include "speech/openai_realtime_stt_engine.h"
#include "speech/whisper_language_configuration.h"
#include "speech/whisper_model_folder.h"
#include "speech/whisper_runtime.h"
#include "speech/whisper_runtime_pool.h"
#include "speech/whisper_stt_engine.h"
#include "translation/apple_translation_engine.h"
#include "translation/foundation_models_translation_engine.h"
#include "translation/mlx_model_runtime.h"
#include "translation/mlx_translation_engine.h"
#include "translation/openai_translation_engine.h"
#include "translation/translation_session_broker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace velunt {

namespace {

// Destroys recognition engines on a thread of its own: an engine's destructor cancels and joins
// its workers, which can take as long as one decoding step. The thread is joined at exit, after
// it has destroyed whatever was still queued. Made on the first release, so after everything the
// engines use and destroyed before it.
class EngineReleaser {
public:
    static EngineReleaser& instance() {
        static EngineReleaser releaser;
        return releaser;
    }

    // Takes ownership of the engine. Off the main thread it is deleted on the spot, since blocking
    // there does not hold up the interface.
    void release(STTEngine* engine) {
        if (!isMainThread()) {
            delete engine;
            return;
        }
        std::lock_guard lock(m_mutex);
        m_queue.push_back(engine);
        // The thread stays joinable once started, so later releases reuse it.
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
        m_changed.notify_one();
    }

    ~EngineReleaser() {
        {
            // Set under the mutex so the worker cannot miss it between testing its condition and
            // going to sleep.
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_one();
        // There may be no thread to join: a release off the main thread creates this object
        // without starting one.
        if (m_thread.joinable()) m_thread.join();
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Tests the queue, not m_stopping, so stopping still drains it. With two engines
            // queued at exit, both are deleted before the third pass finds the queue empty and
            // returns.
            if (m_queue.empty()) return;
            STTEngine* engine = m_queue.front();
            m_queue.pop_front();
            // Unlocked while deleting; otherwise a release on the main thread would wait on the
            // mutex for as long as the destructor takes.
            lock.unlock();
            delete engine;
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<STTEngine*> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

// The deleter travels with the shared pointer and runs on whichever thread drops the last
// reference, so release() decides there and then where to delete.
std::shared_ptr<STTEngine> releasedOffMain(STTEngine* engine) {
    return std::shared_ptr<STTEngine>(engine, [](STTEngine* e) { EngineReleaser::instance().release(e); });
}

// The process-wide pieces for every field the caller left empty.
EngineFactoryContext completed(EngineFactoryContext context) {
    // The pool and the broker are plain pointers that the context does not own: ones supplied by
    // the caller must outlive the functions bound to them.
    if (!context.whisperPool) context.whisperPool = &WhisperRuntimePool::shared();
    if (!context.mlxRuntime) context.mlxRuntime = MLXModelRuntime::standard();
    if (!context.speechFramework) context.speechFramework = apple::systemSpeechFramework();
    if (!context.translationFramework) context.translationFramework = apple::systemTranslationFramework();
    if (!context.translationBroker) context.translationBroker = &TranslationSessionBroker::shared();
    if (!context.languageModel) context.languageModel = apple::systemLanguageModel();
    return context;
}

// Dereferences the broker unchecked, so the context must have gone through completed().
std::shared_ptr<AppleTranslationEngine> makeAppleTranslationEngine(const EngineFactoryContext& context,
                                                                   std::optional<QString> source) {
    AppleTranslationEngine::Dependencies dependencies;
    dependencies.framework = context.translationFramework;
    return std::make_shared<AppleTranslationEngine>(*context.translationBroker, std::move(source), std::move(dependencies));
}

// Reports a request it cannot serve by throwing, so a returned pointer is never null.
std::shared_ptr<STTEngine> makeSTTEngine(const EngineFactoryContext& context, const STTEngineRequest& request) {
    switch (request.kind) {
        case STTEngineKind::whisper: {
            // The model name is the name of its folder below the Whisper model folder; the
            // runtime loads it from there, or downloads it there when the folder is empty.
            if (!isSafeModelFolderName(request.whisperModel))
                throw WhisperRuntime::RuntimeError(WhisperRuntime::RuntimeError::Kind::invalidModelName);
            WhisperSTTEngineEnvironment environment;
            environment.pool = context.whisperPool;
            return releasedOffMain(new WhisperSTTEngine(request.whisperModel,
                                                        WhisperLanguageConfiguration::from(request.languages),
                                                        {request.sessionID, request.whisperModel, request.label},
                                                        std::move(environment)));
        }
        case STTEngineKind::openAI:
            // Trimmed for the test alone: a key of two spaces counts as missing, while one with a
            // trailing space is passed on as it is.
            if (request.apiKey.trimmed().isEmpty())
                throw TranslationPipelineSetupError(TranslationPipelineSetupError::Kind::missingOpenAIKey);
            return releasedOffMain(new OpenAIRealtimeSTTEngine(request.apiKey));
        case STTEngineKind::appleSpeech:
            if (!context.speechFramework->isTranscriberAvailable())
                throw TranslationPipelineSetupError(TranslationPipelineSetupError::Kind::unavailableAppleSpeech);
            return releasedOffMain(new AppleSpeechSTTEngine(request.languages, request.label, context.speechFramework));
    }
    // Reached when the kind matches none of the cases above.
    throw TranslationPipelineSetupError(TranslationPipelineSetupError::Kind::unavailableAppleSpeech);
}

std::shared_ptr<TranslationEngine> makeTranslationEngine(const EngineFactoryContext& context,
                                                         const TranslationEngineRequest& request) {
    using Kind = TranslationEngineRequest::Kind;
    switch (request.kind) {
        case Kind::mlx: return std::make_shared<MLXTranslationEngine>(request.model, context.mlxRuntime);
        case Kind::openAI:
            if (request.apiKey.trimmed().isEmpty())
                throw TranslationPipelineSetupError(TranslationPipelineSetupError::Kind::missingOpenAIKey);
            return std::make_shared<OpenAITranslationEngine>(request.apiKey, request.model);
        // The source language matters to this kind alone; the other cases ignore it.
        case Kind::apple: return makeAppleTranslationEngine(context, request.source);
        case Kind::foundationModels: return std::make_shared<FoundationModelsTranslationEngine>(context.languageModel);
    }
    // Unlike makeSTTEngine, an unmatched kind gives null here instead of an exception.
    return nullptr;
}

// Coroutines take everything by value, so what they use lives as long as they run.
QCoro::Task<> checkLanguagePair(std::shared_ptr<apple::TranslationFramework> framework, QString source, QString target) {
    co_await AppleTranslationEngine::checkLanguagePair(*framework, std::move(source), std::move(target));
}

QCoro::Task<> prepareLanguagePack(EngineFactoryContext context, std::shared_ptr<TranslationEngine> existing,
                                  std::optional<QString> source, QString target) {
    // Reuses the session's engine if it is an Apple one. The cast gives null for no engine as well
    // as for another type, and a temporary engine then does the work, kept alive by this local
    // until the await ends.
    auto engine = std::dynamic_pointer_cast<AppleTranslationEngine>(existing);
    // Copied, not moved, because the source is needed again in the call below.
    if (!engine) engine = makeAppleTranslationEngine(context, source);
    co_await engine->prepareLanguagePack(std::move(source), std::move(target));
}

}  // namespace

void installEngineFactories(AppServices& services, EngineFactoryContext given) {
    // Completed once, before any capture, so the callables below all see the same objects and hold
    // shared ownership of the shared ones.
    const EngineFactoryContext context = completed(std::move(given));
    services.makeSTTEngine = [context](const STTEngineRequest& request) { return makeSTTEngine(context, request); };
    services.makeTranslationEngine = [context](const TranslationEngineRequest& request) {
        return makeTranslationEngine(context, request);
    };
    // Asks the framework at each call, so a change in availability is noticed.
    services.appleSpeechAvailable = [framework = context.speechFramework] { return framework->isTranscriberAvailable(); };
    // The engine exists here; whether its model can run is the availability check's answer.
    services.foundationModelsSupported = [] { return true; };
    // An empty result means that the model can be used.
    services.foundationModelsAvailabilityError = [model = context.languageModel]() -> std::optional<QString> {
        if (auto error = FoundationModelsTranslationEngine::availabilityError(*model)) return error->description();
        return std::nullopt;
    };
    // The lambda is no coroutine itself: it copies its capture into one, so the running task does
    // not depend on this callable staying in place.
    services.checkAppleLanguagePair = [framework = context.translationFramework](QString source, QString target) {
        return checkLanguagePair(framework, std::move(source), std::move(target));
    };
    services.prepareLanguagePack = [context](std::shared_ptr<TranslationEngine> existing, std::optional<QString> source,
                                             QString target) {
        return prepareLanguagePack(context, std::move(existing), std::move(source), std::move(target));
    };
}

}  // namespace velunt
