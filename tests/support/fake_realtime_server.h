#pragma once

// A realtime transcription service on 127.0.0.1 for tests of the online recognition engine: it
// accepts one WebSocket at a time, records the request and every text message it receives, and
// can answer with events. While it lives, OPENAI_BASE_URL points at it.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>
#include <vector>

namespace velunt::test {

class FakeRealtimeServer {
public:
    FakeRealtimeServer();
    ~FakeRealtimeServer();
    FakeRealtimeServer(const FakeRealtimeServer&) = delete;
    FakeRealtimeServer& operator=(const FakeRealtimeServer&) = delete;

    void send(const char* json);
    void sendBinary(const char* json);
    void close();
    bool connected() const { return m_socket != nullptr; }

    // The audio of every "input_audio_buffer.append", in order.
    std::vector<QByteArray> appends() const;

    QWebSocketServer m_server;
    std::unique_ptr<QWebSocket> m_socket;
    QUrl requestUrl;
    QByteArray authorization;
    QStringList messages;
    bool clientClosed = false;
};

}  // namespace velunt::test
