/*
 * Plays a model hub over loopback HTTP: it lists repositories, serves their files and fails in the
 * ways a test asks for. A request's head is collected in onReadyRead, recorded, and routed by
 * handle to a listing, a file or a /cdn blob. The setters change m_repos or server-wide switches
 * that are read while a request is served, so they do not alter replies already written. A
 * connection carries one request and is then closed, except that a paused one is held for
 * releasePaused. ScopedHubEndpoint points HF_ENDPOINT at such a server for the length of a scope.
 */
#include "support/fake_hub_server.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace velunt::test {

// Git's blob id: the SHA-1 of "blob ", the size in decimal, a zero byte and the content. Five
// bytes of content are hashed behind "blob 5" and the zero byte, so the result differs from a
// plain SHA-1 of the file.
QString gitBlobId(const QByteArray& content) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData("blob " + QByteArray::number(content.size()) + '\0');
    hash.addData(content);
    return QString::fromLatin1(hash.result().toHex());
}

QString sha256Hex(const QByteArray& content) {
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

namespace {
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}
}  // namespace

FakeHubServer::FakeHubServer(QObject* parent) : QObject(parent), m_server(new QTcpServer(this)) {
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server, &QTcpServer::newConnection, this, &FakeHubServer::onConnection);
}

FakeHubServer::~FakeHubServer() {
    // Cuts sockets paused mid-body at once, without sending the held rest. Entries are null where
    // the socket has already been deleted.
    for (const auto& socket : m_paused)
        if (socket) socket->abort();
}

QUrl FakeHubServer::url() const {
    // A closed server reports no port, so the one saved by setOffline keeps the address the same
    // while offline.
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_offline ? m_port : m_server->serverPort()));
}

void FakeHubServer::addFile(const QString& repo, const QString& path, const QByteArray& content, bool lfs) {
    Repo& r = m_repos[repo];
    r.files[path] = File{content, lfs};
    // Gives the repository a new commit even if the same content is stored again, or if a later
    // removal brings back an earlier set of files.
    ++r.generation;
}

void FakeHubServer::removeFile(const QString& repo, const QString& path) {
    Repo& r = m_repos[repo];
    r.files.remove(path);
    ++r.generation;
}

// Derives the id from the repository name, the generation and the paths and contents, so it is
// stable between changes. An id from setCommit wins, and an unknown repository gives an empty
// string.
QString FakeHubServer::commit(const QString& repo) const {
    const auto it = m_repos.constFind(repo);
    if (it == m_repos.constEnd()) return {};
    if (!it->forcedCommit.isEmpty()) return it->forcedCommit;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(repo.toUtf8());
    hash.addData(QByteArray::number(it->generation));
    for (auto f = it->files.constBegin(); f != it->files.constEnd(); ++f) {
        hash.addData(f.key().toUtf8());
        hash.addData(f->content);
    }
    return QString::fromLatin1(hash.result().toHex());
}

void FakeHubServer::setCommit(const QString& repo, const QString& commit) { m_repos[repo].forcedCommit = commit; }
void FakeHubServer::setListingStatus(const QString& repo, int status) { m_repos[repo].listingStatus = status; }
// Status 0 removes the override; serveFile reads a missing entry as 0 too and goes on to serve the
// file.
void FakeHubServer::setFileStatus(const QString& repo, const QString& path, int status) {
    if (status == 0) m_repos[repo].fileStatus.remove(path);
    else m_repos[repo].fileStatus[path] = status;
}
void FakeHubServer::setListingBody(const QString& repo, const QByteArray& json) { m_repos[repo].listingBody = json; }
void FakeHubServer::setOffline(bool offline) {
    if (offline == m_offline) return;
    m_offline = offline;
    if (offline) {
        // Saved before close, which loses it. Listening on the same port again keeps URLs handed
        // out earlier valid.
        m_port = m_server->serverPort();
        m_server->close();
    } else {
        m_server->listen(QHostAddress::LocalHost, m_port);
    }
}
// Stays in force for later requests, whereas a dropFileOnceAfter entry is used up by the first
// request it cuts. In both, the count starts at the first byte served, not at the start of the
// file.
void FakeHubServer::pauseFileAfter(const QString& repo, const QString& path, qint64 bytes) {
    m_repos[repo].pauseAfter[path] = bytes;
}
void FakeHubServer::dropFileOnceAfter(const QString& repo, const QString& path, qint64 bytes) {
    m_repos[repo].dropOnceAfter[path] = bytes;
}
void FakeHubServer::setRangeSupported(bool supported) { m_rangeSupported = supported; }
void FakeHubServer::setRedirectFiles(bool redirect, const QUrl& target) {
    m_redirect = redirect;
    m_redirectTarget = target;
}

void FakeHubServer::releasePaused() {
    for (const auto& socket : m_paused) {
        if (!socket) continue;
        // Writes what serveContent held back. disconnectFromHost closes after pending bytes have
        // gone out, so the client gets the full declared length.
        socket->write(m_pausedRest.take(socket.data()));
        socket->disconnectFromHost();
    }
    m_paused.clear();
    m_pausedRest.clear();
}

// Counts connections still open, so the number falls when a client gives up on a paused download.
int FakeHubServer::pausedConnections() const {
    int count = 0;
    for (const auto& socket : m_paused)
        if (socket && socket->state() == QAbstractSocket::ConnectedState) ++count;
    return count;
}

int FakeHubServer::countRequests(const QString& pathPrefix) const {
    int count = 0;
    for (const Request& request : m_requests)
        if (request.path.startsWith(pathPrefix)) ++count;
    return count;
}

void FakeHubServer::onConnection() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeHubServer::onReadyRead(QTcpSocket* socket) {
    // The partial head lives in a property of the socket and so disappears with it. Nothing is
    // answered until the blank line has arrived.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        socket->setProperty("buffer", buffer);
        return;
    }
    socket->setProperty("buffer", QByteArray());
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    Request request;
    request.method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    const qsizetype question = target.indexOf('?');
    request.path = QUrl::fromPercentEncoding(question < 0 ? target : target.left(question));
    request.query = question < 0 ? QByteArray() : target.mid(question + 1);
    QList<QPair<QByteArray, QByteArray>> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0) continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        headers.append({name, value});
        if (name == "range") request.range = value;
    }
    // Keep the raw target for routing: a "/" encoded inside a segment must not split it.
    socket->setProperty("rawPath", question < 0 ? target : target.left(question));
    m_requests.append(request);
    handle(socket, request, headers);
}

void FakeHubServer::handle(QTcpSocket* socket, const Request& request, const QList<QPair<QByteArray, QByteArray>>&) {
    const QByteArray rawPath = socket->property("rawPath").toByteArray();
    QStringList segments;
    // Splits before decoding, so a revision sent as refs%2Fpr%2F1 stays the single segment
    // refs/pr/1. Empty pieces from leading or doubled slashes are dropped.
    for (const QByteArray& piece : rawPath.split('/'))
        if (!piece.isEmpty()) segments.append(QUrl::fromPercentEncoding(piece));

    if (segments.size() == 6 && segments[0] == QLatin1String("api") && segments[1] == QLatin1String("models") &&
        segments[4] == QLatin1String("revision")) {
        serveListing(socket, segments[2] + QLatin1Char('/') + segments[3], segments[5]);
        return;
    }
    if (segments.size() == 2 && segments[0] == QLatin1String("cdn")) {
        // The null repo means that pauses and drops, which are stored per repository and path, do
        // not apply to blobs.
        if (const File* file = findBlob(segments[1])) serveContent(socket, request, file->content, nullptr, {});
        else respond(socket, 404, "no such blob");
        return;
    }
    // /org/name/resolve/main/sub/a.bin gives repository org/name, revision main and path
    // sub/a.bin.
    if (segments.size() >= 5 && segments[2] == QLatin1String("resolve")) {
        serveFile(socket, request, segments[0] + QLatin1Char('/') + segments[1], segments[3],
                  segments.mid(4).join(QLatin1Char('/')));
        return;
    }
    respond(socket, 404, "not found");
}

void FakeHubServer::serveListing(QTcpSocket* socket, const QString& repoId, const QString& revision) {
    auto it = m_repos.find(repoId);
    if (it == m_repos.end()) {
        respond(socket, 404, R"({"error":"Repository not found"})");
        return;
    }
    // The overrides come before the revision check, so they answer for any revision of a known
    // repository, and a status wins over a body.
    if (it->listingStatus != 0) {
        respond(socket, it->listingStatus, R"({"error":"listing failed"})");
        return;
    }
    if (!it->listingBody.isEmpty()) {
        respond(socket, 200, it->listingBody, {{"Content-Type", "application/json"}});
        return;
    }
    // Accepts main and the current commit; an id that a change has replaced is refused.
    if (revision != QLatin1String("main") && revision != commit(repoId)) {
        respond(socket, 404, R"({"error":"Revision not found"})");
        return;
    }
    QJsonArray siblings;
    for (auto f = it->files.constBegin(); f != it->files.constEnd(); ++f) {
        QJsonObject entry{{QStringLiteral("rfilename"), f.key()},
                          {QStringLiteral("size"), qint64(f->content.size())},
                          {QStringLiteral("blobId"), gitBlobId(f->content)}};
        if (f->lfs)
            entry.insert(QStringLiteral("lfs"), QJsonObject{{QStringLiteral("sha256"), sha256Hex(f->content)},
                                                            {QStringLiteral("size"), qint64(f->content.size())},
                                                            {QStringLiteral("pointerSize"), 134}});
        siblings.append(entry);
    }
    const QJsonObject body{{QStringLiteral("id"), repoId},
                           {QStringLiteral("sha"), commit(repoId)},
                           {QStringLiteral("siblings"), siblings}};
    respond(socket, 200, QJsonDocument(body).toJson(QJsonDocument::Compact), {{"Content-Type", "application/json"}});
}

void FakeHubServer::serveFile(QTcpSocket* socket, const Request& request, const QString& repoId,
                              const QString& revision, const QString& path) {
    auto it = m_repos.find(repoId);
    if (it == m_repos.end()) {
        respond(socket, 404, "Repository not found");
        return;
    }
    if (revision != QLatin1String("main") && revision != commit(repoId)) {
        respond(socket, 404, "Revision not found");
        return;
    }
    // Checked before the lookup, so a path that was never added can be given a status as well.
    if (const int status = it->fileStatus.value(path); status != 0) {
        respond(socket, status, "failure");
        return;
    }
    const auto file = it->files.constFind(path);
    if (file == it->files.constEnd()) {
        respond(socket, 404, "Entry not found");
        return;
    }
    if (m_redirect) {
        // The /cdn address names the content by its SHA-256, which findBlob looks up when the
        // client follows the redirect.
        const QUrl target = m_redirectTarget.isEmpty()
                                ? url().resolved(QUrl(QStringLiteral("/cdn/") + sha256Hex(file->content)))
                                : m_redirectTarget;
        respond(socket, 302, {}, {{"Location", target.toEncoded()}, {"X-Repo-Commit", commit(repoId).toLatin1()}});
        return;
    }
    serveContent(socket, request, file->content, &it.value(), path);
}

void FakeHubServer::serveContent(QTcpSocket* socket, const Request& request, const QByteArray& content, Repo* repo,
                                 const QString& path) {
    qint64 start = 0;
    if (m_rangeSupported && request.range.startsWith("bytes=")) {
        const QByteArray spec = request.range.mid(6);
        // Reads the start of the range and serves from there to the end of the content. With 1000
        // bytes, bytes=400- gives 206, 600 bytes and "bytes 400-999/1000"; a start of 1000 or more
        // gives 416, and a start of 0 is a full reply with 200.
        start = spec.left(spec.indexOf('-')).toLongLong();
        if (start >= content.size()) {
            respond(socket, 416, {}, {{"Content-Range", "bytes */" + QByteArray::number(content.size())}});
            return;
        }
    }
    const QByteArray body = content.mid(start);
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/octet-stream"},
                                                 {"ETag", '"' + sha256Hex(content).toLatin1() + '"'},
                                                 {"Accept-Ranges", m_rangeSupported ? "bytes" : "none"}};
    const int status = start > 0 ? 206 : 200;
    if (status == 206)
        headers.append({"Content-Range", "bytes " + QByteArray::number(start) + '-' +
                                             QByteArray::number(content.size() - 1) + '/' +
                                             QByteArray::number(content.size())});
    // HEAD requests skip both cuts, so asking for the headers does not use up a pending drop.
    const bool headOnly = request.method == "HEAD";
    if (repo && !headOnly) {
        if (repo->dropOnceAfter.contains(path)) {
            // take removes the entry, so a retry is not dropped again. If a pause is set as well,
            // it applies from the next request on.
            const qint64 bytes = repo->dropOnceAfter.take(path);
            QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
            for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
            // Promises the whole body but sends just the first part, so the client can recognise
            // the cut: of 600 bytes with a limit of 100, 500 are missing at the close.
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
            socket->write(head + body.left(bytes));
            socket->flush();
            socket->disconnectFromHost();
            return;
        }
        if (repo->pauseAfter.contains(path)) {
            const qint64 bytes = repo->pauseAfter.value(path);
            QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
            for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
            socket->write(head + body.left(bytes));
            socket->flush();
            m_paused.append(socket);
            // Keeps the rest for releasePaused. With 1000 bytes, a range from 400 and a limit of
            // 100, bytes 400 to 499 are sent and 500 bytes wait.
            m_pausedRest.insert(socket, body.mid(bytes));
            return;
        }
    }
    respond(socket, status, body, headers, headOnly);
}

void FakeHubServer::respond(QTcpSocket* socket, int status, const QByteArray& body,
                            const QList<QPair<QByteArray, QByteArray>>& headers, bool headOnly) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    // Gives the size of the full body for HEAD too, where the body itself is left out.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (!headOnly) out += body;
    socket->write(out);
    socket->disconnectFromHost();
}

// Hashes stored files until one matches and returns a pointer into m_repos, to be used before the
// files change. Files with equal content share a digest, so any of them will do.
const FakeHubServer::File* FakeHubServer::findBlob(const QString& sha256) const {
    for (const Repo& repo : m_repos)
        for (const File& file : repo.files)
            if (sha256Hex(file.content) == sha256) return &file;
    return nullptr;
}

ScopedHubEndpoint::ScopedHubEndpoint(const FakeHubServer& server) : ScopedHubEndpoint(server.url()) {}

// qgetenv returns an empty array for an unset variable, so m_had is needed to tell unset from set
// but empty. Both are read before the variable is overwritten.
ScopedHubEndpoint::ScopedHubEndpoint(const QUrl& url)
    : m_old(qgetenv("HF_ENDPOINT")), m_had(qEnvironmentVariableIsSet("HF_ENDPOINT")) {
    qputenv("HF_ENDPOINT", url.toEncoded());
}

// Nested scopes have to end in reverse order, or an outer one's value would be put back after its
// end.
ScopedHubEndpoint::~ScopedHubEndpoint() {
    if (m_had) qputenv("HF_ENDPOINT", m_old);
    else qunsetenv("HF_ENDPOINT");
}

}  // namespace velunt::test
