/*
 * Runs prompts through a loaded model and keeps the last finished token cache, so that a later
 * prompt can skip the start it shares with an earlier one. respond() builds the prompt; generate()
 * gets a cache from takeCache(), feeds the rest of the prompt, samples the reply and hands the
 * cache back through finishCache(). Parallel calls share the model: m_compute covers one model
 * step at a time, m_keptLock the kept cache and the list of running ones. The loading functions
 * fetch the folder, then build the tokenizer and model that a container needs.
 */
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

namespace {

// Positions a kept cache may hold. A longer reply (a summary of a whole meeting) gives its memory
// back instead: its start is rarely asked again, and a translation rebuilds its own in one reply.
constexpr int kKeptPositions = 1024;

}  // namespace

void ModelContainer::setPromptReuse(bool enabled) {
    m_promptReuse = enabled;
    if (!enabled) {
        // Declared before the lock so that it is destroyed after it: the cache's memory is freed
        // with the lock already released.
        std::optional<TokenCache> dropped;
        std::lock_guard lock(m_keptLock);
        dropped.swap(m_kept);
    }
}

namespace {

// How many tokens `a` and `b` share from the start, at most `limit`.
std::size_t sharedStart(const std::vector<int>& a, const std::vector<int>& b, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

}  // namespace

ModelContainer::TokenCache ModelContainer::takeCache(const std::vector<int>& prompt) const {
    // The prompt's last token is computed in any case: its logits choose the first reply token.
    const std::size_t limit = prompt.empty() ? 0 : prompt.size() - 1;
    const bool reuse = m_promptReuse;
    std::optional<TokenCache> kept;
    if (reuse) {
        std::lock_guard lock(m_keptLock);
        // Swapping takes the kept cache out, so a second call arriving meanwhile finds none and
        // cannot change the same one.
        kept.swap(m_kept);
    }
    if (kept) {
        // With 10 kept tokens and a prompt of 8 that equals their start, the limit is 7: the cache
        // is cut to 7 positions and one token is left to compute. The token list is cut to the
        // same count, since list and cache must describe the same positions.
        std::size_t shared = sharedStart(kept->tokens, prompt, limit);
        if (!kept->cache.truncate(int(shared))) {
            shared = 0;
            kept->cache.truncate(0);
        }
        kept->tokens.resize(shared);
        return std::move(*kept);
    }

    TokenCache fresh{m_model->makeCache(), {}};
    if (!reuse) return fresh;
    // No step runs while the running caches are read, so they hold still.
    std::lock_guard compute(m_compute);
    // Taken after m_compute; code that holds both must use this order, or two threads can block
    // each other.
    std::lock_guard lock(m_keptLock);
    const TokenCache* from = nullptr;
    std::size_t shared = 0;
    for (const TokenCache* running : m_running) {
        if (running->cache.length() != int(running->tokens.size())) continue;  // a step failed there
        const std::size_t n = sharedStart(running->tokens, prompt, limit);
        if (n > shared) {
            shared = n;
            from = running;
        }
    }
    // If the copy is refused, the token list stays empty and generate() feeds the whole prompt.
    if (from && fresh.cache.copyStart(from->cache, int(shared))) fresh.tokens.assign(prompt.begin(), prompt.begin() + std::ptrdiff_t(shared));
    return fresh;
}

// Must run before a registered session goes out of scope, because m_running holds its address.
// When the cache is kept, it is moved out of `used`, which is not to be read afterwards.
void ModelContainer::finishCache(TokenCache& used, bool keep) const {
    keep = keep && m_promptReuse && used.cache.length() <= kKeptPositions && used.cache.length() == int(used.tokens.size());
    std::optional<TokenCache> replaced;  // freed after the lock
    std::lock_guard lock(m_keptLock);
    m_running.erase(std::remove(m_running.begin(), m_running.end(), &used), m_running.end());
    if (!keep) return;
    // The latest reply's start is the likeliest start of the next prompt.
    replaced.emplace(std::move(used));
    replaced.swap(m_kept);
}

std::vector<int> ModelContainer::generate(const std::vector<int>& prompt, const GenerateParameters& parameters,
                                          std::stop_token stop, const RandomSource& random, PromptStats* stats) const {
    const LanguageModel& model = *m_model;
    const int limit = model.config().maxPositions;
    if (int64_t(prompt.size()) >= limit) throw LLMError::contextTooLong(qint64(prompt.size()), limit);
    TokenCache session = takeCache(prompt);
    {
        std::lock_guard lock(m_keptLock);
        m_running.push_back(&session);
    }
    KVCache& cache = session.cache;
    std::vector<int>& held = session.tokens;
    if (stats) *stats = {int(prompt.size()), int(held.size())};
    // At least 1, since a step of 0 would never advance the prompt loop.
    const int step = std::max(1, std::min(parameters.prefillStepSize, model.maxChunk()));

    // Runs tokens at the cache's next positions.
    std::vector<float> logits;
    // The lock is held for one step, so parallel replies can take turns. The tokens are recorded
    // under it and only after forward() returns; a step that throws may leave the cache longer
    // than the list, which takeCache() and finishCache() detect by comparing the two lengths.
    auto feed = [&](const int* tokens, int n) {
        std::lock_guard lock(m_compute);
        model.forward(tokens, n, cache, logits, false, stop);
        held.insert(held.end(), tokens, tokens + n);
    };

    std::vector<int> out;
    try {
        // Starts after the reused tokens: a prompt of 1000 with 300 held and a step of 512 feeds
        // 512, then 188.
        for (std::size_t begin = held.size(); begin < prompt.size(); begin += std::size_t(step)) {
            if (stop.stop_requested()) throw Cancelled();
            feed(prompt.data() + begin, int(std::min<std::size_t>(std::size_t(step), prompt.size() - begin)));
        }
        const int vocab = int(logits.size());
        while (int(out.size()) < parameters.maxTokens && cache.length() < limit && vocab > 0) {
            const int token = sampleToken(logits.data(), vocab, parameters.sampling, random);
            if (stop.stop_requested()) throw Cancelled();
            if (std::find(m_stopTokens.begin(), m_stopTokens.end(), token) != m_stopTokens.end()) break;
            out.push_back(token);
            // The last allowed token is not fed, as nothing would sample the logits that follow
            // it.
            if (int(out.size()) >= parameters.maxTokens) break;
            feed(&token, 1);
        }
        if (stop.stop_requested()) throw Cancelled();
    } catch (...) {
        // A reply that ends early is not kept: the next prompt starts from the last finished one.
        finishCache(session, false);
        throw;
    }
    finishCache(session, true);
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

// `cancelled` may be null; otherwise it has to stay valid for the whole call, as it is read after
// the tokenizer is loaded and handed on to the model's loading.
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

// The coroutine keeps references to the downloader and the tokenizer loader, so both must outlive
// the task.
QCoro::Task<std::shared_ptr<ModelContainer>> loadModelContainer(ModelConfiguration configuration, ModelDownloader& downloader,
                                                                 ModelTokenizerLoader& tokenizerLoader,
                                                                 LoadProgressHandler progress, std::stop_token stop) {
    const QString folder = co_await downloader.download(configuration.id, configuration.revision, modelFilePatterns(), false,
                                                        std::move(progress), stop);
    if (stop.stop_requested()) throw Cancelled();
    // The flag carries the stop request into the loading work, which takes an atomic instead of a
    // stop token. Callback and work share its ownership, so it outlives whichever ends first; if
    // the stop has already been requested, the callback runs at once.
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
