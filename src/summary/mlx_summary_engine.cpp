#include "summary/mlx_summary_engine.h"

#include "translation/mlx_translation_engine.h"

#include <exception>

namespace velunt {

QCoro::Task<QString> MLXSummaryEngine::summarize(QString systemPrompt, QString transcript, std::stop_token stop) {
    MLXTranslationEngine engine(model, runtime);
    QString answer;
    std::exception_ptr failure;
    try {
        QCoro::Task<QString> generation = engine.generate(systemPrompt, transcript, maxNewTokens, stop);
        answer = co_await std::move(generation);
    } catch (...) {
        failure = std::current_exception();
    }
    // The model's memory is released after every summary, before the outcome is reported.
    QCoro::Task<> unloading = engine.unload();
    co_await std::move(unloading);
    if (failure) std::rethrow_exception(failure);
    // An empty summary must never replace a stored one.
    if (answer.isEmpty()) throw SummaryEngineError::emptyResponse();
    co_return answer;
}

}  // namespace velunt
