#pragma once

#include "summary/summary_engine.h"
#include "translation/mlx_model_runtime.h"

#include <memory>

namespace velunt {

// A summary with the local language model: a runtime of its own for this one summary, loaded at
// the start and unloaded at the end whether generation succeeded or not.
struct MLXSummaryEngine final : SummaryEngine {
    QString model;  // the model's repository id
    std::shared_ptr<MLXModelRuntime> runtime;

    static constexpr int maxNewTokens = 1024;

    explicit MLXSummaryEngine(QString model, std::shared_ptr<MLXModelRuntime> runtime = MLXModelRuntime::standard())
        : model(std::move(model)), runtime(std::move(runtime)) {}

    // Throws the runtime's load or generation error, or emptyResponse when the answer is empty
    // once think blocks are removed and it is trimmed.
    QCoro::Task<QString> summarize(QString systemPrompt, QString transcript, std::stop_token stop = {}) override;
};

}  // namespace velunt
