/*
 * Answers HTTP requests from a callback, with control over delay, pacing and where a body breaks
 * off. Bytes from a connection gather in m_buffers until a whole request is there; it is then
 * recorded, given to the handler and answered at once or from a timer. A plain reply goes out in
 * one write, while one with a streaming option sends its head first and leaves the body to stream.
 * The work hangs on Qt signals and timers, so the server's thread must run an event loop.
 */
#include "support/fake_http_server.h"

#include <QTimer>

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace velunt::test {

FakeHttpServer::FakeHttpServer(Handler handler, const QHostAddress& address) : m_handler(std::move(handler)) {
    // Port 0 lets the system pick a free port, which url then reports.
    m_server.listen(address, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onConnection);
}

QUrl FakeHttpServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://%1:%2%3").arg(m_server.serverAddress().toString()).arg(m_server.serverPort()).arg(path));
}

void FakeHttpServer::onConnection() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 written) { m_bytesSent += written; });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::onReadable(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    // One read may hold several requests or part of one, so the loop runs until what is left is
    // incomplete; that rest stays buffered for the next read.
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // The 4 counts the bytes of the blank line that ends the head. With headerEnd at 50 and a
        // length of 10 the request takes 64 bytes; with fewer, the head is parsed again on the
        // next read.
        if (buffer.size() < headerEnd + 4 + length) return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        m_requests.append(request);

        const Reply reply = m_handler(request);
        // A delayed reply can outlive its connection; the guarded pointer turns null once the
        // socket is deleted.
        QPointer<QTcpSocket> target(socket);
        auto send = [this, target, reply] {
            if (!target || target->state() != QAbstractSocket::ConnectedState) {
                ++m_dropped;
                return;
            }
            QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
            bool hasType = false;
            for (const auto& [name, value] : reply.headers) {
                out += name + ": " + value + "\r\n";
                if (name.compare("content-type", Qt::CaseInsensitive) == 0) hasType = true;
            }
            if (!hasType) out += "Content-Type: application/json\r\n";
            const bool streamed = reply.fillerBytes > 0 || reply.declaredLength != -1 || reply.dripIntervalMs > 0 ||
                                  reply.closeAfterBody || reply.chunked;
            if (!streamed) {
                out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body;
                target->write(out);
                ++m_answered;
                return;
            }
            // A body of 10 bytes with 90 of filler gives 100 for -1, while -2 stays negative and
            // leads to the Connection: close branch below.
            const qint64 length = reply.declaredLength == -1 ? reply.body.size() + reply.fillerBytes : reply.declaredLength;
            if (reply.chunked) out += "Transfer-Encoding: chunked\r\n";
            else if (length >= 0) out += "Content-Length: " + QByteArray::number(length) + "\r\n";
            else out += "Connection: close\r\n";
            out += "\r\n";
            target->write(out);
            // Counted once the head is written, even if the body is later cut off.
            ++m_answered;
            stream(target, reply);
        };
        if (reply.delayMs > 0) QTimer::singleShot(reply.delayMs, this, send);
        else send();
    }
}

void FakeHttpServer::stream(QTcpSocket* socket, const Reply& reply) {
    struct Source {
        QByteArray body;
        qint64 bodyOffset = 0;
        qint64 fillerLeft = 0;
        bool close = false;
        bool chunked = false;
        bool unterminated = false;
        bool done = false;
        bool atEnd() const { return bodyOffset >= body.size() && fillerLeft <= 0; }
        // Up to `most` next bytes.
        QByteArray take(qint64 most) {
            if (bodyOffset < body.size()) {
                const QByteArray piece = body.mid(bodyOffset, most);
                bodyOffset += piece.size();
                return piece;
            }
            const qint64 n = std::min(most, fillerLeft);
            fillerLeft -= n;
            return QByteArray(n, ' ');
        }
        // The next piece as it goes on the wire.
        QByteArray next(qint64 most) {
            const QByteArray piece = take(most);
            if (!chunked) return piece;
            // Chunk sizes are hexadecimal, so 65536 bytes go out under "10000". Callers check
            // atEnd first, because an empty piece here would read as the closing chunk.
            return QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        }
    };
    // Shared by the callbacks below, which run on after this method has returned and must advance
    // the same position.
    auto source = std::make_shared<Source>();
    source->body = reply.body;
    source->fillerLeft = reply.fillerBytes;
    source->close = reply.closeAfterBody;
    source->chunked = reply.chunked;
    source->unterminated = reply.unterminated;
    QPointer<QTcpSocket> target(socket);
    auto finish = [target, source] {
        // The closing chunk raises bytesWritten again, which brings pump back here; done keeps it
        // from being sent twice.
        if (source->done) return;
        source->done = true;
        if (source->chunked && !source->unterminated && target) target->write("0\r\n\r\n");
        if (source->close && target) target->disconnectFromHost();
    };
    if (reply.dripIntervalMs > 0) {
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [target, source, timer, finish] {
            if (!target || target->state() != QAbstractSocket::ConnectedState) return timer->stop();
            // The end is noticed one tick after the last byte: 3 bytes at 10 ms finish at about 40
            // ms.
            if (source->atEnd()) {
                timer->stop();
                return finish();
            }
            target->write(source->next(1));
        });
        timer->start(reply.dripIntervalMs);
        return;
    }
    // Written as the client takes it: never more than 256 KB waits in the socket.
    auto pump = [target, source, finish] {
        // Pauses once 256 KB or more is pending; bytesWritten resumes it as the data drains, so a
        // huge filler is not built up in memory.
        while (target && target->state() == QAbstractSocket::ConnectedState && target->bytesToWrite() < 256 * 1024) {
            if (source->atEnd()) return finish();
            target->write(source->next(64 * 1024));
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, pump);
    pump();
}

QByteArray gzip(const QByteArray& data, qint64 times) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    QByteArray out;
    QByteArray piece(64 * 1024, Qt::Uninitialized);
    // Runs one pass more than times: the extra one has no input and finishes the stream, so times
    // = 3 feeds the data three times and then closes.
    for (qint64 i = 0; i <= times; ++i) {
        const bool last = i == times;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        stream.avail_in = last ? 0 : static_cast<uInt>(data.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(piece.data());
            stream.avail_out = static_cast<uInt>(piece.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            // avail_out is the unused room, so the difference is what this call produced. A full
            // buffer may mean that more output is waiting, hence the repeat.
            out.append(piece.constData(), piece.size() - static_cast<qsizetype>(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

}  // namespace velunt::test
