#include "core/http.h"

#include "core/errors.h"
#include "core/main_thread.h"

#include <QBuffer>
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

QCoro::Task<Response> send(QNetworkAccessManager& manager, QNetworkRequest request, QByteArray verb, QByteArray body,
                           std::chrono::milliseconds timeout, std::stop_token stop) {
    if (stop.stop_requested()) throw Cancelled();
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    if (carriesCredentials(request))
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    QPointer<QNetworkReply> reply = manager.sendCustomRequest(request, verb, buffer.get());
    buffer->setParent(reply);
    buffer.release();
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
    co_await qCoro(reply.data()).waitForFinished(std::chrono::milliseconds(-1));
    onStop.reset();
    if (*cancelled || stop.stop_requested()) {
        if (reply) reply->deleteLater();
        throw Cancelled();
    }
    Response response;
    if (!reply) co_return response;
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.body = reply->readAll();
    response.headers = reply->rawHeaderPairs();
    if (reply->error() != QNetworkReply::NoError && response.status == 0) {
        response.networkError = reply->errorString();
        response.timedOut = reply->error() == QNetworkReply::OperationCanceledError ||
                            reply->error() == QNetworkReply::TimeoutError;
    }
    reply->deleteLater();
    co_return response;
}

}  // namespace velunt::http
