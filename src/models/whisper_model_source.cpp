/*
 * Lists the available model variants, downloads the single file of one variant and loads a model
 * once ahead of use. Each operation is a coroutine, and the folder that a download returns is in
 * the form prewarm takes.
 */
#include "models/whisper_model_source.h"

#include "core/main_thread.h"
#include "models/model_manager_errors.h"
#include "platform/whisper/whisper_model_hub.h"
#include "speech/whisper_runtime.h"

namespace velunt {

namespace {
hub::RepoId whisperRepository() {
    return hub::RepoId{QLatin1String(kWhisperModelRepositoryOwner), QLatin1String(kWhisperModelRepositoryName)};
}
}  // namespace

QCoro::Task<QStringList> HubWhisperModelSource::listVariants(std::stop_token stop) {
    const QStringList variants = co_await listWhisperModelVariants(whisperModelRepositoryId(), stop);
    co_return variants;
}

QCoro::Task<QString> HubWhisperModelSource::download(QString variant, QString destination,
                                                     hub::ProgressHandler progress, std::stop_token stop) {
    // A variant without a known file name fails here, before a client exists or anything is
    // requested.
    const auto file = whisperModelFileName(variant);
    if (!file) throw ModelFileError::noModelFile(variant);
    hub::HubClient client;
    const QStringList files{*file};
    const QString folder = co_await client.downloadFiles(whisperRepository(), QStringLiteral("main"), files, destination,
                                                         std::move(progress), stop);
    co_return folder;
}

// Both strings come by value, so the coroutine frame keeps them across the suspension. The
// recognizer is discarded as soon as it is built: only the loading matters.
QCoro::Task<> HubWhisperModelSource::prewarm(QString variant, QString folder) {
    // A named callable: GCC 12 mishandles a lambda temporary passed into a coroutine here.
    auto load = [variant, folder] { WhisperRuntime::makeRecognizer(variant, folder, *WhisperRecognizerBackend::system()); };
    co_await runOffMain(std::move(load));
}

}  // namespace velunt
