/*
 * Plays the server end of a transcription WebSocket on a free local port and steers clients to it
 * through an environment variable. A new connection replaces the stored socket and restarts the
 * byte count. receive() records each text message, adds up the audio appended since the last
 * commit and lets that count pick the answer to the next one. This is driven by Qt signals, so the
 * event loop must turn before a connection or message is seen.
 */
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
            m_uncommittedBytes = 0;
            QObject::connect(socket, &QWebSocket::textMessageReceived,
                             [this](const QString& message) { receive(message); });
            QObject::connect(socket, &QWebSocket::disconnected, [this] { clientClosed = true; });
        }
    });
    // Port 0 let the system pick a port, so the address is known only after listen().
    qputenv("OPENAI_BASE_URL", QStringLiteral("http://127.0.0.1:%1/v1").arg(m_server.serverPort()).toUtf8());
}

FakeRealtimeServer::~FakeRealtimeServer() { qunsetenv("OPENAI_BASE_URL"); }

void FakeRealtimeServer::receive(const QString& message) {
    messages.append(message);
    // With exceptions off, bad JSON gives a discarded value, which is not an object: the message
    // stays recorded but is otherwise ignored.
    const auto json = nlohmann::json::parse(message.toStdString(), nullptr, false);
    if (!json.is_object()) return;
    const std::string type = json.value("type", "");
    if (type == "input_audio_buffer.append" && json.contains("audio") && json["audio"].is_string()) {
        m_uncommittedBytes += QByteArray::fromBase64(QByteArray::fromStdString(json["audio"].get<std::string>())).size();
        return;
    }
    // With answerCommits off the count is not reset either, so audio keeps adding up across such
    // commits.
    if (type != "input_audio_buffer.commit" || !answerCommits || !m_socket) return;
    nlohmann::json answer;
    // At 48 bytes per millisecond, 4800 bytes are exactly 100 ms; 2400 bytes would be refused as
    // 50 ms.
    if (m_uncommittedBytes >= 4800) {
        answer = {{"type", "input_audio_buffer.committed"},
                  {"event_id", "event_committed"},
                  {"previous_item_id", nullptr},
                  {"item_id", commitItemID.toStdString()}};
    } else if (emptyCommits == EmptyCommitAnswer::none) {
        m_uncommittedBytes = 0;
        return;
    } else {
        const double ms = double(m_uncommittedBytes) / 48.0;
        answer = {{"type", "error"},
                  {"event_id", "event_commit_error"},
                  {"error",
                   {{"type", "invalid_request_error"},
                    {"code", "input_audio_buffer_commit_empty"},
                    {"message", "Error committing input audio buffer: buffer too small. Expected at least 100ms of "
                                "audio, but buffer only has " + std::to_string(ms) + "ms of audio."},
                    {"param", nullptr},
                    {"event_id", json.value("event_id", "")}}}};
        if (emptyCommits == EmptyCommitAnswer::refusalWithoutEventID) answer["error"]["event_id"] = nullptr;
    }
    // A refusal restarts the count too: two commits after 2400 bytes each are both refused.
    m_uncommittedBytes = 0;
    m_socket->sendTextMessage(QString::fromStdString(answer.dump()));
}

// Needs a client to have connected, since m_socket is null until then.
void FakeRealtimeServer::send(const char* json) { m_socket->sendTextMessage(QString::fromUtf8(json)); }

void FakeRealtimeServer::sendBinary(const char* json) { m_socket->sendBinaryMessage(QByteArray(json)); }

void FakeRealtimeServer::close() { m_socket->close(); }

// Decodes from the recorded messages, which are kept across reconnects, so audio of earlier
// connections is included. Parsing is strict here: a recorded message that is not JSON throws.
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
