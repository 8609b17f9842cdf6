/*
 * Keeps the application to one running instance per socket name. claim() first tries to reach a
 * running instance and asks it to reopen; if none answers, it listens on the name itself. From
 * then on, requests from later launches arrive through the handlers set in the constructor and end
 * in reopenRequested().
 */
#include "app/single_instance_guard.h"

#include <QDir>
#include <QLocalSocket>
#include <QPointer>

#include <unistd.h>

namespace velunt {

namespace {
const QByteArray reopenRequest = QByteArrayLiteral("reopen\n");
}

SingleInstanceGuard::SingleInstanceGuard(QString socketName, QObject* parent)
    : QObject(parent), m_socketName(std::move(socketName)) {
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) {
                    // A partial line waits for more data, but over 64 bytes without a line break
                    // ends the connection; the real request has 7.
                    if (socket->bytesAvailable() > 64) socket->abort();
                    return;
                }
                const QByteArray line = socket->readLine(64);
                socket->disconnectFromServer();
                if (line == reopenRequest) emit reopenRequested();
            });
        }
    });
}

QString SingleInstanceGuard::defaultSocketName() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists()) return QDir(runtime).filePath(QStringLiteral("velunt.sock"));
    // The temporary folder is shared between users, so the user id keeps their sockets apart.
    return QDir(QDir::tempPath()).filePath(QStringLiteral("velunt-%1.sock").arg(::getuid()));
}

bool SingleInstanceGuard::claim() {
    {
        QLocalSocket probe;
        probe.connectToServer(m_socketName);
        if (probe.waitForConnected(1000)) {
            probe.write(reopenRequest);
            // Flushes the request here, because the caller may exit without running an event loop.
            probe.waitForBytesWritten(1000);
            probe.disconnectFromServer();
            return false;
        }
    }
    // Nobody answered: a socket file left by a crashed instance is stale.
    QLocalServer::removeServer(m_socketName);
    // Limits the socket to the same user; it takes effect only if set before listening.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    // Without a socket a later launch cannot reach us, but this process is still the only one.
    m_server.listen(m_socketName);
    return true;
}

}  // namespace velunt
