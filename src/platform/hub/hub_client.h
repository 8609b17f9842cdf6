#pragma once

// Client of the public model hub: lists a repository's files at a revision and downloads them,
// either into the standard hub cache layout (language models) or into a plain folder (Whisper
// models). Runs on the main thread; every operation is a coroutine that can be cancelled through
// its stop token, which aborts the transfer, deletes the partial file and throws Cancelled.
//
// Cache layout, below the cache folder:
//   models--owner--name/blobs/<etag>            file contents (<etag>.incomplete while downloading)
//   models--owner--name/snapshots/<commit>/<f>  relative symbolic links to ../../blobs/<etag>
//   models--owner--name/refs/<revision>         the commit the revision pointed at

#include "platform/hub/repo_id.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <stop_token>

class QNetworkAccessManager;

namespace velunt::hub {

// $HF_HUB_CACHE, else $HF_HOME/hub, else $XDG_CACHE_HOME/huggingface/hub (~/.cache/huggingface/hub).
QString defaultCacheDirectory();

struct RepoFile {
    QString path;          // path inside the repository ("config.json", "sub/x.json")
    qint64 size = -1;      // bytes, -1 when the hub did not say
    QString blobId;        // git object id of the file
    QString lfsSha256;     // sha256 of a large (LFS) file, empty otherwise
    // The name of the file's blob in the cache: the LFS sha256, else the git object id.
    QString etag() const { return lfsSha256.isEmpty() ? blobId : lfsSha256; }
};

struct RepoInfo {
    QString commit;        // the commit the revision resolved to
    QList<RepoFile> files;
    const RepoFile* file(const QString& path) const;
};

// Completed fraction of the whole transfer, 0...1; called on the main thread, about ten times a
// second at most, and once with 1 when the transfer is complete.
using ProgressHandler = std::function<void(double fraction)>;

class HubClient {
public:
    // `endpoint`: the hub's base URL (HF_ENDPOINT by default); must be HTTPS, or HTTP to loopback.
    explicit HubClient(QString cacheDirectory = defaultCacheDirectory(), QUrl endpoint = {});
    ~HubClient();
    HubClient(const HubClient&) = delete;
    HubClient& operator=(const HubClient&) = delete;

    const QString& cacheDirectory() const { return m_cacheDirectory; }
    const QUrl& endpoint() const { return m_endpoint; }

    // The repository's folder in the cache.
    QString repoCacheFolder(const RepoId& repo) const;

    // Lists the files of `repo` at `revision` (a branch, tag or commit) with sizes and the commit.
    QCoro::Task<RepoInfo> listFiles(RepoId repo, QString revision = QStringLiteral("main"),
                                    std::stop_token stop = {});

    // Downloads the files of `repo` at `revision` that match any of `patterns` (all files when
    // empty) into the cache and returns the snapshot folder. Blobs already in the cache are
    // reused; an interrupted blob is resumed with a range request. The snapshot folder appears
    // only once every selected file is in place (not at all when no file matches). When the hub
    // cannot be reached, an existing snapshot of the revision is returned instead.
    QCoro::Task<QString> snapshotDownload(RepoId repo, QString revision, QStringList patterns,
                                          ProgressHandler progress = {}, std::stop_token stop = {});

    // Downloads the named files of `repo` at `revision` into `destination` (created; its last
    // component must be a safe name). The files are staged in "<parent>/.incomplete/<name>" and
    // the folder is moved into place only when all of them arrived (replacing an older one);
    // cancelling removes the staging folder. Returns `destination`.
    QCoro::Task<QString> downloadFiles(RepoId repo, QString revision, QStringList files, QString destination,
                                       ProgressHandler progress = {}, std::stop_token stop = {});

private:
    QString m_cacheDirectory;
    QUrl m_endpoint;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

}  // namespace velunt::hub
