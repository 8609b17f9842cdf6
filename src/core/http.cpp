#include "core/http.h"

#include "core/errors.h"
#include "core/main_thread.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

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

    void fail(Failure why) {
        if (failure != Failure::none) return;
        failure = why;
        if (reply) reply->abort();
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

Failure ReplyGuard::failure() const { return d->failure; }

bool isTransportError(QNetworkReply::NetworkError error, int status) {
    if (error == QNetworkReply::NoError) return false;
    if (status == 0) return true;
    const int code = static_cast<int>(error);
    // Errors Qt derives from the HTTP status alone: the answer itself arrived whole.
    if ((code >= 201 && code <= 299) || (code >= 401 && code <= 499)) return false;
    // A redirect that was not followed ends with the redirect's own answer.
    if (status >= 300 && status <= 399) return false;
    return true;
}

QCoro::Task<Response> send(QNetworkAccessManager& manager, QNetworkRequest request, QByteArray verb, QByteArray body,
                           Limits limits, std::stop_token stop) {
    if (stop.stop_requested()) throw Cancelled();
    request.setTransferTimeout(static_cast<int>(limits.idle.count()));
    if (carriesCredentials(request))
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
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
    // The body is taken as it arrives, so the limit holds for what this process keeps.
    auto collected = std::make_shared<QByteArray>();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [weakGuard] {
        if (auto g = weakGuard.lock()) g->checkDeclaredLength();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, collected, weakGuard] {
        while (reply && reply->bytesAvailable() > 0) {
            auto g = weakGuard.lock();
            if (!g) return;
            const QByteArray chunk = reply->read(64 * 1024);
            if (chunk.isEmpty()) break;
            if (!g->received(collected->size() + chunk.size())) {
                collected->clear();
                return;
            }
            collected->append(chunk);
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
            if (chunk.isEmpty() || !guard->received(collected->size() + chunk.size())) break;
            collected->append(chunk);
        }
    }
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.headers = reply->rawHeaderPairs();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    const QByteArray encoding = reply->rawHeader("Content-Encoding");
    std::optional<qint64> declaredLength;
    bool lengthOk = false;
    const qint64 declared = reply->rawHeader("Content-Length").trimmed().toLongLong(&lengthOk);
    // Redirects, HEAD answers and answers without content carry no body to hold against it.
    const bool carriesBody = verb != "HEAD" && response.status != 204 && (response.status < 300 || response.status > 399);
    if (lengthOk && declared >= 0 && carriesBody) declaredLength = declared;
    reply->deleteLater();

    response.failure = guard->failure();
    // Every byte of a declared length arrived: the answer is whole, whatever else Qt reports
    // (its redirect handling may leave an error from a connection it gave up on).
    const bool whole = declaredLength && *declaredLength == collected->size() && encoding.isEmpty();
    if (response.failure == Failure::none && isTransportError(error, response.status)) {
        if (error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError)
            response.failure = Failure::idleTimeout;
        else if (!whole)
            response.failure = Failure::network;
    }
    // Qt may end a reply whose connection closed mid-body without an error: a body shorter than
    // its declared length (counted before any decompression) was cut off all the same.
    if (response.failure == Failure::none && declaredLength && *declaredLength > collected->size() && encoding.isEmpty()) {
        response.failure = Failure::network;
        response.networkError = tr(QT_TRANSLATE_NOOP("velunt::http", "응답 본문이 %1 중 %2에서 끊겼습니다."))
                                    .arg(formatByteCount(*declaredLength), formatByteCount(collected->size()));
    }
    if (response.failure == Failure::none) {
        response.body = std::move(*collected);
    } else {
        if (response.networkError.isEmpty())
            response.networkError = response.failure == Failure::network ? errorText : failureText(response.failure, limits);
        response.timedOut = response.failure == Failure::idleTimeout || response.failure == Failure::deadline;
    }
    co_return response;
}

}  // namespace velunt::http
