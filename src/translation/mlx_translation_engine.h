#pragma once

#include "pipeline/engines.h"
#include "translation/mlx_model_runtime.h"

#include <QString>

#include <memory>

namespace velunt {

// Translation with a quantized language model on this computer. The model (a model-hub
// repository id) is downloaded on first use when the cache lacks it, loaded once and kept until
// unload(); every text is translated in a chat session of its own. Also the local model runtime
// of the summaries (generate()). Lives on the main thread; loading and generation run off it.
class MLXTranslationEngine final : public TranslationEngine {
public:
    explicit MLXTranslationEngine(QString modelID, std::shared_ptr<MLXModelRuntime> runtime = MLXModelRuntime::standard());
    ~MLXTranslationEngine() override;

    QCoro::Task<QStringList> translate(QStringList texts, QString targetLanguage, std::stop_token stop = {}) override;
    // Does exactly unload().
    QCoro::Task<> shutdown() override;

    // Cancels a load in progress and drops the model.
    QCoro::Task<> unload();
    // One chat turn: the system text as instructions, up to `maxTokens` tokens at temperature 0.4.
    QCoro::Task<QString> generate(QString systemPrompt, QString userText, int maxTokens, std::stop_token stop = {});
    // The shared load: the loaded model, or the load in progress, or a new load.
    QCoro::Task<std::shared_ptr<MLXLoadedModel>> loadContainer();

    const QString& modelID() const { return m_modelID; }
    bool isLoaded() const;
    bool isLoading() const;

    // A reply without its think blocks ("<think>...</think>", every closed one), trimmed.
    static QString cleanReply(const QString& reply);

    // The engine's fields, shared with a load that may outlive the engine.
    struct State;

private:
    QCoro::Task<QString> respond(std::shared_ptr<MLXLoadedModel> model, QString instructions, QString text,
                                 MLXChatParameters parameters, std::stop_token stop);

    QString m_modelID;
    std::shared_ptr<State> m_state;
};

}  // namespace velunt
