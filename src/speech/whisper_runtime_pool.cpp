#include "speech/whisper_runtime_pool.h"

namespace velunt {

WhisperRuntimePool::WhisperRuntimePool(std::shared_ptr<WhisperRecognizerBackend> backend) : m_backend(std::move(backend)) {}

std::shared_ptr<WhisperRuntime> WhisperRuntimePool::runtime(const QString& modelName) {
    std::lock_guard lock(m_mutex);
    if (m_cachedModelName == modelName && m_cachedRuntime) return m_cachedRuntime;
    m_cachedRuntime = std::make_shared<WhisperRuntime>(modelName, m_backend);
    m_cachedModelName = modelName;
    return m_cachedRuntime;
}

WhisperRuntimePool& WhisperRuntimePool::shared() {
    // Never destroyed: a recognition worker still starting while the process ends asks it for
    // its runtime.
    static WhisperRuntimePool* const pool = new WhisperRuntimePool;
    return *pool;
}

}  // namespace velunt
