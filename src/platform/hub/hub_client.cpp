#include "platform/hub/hub_client.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/system_error_text.h"
#include "core/http.h"
#include "core/main_thread.h"
#include "core/path_component.h"
#include "platform/hub/file_pattern.h"
#include "platform/hub/hub_error.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QSet>
#include <QUuid>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

namespace velunt::hub {

namespace {

using namespace std::chrono_literals;

// A listing: an answer within 60 s of silence and 120 s in all, up to 16 MB of JSON.
http::Limits listingLimits() {
    http::Limits limits;
    limits.idle = 60s;
    limits.whole = 120s;
    limits.maxBodyBytes = 16 * 1024 * 1024;
    return limits;
}

// A file: no fixed deadline (it may be gigabytes), but no 60 s of silence, at least 64 KB in
// every minute, and never more than the listing said.
http::Limits downloadLimits(qint64 expectedSize) {
    http::Limits limits;
    limits.idle = 60s;
    limits.whole = 0ms;
    limits.rateWindow = 60s;
    limits.minimumBytes = 64 * 1024;
    limits.maxBodyBytes = expectedSize;
    return limits;
}
constexpr qint64 kProgressIntervalMs = 100;

QString expandHome(const QString& path) {
    if (path == QLatin1String("~")) return QDir::homePath();
    if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
    return path;
}

// The endpoint with path segments appended, each percent-encoded on its own (a "/" inside a
// segment stays data, never a separator).
QUrl endpointUrl(const QUrl& endpoint, const QStringList& segments) {
    QUrl url = endpoint;
    QString path = endpoint.path(QUrl::FullyEncoded);
    while (path.endsWith(u'/')) path.chop(1);
    for (const QString& segment : segments)
        path += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

// The download address of a file: <endpoint>/<owner>/<name>/resolve/<commit>/<path>.
QUrl resolveUrl(const QUrl& endpoint, const RepoId& repo, const QString& commit, const QString& path) {
    QStringList segments{repo.owner, repo.name, QStringLiteral("resolve"), commit};
    segments += path.split(u'/');
    return endpointUrl(endpoint, segments);
}

void makeFolder(const QString& path) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path.toStdString()), error);
    if (error) throw HubError::fileSystem(path, systemErrorText(error.value()));
}

QString fsReason(const std::error_code& error) { return systemErrorText(error.value()); }

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdString()); }

void removeTree(const QString& path) {
    std::error_code ignored;
    std::filesystem::remove_all(fsPath(path), ignored);
}

// Destinations (blobs, staging folders) being written by this process; a second transfer to the
// same place waits for the first instead of writing the same partial file.
QSet<QString>& busyDestinations() {
    static QSet<QString> busy;
    return busy;
}

class DestinationLock {
public:
    static QCoro::Task<std::unique_ptr<DestinationLock>> acquire(QString key, std::stop_token stop) {
        while (busyDestinations().contains(key)) {
            if (stop.stop_requested()) throw Cancelled();
            co_await QCoro::sleepFor(50ms);
        }
        if (stop.stop_requested()) throw Cancelled();
        busyDestinations().insert(key);
        co_return std::unique_ptr<DestinationLock>(new DestinationLock(std::move(key)));
    }
    ~DestinationLock() { busyDestinations().remove(m_key); }

private:
    explicit DestinationLock(QString key) : m_key(std::move(key)) {}
    QString m_key;
};

// Aggregates the bytes of several files into one throttled fraction.
class ProgressReporter {
public:
    ProgressReporter(ProgressHandler handler, qint64 totalBytes)
        : m_handler(std::move(handler)), m_total(totalBytes) {
        m_clock.start();
    }
    void fileDone(qint64 bytes) {
        m_completed += bytes;
        report(m_completed, false);
    }
    void current(qint64 bytesOfCurrentFile) { report(m_completed + bytesOfCurrentFile, false); }
    void finish() {
        if (m_handler) m_handler(1.0);
    }
    void start() { report(m_completed, true); }

private:
    void report(qint64 bytes, bool force) {
        if (!m_handler) return;
        if (!force && m_clock.elapsed() - m_lastReport < kProgressIntervalMs) return;
        m_lastReport = m_clock.elapsed();
        double fraction = m_total > 0 ? double(bytes) / double(m_total) : 0.0;
        // Never report 1 before the transfer really completed (finish() does): all bytes in is
        // the largest fraction below 1, which no partial count exceeds. A fixed cap such as 0.999
        // would be below what the last bytes of a large file already reported.
        fraction = std::clamp(fraction, 0.0, std::nextafter(1.0, 0.0));
        // A file started over (its partial copy no longer fit) counts its bytes again from 0;
        // the bar stays where it was until they pass it.
        fraction = std::max(fraction, m_reported);
        m_reported = fraction;
        m_handler(fraction);
    }

    ProgressHandler m_handler;
    qint64 m_total;
    qint64 m_completed = 0;
    double m_reported = 0.0;
    qint64 m_lastReport = -kProgressIntervalMs;
    QElapsedTimer m_clock;
};

void renameOver(const QString& from, const QString& to) {
    std::error_code error;
    std::filesystem::rename(fsPath(from), fsPath(to), error);
    if (error) throw HubError::fileSystem(to, fsReason(error));
}

// GETs `url` into `destination` through `partial`, resuming an existing partial file with a
// range request. A server that ignores the range sends the whole file, which replaces it.
QCoro::Task<void> fetchFile(QNetworkAccessManager& network, QUrl url, QString partial, QString destination,
                            qint64 expectedSize, QString displayName, std::function<void(qint64)> onBytes,
                            std::stop_token stop) {
    for (int attempt = 0;; ++attempt) {
        if (stop.stop_requested()) {
            QFile::remove(partial);
            throw Cancelled();
        }
        QFile file(partial);
        if (!file.open(QIODevice::ReadWrite)) throw HubError::fileSystem(partial, file.errorString());
        qint64 offset = file.size();
        if (expectedSize >= 0 && offset > expectedSize) {
            file.resize(0);
            offset = 0;
        }
        if (expectedSize >= 0 && offset == expectedSize) {
            // Already complete (an interrupted run got every byte before it stopped).
            file.close();
            QFile::remove(destination);
            renameOver(partial, destination);
            co_return;
        }
        file.seek(offset);
        onBytes(offset);

        QNetworkRequest request(url);
        request.setRawHeader("Accept-Encoding", "identity");
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        const http::Limits limits = downloadLimits(expectedSize);
        request.setTransferTimeout(static_cast<int>(limits.idle.count()));
        if (offset > 0) request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + "-");

        QPointer<QNetworkReply> reply = network.get(request);
        reply->setReadBufferSize(4 << 20);
        // Counts the file's bytes: what was there plus what arrived, held against the listed size.
        http::ReplyGuard guard(reply, limits);
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        bool redirectRefused = false;
        bool badRange = false;
        QString writeError;
        std::optional<int> status;
        qint64 written = offset;

        auto consume = [&] {
            if (!reply) return;
            if (!status) {
                status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (*status == 206) {
                    // "bytes START-END/TOTAL": the body must continue exactly where the file ends.
                    const QByteArray range = reply->rawHeader("Content-Range").trimmed();
                    const QByteArray spec = range.startsWith("bytes ") ? range.mid(6) : QByteArray();
                    bool ok = false;
                    const qint64 start = spec.left(spec.indexOf('-')).toLongLong(&ok);
                    if (!ok || start != offset) {
                        badRange = true;
                        reply->abort();
                        return;
                    }
                } else if (*status == 200 && offset > 0) {
                    file.resize(0);
                    file.seek(0);
                    written = 0;
                }
            }
            if (*status != 200 && *status != 206) {
                reply->readAll();
                return;
            }
            while (reply->bytesAvailable() > 0) {
                const QByteArray chunk = reply->read(1 << 20);
                if (file.write(chunk) != chunk.size()) {
                    writeError = file.errorString();
                    reply->abort();
                    return;
                }
                written += chunk.size();
                if (!guard.received(written)) return;
            }
            onBytes(written);
        };
        QObject::connect(reply, &QNetworkReply::readyRead, reply, consume);
        QObject::connect(reply, &QNetworkReply::redirected, reply, [&, reply](const QUrl& target) {
            if (http::isAllowedServiceUrl(reply->url().resolved(target))) {
                emit reply->redirectAllowed();
            } else {
                redirectRefused = true;
                reply->abort();
            }
        });
        std::stop_callback onStop(stop, [reply, cancelled] {
            if (!reply) return;
            runOn(reply, [reply, cancelled] {
                cancelled->store(true);
                if (reply) reply->abort();
            });
        });

        co_await qCoro(reply.data()).waitForFinished();
        if (reply && reply->error() == QNetworkReply::NoError) consume();
        const QNetworkReply::NetworkError networkError = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
        const QString errorText = reply ? reply->errorString() : QString();
        const int finalStatus = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        if (reply) reply->deleteLater();

        if (cancelled->load() || stop.stop_requested()) {
            file.close();
            QFile::remove(partial);
            throw Cancelled();
        }
        if (redirectRefused) throw HubError::disallowedUrl(url.toString());
        if (guard.failure() == http::Failure::tooLarge) {
            file.close();
            QFile::remove(partial);
            throw HubError::tooLarge(displayName, expectedSize);
        }
        if (guard.failure() != http::Failure::none) throw HubError::network(http::failureText(guard.failure(), limits));
        if (!writeError.isEmpty()) {
            file.close();
            QFile::remove(partial);
            throw HubError::fileSystem(partial, writeError);
        }
        if (badRange) {
            file.close();
            QFile::remove(partial);
            if (attempt == 0) continue;
            throw HubError::badResponse(displayName);
        }
        if (finalStatus == 416 && offset > 0 && attempt == 0) {
            // The partial file no longer fits the file on the server: start over.
            file.close();
            QFile::remove(partial);
            continue;
        }
        if (finalStatus >= 300) throw HubError::httpStatus(finalStatus, displayName);
        // The partial file is kept for a resume.
        if (networkError == QNetworkReply::RemoteHostClosedError && finalStatus != 0) throw HubError::cutOff(displayName);
        if (networkError != QNetworkReply::NoError) throw HubError::network(errorText);
        if (!file.flush()) throw HubError::fileSystem(partial, file.errorString());
        const qint64 size = file.size();
        file.close();
        if (expectedSize >= 0 && size != expectedSize) {
            QFile::remove(partial);
            throw HubError::sizeMismatch(displayName);
        }
        QFile::remove(destination);
        renameOver(partial, destination);
        co_return;
    }
}

// A listed size in bytes, or `fallback` when it is not a whole non-negative number. Qt keeps
// JSON integers beyond 2^53 as doubles and its integer conversion gives up on them, so those are
// converted here; one past qint64's range is no size a download can have.
qint64 listedSize(const QJsonValue& value, qint64 fallback, const QString& repoId) {
    if (!value.isDouble()) return fallback;
    const double d = value.toDouble();
    if (!(d >= 0) || d != std::trunc(d)) return fallback;
    if (d >= 9223372036854775808.0) throw HubError::badResponse(repoId);  // 2^63
    const qint64 exact = value.toInteger(-1);
    return exact >= 0 ? exact : static_cast<qint64>(d);
}

RepoInfo parseListing(const QByteArray& body, const QString& repoId) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) throw HubError::badResponse(repoId);
    const QJsonObject root = document.object();
    RepoInfo info;
    info.commit = root.value(QLatin1String("sha")).toString();
    if (info.commit.isEmpty()) throw HubError::badResponse(repoId);
    const QJsonValue siblings = root.value(QLatin1String("siblings"));
    if (!siblings.isArray()) throw HubError::badResponse(repoId);
    for (const QJsonValue& value : siblings.toArray()) {
        const QJsonObject entry = value.toObject();
        RepoFile file;
        file.path = entry.value(QLatin1String("rfilename")).toString();
        if (file.path.isEmpty()) continue;
        file.blobId = entry.value(QLatin1String("blobId")).toString();
        if (entry.contains(QLatin1String("size"))) file.size = listedSize(entry.value(QLatin1String("size")), -1, repoId);
        const QJsonObject lfs = entry.value(QLatin1String("lfs")).toObject();
        if (!lfs.isEmpty()) {
            file.lfsSha256 = lfs.value(QLatin1String("sha256")).toString();
            if (lfs.contains(QLatin1String("size"))) file.size = listedSize(lfs.value(QLatin1String("size")), file.size, repoId);
        }
        info.files.append(file);
    }
    return info;
}

// Refuses a listed file whose blob has no name that can be used in the cache.
void checkBlobName(const RepoFile& file) {
    if (file.etag().isEmpty()) throw HubError::missingBlobId(file.path);
    if (!isSafePathComponent(file.etag())) throw HubError::unsafeBlobId(file.path, file.etag());
}

// Adds a listed file size (unknown below 0) to a total; false when the sum leaves qint64.
bool addSize(qint64& total, qint64 size) { return !__builtin_add_overflow(total, std::max<qint64>(size, 0), &total); }

// A snapshot folder that exists and holds at least one entry.
bool isUsableSnapshot(const QString& folder) {
    return !QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty();
}

}  // namespace

QString defaultCacheDirectory() {
    const QString hubCache = qEnvironmentVariable("HF_HUB_CACHE");
    if (!hubCache.isEmpty()) return QDir::cleanPath(expandHome(hubCache));
    const QString home = qEnvironmentVariable("HF_HOME");
    if (!home.isEmpty()) return QDir::cleanPath(expandHome(home) + QStringLiteral("/hub"));
    return QDir::cleanPath(userCacheDir() + QStringLiteral("/huggingface/hub"));
}

const RepoFile* RepoInfo::file(const QString& path) const {
    for (const RepoFile& f : files)
        if (f.path == path) return &f;
    return nullptr;
}

HubClient::HubClient(QString cacheDirectory, QUrl endpoint)
    : m_cacheDirectory(std::move(cacheDirectory)),
      m_endpoint(endpoint.isEmpty() ? http::hubEndpoint() : std::move(endpoint)),
      m_network(std::make_unique<QNetworkAccessManager>()) {}

HubClient::~HubClient() = default;

QString HubClient::repoCacheFolder(const RepoId& repo) const {
    return QDir(m_cacheDirectory).filePath(repo.cacheFolderName());
}

QCoro::Task<RepoInfo> HubClient::listFiles(RepoId repo, QString revision, std::stop_token stop) {
    if (!http::isAllowedServiceUrl(m_endpoint)) throw HubError::disallowedUrl(m_endpoint.toString());
    QUrl url = endpointUrl(m_endpoint, {QStringLiteral("api"), QStringLiteral("models"), repo.owner, repo.name,
                                        QStringLiteral("revision"), revision});
    url.setQuery(QStringLiteral("blobs=true"));
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    const http::Limits limits = listingLimits();
    QCoro::Task<http::Response> sending = http::send(*m_network, request, "GET", {}, limits, stop);
    const http::Response response = co_await std::move(sending);
    if (response.failure == http::Failure::tooLarge) throw HubError::listingTooLarge(repo.id(), limits.maxBodyBytes);
    if (response.failure == http::Failure::undecodable) throw HubError::badResponse(repo.id());
    // The hub answered, but its answer stopped before it was complete.
    if (response.failure == http::Failure::network && response.status != 0) throw HubError::cutOff(repo.id());
    if (!response.ok()) throw HubError::network(response.networkError);
    if (response.status < 200 || response.status >= 300) throw HubError::httpStatus(response.status, repo.id());
    co_return parseListing(response.body, repo.id());
}

QCoro::Task<QString> HubClient::snapshotDownload(RepoId repo, QString revision, QStringList patterns,
                                                 ProgressHandler progress, std::stop_token stop) {
    const QString repoFolder = repoCacheFolder(repo);
    if (!isSafePathComponent(repo.cacheFolderName())) throw HubError::unsafeName(repo.id());

    RepoInfo info;
    try {
        info = co_await listFiles(repo, revision, stop);
    } catch (const HubError& error) {
        if (error.kind() != HubError::Kind::network) throw;
        // Offline: use what an earlier download left, when the revision was fetched before.
        QString commit = revision;
        if (isSafeRelativePath(revision)) {
            QFile ref(repoFolder + QStringLiteral("/refs/") + revision);
            if (ref.open(QIODevice::ReadOnly)) commit = QString::fromUtf8(ref.readAll()).trimmed();
        }
        const QString snapshot = repoFolder + QStringLiteral("/snapshots/") + commit;
        if (isSafePathComponent(commit) && isUsableSnapshot(snapshot)) {
            if (progress) progress(1.0);
            co_return snapshot;
        }
        throw;
    }
    if (!isSafePathComponent(info.commit)) throw HubError::unsafeCommit(info.commit);

    QList<RepoFile> selected;
    qint64 total = 0;
    for (const RepoFile& file : info.files) {
        if (!matchesAnyFilePattern(file.path, patterns)) continue;
        if (!isSafeRelativePath(file.path)) throw HubError::unsafeName(file.path);
        checkBlobName(file);
        selected.append(file);
        if (!addSize(total, file.size)) throw HubError::badResponse(repo.id());
    }

    const QString blobs = repoFolder + QStringLiteral("/blobs");
    const QString snapshots = repoFolder + QStringLiteral("/snapshots");
    makeFolder(blobs);
    makeFolder(snapshots);

    ProgressReporter reporter(progress, total);
    reporter.start();
    const std::function<void(qint64)> onBytes = [&reporter](qint64 bytes) { reporter.current(bytes); };
    try {
        for (const RepoFile& file : selected) {
            if (stop.stop_requested()) throw Cancelled();
            const QString blob = blobs + QLatin1Char('/') + file.etag();
            auto lock = co_await DestinationLock::acquire(blob, stop);
            const QFileInfo existing(blob);
            if (!existing.exists() || (file.size >= 0 && existing.size() != file.size)) {
                const QUrl url = resolveUrl(m_endpoint, repo, info.commit, file.path);
                co_await fetchFile(*m_network, url, blob + QStringLiteral(".incomplete"), blob, file.size, file.path,
                                   onBytes, stop);
            }
            reporter.fileDone(std::max<qint64>(file.size, 0));
        }
    } catch (const Cancelled&) {
        // A cancelled first download leaves no empty repository folder behind (rmdir removes
        // only empty folders; blobs that did arrive stay).
        QDir().rmdir(blobs);
        QDir().rmdir(snapshots);
        QDir().rmdir(repoFolder);
        throw;
    }

    // Link the snapshot. A new snapshot is assembled in a hidden folder and moved into place, so
    // it never shows up half made. Without any selected file there is no snapshot to make.
    const QString snapshot = snapshots + QLatin1Char('/') + info.commit;
    if (selected.isEmpty()) {
        reporter.finish();
        co_return snapshot;
    }
    const bool fresh = !QFileInfo::exists(snapshot);
    const QString building =
        fresh ? snapshots + QStringLiteral("/.") + info.commit + QLatin1Char('.') +
                    QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".incomplete")
              : snapshot;
    try {
        for (const RepoFile& file : selected) {
            const QString link = building + QLatin1Char('/') + file.path;
            const QString up = QStringLiteral("../").repeated(2 + file.path.count(u'/'));
            const QString target = up + QStringLiteral("blobs/") + file.etag();
            makeFolder(QFileInfo(link).path());
            std::error_code error;
            std::filesystem::remove(fsPath(link), error);
            std::filesystem::create_symlink(fsPath(target), fsPath(link), error);
            if (error) throw HubError::fileSystem(link, fsReason(error));
        }
        if (fresh) {
            makeFolder(building);
            std::error_code error;
            std::filesystem::rename(fsPath(building), fsPath(snapshot), error);
            if (error) {
                // Another download put the snapshot there meanwhile; its links are the same.
                removeTree(building);
                if (!QFileInfo::exists(snapshot)) throw HubError::fileSystem(snapshot, fsReason(error));
            }
        }
    } catch (...) {
        if (fresh) removeTree(building);
        throw;
    }

    if (revision != info.commit && isSafeRelativePath(revision)) {
        const QString refPath = repoFolder + QStringLiteral("/refs/") + revision;
        QDir().mkpath(QFileInfo(refPath).path());
        QSaveFile ref(refPath);
        if (ref.open(QIODevice::WriteOnly)) {
            ref.write(info.commit.toUtf8());
            ref.commit();
        }
    }
    reporter.finish();
    co_return snapshot;
}

QCoro::Task<QString> HubClient::downloadFiles(RepoId repo, QString revision, QStringList files, QString destination,
                                              ProgressHandler progress, std::stop_token stop) {
    const QFileInfo destinationInfo(destination);
    const QString name = destinationInfo.fileName();
    if (!isSafePathComponent(name)) throw HubError::unsafeName(name);
    for (const QString& file : files)
        if (!isSafePathComponent(file)) throw HubError::unsafeName(file);
    const QString parent = destinationInfo.absolutePath();
    const QString stagingRoot = parent + QStringLiteral("/.incomplete");
    const QString staging = stagingRoot + QLatin1Char('/') + name;

    auto lock = co_await DestinationLock::acquire(staging, stop);
    const RepoInfo info = co_await listFiles(repo, revision, stop);
    if (!isSafePathComponent(info.commit)) throw HubError::unsafeCommit(info.commit);

    QList<RepoFile> selected;
    qint64 total = 0;
    for (const QString& path : files) {
        const RepoFile* file = info.file(path);
        if (!file) throw HubError::fileNotFound(path);
        checkBlobName(*file);
        selected.append(*file);
        if (!addSize(total, file->size)) throw HubError::badResponse(repo.id());
    }

    makeFolder(staging);
    ProgressReporter reporter(progress, total);
    reporter.start();
    const std::function<void(qint64)> onBytes = [&reporter](qint64 bytes) { reporter.current(bytes); };
    try {
        for (const RepoFile& file : selected) {
            if (stop.stop_requested()) throw Cancelled();
            const QString target = staging + QLatin1Char('/') + file.path;
            const QFileInfo existing(target);
            if (!existing.exists() || (file.size >= 0 && existing.size() != file.size)) {
                // The partial file is named by the blob, so a resume never mixes two versions.
                const QString partial = staging + QStringLiteral("/.") + file.etag() + QStringLiteral(".incomplete");
                const QUrl url = resolveUrl(m_endpoint, repo, info.commit, file.path);
                co_await fetchFile(*m_network, url, partial, target, file.size, file.path, onBytes, stop);
            }
            reporter.fileDone(std::max<qint64>(file.size, 0));
        }
    } catch (const Cancelled&) {
        removeTree(staging);
        QDir().rmdir(stagingRoot);  // only when nothing else is staged
        throw;
    }

    // Only the wanted files move in; stray partial files of older versions stay behind.
    const QString ready = stagingRoot + QLatin1Char('/') + name + QLatin1Char('.') +
                          QUuid::createUuid().toString(QUuid::Id128);
    makeFolder(ready);
    for (const RepoFile& file : selected) renameOver(staging + QLatin1Char('/') + file.path, ready + QLatin1Char('/') + file.path);
    removeTree(staging);

    std::error_code error;
    const bool replacing = std::filesystem::exists(std::filesystem::symlink_status(fsPath(destination)));
    const QString old = ready + QStringLiteral(".old");
    if (replacing) {
        std::filesystem::rename(fsPath(destination), fsPath(old), error);
        if (error) {
            removeTree(ready);
            throw HubError::fileSystem(destination, fsReason(error));
        }
    }
    std::filesystem::rename(fsPath(ready), fsPath(destination), error);
    if (error) {
        if (replacing) std::filesystem::rename(fsPath(old), fsPath(destination), error);
        removeTree(ready);
        throw HubError::fileSystem(destination, fsReason(error));
    }
    if (replacing) removeTree(old);
    QDir().rmdir(stagingRoot);  // only when nothing else is staged
    reporter.finish();
    co_return destination;
}

}  // namespace velunt::hub
