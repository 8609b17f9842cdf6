#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests of online clients. Each request is answered by a
// handler (optionally after a delay); requests are recorded, and a request whose client hung up
// before the answer was sent counts as dropped.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>

namespace velunt::test {

class FakeHttpServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;  // with the query
        QHash<QByteArray, QByteArray> headers;  // lower-case names
        QByteArray body;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;
        // Streaming. After `body`, `fillerBytes` spaces follow, generated as the client takes them
        // (never held whole). `declaredLength` is the Content-Length sent: -1 the real length,
        // -2 none (the body ends when the connection closes). With `dripIntervalMs` the bytes go
        // one at a time at that interval. `closeAfterBody` closes the connection once all is
        // sent, so a larger declared length makes a body cut off mid-way.
        qint64 fillerBytes = 0;
        qint64 declaredLength = -1;
        int dripIntervalMs = 0;
        bool closeAfterBody = false;
        // The streamed body goes in chunks of the chunked transfer encoding (no Content-Length).
        bool chunked = false;
        // A chunked body ends without its last chunk: with `closeAfterBody`, cut off mid-way.
        bool unterminated = false;
    };
    using Handler = std::function<Reply(const Request&)>;

    // Listens on `address` (another loopback address such as 127.0.0.2 is another origin).
    explicit FakeHttpServer(Handler handler, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));

    QUrl url(const QString& path = {}) const;
    const QList<Request>& requests() const { return m_requests; }
    int droppedCount() const { return m_dropped; }
    int answeredCount() const { return m_answered; }
    // Bytes the server's connections handed to the system, headers included: what a client could
    // have read at most.
    qint64 bytesSent() const { return m_bytesSent; }

private:
    void onConnection();
    void onReadable(QTcpSocket* socket);
    void stream(QTcpSocket* socket, const Reply& reply);

    Handler m_handler;
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Request> m_requests;
    int m_dropped = 0;
    int m_answered = 0;
    qint64 m_bytesSent = 0;
};

// `data`, `times` over, compressed into one gzip member (made piece by piece: `times` may make
// hundreds of megabytes that are never held).
QByteArray gzip(const QByteArray& data, qint64 times = 1);

}  // namespace velunt::test
