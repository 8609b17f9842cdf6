#pragma once

// A loaded model with its tokenizer, and the loading of one by repository id: the downloader
// brings the repository's files into a local folder, the tokenizer loader makes the tokenizer,
// and the weights are read from the folder off the main thread.

#include "platform/llm/chat_format.h"
#include "platform/llm/language_model.h"
#include "platform/llm/model_tokenizer.h"
#include "platform/llm/sampler.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace velunt::llm {

struct ModelConfiguration {
    QString id;                              // repository id, "owner/name"
    QString revision = QStringLiteral("main");
};

// Completed fraction 0...1 of the download.
using LoadProgressHandler = std::function<void(double fraction)>;

class ModelDownloader {
public:
    virtual ~ModelDownloader() = default;
    // Brings the files of repository `id` at `revision` that match `patterns` into a local folder
    // and returns it. `useLatest` asks to look for newer files than those already present.
    virtual QCoro::Task<QString> download(QString id, std::optional<QString> revision, QStringList patterns,
                                          bool useLatest, LoadProgressHandler progress, std::stop_token stop) = 0;
};

class ModelTokenizerLoader {
public:
    virtual ~ModelTokenizerLoader() = default;
    // Makes the tokenizer of a model folder (called off the main thread).
    virtual std::shared_ptr<ModelTokenizer> load(const QString& folder) = 0;
};

struct GenerateParameters {
    int maxTokens = 256;
    SamplingParameters sampling;
    int prefillStepSize = 512;
};

// What a reply's prompt cost: its tokens, and how many of them the kept cache already held.
struct PromptStats {
    int promptTokens = 0;
    int reusedTokens = 0;
};

class ModelContainer {
public:
    ModelContainer(ModelConfiguration configuration, std::shared_ptr<const LanguageModel> model,
                   std::shared_ptr<ModelTokenizer> tokenizer);

    const ModelConfiguration& configuration() const { return m_configuration; }
    const LanguageModel& model() const { return *m_model; }
    const ModelTokenizer& tokenizer() const { return *m_tokenizer; }
    // Token ids that end a reply: the model's end-of-sequence ids and its end-of-turn token.
    const std::vector<int>& stopTokens() const { return m_stopTokens; }

    // One chat turn in a fresh session: the instructions as the system message (when given), the
    // user text, then up to maxTokens generated tokens, stopping at an end token. Blocking; the
    // stop token is checked after every token and between the layers of every prefill step (throws
    // Cancelled).
    // Several sessions may run at once over one container: their steps take turns.
    QString respond(const std::optional<QString>& instructions, const QString& userText, const GenerateParameters& parameters,
                    const std::map<QString, bool>& additionalContext, std::stop_token stop,
                    const RandomSource& random = makeRandomSource()) const;

    // The token ids of a reply (without its end token) for an already encoded prompt.
    std::vector<int> generate(const std::vector<int>& prompt, const GenerateParameters& parameters, std::stop_token stop,
                              const RandomSource& random, PromptStats* stats = nullptr) const;

    // The keys and values of the last reply's tokens are kept for the next reply: a prompt that
    // starts with the same tokens (the same instructions in the same chat format) computes only
    // the tokens after the shared start, in the kept buffers. A reply that starts while others
    // run (the kept cache is then in use) copies the longest shared start from their caches into
    // its own. On by default; switching it off frees the kept cache.
    void setPromptReuse(bool enabled);
    bool promptReuse() const { return m_promptReuse.load(); }

private:
    // A cache with the tokens whose keys and values it holds, position by position.
    struct TokenCache {
        KVCache cache;
        std::vector<int> tokens;
    };
    // The kept cache when it is free (cut to the longest start it shares with `prompt`, leaving
    // at least the prompt's last token to compute), else a new one holding the longest such
    // start of a running reply's cache. Registers the result as running.
    TokenCache takeCache(const std::vector<int>& prompt) const;
    // Ends a reply's run; with `keep`, its cache becomes the kept one in place of the one before.
    void finishCache(TokenCache& used, bool keep) const;

    ModelConfiguration m_configuration;
    std::shared_ptr<const LanguageModel> m_model;
    std::shared_ptr<ModelTokenizer> m_tokenizer;
    std::vector<int> m_stopTokens;
    mutable std::mutex m_compute;
    std::atomic<bool> m_promptReuse{true};
    mutable std::mutex m_keptLock;
    mutable std::optional<TokenCache> m_kept;  // empty while a reply works on it
    // The caches of the replies running now; they change only under m_compute.
    mutable std::vector<const TokenCache*> m_running;
};

// The repository files the runner asks the downloader for.
QStringList modelFilePatterns();

// Loads the model of `configuration`: downloads its files (on the calling, main thread), then
// makes the tokenizer and reads the weights on a worker thread. Throws the downloader's and
// tokenizer loader's errors, LLMError for a model it cannot run, and Cancelled when `stop` is
// requested.
QCoro::Task<std::shared_ptr<ModelContainer>> loadModelContainer(ModelConfiguration configuration, ModelDownloader& downloader,
                                                                 ModelTokenizerLoader& tokenizerLoader,
                                                                 LoadProgressHandler progress, std::stop_token stop = {});

// Loads a model folder directly (blocking): the tokenizer from `tokenizerLoader`, the weights.
std::shared_ptr<ModelContainer> loadModelFolder(const QString& folder, ModelTokenizerLoader& tokenizerLoader,
                                                ModelConfiguration configuration = {},
                                                const std::atomic<bool>* cancelled = nullptr);

}  // namespace velunt::llm
