#include "platform/llm/model_container.h"

#include "core/errors.h"
#include "core/main_thread.h"
#include "platform/llm/llm_error.h"

#include <algorithm>

namespace velunt::llm {

ModelContainer::ModelContainer(ModelConfiguration configuration, std::shared_ptr<const LanguageModel> model,
                               std::shared_ptr<ModelTokenizer> tokenizer)
    : m_configuration(std::move(configuration)), m_model(std::move(model)), m_tokenizer(std::move(tokenizer)) {
    auto add = [&](std::optional<int> id) {
        if (id && std::find(m_stopTokens.begin(), m_stopTokens.end(), *id) == m_stopTokens.end()) m_stopTokens.push_back(*id);
    };
    for (int id : m_model->config().eosTokenIds) add(id);
    if (auto eos = m_tokenizer->eosToken()) add(m_tokenizer->tokenToId(*eos));
    const ChatFormat format = m_model->config().architecture == Architecture::gemma3 ? ChatFormat::gemma : ChatFormat::chatML;
    add(m_tokenizer->tokenToId(endOfTurnToken(format)));
}

std::vector<int> ModelContainer::generate(const std::vector<int>& prompt, const GenerateParameters& parameters,
                                          std::stop_token stop, const RandomSource& random) const {
    const LanguageModel& model = *m_model;
    const int limit = model.config().maxPositions;
    if (int64_t(prompt.size()) >= limit) throw LLMError::contextTooLong(qint64(prompt.size()), limit);
    KVCache cache = model.makeCache();
    const int step = std::max(1, std::min(parameters.prefillStepSize, model.maxChunk()));

    std::vector<float> logits;
    for (std::size_t begin = 0; begin < prompt.size(); begin += std::size_t(step)) {
        if (stop.stop_requested()) throw Cancelled();
        const int n = int(std::min<std::size_t>(std::size_t(step), prompt.size() - begin));
        std::lock_guard lock(m_compute);
        model.forward(prompt.data() + begin, n, cache, logits);
    }
    std::vector<int> out;
    const int vocab = int(logits.size());
    while (int(out.size()) < parameters.maxTokens && cache.length() < limit && vocab > 0) {
        const int token = sampleToken(logits.data(), vocab, parameters.sampling, random);
        if (stop.stop_requested()) throw Cancelled();
        if (std::find(m_stopTokens.begin(), m_stopTokens.end(), token) != m_stopTokens.end()) break;
        out.push_back(token);
        if (int(out.size()) >= parameters.maxTokens) break;
        std::lock_guard lock(m_compute);
        model.forward(&token, 1, cache, logits);
    }
    if (stop.stop_requested()) throw Cancelled();
    return out;
}

QString ModelContainer::respond(const std::optional<QString>& instructions, const QString& userText,
                                const GenerateParameters& parameters, const std::map<QString, bool>& additionalContext,
                                std::stop_token stop, const RandomSource& random) const {
    std::vector<ChatMessage> messages;
    if (instructions) messages.push_back({ChatMessage::Role::system, *instructions});
    messages.push_back({ChatMessage::Role::user, userText});
    const std::vector<int> prompt = m_tokenizer->applyChatTemplate(messages, additionalContext);
    const std::vector<int> reply = generate(prompt, parameters, stop, random);
    return m_tokenizer->decode(reply, false);
}

QStringList modelFilePatterns() {
    return {QStringLiteral("*.safetensors"), QStringLiteral("*.json"), QStringLiteral("*.jinja")};
}

std::shared_ptr<ModelContainer> loadModelFolder(const QString& folder, ModelTokenizerLoader& tokenizerLoader,
                                                ModelConfiguration configuration, const std::atomic<bool>* cancelled) {
    // The configuration first: an architecture the runner cannot run is refused before anything
    // heavy is read.
    ModelConfig::load(folder);
    auto tokenizer = tokenizerLoader.load(folder);
    if (cancelled && cancelled->load()) throw Cancelled();
    std::shared_ptr<const LanguageModel> model = LanguageModel::load(folder, cancelled);
    return std::make_shared<ModelContainer>(std::move(configuration), std::move(model), std::move(tokenizer));
}

QCoro::Task<std::shared_ptr<ModelContainer>> loadModelContainer(ModelConfiguration configuration, ModelDownloader& downloader,
                                                                 ModelTokenizerLoader& tokenizerLoader,
                                                                 LoadProgressHandler progress, std::stop_token stop) {
    const QString folder = co_await downloader.download(configuration.id, configuration.revision, modelFilePatterns(), false,
                                                        std::move(progress), stop);
    if (stop.stop_requested()) throw Cancelled();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::stop_callback onStop(stop, [cancelled] { cancelled->store(true); });
    auto load = [folder, &tokenizerLoader, configuration, cancelled] {
        return loadModelFolder(folder, tokenizerLoader, configuration, cancelled.get());
    };
    // Named values, not "co_return co_await <temporary>": GCC 12 destroys such temporaries twice.
    std::shared_ptr<ModelContainer> container = co_await runOffMain(std::move(load));
    co_return container;
}

}  // namespace velunt::llm
