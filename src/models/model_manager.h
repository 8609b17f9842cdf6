#pragma once

// The owner of the local model files: which Whisper models are offered and which are on disk,
// which language models are in the hub cache, their disk use, the progress and last error of
// every download or deletion, and the state of the system speech framework's English assets.
// Lives on the main thread; never throws to the interface (failures land in lastErrors).

#include "models/apple_speech_asset_state.h"
#include "models/whisper_model_source.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace velunt {

class AppSettings;
namespace apple {
class SpeechFramework;
}

class ModelManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList availableWhisperModels READ availableWhisperModels NOTIFY availableWhisperModelsChanged)
    Q_PROPERTY(QStringList downloadedWhisperModels READ downloadedWhisperModels NOTIFY downloadedWhisperModelsChanged)
    Q_PROPERTY(QStringList downloadedMLXModels READ downloadedMLXModels NOTIFY downloadedMLXModelsChanged)

public:
    // The user-defaults key of the last list of offered Whisper models.
    static const QString availableWhisperModelsKey;  // "modelManager.availableWhisperModels"

    struct Services {
        std::shared_ptr<WhisperModelSource> whisper;          // default: HubWhisperModelSource
        std::shared_ptr<apple::SpeechFramework> speech;       // default: the system's (none on Linux)
    };

    // `whisperFolder` defaults to the Whisper model folder, `cacheFolder` to the hub client's
    // default cache. Reads the settings' mlxModel once; keeps `defaults` (it must outlive the
    // manager).
    ModelManager(std::optional<QString> whisperFolder, std::optional<QString> cacheFolder, const AppSettings& settings,
                 QSettings& defaults, Services services = {}, QObject* parent = nullptr);
    ~ModelManager() override;

    const QStringList& availableWhisperModels() const { return m_availableWhisperModels; }
    const QStringList& downloadedWhisperModels() const { return m_downloadedWhisperModels; }
    const QMap<QString, qint64>& whisperDiskUsage() const { return m_whisperDiskUsage; }
    const QStringList& curatedMLXModels() const { return m_curatedMLXModels; }
    const QStringList& downloadedMLXModels() const { return m_downloadedMLXModels; }
    const QMap<QString, qint64>& mlxDiskUsage() const { return m_mlxDiskUsage; }
    const QMap<QString, double>& downloadProgress() const { return m_downloadProgress; }
    const QSet<QString>& prewarmingModels() const { return m_prewarmingModels; }
    const QMap<QString, QString>& lastErrors() const { return m_lastErrors; }
    const AppleSpeechAssetState& appleSpeechState() const { return m_appleSpeechState; }
    const QString& whisperModelsDirectory() const { return m_whisperModelsDirectory; }
    const QString& mlxCacheDirectory() const { return m_mlxCacheDirectory; }
    // The ids with a running download task.
    QStringList downloadTaskIDs() const { return m_downloadTasks.keys(); }
    bool hasDownloadTask(const QString& id) const { return m_downloadTasks.contains(id); }

    // Rescans both folders, then checks the speech assets.
    void refreshLocalModels();
    // Asks the hub which Whisper variants it offers; on success offers the built-in ones among
    // them and stores the list. Failures change nothing.
    QCoro::Task<> refreshAvailableWhisperModels();

    void downloadWhisperModel(const QString& id);
    void downloadMLXModel(const QString& id);
    void cancelDownload(const QString& id);
    void deleteWhisperModel(const QString& id);
    void deleteMLXModel(const QString& id);

    void checkAppleSpeechStatus();
    void installAppleSpeechAssets();

    // The built-in variants that occur in `candidates`, in built-in order; all of them when none does.
    static QStringList normalizedWhisperModels(const QStringList& candidates);
    // The sorted names of the folder's non-hidden sub-folders; empty when it cannot be listed.
    static QStringList listDownloadedWhisperModels(const QString& folder);
    // Bytes allocated on disk by the regular files below `folder` (links count nothing).
    static qint64 directorySize(const QString& folder);
    // The repository's "snapshots" folder in `cacheFolder` holds a non-hidden entry.
    static bool isMLXModelDownloaded(const QString& repositoryID, const QString& cacheFolder);

signals:
    void availableWhisperModelsChanged();
    void downloadedWhisperModelsChanged();
    void whisperDiskUsageChanged();
    void downloadedMLXModelsChanged();
    void mlxDiskUsageChanged();
    void downloadProgressChanged();
    void prewarmingModelsChanged();
    void lastErrorsChanged();
    void appleSpeechStateChanged();

private:
    struct DownloadTask {
        quint64 serial = 0;
        std::stop_source stop;
    };
    enum class DownloadKind { whisper, mlx };

    static QCoro::Task<> runDownload(QPointer<ModelManager> self, QString id, quint64 serial, DownloadKind kind,
                                     std::stop_token stop);
    void startDownload(const QString& id, DownloadKind kind);
    void reportProgress(const QString& id, quint64 serial, double fraction);
    static QCoro::Task<> runSpeechCheck(QPointer<ModelManager> self, std::shared_ptr<apple::SpeechFramework> speech,
                                        bool install);

    void setAvailableWhisperModels(const QStringList& value);
    void setDownloadedWhisperModels(const QStringList& value);
    void setWhisperDiskUsage(const QMap<QString, qint64>& value);
    void setDownloadedMLXModels(const QStringList& value);
    void setMlxDiskUsage(const QMap<QString, qint64>& value);
    void setDownloadProgress(const QString& id, std::optional<double> value);
    void setPrewarming(const QString& id, bool prewarming);
    void setLastError(const QString& id, std::optional<QString> value);
    void setAppleSpeechState(const AppleSpeechAssetState& value);

    QStringList m_availableWhisperModels;
    QStringList m_downloadedWhisperModels;
    QMap<QString, qint64> m_whisperDiskUsage;
    QStringList m_curatedMLXModels;
    QStringList m_downloadedMLXModels;
    QMap<QString, qint64> m_mlxDiskUsage;
    QMap<QString, double> m_downloadProgress;
    QSet<QString> m_prewarmingModels;
    QMap<QString, QString> m_lastErrors;
    AppleSpeechAssetState m_appleSpeechState = AppleSpeechAssetState::unsupported();
    QString m_whisperModelsDirectory;
    QString m_mlxCacheDirectory;
    QHash<QString, DownloadTask> m_downloadTasks;
    QSettings* m_defaults;
    Services m_services;
    quint64 m_nextSerial = 0;
};

}  // namespace velunt
