#pragma once

// A realtime transcription service on 127.0.0.1 for tests of the online recognition engine: it
// accepts one WebSocket at a time, records the request and every text message it receives, and
// can answer with events. While it lives, OPENAI_BASE_URL points at it. Like the service, it
// answers "input_audio_buffer.commit": "input_audio_buffer.committed" when at least 100 ms of audio
// came since the last commit, otherwise an "input_audio_buffer_commit_empty" error for that event.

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
    // The service's turn detection committed the buffer on its own (what came so far is gone).
    void bufferCommittedByService() { m_uncommittedBytes = 0; }
    bool connected() const { return m_socket != nullptr; }

    // The audio of every "input_audio_buffer.append", in order.
    std::vector<QByteArray> appends() const;

    QWebSocketServer m_server;
    std::unique_ptr<QWebSocket> m_socket;
    QUrl requestUrl;
    QByteArray authorization;
    QStringList messages;
    bool clientClosed = false;
    bool answerCommits = true;
    // How a commit of less than 100 ms is answered: as the service does, by a refusal that names
    // the commit's event_id; by one whose event_id is null; or not at all (compatible services do both).
    enum class EmptyCommitAnswer { refusal, refusalWithoutEventID, none };
    EmptyCommitAnswer emptyCommits = EmptyCommitAnswer::refusal;
    // The item a commit of the client creates.
    QString commitItemID = QStringLiteral("item_commit");

private:
    void receive(const QString& message);
    qsizetype m_uncommittedBytes = 0;
};

}  // namespace velunt::test
