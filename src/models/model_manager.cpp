/*
 * Tracks the local speech and language models by scanning two folders, running downloads as
 * coroutines and publishing what it finds through change-signalling setters. A download registers
 * a numbered task, reports progress through it, and ends by recording any failure, dropping the
 * task and rescanning the disk. Deletions finish with the same rescan, which also starts a check
 * of the system speech assets. The coroutines hold the manager through a QPointer and test it
 * after each suspension, because the manager may be destroyed while they wait. The disk is the
 * source of truth: downloaded lists and sizes are rebuilt from it, not adjusted step by step.
 */
#include "models/model_manager.h"

#include "core/errors.h"
#include "core/main_thread.h"
#include "core/observable.h"
#include "core/path_component.h"
#include "models/model_info.h"
#include "models/model_manager_errors.h"
#include "platform/apple/speech_framework.h"
#include "platform/hub/hub_client.h"
#include "platform/hub/repo_id.h"
#include "settings/app_settings.h"
#include "speech/whisper_model_folder.h"

#include <QDir>


#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace velunt {

const QString ModelManager::availableWhisperModelsKey = QStringLiteral("modelManager.availableWhisperModels");

namespace {

// Limits a repository download to weights, JSON files and chat templates; files matching none of
// these are not requested.
const QStringList kMLXFilePatterns{QStringLiteral("*.safetensors"), QStringLiteral("*.json"), QStringLiteral("*.jinja")};

// toStdString gives UTF-8 bytes, which a Unix path takes unchanged, so non-ASCII folder names
// survive the conversion.
std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdString()); }

// The string list stored under `key`, none when the key holds anything else.
std::optional<QStringList> storedStringList(const QSettings& defaults, const QString& key) {
    const QVariant value = defaults.value(key);
    // A stored list can come back either as a string list or as a list of variants, so both forms
    // are accepted.
    if (value.typeId() == QMetaType::QStringList) return value.toStringList();
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList list;
        for (const QVariant& element : value.toList()) {
            // One element that is not a string rejects the whole list; the constructor then falls
            // back to the built-in variants instead of using a partial list.
            if (element.typeId() != QMetaType::QString) return std::nullopt;
            list.append(element.toString());
        }
        return list;
    }
    return std::nullopt;
}

// The repository's folder name in the hub cache ("models--owner--name"), none when it cannot be
// one path component.
std::optional<QString> repositoryCacheFolderName(const QString& repositoryID) {
    // "mlx-community/Qwen3-4B-4bit" becomes "models--mlx-community--Qwen3-4B-4bit". The slash has
    // to be replaced before the check below, since a name that still held one would not be a
    // single component.
    QString name = QStringLiteral("models--") + repositoryID;
    name.replace(QLatin1Char('/'), QLatin1String("--"));
    if (!isSafePathComponent(name)) return std::nullopt;
    return name;
}

// Removes `path` with everything in it (links are removed, never followed). Throws
// ModelFileError when it is not there or cannot be removed.
void removeFolder(const QString& path) {
    std::error_code error;
    // The status is that of the link itself, so a dangling link counts as present and can still be
    // removed.
    const auto status = std::filesystem::symlink_status(fsPath(path), error);
    if (error || !std::filesystem::exists(status)) {
        // A status call may report a missing path without an error code; ENOENT then supplies the
        // reason for the message.
        const int code = error ? error.value() : ENOENT;
        throw ModelFileError::deletionFailed(path, code);
    }
    // A failure here can come after part of the tree is already gone, which is one reason the
    // callers rescan whether or not this throws.
    std::filesystem::remove_all(fsPath(path), error);
    if (error) throw ModelFileError::deletionFailed(path, error.value());
}

apple::SpeechTranscriberConfiguration englishTranscriber(const QString& locale) {
    // No transcription or attribute options; interim (volatile) results reported.
    apple::SpeechTranscriberConfiguration configuration;
    configuration.locale = locale;
    configuration.volatileResults = true;
    configuration.fastResults = false;
    configuration.audioTimeRange = false;
    configuration.transcriptionConfidence = false;
    return configuration;
}

AppleSpeechAssetState stateFor(apple::AssetInventoryStatus status) {
    switch (status) {
    case apple::AssetInventoryStatus::installed: return AppleSpeechAssetState::installed();
    case apple::AssetInventoryStatus::downloading: return AppleSpeechAssetState::installing();
    // Supported means the assets could be installed but are not there yet, so it shares a state
    // with unsupported.
    case apple::AssetInventoryStatus::supported:
    case apple::AssetInventoryStatus::unsupported: return AppleSpeechAssetState::notInstalled();
    }
    // Reached only by a value outside the listed enumerators.
    return AppleSpeechAssetState::notInstalled();
}

// The module of an English (United States) transcriber: no transcription or attribute options,
// interim (volatile) results reported. Throws localeUnsupported when the framework has no
// equivalent locale.
apple::SpeechTranscriberConfiguration makeEnglishTranscriber(apple::SpeechFramework& speech) {
    const auto locale = speech.supportedLocale(QStringLiteral("en_US"));
    if (!locale) throw AppleSpeechError::localeUnsupported();
    return englishTranscriber(*locale);
}

// The state of the English assets. Blocking (the framework's calls wait): runs off the main thread.
AppleSpeechAssetState appleSpeechAssetStatus(apple::SpeechFramework& speech) {
    // Failures become a state value here, so the coroutine that waits for the result needs no
    // error handling of its own.
    try {
        const apple::SpeechTranscriberConfiguration module = makeEnglishTranscriber(speech);
        return stateFor(speech.assetStatus({module}));
    } catch (const std::exception& error) {
        return AppleSpeechAssetState::failed(describeException(error));
    }
}

// Installs the English assets when the framework offers an installation, then checks again.
AppleSpeechAssetState performAppleSpeechInstall(apple::SpeechFramework& speech) {
    try {
        const apple::SpeechTranscriberConfiguration module = makeEnglishTranscriber(speech);
        const std::shared_ptr<apple::AssetInstallationRequest> request = speech.assetInstallationRequest({module});
        if (request) request->downloadAndInstall({});
    } catch (const std::exception& error) {
        return AppleSpeechAssetState::failed(describeException(error));
    }
    // The final state is read back from the framework, not assumed from the request having
    // returned. No request at all leads here too.
    return appleSpeechAssetStatus(speech);
}

}  // namespace

ModelManager::ModelManager(std::optional<QString> whisperFolder, std::optional<QString> cacheFolder,
                           const AppSettings& settings, QSettings& defaults, Services services, QObject* parent)
    : QObject(parent),
      m_whisperModelsDirectory(whisperFolder.value_or(whisperModelRepositoryURL())),
      m_mlxCacheDirectory(cacheFolder.value_or(hub::defaultCacheDirectory())),
      m_defaults(&defaults),
      m_services(std::move(services)) {
    // Only the services the caller left empty are filled in. Later code uses both pointers without
    // a null check.
    if (!m_services.whisper) m_services.whisper = std::make_shared<HubWhisperModelSource>();
    if (!m_services.speech) m_services.speech = apple::systemSpeechFramework();

    m_curatedMLXModels = curatedMLXModelIDs();
    const QString configured = settings.mlxModel();
    // A configured model outside the curated list goes first, so that scans and disk use cover it
    // as well.
    if (!m_curatedMLXModels.contains(configured)) m_curatedMLXModels.prepend(configured);

    // The stored list is filtered again on loading, so a name that is no longer built in
    // disappears. With nothing usable stored, all built-in variants are offered.
    m_availableWhisperModels =
        normalizedWhisperModels(storedStringList(*m_defaults, availableWhisperModelsKey).value_or(builtInWhisperModelIDs()));

    // This sets only the starting state. No check runs until refreshLocalModels or
    // checkAppleSpeechStatus is called.
    m_appleSpeechState = m_services.speech->isTranscriberAvailable() ? AppleSpeechAssetState::checking()
                                                                     : AppleSpeechAssetState::unsupported();
}

// Running downloads are not cancelled: their end steps find no manager and do nothing.
ModelManager::~ModelManager() = default;

QStringList ModelManager::normalizedWhisperModels(const QStringList& candidates) {
    QStringList result;
    // Walking the built-in list, not the candidates, fixes the order, drops unknown names and
    // collapses duplicates.
    for (const QString& id : builtInWhisperModelIDs())
        if (candidates.contains(id)) result.append(id);
    return result.isEmpty() ? builtInWhisperModelIDs() : result;
}

QStringList ModelManager::listDownloadedWhisperModels(const QString& folder) {
    // Hidden entries (staged downloads among them) are skipped; so are links.
    QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    // Sorts by character code, so upper case comes before lower case. A fixed order lets two scans
    // of the same folders compare equal.
    std::sort(names.begin(), names.end());
    return names;
}

qint64 ModelManager::directorySize(const QString& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    // A folder that is missing or cannot be opened counts as 0 bytes; subfolders without read
    // permission are passed over.
    fs::recursive_directory_iterator it(fsPath(folder), fs::directory_options::skip_permission_denied, error);
    if (error) return 0;
    qint64 total = 0;
    // An error during the walk ends it, and the bytes counted so far are returned.
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        struct stat info {};
        // A file can vanish between listing and lstat, for instance while a download moves it; it
        // is skipped. Using lstat keeps a link's target from being counted through the link.
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        // st_blocks counts 512-byte units whatever the file system's own block size. A 10-byte
        // file held in one 4096-byte block has 8 units and adds 4096; a sparse file adds less than
        // its length.
        if (S_ISREG(info.st_mode)) total += qint64(info.st_blocks) * 512;
    }
    return total;
}

bool ModelManager::isMLXModelDownloaded(const QString& repositoryID, const QString& cacheFolder) {
    const auto name = repositoryCacheFolderName(repositoryID);
    if (!name) return false;
    const QDir snapshots(cacheFolder + QLatin1Char('/') + *name + QStringLiteral("/snapshots"));
    if (!snapshots.exists()) return false;
    // QDir::System adds broken links and special files, which AllEntries alone leaves out. One
    // entry is enough; its contents are not examined.
    return !snapshots.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty();
}

// Runs entirely on the calling thread apart from the speech check, so its cost grows with the
// number of model files. The size maps are built afresh, which drops the entries of deleted
// models.
void ModelManager::refreshLocalModels() {
    const QStringList whisper = listDownloadedWhisperModels(m_whisperModelsDirectory);
    setDownloadedWhisperModels(whisper);
    QMap<QString, qint64> whisperUsage;
    for (const QString& name : whisper)
        whisperUsage.insert(name, directorySize(m_whisperModelsDirectory + QLatin1Char('/') + name));
    setWhisperDiskUsage(whisperUsage);

    QStringList mlx;
    // Only tracked repositories are looked up; anything else in the cache stays unlisted.
    for (const QString& id : m_curatedMLXModels)
        if (isMLXModelDownloaded(id, m_mlxCacheDirectory)) mlx.append(id);
    setDownloadedMLXModels(mlx);
    QMap<QString, qint64> mlxUsage;
    // Every id here passed isMLXModelDownloaded, which rejects ids without a folder name, so the
    // optional dereferenced below holds a value.
    for (const QString& id : mlx)
        mlxUsage.insert(id, directorySize(m_mlxCacheDirectory + QLatin1Char('/') + *repositoryCacheFolderName(id)));
    setMlxDiskUsage(mlxUsage);

    checkAppleSpeechStatus();
}

QCoro::Task<> ModelManager::refreshAvailableWhisperModels() {
    // The manager and its members must not be touched after the co_await until this pointer has
    // been tested; the source is copied for the same reason.
    QPointer<ModelManager> self(this);
    const auto source = m_services.whisper;
    QStringList variants;
    try {
        std::stop_token noStop;  // named: no temporary inside the co_await expression (GCC 12)
        auto listing = source->listVariants(noStop);
        variants = co_await std::move(listing);
    } catch (...) {
        co_return;  // the offered list keeps its value
    }
    if (!self) co_return;
    // A reply containing no built-in variant yields the full built-in list, and that is what gets
    // stored.
    const QStringList offered = normalizedWhisperModels(variants);
    self->setAvailableWhisperModels(offered);
    self->m_defaults->setValue(availableWhisperModelsKey, offered);
}

void ModelManager::downloadWhisperModel(const QString& id) { startDownload(id, DownloadKind::whisper); }

void ModelManager::downloadMLXModel(const QString& id) { startDownload(id, DownloadKind::mlx); }

void ModelManager::startDownload(const QString& id, DownloadKind kind) {
    // Both kinds share one table keyed by id, so a repeated request is ignored until the first has
    // fully ended, even after it was cancelled.
    if (m_downloadTasks.contains(id)) return;
    setLastError(id, std::nullopt);
    setDownloadProgress(id, 0.0);
    DownloadTask task;
    task.serial = ++m_nextSerial;
    // Copies of a stop source share one stop state, so the copy stored in the table still controls
    // this token.
    const std::stop_token stop = task.stop.get_token();
    // The coroutine starts running inside the call below and may report progress or even finish
    // before returning, so its task must already be registered.
    m_downloadTasks.insert(id, task);
    runDownload(QPointer<ModelManager>(this), id, task.serial, kind, stop);
}

QCoro::Task<> ModelManager::runDownload(QPointer<ModelManager> self, QString id, quint64 serial, DownloadKind kind,
                                        std::stop_token stop) {
    // Everything the work needs is copied now: the manager may be gone when it ends.
    const auto whisper = self->m_services.whisper;
    const QString whisperFolder = self->m_whisperModelsDirectory;
    const QString cacheFolder = self->m_mlxCacheDirectory;
    // Each report reaches the manager on the main thread (reports from other threads through a
    // main-thread call of their own), and only while this download is still the id's running task.
    hub::ProgressHandler progress = [self, id, serial](double fraction) {
        if (isMainThread()) {
            if (self) self->reportProgress(id, serial, fraction);
            return;
        }
        runOnMain([self, id, serial, fraction] {
            if (self) self->reportProgress(id, serial, fraction);
        });
    };

    std::exception_ptr failure;
    bool cancelled = false;
    std::optional<QString> downloadedFolder;
    try {
        if (kind == DownloadKind::whisper) {
            // The id becomes a folder name, so it must be a single path component. Throwing inside
            // the try sends a bad id through the common end steps, which record the error and drop
            // the task.
            if (!isSafePathComponent(id)) throw ModelFileError::invalidModelName(id);
            downloadedFolder = co_await whisper->download(id, whisperFolder + QLatin1Char('/') + id, progress, stop);
        } else {
            const auto repo = hub::RepoId::parse(id);
            if (!repo) throw MLXModelError::invalidRepositoryID(id);
            // The client lives in the coroutine's frame and so outlasts the wait below.
            hub::HubClient client(cacheFolder);
            co_await client.snapshotDownload(*repo, QStringLiteral("main"), kMLXFilePatterns, progress, stop);
        }
    } catch (const Cancelled&) {
        // Caught ahead of the general handler so that a cancelled download leaves no error
        // message.
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }

    // The folder is set only by a successful Whisper download, so language models, failures and
    // cancellations skip this step.
    if (downloadedFolder && self) {
        // Load the new model once; the progress entry keeps its last value meanwhile. A load
        // error is not the download's: the model still counts as downloaded.
        self->setPrewarming(id, true);
        try {
            // The task stays registered during the load, so a repeat request is still ignored. The
            // load receives no stop token, so cancelDownload does not reach it.
            co_await whisper->prewarm(id, *downloadedFolder);
        } catch (...) {
        }
    }

    // The manager may have gone during the download or the load; there is then nothing left to
    // update.
    if (!self) co_return;
    if (failure && !cancelled) self->setLastError(id, describeException(failure));
    if (kind == DownloadKind::whisper) self->setPrewarming(id, false);
    self->setDownloadProgress(id, std::nullopt);
    const auto task = self->m_downloadTasks.constFind(id);
    if (task != self->m_downloadTasks.constEnd() && task->serial == serial) self->m_downloadTasks.remove(id);
    // Runs after success, failure and cancellation alike, so the lists show whatever is really on
    // disk.
    self->refreshLocalModels();
}

// A report posted from another thread can arrive late. If download 4 has ended and the same id now
// runs as 5, a report carrying 4 is dropped and cannot disturb the new progress.
void ModelManager::reportProgress(const QString& id, quint64 serial, double fraction) {
    const auto task = m_downloadTasks.constFind(id);
    if (task == m_downloadTasks.constEnd() || task->serial != serial) return;  // that download has ended
    setDownloadProgress(id, fraction);
}

void ModelManager::cancelDownload(const QString& id) {
    auto task = m_downloadTasks.find(id);
    // This only asks for a stop. The task and its progress entry remain until runDownload
    // finishes; an id with no task is ignored.
    if (task != m_downloadTasks.end()) task->stop.request_stop();
}

void ModelManager::deleteWhisperModel(const QString& id) {
    try {
        if (!isSafePathComponent(id)) throw ModelFileError::invalidModelName(id);
        // A folder that is already missing also counts as a failure and is recorded for the id.
        removeFolder(m_whisperModelsDirectory + QLatin1Char('/') + id);
    } catch (const std::exception& error) {
        setLastError(id, describeException(error));
    }
    refreshLocalModels();
}

void ModelManager::deleteMLXModel(const QString& id) {
    try {
        const auto name = repositoryCacheFolderName(id);
        if (!name) throw ModelFileError::invalidModelName(id);
        // Removes the repository's whole cache folder, including every snapshot in it, not just
        // the current one.
        removeFolder(m_mlxCacheDirectory + QLatin1Char('/') + *name);
    } catch (const std::exception& error) {
        setLastError(id, describeException(error));
    }
    refreshLocalModels();
}

void ModelManager::checkAppleSpeechStatus() {
    if (!m_services.speech->isTranscriberAvailable()) {
        setAppleSpeechState(AppleSpeechAssetState::unsupported());
        return;
    }
    setAppleSpeechState(AppleSpeechAssetState::checking());
    // Returns before the result is known. The coroutine gets its own shared pointer, keeping the
    // framework alive if the manager goes first.
    runSpeechCheck(QPointer<ModelManager>(this), m_services.speech, false);
}

void ModelManager::installAppleSpeechAssets() {
    // Without a transcriber the current state is left untouched.
    if (!m_services.speech->isTranscriberAvailable()) return;
    setAppleSpeechState(AppleSpeechAssetState::installing());
    runSpeechCheck(QPointer<ModelManager>(this), m_services.speech, true);
}

QCoro::Task<> ModelManager::runSpeechCheck(QPointer<ModelManager> self, std::shared_ptr<apple::SpeechFramework> speech,
                                           bool install) {
    // A named callable: GCC 12 destroys a lambda temporary passed into a coroutine twice.
    auto work = [speech, install] {
        return install ? performAppleSpeechInstall(*speech) : appleSpeechAssetStatus(*speech);
    };
    const AppleSpeechAssetState result = co_await runOffMain(std::move(work));
    if (self) self->setAppleSpeechState(result);
}

void ModelManager::setAvailableWhisperModels(const QStringList& value) {
    setIfChanged(m_availableWhisperModels, value, this, &ModelManager::availableWhisperModelsChanged);
}
void ModelManager::setDownloadedWhisperModels(const QStringList& value) {
    setIfChanged(m_downloadedWhisperModels, value, this, &ModelManager::downloadedWhisperModelsChanged);
}
void ModelManager::setWhisperDiskUsage(const QMap<QString, qint64>& value) {
    setIfChanged(m_whisperDiskUsage, value, this, &ModelManager::whisperDiskUsageChanged);
}
void ModelManager::setDownloadedMLXModels(const QStringList& value) {
    setIfChanged(m_downloadedMLXModels, value, this, &ModelManager::downloadedMLXModelsChanged);
}
void ModelManager::setMlxDiskUsage(const QMap<QString, qint64>& value) {
    setIfChanged(m_mlxDiskUsage, value, this, &ModelManager::mlxDiskUsageChanged);
}

// An empty value removes the entry, while 0.0 keeps one: a download that has just started differs
// from no download. The change is made on a copy so that old and new maps can be compared.
void ModelManager::setDownloadProgress(const QString& id, std::optional<double> value) {
    QMap<QString, double> next = m_downloadProgress;
    if (value) next.insert(id, *value);
    else next.remove(id);
    setIfChanged(m_downloadProgress, next, this, &ModelManager::downloadProgressChanged);
}

void ModelManager::setPrewarming(const QString& id, bool prewarming) {
    QSet<QString> next = m_prewarmingModels;
    if (prewarming) next.insert(id);
    else next.remove(id);
    setIfChanged(m_prewarmingModels, next, this, &ModelManager::prewarmingModelsChanged);
}

// An empty value clears the id's message, as startDownload does before each new attempt.
void ModelManager::setLastError(const QString& id, std::optional<QString> value) {
    QMap<QString, QString> next = m_lastErrors;
    if (value) next.insert(id, *value);
    else next.remove(id);
    setIfChanged(m_lastErrors, next, this, &ModelManager::lastErrorsChanged);
}

void ModelManager::setAppleSpeechState(const AppleSpeechAssetState& value) {
    setIfChanged(m_appleSpeechState, value, this, &ModelManager::appleSpeechStateChanged);
}

}  // namespace velunt
