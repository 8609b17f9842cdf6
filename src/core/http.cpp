#include "core/http.h"

#include "core/errors.h"
#include "core/main_thread.h"
#include "core/text.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <zlib.h>

#include <functional>
#include <memory>
#include <optional>

namespace velunt::http {

QUrl baseUrlFromEnvironment(const char* variable, const QUrl& fallback) {
    const QString value = qEnvironmentVariable(variable).trimmed();
    if (value.isEmpty()) return fallback;
    QUrl url(value);
    if (!url.isValid() || url.host().isEmpty()) return fallback;
    return url;
}

QUrl openAIBaseUrl() { return baseUrlFromEnvironment("OPENAI_BASE_URL", QUrl(QStringLiteral("https://api.openai.com/v1"))); }
QUrl anthropicBaseUrl() { return baseUrlFromEnvironment("ANTHROPIC_BASE_URL", QUrl(QStringLiteral("https://api.anthropic.com"))); }
QUrl hubEndpoint() { return baseUrlFromEnvironment("HF_ENDPOINT", QUrl(QStringLiteral("https://huggingface.co"))); }

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

bool isAllowedServiceUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) return true;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) return isLoopbackHost(url.host());
    return false;
}

QUrl appendPath(const QUrl& base, const QString& path) {
    QUrl url = base;
    QString basePath = url.path();
    while (basePath.endsWith(u'/')) basePath.chop(1);
    QString tail = path;
    while (tail.startsWith(u'/')) tail.remove(0, 1);
    url.setPath(basePath + QLatin1Char('/') + tail);
    return url;
}

bool isSafeHeaderValue(const QString& value) {
    if (value.isEmpty()) return false;
    for (QChar c : value) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7F || u == 0x85 || u == 0x2028 || u == 0x2029) return false;
    }
    return true;
}

QByteArray Response::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

bool carriesCredentials(const QNetworkRequest& request) {
    for (const char* name : {"Authorization", "Proxy-Authorization", "x-api-key", "api-key", "x-goog-api-key"})
        if (request.hasRawHeader(name)) return true;
    return false;
}

namespace {
QString tr(const char* text) { return QCoreApplication::translate("velunt::http", text); }
}  // namespace

QString serviceErrorMessage(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) return {};
    const QJsonValue message = document.object().value(QLatin1String("error")).toObject().value(QLatin1String("message"));
    return message.isString() ? message.toString().trimmed() : QString();
}

QString serviceErrorText(const QString& service, int status, const QString& body) {
    const QString message = serviceErrorMessage(body.toUtf8());
    const QString excerpt = text::graphemePrefix(message.isEmpty() ? body.trimmed() : message, 200);
    QString headline;
    switch (status) {
    case 401:
        headline = tr(QT_TRANSLATE_NOOP("velunt::http", "%1 API가 키를 거부했습니다 (HTTP %2)"));
        break;
    case 429:
        headline = tr(QT_TRANSLATE_NOOP("velunt::http", "%1 API 요청 한도에 도달했습니다 (HTTP %2)"));
        break;
    default:
        headline = tr(QT_TRANSLATE_NOOP("velunt::http", "%1 API 오류 (HTTP %2)"));
        break;
    }
    headline = headline.arg(service, QString::number(status));
    return excerpt.isEmpty() ? headline : headline + QStringLiteral(": ") + excerpt;
}

QString formatByteCount(qint64 bytes) {
    constexpr qint64 KB = 1024, MB = 1024 * 1024;
    if (bytes >= MB && bytes % MB == 0) return QStringLiteral("%1 MB").arg(bytes / MB);
    if (bytes >= MB) return QStringLiteral("%1 MB").arg(double(bytes) / double(MB), 0, 'f', 1);
    if (bytes >= KB && bytes % KB == 0) return QStringLiteral("%1 KB").arg(bytes / KB);
    return tr(QT_TRANSLATE_NOOP("velunt::http", "%1 바이트")).arg(bytes);
}

QString failureText(Failure failure, const Limits& limits) {
    using namespace std::chrono;
    switch (failure) {
    case Failure::none:
    case Failure::network:
    case Failure::undecodable:  // the reader names what it could not decode
        return {};
    case Failure::idleTimeout:
        return tr(QT_TRANSLATE_NOOP("velunt::http", "%1초 동안 응답이 없어 요청을 끝냈습니다."))
            .arg(duration_cast<seconds>(limits.idle).count());
    case Failure::deadline:
        return tr(QT_TRANSLATE_NOOP("velunt::http", "응답이 제한 시간(%1초) 안에 끝나지 않았습니다."))
            .arg(std::max<qint64>(1, duration_cast<seconds>(limits.whole).count()));
    case Failure::tooSlow:
        return tr(QT_TRANSLATE_NOOP("velunt::http", "전송이 너무 느립니다 (%1초 동안 %2 미만)."))
            .arg(std::max<qint64>(1, duration_cast<seconds>(limits.rateWindow).count()))
            .arg(formatByteCount(limits.minimumBytes));
    case Failure::tooLarge:
        return tr(QT_TRANSLATE_NOOP("velunt::http", "응답이 너무 큽니다 (한도 %1).")).arg(formatByteCount(limits.maxBodyBytes));
    }
    return {};
}

struct ReplyGuard::State {
    QPointer<QNetworkReply> reply;
    Limits limits;
    Failure failure = Failure::none;
    qint64 total = 0;
    qint64 atLastTick = 0;
    std::unique_ptr<QTimer> deadline;
    std::unique_ptr<QTimer> rate;

    bool draining = false;  // an undecodable error answer, read to its end and dropped
    qint64 drained = 0;

    void fail(Failure why) {
        if (failure != Failure::none) {
            // An answer being drained is still held to the time and size limits.
            if (draining && why != Failure::undecodable) {
                draining = false;
                abortReply();
            }
            return;
        }
        failure = why;
        // Qt fails an answer with an error status itself once the answer has come (and a 401
        // before it hands over its body), from its network thread: that failure may already be
        // on its way when the body turns out to be undecodable, and an abort now would fail the
        // reply a second time. Such an answer is read to its end and dropped instead.
        if (why == Failure::undecodable && reply && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400) {
            draining = true;
            return;
        }
        abortReply();
    }
    // Drops what arrived of an answer being drained.
    void drain() {
        while (draining && reply && reply->bytesAvailable() > 0) {
            drained += reply->skip(reply->bytesAvailable());
            if (limits.maxBodyBytes >= 0 && drained > limits.maxBodyBytes) fail(Failure::tooLarge);
        }
    }
    void abortReply() {
        // A reply Qt has failed already ends on its own.
        if (reply && reply->error() == QNetworkReply::NoError) reply->abort();
    }
};

ReplyGuard::ReplyGuard(QNetworkReply* reply, const Limits& limits) : d(std::make_shared<State>()) {
    d->reply = reply;
    d->limits = limits;
    std::weak_ptr<State> weak = d;
    if (limits.whole.count() > 0) {
        d->deadline = std::make_unique<QTimer>();
        d->deadline->setSingleShot(true);
        QObject::connect(d->deadline.get(), &QTimer::timeout, [weak] {
            if (auto s = weak.lock()) s->fail(Failure::deadline);
        });
        d->deadline->start(limits.whole);
    }
    if (limits.rateWindow.count() > 0 && limits.minimumBytes > 0) {
        d->rate = std::make_unique<QTimer>();
        QObject::connect(d->rate.get(), &QTimer::timeout, [weak] {
            auto s = weak.lock();
            if (!s) return;
            if (s->total - s->atLastTick < s->limits.minimumBytes) s->fail(Failure::tooSlow);
            s->atLastTick = s->total;
        });
        d->rate->start(limits.rateWindow);
    }
}

ReplyGuard::~ReplyGuard() {
    d->deadline.reset();
    d->rate.reset();
}

bool ReplyGuard::received(qint64 totalBytes) {
    d->total = totalBytes;
    if (d->limits.maxBodyBytes >= 0 && totalBytes > d->limits.maxBodyBytes) {
        d->fail(Failure::tooLarge);
        return false;
    }
    return d->failure == Failure::none;
}

void ReplyGuard::checkDeclaredLength() {
    if (!d->reply || d->limits.maxBodyBytes < 0) return;
    const QVariant declared = d->reply->header(QNetworkRequest::ContentLengthHeader);
    // A compressed body is counted as it is read; its declared length says nothing about that.
    if (!d->reply->rawHeader("Content-Encoding").isEmpty()) return;
    if (declared.isValid() && declared.toLongLong() > d->limits.maxBodyBytes) d->fail(Failure::tooLarge);
}

void ReplyGuard::fail(Failure why) { d->fail(why); }

void ReplyGuard::drain() { d->drain(); }

Failure ReplyGuard::failure() const { return d->failure; }

bool isTransportError(QNetworkReply::NetworkError error, int status) {
    if (error == QNetworkReply::NoError) return false;
    if (status == 0) return true;
    // A redirect that was not followed ends with the redirect's own answer.
    if (status >= 300 && status <= 399) return false;
    // Errors Qt derives from an error status alone: the answer itself arrived whole. Qt uses the
    // same codes for failures of a body that came with a success status, so only an error status
    // makes them an answer.
    if (status < 400) return true;
    const int code = static_cast<int>(error);
    return !((code >= 201 && code <= 299) || (code >= 401 && code <= 499) ||
             error == QNetworkReply::ProtocolInvalidOperationError ||     // 400, 418
             error == QNetworkReply::ProxyAuthenticationRequiredError);  // 407
}

namespace {

QString cutOffText(std::optional<qint64> declaredLength, qint64 receivedBytes) {
    if (declaredLength)
        return tr(QT_TRANSLATE_NOOP("velunt::http", "응답 본문이 %1 중 %2에서 끊겼습니다."))
            .arg(formatByteCount(*declaredLength), formatByteCount(receivedBytes));
    return tr(QT_TRANSLATE_NOOP("velunt::http", "응답이 완료되기 전에 끊겼습니다."));
}

// Undoes a body's content coding as the body arrives. Qt's own decoding is left off (send()
// names the codings it accepts itself), so that a compressed body's declared length and the end
// of its stream can be checked, and its decoded size is counted piece by piece as it is decoded.
class BodyDecoder {
public:
    enum class Result { ok, refused, damaged };

    // For a Content-Encoding value; null for a coding this decoder does not know.
    static std::unique_ptr<BodyDecoder> forCoding(const QByteArray& header) {
        const QByteArray coding = header.trimmed().toLower();
        if (coding.isEmpty() || coding == "identity") return std::unique_ptr<BodyDecoder>(new BodyDecoder(QByteArray()));
        if (coding == "gzip" || coding == "x-gzip" || coding == "deflate")
            return std::unique_ptr<BodyDecoder>(new BodyDecoder(coding));
        return nullptr;
    }
    ~BodyDecoder() {
        if (m_started) inflateEnd(&m_stream);
    }
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    // Decodes `input`, handing what it yields to `sink` in pieces of at most 64 KB; stops as soon
    // as `sink` refuses a piece.
    Result feed(const QByteArray& input, const std::function<bool(const QByteArray&)>& sink) {
        if (m_coding.isEmpty()) return sink(input) ? Result::ok : Result::refused;
        if (input.isEmpty()) return Result::ok;
        QByteArray data = input;
        if (!m_started) {
            // The "deflate" coding is meant to be zlib data, but servers also send bare deflate
            // data without the zlib wrapper; its first two bytes tell which it is.
            if (m_coding == "deflate" && m_head.size() + data.size() < 2) {
                m_head += data;
                return Result::ok;
            }
            data.prepend(m_head);
            m_head.clear();
            const bool bare = m_coding == "deflate" && !isWrapped(data);
            // Either wrapper of deflate data (gzip, or zlib), told apart by its header; or none.
            if (inflateInit2(&m_stream, bare ? -MAX_WBITS : MAX_WBITS + 32) != Z_OK) return Result::damaged;
            m_started = true;
        }
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        m_stream.avail_in = static_cast<uInt>(data.size());
        QByteArray piece(64 * 1024, Qt::Uninitialized);
        for (;;) {
            if (m_ended) {
                if (m_stream.avail_in == 0) return Result::ok;
                // Another gzip member follows.
                if (inflateReset(&m_stream) != Z_OK) return Result::damaged;
                m_ended = false;
            }
            m_stream.next_out = reinterpret_cast<Bytef*>(piece.data());
            m_stream.avail_out = static_cast<uInt>(piece.size());
            const int rc = inflate(&m_stream, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Result::damaged;
            const qsizetype produced = piece.size() - static_cast<qsizetype>(m_stream.avail_out);
            if (produced > 0 && !sink(piece.left(produced))) return Result::refused;
            if (rc == Z_STREAM_END) {
                m_ended = true;
                continue;
            }
            // No progress without more input (there was room for output).
            if (rc == Z_BUF_ERROR) return m_stream.avail_in == 0 ? Result::ok : Result::damaged;
            // All input taken and nothing more to give until more arrives.
            if (m_stream.avail_in == 0 && m_stream.avail_out > 0) return Result::ok;
        }
    }
    // The compressed data came to its end (always, for a body without a coding or without data).
    bool complete() const { return (!m_started && m_head.isEmpty()) || m_ended; }
    const QByteArray& coding() const { return m_coding; }

private:
    explicit BodyDecoder(QByteArray coding) : m_coding(std::move(coding)) {}

    // Data that starts with a zlib header (deflate, a window of at most 32 KB, a valid check
    // value) or a gzip one.
    static bool isWrapped(const QByteArray& data) {
        const auto first = static_cast<unsigned char>(data[0]);
        const auto second = static_cast<unsigned char>(data[1]);
        if (first == 0x1f && second == 0x8b) return true;
        return (first & 0x0f) == Z_DEFLATED && (first >> 4) <= 7 && (first * 256 + second) % 31 == 0;
    }

    QByteArray m_coding;  // empty: none
    QByteArray m_head;    // the first byte of a "deflate" body, until the second tells its form
    z_stream m_stream{};
    bool m_started = false;
    bool m_ended = false;
};

// What the reader took of a body so far, shared by the reader and the coroutine that awaits it.
struct Body {
    QByteArray decoded;
    qint64 rawBytes = 0;  // as they came over the connection, before decoding
    std::unique_ptr<BodyDecoder> decoder;
    QString undecodable;  // why the body could not be decoded

    // Takes the next raw piece of `reply`'s body. False once the transfer has ended here (the
    // limit was reached or the body cannot be decoded); nothing of the body is kept then.
    bool take(QNetworkReply* reply, ReplyGuard& guard, const QByteArray& raw) {
        rawBytes += raw.size();
        if (!decoder) {
            const QByteArray coding = reply->rawHeader("Content-Encoding");
            decoder = BodyDecoder::forCoding(coding);
            if (!decoder) {
                undecodable = tr(QT_TRANSLATE_NOOP("velunt::http", "응답 본문의 인코딩(%1)을 풀 수 없습니다."))
                                  .arg(QString::fromLatin1(coding.trimmed()));
                return drop(guard);
            }
        }
        const auto keep = [this, &guard](const QByteArray& piece) {
            if (!guard.received(decoded.size() + piece.size())) return false;
            decoded.append(piece);
            return true;
        };
        switch (decoder->feed(raw, keep)) {
        case BodyDecoder::Result::ok:
            return true;
        case BodyDecoder::Result::refused:
            decoded.clear();
            return false;
        case BodyDecoder::Result::damaged:
            undecodable = damagedText();
            return drop(guard);
        }
        return false;
    }
    QString damagedText() const {
        return tr(QT_TRANSLATE_NOOP("velunt::http", "응답 본문의 %1 압축이 손상되어 풀 수 없습니다."))
            .arg(QString::fromLatin1(decoder ? decoder->coding() : QByteArray()));
    }
    bool drop(ReplyGuard& guard) {
        decoded.clear();
        guard.fail(Failure::undecodable);
        return false;
    }
};

}  // namespace

QCoro::Task<Response> send(QNetworkAccessManager& manager, QNetworkRequest request, QByteArray verb, QByteArray body,
                           Limits limits, std::stop_token stop) {
    if (stop.stop_requested()) throw Cancelled();
    request.setTransferTimeout(static_cast<int>(limits.idle.count()));
    if (carriesCredentials(request))
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // Compressed bodies are decoded by the reader below, not by Qt: Qt would drop the declared
    // length of such a body (so a cut-off one passed as whole), end a damaged one as a success and
    // wait for the connection to close after its own check of the compression ratio.
    if (!request.hasRawHeader("Accept-Encoding")) request.setRawHeader("Accept-Encoding", "gzip, deflate");
    // Qt keeps its own copy of the body, so a redirect that must send it again can.
    QPointer<QNetworkReply> reply = manager.sendCustomRequest(request, verb, body);
    // Qt stops reading the socket while this much is waiting to be read here, so a body is never
    // taken in faster than the limit below is checked. Qt passes the size on only to a transfer
    // that has begun, and a request with a body (an empty one too) begins from the event loop,
    // after this call: without the size, Qt's network thread reads a chunked or unterminated
    // body as fast as it arrives, and the abort at the limit waits behind it. So the size is set
    // again once the transfer has begun, and when it connects and has sent the request.
    constexpr qint64 readBufferBytes = 256 * 1024;
    reply->setReadBufferSize(readBufferBytes);
    const auto limitReadBuffer = [reply] {
        if (reply && !reply->isFinished()) reply->setReadBufferSize(readBufferBytes);
    };
    QMetaObject::invokeMethod(reply, limitReadBuffer, Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply, limitReadBuffer);
    QObject::connect(reply, &QNetworkReply::requestSent, reply, limitReadBuffer);
    // A followed redirect is a new transfer, begun from the event loop.
    QObject::connect(reply, &QNetworkReply::redirected, reply,
                     [reply, limitReadBuffer] { QMetaObject::invokeMethod(reply, limitReadBuffer, Qt::QueuedConnection); });

    const auto guard = std::make_shared<ReplyGuard>(reply, limits);
    const std::weak_ptr<ReplyGuard> weakGuard = guard;
    // The body is taken (and decoded) as it arrives, so the limit holds for what this process keeps.
    auto incoming = std::make_shared<Body>();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [weakGuard] {
        if (auto g = weakGuard.lock()) g->checkDeclaredLength();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, incoming, weakGuard] {
        while (reply && reply->bytesAvailable() > 0) {
            auto g = weakGuard.lock();
            if (!g) return;
            if (g->failure() != Failure::none) return g->drain();
            const QByteArray chunk = reply->read(64 * 1024);
            if (chunk.isEmpty() || !incoming->take(reply, *g, chunk)) return;
        }
    });

    // Shared with the queued abort: it may run after this coroutine has ended (the stop came
    // just as the reply finished), while the reply still waits for its deferred delete.
    auto cancelled = std::make_shared<bool>(false);
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (stop.stop_possible()) {
        onStop.emplace(stop, std::function<void()>([reply, cancelled] {
            runOn(reply, [reply, cancelled] {
                *cancelled = true;
                if (reply) reply->abort();
            });
        }));
    }
    if (!reply->isFinished()) co_await qCoro(reply.data()).waitForFinished(std::chrono::milliseconds(-1));
    onStop.reset();
    if (*cancelled || stop.stop_requested()) {
        if (reply) {
            reply->disconnect();
            reply->deleteLater();
        }
        throw Cancelled();
    }
    Response response;
    if (!reply) {
        response.failure = Failure::network;
        response.networkError = tr(QT_TRANSLATE_NOOP("velunt::http", "요청이 중단되었습니다."));
        co_return response;
    }
    reply->disconnect();
    if (guard->failure() == Failure::none) {
        // What came with the end of the transfer.
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(64 * 1024);
            if (chunk.isEmpty() || !incoming->take(reply, *guard, chunk)) break;
        }
    }
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.headers = reply->rawHeaderPairs();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    std::optional<qint64> declaredLength;
    bool lengthOk = false;
    const qint64 declared = reply->rawHeader("Content-Length").trimmed().toLongLong(&lengthOk);
    // Redirects, HEAD answers and answers without content carry no body to hold against it.
    const bool carriesBody = verb != "HEAD" && response.status != 204 && (response.status < 300 || response.status > 399);
    if (lengthOk && declared >= 0 && carriesBody) declaredLength = declared;
    reply->deleteLater();

    response.failure = guard->failure();
    // The declared length counts the bytes as they came, before any decoding.
    const qint64 received = incoming->rawBytes;
    const bool streamEnded = !incoming->decoder || incoming->decoder->complete();
    // Every byte of a declared length arrived: the answer is whole, whatever else Qt reports
    // (its redirect handling may leave an error from a connection it gave up on).
    const bool whole = declaredLength && *declaredLength == received && streamEnded;
    if (response.failure == Failure::none && isTransportError(error, response.status)) {
        if (error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError) {
            response.failure = Failure::idleTimeout;
        } else if (!whole) {
            response.failure = Failure::network;
            // The answer had begun when its connection ended: it did connect, and what came is
            // not all there was.
            if (error == QNetworkReply::RemoteHostClosedError && response.status != 0)
                response.networkError = cutOffText(declaredLength, received);
        }
    }
    // Qt may end a reply whose connection closed mid-body without an error: a body shorter than
    // its declared length was cut off all the same.
    if (response.failure == Failure::none && declaredLength && *declaredLength > received) {
        response.failure = Failure::network;
        response.networkError = cutOffText(declaredLength, received);
    }
    // Compressed data that stops before its end: damaged when all its declared bytes came, else
    // cut off with a connection that closed as if the body were done.
    if (response.failure == Failure::none && !streamEnded) {
        if (declaredLength) {
            response.failure = Failure::undecodable;
            incoming->undecodable = incoming->damagedText();
        } else {
            response.failure = Failure::network;
            response.networkError = cutOffText(declaredLength, received);
        }
    }
    if (response.failure == Failure::none) {
        response.body = std::move(incoming->decoded);
    } else {
        if (response.failure == Failure::undecodable) response.networkError = incoming->undecodable;
        if (response.networkError.isEmpty())
            response.networkError = response.failure == Failure::network ? errorText : failureText(response.failure, limits);
        response.timedOut = response.failure == Failure::idleTimeout || response.failure == Failure::deadline;
    }
    co_return response;
}

}  // namespace velunt::http
