/*
 * Connects variant names to the hub client. One coroutine lists a repository's files and keeps the
 * names that map to a variant; the other turns a variant into its single ggml file and fetches it
 * into the variant's folder. Both read the "main" revision and check their arguments before the
 * first request.
 */
#include "platform/hub/hub_client.h"
#include "platform/whisper/whisper_model_hub.h"
#include "platform/whisper/whisper_recognizer.h"

#include <QCoreApplication>

namespace velunt {

namespace {

hub::RepoId repositoryOrThrow(const QString& repositoryId) {
    const auto repo = hub::RepoId::parse(repositoryId);
    if (!repo)
        throw WhisperError(QCoreApplication::translate("WhisperModelHub", "잘못된 모델 저장소 이름입니다: %1")
                               .arg(repositoryId));
    return *repo;
}

}  // namespace

// Parameters are taken by value because the coroutine still uses them after a suspension, when the
// caller's own objects may be gone.
QCoro::Task<QStringList> listWhisperModelVariants(QString repositoryId, std::stop_token stop) {
    const hub::RepoId repo = repositoryOrThrow(repositoryId);
    const QString revision = QStringLiteral("main");
    hub::HubClient client;
    const hub::RepoInfo info = co_await client.listFiles(repo, revision, stop);
    QStringList variants;
    for (const hub::RepoFile& file : info.files)
        if (const auto variant = whisperModelVariantForFile(file.path); variant && !variants.contains(*variant))
            variants << *variant;
    co_return variants;
}

QCoro::Task<QString> downloadWhisperModel(QString variant, QString downloadBase, WhisperDownloadProgress progress,
                                          std::stop_token stop, QString repositoryId) {
    // An unknown variant fails before the repository name is parsed. The exception is kept in the
    // task and reaches the caller when it awaits.
    const auto file = whisperModelFileName(variant);
    if (!file)
        throw WhisperError(
            QCoreApplication::translate("WhisperModelHub", "내려받을 수 없는 Whisper 모델입니다: %1").arg(variant));
    const hub::RepoId repo = repositoryOrThrow(repositoryId);
    const QStringList files{*file};
    const QString destination = whisperModelFolder(downloadBase, variant);
    const QString revision = QStringLiteral("main");
    hub::HubClient client;
    QString folder = co_await client.downloadFiles(repo, revision, files, destination, std::move(progress), stop);
    co_return folder;
}

}  // namespace velunt
