#pragma once

#include "speech/whisper_runtime.h"

#include <memory>
#include <mutex>
#include <optional>

namespace velunt {

// Hands out the runtime of a model name and keeps it, so that every lane of a session, and later
// sessions with the same model, share one loaded model. It holds one runtime at a time: another
// model name replaces it (whoever still holds the old runtime keeps using it).
class WhisperRuntimePool {
public:
    explicit WhisperRuntimePool(std::shared_ptr<WhisperRecognizerBackend> backend = WhisperRecognizerBackend::system());

    std::shared_ptr<WhisperRuntime> runtime(const QString& modelName);

    // The process-wide pool.
    static WhisperRuntimePool& shared();

private:
    std::shared_ptr<WhisperRecognizerBackend> m_backend;
    std::mutex m_mutex;
    std::optional<QString> m_cachedModelName;
    std::shared_ptr<WhisperRuntime> m_cachedRuntime;
};

}  // namespace velunt
