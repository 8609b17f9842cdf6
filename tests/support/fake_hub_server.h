#pragma once

// An in-process stand-in for the model hub, listening on 127.0.0.1: the revision listing
// (GET /api/models/<owner>/<name>/revision/<rev>?blobs=true) and file downloads
// (GET /<owner>/<name>/resolve/<rev>/<path>) with range requests, plus knobs to make it fail,
// stall, drop a connection or redirect. Runs on the thread that created it (the test's main
// thread), so the test's event loop drives it.
//
//   test::FakeHubServer hub;
//   hub.addFile("mlx-community/Tiny-4bit", "config.json", R"({"model_type":"qwen3"})");
//   test::ScopedHubEndpoint endpoint(hub);      // HF_ENDPOINT -> the server while in scope

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

namespace velunt::test {

class FakeHubServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QString path;        // decoded path without the query
        QByteArray query;
        QByteArray range;    // the Range header, empty when none
    };

    explicit FakeHubServer(QObject* parent = nullptr);
    ~FakeHubServer() override;

    QUrl url() const;  // http://127.0.0.1:<port>

    // Repository content. A repository's commit changes whenever a file is added or removed.
    // `lfs` files are listed with an "lfs" object (sha256 and size), like weights on the hub.
    void addFile(const QString& repo, const QString& path, const QByteArray& content, bool lfs = false);
    void removeFile(const QString& repo, const QString& path);
    QString commit(const QString& repo) const;
    // Forces the commit id the listing reports (also a bad one, for refusal tests).
    void setCommit(const QString& repo, const QString& commit);

    // Failures. A status of 0 clears the override.
    void setListingStatus(const QString& repo, int status);
    void setFileStatus(const QString& repo, const QString& path, int status);
    // Serves this body for the repository's listing instead of the generated one.
    void setListingBody(const QString& repo, const QByteArray& json);
    // Stops listening (connections are refused, as when the hub cannot be reached); false listens
    // again on the same port.
    void setOffline(bool offline);

    // Sends the first `bytes` bytes of the file and then holds the connection open until
    // releasePaused() (or the client gives up). Applies to every download of the file.
    void pauseFileAfter(const QString& repo, const QString& path, qint64 bytes);
    void releasePaused();
    int pausedConnections() const;
    // The next download of the file sends `bytes` bytes of a full answer and closes the connection.
    void dropFileOnceAfter(const QString& repo, const QString& path, qint64 bytes);
    // Ignore Range headers (always answer 200 with the whole file).
    void setRangeSupported(bool supported);
    // Answer file downloads with a 302 to <server>/cdn/<sha256> (served), or to `target` when set.
    void setRedirectFiles(bool redirect, const QUrl& target = {});

    QList<Request> requests() const { return m_requests; }
    int countRequests(const QString& pathPrefix) const;

private:
    struct File {
        QByteArray content;
        bool lfs = false;
    };
    struct Repo {
        QMap<QString, File> files;
        QString forcedCommit;
        int listingStatus = 0;
        QByteArray listingBody;
        QHash<QString, int> fileStatus;
        QHash<QString, qint64> pauseAfter;
        QHash<QString, qint64> dropOnceAfter;
        int generation = 0;
    };

    void onConnection();
    void onReadyRead(QTcpSocket* socket);
    void handle(QTcpSocket* socket, const Request& request, const QList<QPair<QByteArray, QByteArray>>& headers);
    void serveListing(QTcpSocket* socket, const QString& repoId, const QString& revision);
    void serveFile(QTcpSocket* socket, const Request& request, const QString& repoId, const QString& revision,
                   const QString& path);
    void serveContent(QTcpSocket* socket, const Request& request, const QByteArray& content, Repo* repo,
                      const QString& path);
    void respond(QTcpSocket* socket, int status, const QByteArray& body,
                 const QList<QPair<QByteArray, QByteArray>>& headers = {}, bool headOnly = false);
    const File* findBlob(const QString& sha256) const;

    QTcpServer* m_server;
    QMap<QString, Repo> m_repos;
    QList<Request> m_requests;
    QList<QPointer<QTcpSocket>> m_paused;
    QHash<QTcpSocket*, QByteArray> m_pausedRest;
    bool m_offline = false;
    quint16 m_port = 0;
    bool m_rangeSupported = true;
    bool m_redirect = false;
    QUrl m_redirectTarget;
};

// Points HF_ENDPOINT at the server while in scope and restores the old value afterwards.
class ScopedHubEndpoint {
public:
    explicit ScopedHubEndpoint(const FakeHubServer& server);
    explicit ScopedHubEndpoint(const QUrl& url);
    ~ScopedHubEndpoint();
    ScopedHubEndpoint(const ScopedHubEndpoint&) = delete;
    ScopedHubEndpoint& operator=(const ScopedHubEndpoint&) = delete;

private:
    QByteArray m_old;
    bool m_had;
};

// Content identifiers as the hub reports them.
QString gitBlobId(const QByteArray& content);  // sha1 of "blob <size>\0<content>"
QString sha256Hex(const QByteArray& content);

}  // namespace velunt::test
