#pragma once

// The adapters that connect the model-hub client and the tokenizer to the local language-model
// runner: the runner's downloader, its tokenizer loader, and the tokenizer bridge.

#include "core/errors.h"
#include "platform/hub/hub_client.h"
#include "platform/llm/model_container.h"
#include "platform/llm/model_tokenizer.h"
#include "platform/llm/tokenizer.h"

#include <memory>

namespace velunt {

class ModelHubDownloader : public llm::ModelDownloader {
public:
    class DownloadError : public Error {
    public:
        enum class Kind { invalidRepositoryID };
        static DownloadError invalidRepositoryID(const QString& id);
        Kind kind() const { return m_kind; }
        const QString& repositoryID() const { return m_id; }

    private:
        DownloadError(Kind kind, const QString& id, const QString& description) : Error(description), m_kind(kind), m_id(id) {}
        Kind m_kind;
        QString m_id;
    };

    explicit ModelHubDownloader(std::shared_ptr<hub::HubClient> client) : client(std::move(client)) {}

    // Downloads the snapshot of the repository at `revision` ("main" when none) restricted to
    // `patterns` into the client's cache and returns the snapshot folder.
    QCoro::Task<QString> download(QString id, std::optional<QString> revision, QStringList patterns, bool useLatest,
                                  llm::LoadProgressHandler progress, std::stop_token stop) override;

    std::shared_ptr<hub::HubClient> client;
};

// Presents the tokenizer to the runner; only a missing chat template changes: it becomes the
// runner's own error.
class ModelTokenizerBridge : public llm::ModelTokenizer {
public:
    explicit ModelTokenizerBridge(std::shared_ptr<llm::Tokenizer> upstream) : upstream(std::move(upstream)) {}

    std::vector<int> encode(const QString& text, bool addSpecialTokens) const override;
    QString decode(const std::vector<int>& ids, bool skipSpecialTokens) const override;
    std::optional<int> tokenToId(const QString& token) const override;
    std::optional<QString> idToToken(int id) const override;
    std::optional<QString> bosToken() const override;
    std::optional<QString> eosToken() const override;
    std::optional<QString> unknownToken() const override;
    std::vector<int> applyChatTemplate(const std::vector<llm::ChatMessage>& messages,
                                       const std::map<QString, bool>& additionalContext) const override;

    std::shared_ptr<llm::Tokenizer> upstream;
};

class ModelTokenizerLoader : public llm::ModelTokenizerLoader {
public:
    std::shared_ptr<llm::ModelTokenizer> load(const QString& folder) override;
};

}  // namespace velunt
