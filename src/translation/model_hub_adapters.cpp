/*
 * Adapts the hub client and the tokenizer library to the interfaces the model loader expects.
 * Downloads validate the repository id before asking the client for a snapshot folder, and the
 * tokenizer bridge forwards its calls to the wrapped tokenizer. The one error it translates is a
 * missing chat template.
 */
#include "translation/model_hub_adapters.h"

#include "platform/hub/repo_id.h"
#include "platform/llm/llm_error.h"

#include <QCoreApplication>

namespace velunt {

ModelHubDownloader::DownloadError ModelHubDownloader::DownloadError::invalidRepositoryID(const QString& id) {
    return DownloadError(Kind::invalidRepositoryID, id,
                         QCoreApplication::translate("ModelHubDownloader", "잘못된 HuggingFace 저장소 ID: '%1' (형식: namespace/name)").arg(id));
}

// The unnamed flag is ignored. Without a revision the "main" branch is fetched, and the returned
// path is the client's snapshot folder.
QCoro::Task<QString> ModelHubDownloader::download(QString id, std::optional<QString> revision, QStringList patterns, bool,
                                                  llm::LoadProgressHandler progress, std::stop_token stop) {
    const std::optional<hub::RepoId> repo = hub::RepoId::parse(id);
    // A malformed id fails here, before any transfer starts, and the error carries the id as it
    // was given.
    if (!repo) throw DownloadError::invalidRepositoryID(id);
    auto client = this->client;  // kept alive for the whole transfer
    QString folder = co_await client->snapshotDownload(*repo, revision.value_or(QStringLiteral("main")), patterns,
                                                       hub::ProgressHandler(progress), stop);
    co_return folder;
}

std::vector<int> ModelTokenizerBridge::encode(const QString& text, bool addSpecialTokens) const {
    return upstream->encode(text, addSpecialTokens);
}
QString ModelTokenizerBridge::decode(const std::vector<int>& ids, bool skipSpecialTokens) const {
    return upstream->decode(ids, skipSpecialTokens);
}
std::optional<int> ModelTokenizerBridge::tokenToId(const QString& token) const { return upstream->tokenToId(token); }
std::optional<QString> ModelTokenizerBridge::idToToken(int id) const { return upstream->idToToken(id); }
std::optional<QString> ModelTokenizerBridge::bosToken() const { return upstream->bosToken(); }
std::optional<QString> ModelTokenizerBridge::eosToken() const { return upstream->eosToken(); }
std::optional<QString> ModelTokenizerBridge::unknownToken() const { return upstream->unknownToken(); }

// A missing chat template is reported as the runner's own LLMError, so callers can handle it
// without knowing the tokenizer's error type. The bare throw passes other tokenizer errors on with
// their original type.
std::vector<int> ModelTokenizerBridge::applyChatTemplate(const std::vector<llm::ChatMessage>& messages,
                                                         const std::map<QString, bool>& additionalContext) const {
    try {
        return upstream->applyChatTemplate(messages, additionalContext);
    } catch (const llm::TokenizerError& e) {
        if (e.kind() == llm::TokenizerError::Kind::missingChatTemplate) throw llm::LLMError::missingChatTemplate();
        throw;
    }
}

// A failure to read the folder's tokenizer leaves as the exception Tokenizer::load() throws; no
// bridge is created then.
std::shared_ptr<llm::ModelTokenizer> ModelTokenizerLoader::load(const QString& folder) {
    return std::make_shared<ModelTokenizerBridge>(llm::Tokenizer::load(folder));
}

}  // namespace velunt
