#include "fake_realtime_server.h"

#include <QHostAddress>

#include <nlohmann/json.hpp>

namespace velunt::test {

FakeRealtimeServer::FakeRealtimeServer() : m_server(QStringLiteral("fake-realtime"), QWebSocketServer::NonSecureMode) {
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QWebSocketServer::newConnection, [this] {
        while (auto* socket = m_server.nextPendingConnection()) {
            m_socket.reset(socket);
            requestUrl = socket->requestUrl();
            authorization = socket->request().rawHeader("Authorization");
            QObject::connect(socket, &QWebSocket::textMessageReceived,
                             [this](const QString& message) { messages.append(message); });
            QObject::connect(socket, &QWebSocket::disconnected, [this] { clientClosed = true; });
        }
    });
    qputenv("OPENAI_BASE_URL", QStringLiteral("http://127.0.0.1:%1/v1").arg(m_server.serverPort()).toUtf8());
}

FakeRealtimeServer::~FakeRealtimeServer() { qunsetenv("OPENAI_BASE_URL"); }

void FakeRealtimeServer::send(const char* json) { m_socket->sendTextMessage(QString::fromUtf8(json)); }

void FakeRealtimeServer::sendBinary(const char* json) { m_socket->sendBinaryMessage(QByteArray(json)); }

void FakeRealtimeServer::close() { m_socket->close(); }

std::vector<QByteArray> FakeRealtimeServer::appends() const {
    std::vector<QByteArray> out;
    for (const auto& message : messages) {
        const auto json = nlohmann::json::parse(message.toStdString());
        if (json.value("type", "") == "input_audio_buffer.append")
            out.push_back(QByteArray::fromBase64(QByteArray::fromStdString(json["audio"].get<std::string>())));
    }
    return out;
}

}  // namespace velunt::test
