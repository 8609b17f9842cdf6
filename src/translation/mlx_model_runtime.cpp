/*
 * Connects the engine-facing model interface to the local runner and keeps track of which models
 * are still in use. A load fetches the model through the hub downloader and wraps the resulting
 * container, whose respond() then forwards each chat turn. Loaded models are remembered by weak
 * reference, so engines can share one without the runtime keeping it in memory.
 */
#include "translation/mlx_model_runtime.h"

#include "platform/hub/hub_client.h"
#include "platform/llm/model_container.h"
#include "translation/model_hub_adapters.h"

namespace velunt {

namespace {

class RunnerModel : public MLXLoadedModel {
public:
    explicit RunnerModel(std::shared_ptr<llm::ModelContainer> container) : m_container(std::move(container)) {}

    QString respond(const QString& instructions, const QString& userText, const MLXChatParameters& p,
                    std::stop_token stop) override {
        // The sampling values move into a nested struct, while the template context travels as a
        // separate argument of respond().
        llm::GenerateParameters parameters;
        parameters.maxTokens = p.maxTokens;
        parameters.sampling.temperature = p.temperature;
        parameters.sampling.topP = p.topP;
        parameters.sampling.topK = p.topK;
        parameters.sampling.minP = p.minP;
        parameters.prefillStepSize = p.prefillStepSize;
        return m_container->respond(instructions, userText, parameters, p.additionalContext, stop);
    }

private:
    std::shared_ptr<llm::ModelContainer> m_container;
};

class RunnerRuntime : public MLXModelRuntime {
public:
    QCoro::Task<std::shared_ptr<MLXLoadedModel>> load(QString modelID, std::stop_token stop) override {
        // A client over the default cache, the one the model manager downloads into.
        ModelHubDownloader downloader(std::make_shared<hub::HubClient>());
        // Like the downloader, this lives in the coroutine frame and so outlasts the awaited load
        // that uses it.
        ModelTokenizerLoader tokenizerLoader;
        // Every argument is a named value made before the co_await expression: GCC 12 destroys
        // temporaries inside it twice (the id's data was freed under the engine that held it).
        llm::ModelConfiguration configuration{modelID, QStringLiteral("main")};
        llm::LoadProgressHandler progress = [](double) {};
        auto loading = llm::loadModelContainer(std::move(configuration), downloader, tokenizerLoader, std::move(progress),
                                               std::move(stop));
        auto container = co_await std::move(loading);
        co_return std::make_shared<RunnerModel>(std::move(container));
    }
};

}  // namespace

// Null means either never remembered or already released by its last owner; the caller has to load
// in both cases.
std::shared_ptr<MLXLoadedModel> MLXModelRuntime::loaded(const QString& modelID) const {
    auto it = m_loaded.find(modelID);
    return it == m_loaded.end() ? nullptr : it->lock();
}

// Sweeps out entries whose models are gone, so the table does not grow with every repository ever
// used. Inserting an id that is already present replaces its entry.
void MLXModelRuntime::remember(const QString& modelID, const std::shared_ptr<MLXLoadedModel>& model) {
    for (auto it = m_loaded.begin(); it != m_loaded.end();) {
        if (it->expired()) it = m_loaded.erase(it);
        else ++it;
    }
    m_loaded.insert(modelID, model);
}

std::shared_ptr<MLXModelRuntime> MLXModelRuntime::makeRunnerRuntime() { return std::make_shared<RunnerRuntime>(); }

std::shared_ptr<MLXModelRuntime> MLXModelRuntime::standard() {
    // Created on the first call and kept until the program exits; C++ guarantees a single
    // initialization even with concurrent first calls.
    static const std::shared_ptr<MLXModelRuntime> runtime = makeRunnerRuntime();
    return runtime;
}

}  // namespace velunt
