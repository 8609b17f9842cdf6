#pragma once

// The recognition and translation engine factories of a running application, and the platform
// checks that go with them, bound into AppServices. Engines made here share the process-wide
// runtimes: one Whisper runtime per model (WhisperRuntimePool) and one local language-model
// runtime (MLXModelRuntime), so a second lane or session never loads a second copy of a model.

#include "app/app_services.h"

#include <memory>

namespace velunt {

class MLXModelRuntime;
class TranslationSessionBroker;
class WhisperRuntimePool;
namespace apple {
class SpeechFramework;
class SystemLanguageModel;
class TranslationFramework;
}  // namespace apple

// What the factories are built over. Every field left empty means the process-wide one (the
// application leaves them all empty; tests put fakes in).
struct EngineFactoryContext {
    WhisperRuntimePool* whisperPool = nullptr;                        // WhisperRuntimePool::shared()
    std::shared_ptr<MLXModelRuntime> mlxRuntime;                      // MLXModelRuntime::standard()
    std::shared_ptr<apple::SpeechFramework> speechFramework;          // apple::systemSpeechFramework()
    std::shared_ptr<apple::TranslationFramework> translationFramework;  // apple::systemTranslationFramework()
    TranslationSessionBroker* translationBroker = nullptr;            // TranslationSessionBroker::shared()
    std::shared_ptr<apple::SystemLanguageModel> languageModel;        // apple::systemLanguageModel()
};

// Sets makeSTTEngine, makeTranslationEngine, appleSpeechAvailable, foundationModelsSupported,
// foundationModelsAvailabilityError, checkAppleLanguagePair and prepareLanguagePack.
//
// Recognition engines come with a deleter that, when the last reference goes away on the main
// thread, destroys the engine on a background thread: destroying one joins its worker threads.
void installEngineFactories(AppServices& services, EngineFactoryContext context = {});

}  // namespace velunt
