#include "speech/openai_realtime_stt_engine.h"

#include "audio/audio_format_converter.h"
#include "core/http.h"
#include "core/main_thread.h"
#include "speech/openai_realtime_error.h"
#include "speech/openai_realtime_event_parser.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace velunt {

namespace {

AudioFormat audioTargetFormat() {
    return AudioFormat{SampleFormat::int16, double(OpenAIRealtimeSTTEngine::kSampleRate), 1, true};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The connection of one start. Lives on the worker's thread; every member is touched there only.

class RealtimeConnection final : public QObject {
public:
    RealtimeConnection(QString apiKey, AudioStream audio, Sender<STTEvent> events, QEventLoop& loop,
                       std::chrono::milliseconds closingMarkWait)
        : m_apiKey(std::move(apiKey)),
          m_audio(std::move(audio)),
          m_events(std::move(events)),
          m_loop(loop),
          m_closingMarkWait(closingMarkWait) {
        m_connectTimer.setSingleShot(true);
        m_closeTimer.setSingleShot(true);
        m_markTimer.setSingleShot(true);
    }

    // Returns false when the start ended before a socket was made (nothing to run).
    bool begin() {
        const QUrl url = OpenAIRealtimeSTTEngine::serviceURL();
        if (!url.isValid()) {
            m_events.finish(std::make_exception_ptr(OpenAIRealtimeError::invalidURL()));
            return false;
        }
        // A key that could break out of its header never reaches the request.
        const QString key = m_apiKey.trimmed();
        if (!http::isSafeHeaderValue(key)) {
            m_events.finish(std::make_exception_ptr(OpenAIRealtimeError::invalidAPIKey()));
            return false;
        }
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", QByteArray("Bearer ") + key.toUtf8());

        connect(&m_socket, &QWebSocket::connected, this, &RealtimeConnection::onConnected);
        connect(&m_socket, &QWebSocket::disconnected, this, &RealtimeConnection::onDisconnected);
        connect(&m_socket, &QWebSocket::textMessageReceived, this, &RealtimeConnection::onMessage);
        connect(&m_socket, &QWebSocket::binaryMessageReceived, this,
                [this](const QByteArray& data) { onMessage(QString::fromUtf8(data)); });
        connect(&m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                [this](QAbstractSocket::SocketError error) {
                    m_signalledError = error;  // a refused upgrade is not kept by error()
                    onDisconnected();
                });
        connect(&m_connectTimer, &QTimer::timeout, this, [this] {
            if (m_connected || m_finished) return;
            fail(std::make_exception_ptr(Error(QCoreApplication::translate("OpenAIRealtimeSTTEngine", "OpenAI Realtime 연결 시간이 초과되었습니다."))));
        });
        connect(&m_closeTimer, &QTimer::timeout, this, [this] {
            m_socketDone = true;
            maybeQuit();
        });
        connect(&m_markTimer, &QTimer::timeout, this, [this] { finishIfDrained(/*markWaitedFor=*/true); });

        m_connectTimer.start(OpenAIRealtimeSTTEngine::kRequestTimeoutMs);
        m_socket.open(request);
        return true;
    }

    // Cancellation of the worker (stop(), or the consumer ended the stream). `abort`: the engine
    // is going away, so a connection still being made is given up as well.
    void cancel(bool abort) {
        m_cancelled = true;
        if (m_finished) return;
        if (!m_connected) {
            if (abort) {
                m_finished = true;
                m_events.finish();
                closeSocket();
            }
            // Otherwise the session update still goes out and `ready` still comes once connected.
            return;
        }
        m_receiverDone = true;
        if (m_senderWaiting) m_audio.cancel();  // wakes the sender, which sends what it holds
        finishIfDone();
    }

private:
    void onConnected() {
        if (m_finished) return;
        m_connectTimer.stop();
        m_connected = true;
        if (!sendText(OpenAIRealtimeSTTEngine::sessionUpdateMessage())) {
            fail(connectionError());
            return;
        }
        m_events.send(STTReady{});
        if (m_cancelled) m_receiverDone = true;
        m_senderTask = runSender();
    }

    void onMessage(const QString& text) {
        if (m_finished || m_receiverDone) return;
        std::vector<STTEvent> events;
        try {
            events = m_parser.parse(text);
        } catch (const OpenAIRealtimeError&) {
            // The service gave up on this session: the stream ends with its error at once.
            fail(std::current_exception());
            return;
        }
        for (auto& event : events) m_events.send(std::move(event));
        finishIfDrained();
    }

    // After the audio ended: once the closing commits are answered and no utterance is open,
    // nothing more will come and the stream ends. A service that does not refuse the mark as
    // empty, or refuses it without naming it, never says that the closing commit is answered:
    // with nothing open, the mark is waited for a short while only, counted from the last final
    // (an utterance that opens meanwhile is waited for, and the wait starts again at its final).
    // `markWaitedFor`: that while is over.
    void finishIfDrained(bool markWaitedFor = false) {
        if (!m_audioEnded || m_finished || m_receiverDone) return;
        if (m_parser.hasOpenItems()) {
            m_markTimer.stop();
            return;
        }
        if (m_parser.isAwaitingCommitAnswer() && !markWaitedFor) {
            if (!m_markTimer.isActive()) m_markTimer.start(m_closingMarkWait);
            return;
        }
        m_markTimer.stop();
        m_receiverDone = true;
        finishIfDone();
    }

    void onDisconnected() {
        if (m_closing) {
            m_socketDone = true;
            maybeQuit();
            return;
        }
        if (m_finished) return;
        // Before the connection stood: the session update could not go out. Afterwards: the
        // pending receive fails, and so would every later send.
        fail(connectionError());
    }

    std::exception_ptr connectionError() const {
        if (const int status = refusedUpgradeStatus())
            return std::make_exception_ptr(OpenAIRealtimeError::refused(status, {}));
        QString detail = m_socket.closeReason();
        if (detail.isEmpty() && m_socket.error() != QAbstractSocket::UnknownSocketError) detail = m_socket.errorString();
        // Named with its context: inside a QObject a plain tr() would be QObject's own.
        QString description = QCoreApplication::translate("OpenAIRealtimeSTTEngine", "OpenAI Realtime 연결이 끊어졌습니다.");
        if (!detail.isEmpty()) description += QLatin1Char(' ') + detail;
        return std::make_exception_ptr(Error(description));
    }

    // The HTTP status with which the service refused the upgrade to a WebSocket, when it is a
    // refused key (401) or a reached rate limit (429); 0 otherwise. QWebSocket keeps neither the
    // status nor the body of the refusal: the status is only written in its error text
    // ("... Unhandled http status code: 401 (Unauthorized).").
    int refusedUpgradeStatus() const {
        if (m_connected || m_signalledError != QAbstractSocket::ConnectionRefusedError) return 0;
        const QLatin1String marker("status code: ");
        const QString text = m_socket.errorString();
        const qsizetype at = text.indexOf(marker);
        if (at < 0) return 0;
        const int status = text.mid(at + marker.size(), 3).toInt();
        return status == 401 || status == 429 ? status : 0;
    }

    bool sendText(const QByteArray& message) {
        if (m_socket.state() != QAbstractSocket::ConnectedState) return false;
        return m_socket.sendTextMessage(QString::fromUtf8(message)) >= 0 &&
               m_socket.state() == QAbstractSocket::ConnectedState;
    }

    QCoro::Task<> runSender() {
        const AudioFormat target = audioTargetFormat();
        for (;;) {
            if (m_cancelled || m_finished) break;
            std::optional<AudioChunk> chunk;
            m_senderWaiting = true;
            try {
                chunk = co_await m_audio.next(this);
            } catch (...) {
                chunk.reset();  // a failed audio stream ends like a finished one
            }
            m_senderWaiting = false;
            if (!chunk || m_cancelled || m_finished) break;
            if (!chunk->buffer) continue;
            if (!m_converter) {
                m_converter = AudioFormatConverter::create(chunk->buffer->format(), target);
                if (!m_converter) continue;  // the next chunk tries again
            }
            const auto converted = m_converter->convert(*chunk->buffer);
            if (!converted || converted->format().sampleFormat != SampleFormat::int16 || converted->frameLength() <= 0)
                continue;
            const auto samples = converted->int16Plane(0).first(static_cast<std::size_t>(converted->frameLength()));
            const qsizetype offset = m_pending.size();
            m_pending.resize(offset + qsizetype(samples.size() * 2));
            auto* out = reinterpret_cast<uchar*>(m_pending.data() + offset);
            for (std::size_t i = 0; i < samples.size(); ++i) qToLittleEndian<qint16>(samples[i], out + 2 * i);
            if (m_pending.size() >= OpenAIRealtimeSTTEngine::kAudioBatchBytes) {
                if (!sendText(OpenAIRealtimeSTTEngine::audioAppendMessage(m_pending))) {
                    fail(connectionError());
                    break;
                }
                m_pending.clear();
                m_sentAudio = true;
            }
        }
        if (!m_finished && !m_pending.isEmpty()) {
            if (!sendText(OpenAIRealtimeSTTEngine::audioAppendMessage(m_pending))) fail(connectionError());
            m_pending.clear();
            m_sentAudio = true;
        }
        if (!m_finished && !m_cancelled) {
            // The audio ended: what was sent is committed, so the service transcribes it without
            // waiting for silence. The mark after it tells when that commit has been answered.
            const QString commitID = QString::fromLatin1(OpenAIRealtimeSTTEngine::kClosingCommitEventID);
            const QString markID = QString::fromLatin1(OpenAIRealtimeSTTEngine::kClosingMarkEventID);
            if (m_sentAudio) {
                if (sendText(OpenAIRealtimeSTTEngine::audioCommitMessage(commitID)) &&
                    sendText(OpenAIRealtimeSTTEngine::audioCommitMessage(markID)))
                    m_parser.awaitClosingAnswers(commitID, markID);
                else
                    fail(connectionError());
            }
            m_audioEnded = true;
            finishIfDrained();
        }
        m_senderDone = true;
        if (m_finished) maybeQuit();
        else finishIfDone();
    }

    void finishIfDone() {
        if (m_finished || !m_senderDone || !m_receiverDone) return;
        m_finished = true;
        m_events.finish();  // the stream ends before the socket closes
        closeSocket();
    }

    void fail(std::exception_ptr error) {
        if (m_finished) return;
        m_finished = true;
        m_cancelled = true;
        m_events.finish(std::move(error));
        if (m_senderWaiting) m_audio.cancel();
        closeSocket();
    }

    void closeSocket() {
        if (m_socket.state() == QAbstractSocket::ConnectedState) {
            m_closing = true;
            m_socket.close(QWebSocketProtocol::CloseCodeNormal);
            m_closeTimer.start(2000);  // the peer's answer to the close is not awaited for long
        } else {
            m_closing = true;
            m_socket.abort();
            m_socketDone = true;
            maybeQuit();
        }
    }

    // The thread's loop ends once the stream is finished, the socket is closed and the sender
    // has left its loop.
    void maybeQuit() {
        if (!m_finished || !m_socketDone) return;
        if (m_senderTask.has_value() && !m_senderDone) return;
        m_loop.quit();
    }

    QString m_apiKey;
    AudioStream m_audio;
    Sender<STTEvent> m_events;
    QEventLoop& m_loop;
    QWebSocket m_socket;
    std::chrono::milliseconds m_closingMarkWait;
    QTimer m_connectTimer;
    QTimer m_closeTimer;
    QTimer m_markTimer;
    OpenAIRealtimeEventParser m_parser;
    QAbstractSocket::SocketError m_signalledError = QAbstractSocket::UnknownSocketError;
    std::unique_ptr<AudioFormatConverter> m_converter;
    QByteArray m_pending;
    std::optional<QCoro::Task<>> m_senderTask;
    bool m_connected = false;
    bool m_cancelled = false;
    bool m_finished = false;
    bool m_closing = false;
    bool m_socketDone = false;
    bool m_senderWaiting = false;
    bool m_senderDone = false;
    bool m_receiverDone = false;
    bool m_sentAudio = false;
    bool m_audioEnded = false;
};

// ---------------------------------------------------------------------------------------------

class OpenAIRealtimeSTTEngine::Worker {
public:
    Worker(QString apiKey, AudioStream audio, Sender<STTEvent> events, std::chrono::milliseconds closingMarkWait)
        : m_apiKey(std::move(apiKey)),
          m_audio(std::move(audio)),
          m_events(std::move(events)),
          m_closingMarkWait(closingMarkWait) {}

    ~Worker() { join(); }

    void start() {
        m_thread = std::thread([this] { run(); });
    }

    void cancel(bool abort = false) {
        std::lock_guard lock(m_mutex);
        m_cancelRequested = true;
        m_abortRequested = m_abortRequested || abort;
        if (m_connection) {
            QPointer<RealtimeConnection> connection = m_connection;
            runOn(m_connection, [connection, abort] { if (connection) connection->cancel(abort); });
        }
    }

    void join() {
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
    }

private:
    void run() {
        QEventLoop loop;
        RealtimeConnection connection(std::move(m_apiKey), std::move(m_audio), m_events, loop, m_closingMarkWait);
        if (!connection.begin()) return;
        {
            std::lock_guard lock(m_mutex);
            m_connection = &connection;
            if (m_cancelRequested) {
                const bool abort = m_abortRequested;
                QMetaObject::invokeMethod(&connection, [&connection, abort] { connection.cancel(abort); }, Qt::QueuedConnection);
            }
        }
        loop.exec();
        {
            std::lock_guard lock(m_mutex);
            m_connection = nullptr;
        }
        // Calls queued to this thread while the loop ended (a late cancel) would otherwise stay
        // with their relays forever once the thread is gone: run them (the connection is still
        // here and ignores them) and let the relays delete themselves.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString m_apiKey;
    AudioStream m_audio;
    Sender<STTEvent> m_events;
    std::chrono::milliseconds m_closingMarkWait;
    std::thread m_thread;
    std::mutex m_mutex;
    RealtimeConnection* m_connection = nullptr;
    bool m_cancelRequested = false;
    bool m_abortRequested = false;
};

// ---------------------------------------------------------------------------------------------

OpenAIRealtimeSTTEngine::OpenAIRealtimeSTTEngine(QString apiKey) : m_apiKey(std::move(apiKey)) {}

OpenAIRealtimeSTTEngine::~OpenAIRealtimeSTTEngine() {
    std::vector<std::shared_ptr<Worker>> workers;
    {
        std::lock_guard lock(m_mutex);
        workers.swap(m_workers);
        m_workerTask.reset();
    }
    for (const auto& worker : workers) worker->cancel(/*abort=*/true);
    for (const auto& worker : workers) worker->join();
}

STTEventStream OpenAIRealtimeSTTEngine::start(AudioStream audio) {
    auto [events, stream] = makeChannel<STTEvent>();
    auto worker = std::make_shared<Worker>(m_apiKey, std::move(audio), events, closingMarkWait());
    std::weak_ptr<Worker> weak = worker;
    events.onTermination([weak](ChannelTermination termination) {
        if (termination != ChannelTermination::cancelled) return;
        if (auto worker = weak.lock()) worker->cancel();
    });
    {
        std::lock_guard lock(m_mutex);
        m_workerTask = worker;  // an earlier worker is replaced, not cancelled
        m_workers.push_back(worker);
    }
    worker->start();
    return std::move(stream);
}

void OpenAIRealtimeSTTEngine::setClosingMarkWait(std::chrono::milliseconds wait) {
    std::lock_guard lock(m_mutex);
    m_closingMarkWait = wait;
}

std::chrono::milliseconds OpenAIRealtimeSTTEngine::closingMarkWait() const {
    std::lock_guard lock(m_mutex);
    return m_closingMarkWait;
}

QCoro::Task<> OpenAIRealtimeSTTEngine::stop() {
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard lock(m_mutex);
        worker = std::exchange(m_workerTask, nullptr);
    }
    if (worker) worker->cancel();
    co_return;
}

QUrl OpenAIRealtimeSTTEngine::serviceURL() {
    QUrl url = http::appendPath(http::openAIBaseUrl(), QStringLiteral("realtime"));
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) url.setScheme(QStringLiteral("wss"));
    else if (scheme == QLatin1String("http")) url.setScheme(QStringLiteral("ws"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("intent"), QStringLiteral("transcription"));
    url.setQuery(query);
    url.setFragment(QString());
    if (!http::isAllowedServiceUrl(url)) return QUrl();
    const QString finalScheme = url.scheme().toLower();
    if (finalScheme != QLatin1String("wss") && finalScheme != QLatin1String("ws")) return QUrl();
    return url;
}

QByteArray OpenAIRealtimeSTTEngine::sessionUpdateMessage() {
    const nlohmann::json message = {
        {"type", "session.update"},
        {"session",
         {{"type", "transcription"},
          {"audio",
           {{"input",
             {{"format", {{"type", "audio/pcm"}, {"rate", kSampleRate}}},
              {"transcription", {{"model", "gpt-4o-mini-transcribe"}}},
              {"turn_detection", {{"type", "server_vad"}}}}}}}}},
    };
    return QByteArray::fromStdString(message.dump());
}

QByteArray OpenAIRealtimeSTTEngine::audioAppendMessage(const QByteArray& pcm16) {
    const nlohmann::json message = {
        {"type", "input_audio_buffer.append"},
        {"audio", pcm16.toBase64().toStdString()},
    };
    return QByteArray::fromStdString(message.dump());
}

QByteArray OpenAIRealtimeSTTEngine::audioCommitMessage(const QString& eventID) {
    const nlohmann::json message = {
        {"type", "input_audio_buffer.commit"},
        {"event_id", eventID.toStdString()},
    };
    return QByteArray::fromStdString(message.dump());
}

}  // namespace velunt
