/*
 * Sends a single HTTP request and turns its outcome into the body bytes or an exception that tells
 * what went wrong. The address and the stop request are checked before any network object exists.
 * Transfer failures are judged before the status, so a 200 whose body broke off is never returned
 * as a result. Only an answer without a failure reaches the status test, where anything outside
 * 2xx becomes an httpError carrying the service's own text.
 */
#include "summary/summary_request.h"

#include "core/errors.h"
#include "core/http.h"
#include "summary/summary_engine.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QStringDecoder>

#include <memory>

namespace velunt {

namespace {
QString tr(const char* text) { return QCoreApplication::translate("SummaryRequest", text); }
}  // namespace

QUrl summaryOpenAIURL(const QString& path) { return http::appendPath(http::openAIBaseUrl(), path); }
QUrl summaryAnthropicURL(const QString& path) { return http::appendPath(http::anthropicBaseUrl(), path); }

QCoro::Task<QByteArray> sendSummaryRequest(QNetworkRequest request, QString provider, QByteArray verb, QByteArray body,
                                           std::stop_token stop, SummaryHttpLimits limits) {
    // As this is a coroutine, the exception reaches the caller when it awaits the task, not at the
    // call itself.
    if (!http::isAllowedServiceUrl(request.url()))
        throw SummaryTransportError(tr(QT_TRANSLATE_NOOP("SummaryRequest", "%1 API 주소는 HTTPS여야 합니다.")).arg(provider));
    if (stop.stop_requested()) throw Cancelled();

    // A session for this request only: nothing of it outlives the answer.
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setCache(nullptr);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    // Arguments are made outside the co_await expression (GCC 12 destroys temporaries there twice).
    QCoro::Task<http::Response> sending = http::send(*manager, request, verb, body, limits, stop);
    const http::Response response = co_await std::move(sending);

    // Every case except none throws, so the code after the switch can rely on a finished transfer.
    switch (response.failure) {
    case http::Failure::none:
        break;
    case http::Failure::idleTimeout:
    case http::Failure::deadline:
        throw SummaryTransportError(tr(QT_TRANSLATE_NOOP("SummaryRequest", "%1 API 요청 시간이 초과되었습니다.")).arg(provider));
    case http::Failure::tooLarge:
        throw SummaryTransportError(tr(QT_TRANSLATE_NOOP("SummaryRequest", "%1 API 응답이 너무 큽니다 (한도 %2)."))
                                        .arg(provider, http::formatByteCount(limits.maxBodyBytes)));
    case http::Failure::undecodable:
        // An error status says what went wrong (a bad key, a rate limit) even when the body that
        // came with it cannot be decoded.
        if (response.status < 200 || response.status > 299) throw SummaryEngineError::httpError(provider, response.status, {});
        throw SummaryDecodingError(tr(QT_TRANSLATE_NOOP("SummaryRequest", "%1 API 응답을 해석하지 못했습니다: %2"))
                                       .arg(provider, response.networkError));
    case http::Failure::tooSlow:
    case http::Failure::network:
        // A status other than 0 means that the answer had begun before the connection failed, so
        // the text speaks of an interruption and not of a failed connection.
        if (response.status != 0)
            throw SummaryTransportError(tr(QT_TRANSLATE_NOOP("SummaryRequest", "%1 API 응답이 도중에 끊겼습니다: %2"))
                                            .arg(provider, response.networkError));
        throw SummaryTransportError(tr(QT_TRANSLATE_NOOP("SummaryRequest", "%1 API에 연결하지 못했습니다: %2")).arg(provider, response.networkError));
    }
    if (response.status >= 200 && response.status <= 299) co_return response.body;

    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy object, and the conversion runs in this assignment. hasError()
    // therefore has to be asked afterwards.
    QString text = decoder.decode(response.body);
    if (decoder.hasError()) text.clear();
    throw SummaryEngineError::httpError(provider, response.status, text);
}

}  // namespace velunt
