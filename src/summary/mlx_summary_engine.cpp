#include "summary/mlx_summary_engine.h"

#include "translation/mlx_translation_engine.h"

#include <exception>

namespace velunt {

QCoro::Task<QString> MLXSummaryEngine::summarize(QString systemPrompt, QString transcript, std::stop_token stop) {
    MLXTranslationEngine engine(model, runtime);
    QString answer;
    std::exception_ptr failure;
    try {
        answer = co_await engine.generate(systemPrompt, transcript, maxNewTokens, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    // The model's memory is released after every summary, before the outcome is reported.
    co_await engine.unload();
    if (failure) std::rethrow_exception(failure);
    // An empty summary must never replace a stored one.
    if (answer.isEmpty()) throw SummaryEngineError::emptyResponse();
    co_return answer;
}

}  // namespace velunt
