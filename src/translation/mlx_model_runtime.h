#pragma once

// How the local language-model engine reaches the runner: loading a model by repository id and
// answering one chat turn with it. The default runtime downloads through the model-hub client
// and runs the local runner; tests give the engine a scripted one.

#include "platform/llm/sampler.h"

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace velunt {

struct MLXChatParameters {
    int maxTokens = 512;
    float temperature = 0.3f;
    float topP = 1.0f;
    int topK = 0;
    float minP = 0.f;
    int prefillStepSize = 512;
    std::map<QString, bool> additionalContext{{QStringLiteral("enable_thinking"), false}};
};

// A loaded model. respond() blocks (it is called off the main thread) and may run in several
// threads at once: each call is a fresh chat session without history.
class MLXLoadedModel {
public:
    virtual ~MLXLoadedModel() = default;
    virtual QString respond(const QString& instructions, const QString& userText, const MLXChatParameters& parameters,
                            std::stop_token stop) = 0;
};

class MLXModelRuntime {
public:
    virtual ~MLXModelRuntime() = default;
    // Loads the model of repository `modelID`, downloading what the cache lacks. Runs on the main
    // thread; throws the download's and loader's errors, Cancelled when `stop` is requested.
    virtual QCoro::Task<std::shared_ptr<MLXLoadedModel>> load(QString modelID, std::stop_token stop) = 0;

    // Models of this runtime still held by some engine, by repository id: a second engine for the
    // same repository (a summary while a session translates) uses the loaded one.
    std::shared_ptr<MLXLoadedModel> loaded(const QString& modelID) const;
    void remember(const QString& modelID, const std::shared_ptr<MLXLoadedModel>& model);

    // The runtime over the model-hub client's default cache and the local runner: the one every
    // engine shares, or a new one.
    static std::shared_ptr<MLXModelRuntime> standard();
    static std::shared_ptr<MLXModelRuntime> makeRunnerRuntime();

private:
    QHash<QString, std::weak_ptr<MLXLoadedModel>> m_loaded;
};

}  // namespace velunt
