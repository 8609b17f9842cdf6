#pragma once

// Online realtime transcription over a WebSocket: the lane's audio goes out as 16-bit PCM at
// 24,000 Hz in Base64 batches of at least 100 ms, the service's events come back through
// OpenAIRealtimeEventParser. The connection lives on a thread of its own with its own event loop.
// When the audio ends, what was sent is committed and the stream ends as soon as the service has
// answered that commit and every utterance it started has its final (or failed); stop() ends it
// at once. A service that never tells that it has answered the commit (it neither refuses the
// mark below nor names it in its refusal) is waited for only closingMarkWait() after the last
// final.

#include "pipeline/engines.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace velunt {

class OpenAIRealtimeSTTEngine final : public STTEngine {
public:
    // Audio goes out once this many bytes (2,400 samples, 100 ms) have gathered.
    static constexpr int kAudioBatchBytes = 4800;
    static constexpr int kSampleRate = 24000;
    static constexpr int kRequestTimeoutMs = 60000;

    explicit OpenAIRealtimeSTTEngine(QString apiKey);
    ~OpenAIRealtimeSTTEngine() override;

    STTEventStream start(AudioStream audio) override;
    QCoro::Task<> stop() override;

    // The WebSocket URL below OPENAI_BASE_URL ("/v1/realtime?intent=transcription", wss; ws only
    // to a loopback host). Invalid when it cannot be formed or is not allowed.
    static QUrl serviceURL();
    static QByteArray sessionUpdateMessage();
    static QByteArray audioAppendMessage(const QByteArray& pcm16);
    // Commits the audio buffer; `eventID` comes back in the service's answer to it.
    static QByteArray audioCommitMessage(const QString& eventID);
    // When the audio ends: the commit of what was sent, then a second one (the mark), whose
    // refusal as empty tells that every answer to the first has come.
    static constexpr const char* kClosingCommitEventID = "velunt_closing_commit";
    static constexpr const char* kClosingMarkEventID = "velunt_closing_mark";
    // How long the mark's refusal is waited for once the audio ended and no utterance is open
    // (counted from the last final, or from the end of the audio when none was open then).
    static constexpr std::chrono::milliseconds kClosingMarkWait{1500};

    // For the starts after this call.
    void setClosingMarkWait(std::chrono::milliseconds wait);
    std::chrono::milliseconds closingMarkWait() const;

    class Worker;

private:
    QString m_apiKey;
    mutable std::mutex m_mutex;
    std::chrono::milliseconds m_closingMarkWait = kClosingMarkWait;
    std::shared_ptr<Worker> m_workerTask;
    // Every worker ever started; joined when the engine goes away.
    std::vector<std::shared_ptr<Worker>> m_workers;
};

}  // namespace velunt
