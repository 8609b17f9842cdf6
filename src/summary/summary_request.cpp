#include "summary/summary_request.h"

#include "core/errors.h"
#include "core/http.h"
#include "core/main_thread.h"
#include "summary/summary_engine.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <functional>
#include <memory>
#include <optional>

namespace velunt {

namespace {
QString tr(const char* text) { return QCoreApplication::translate("SummaryRequest", text); }
}  // namespace

QUrl summaryOpenAIURL(const QString& path) { return http::appendPath(http::openAIBaseUrl(), path); }
QUrl summaryAnthropicURL(const QString& path) { return http::appendPath(http::anthropicBaseUrl(), path); }

QCoro::Task<QByteArray> sendSummaryRequest(QNetworkRequest request, QString provider, QByteArray verb, QByteArray body,
                                           std::stop_token stop, SummaryHttpLimits limits) {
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
    request.setTransferTimeout(static_cast<int>(limits.idle.count()));

    QPointer<QNetworkReply> reply = verb == "GET" && body.isEmpty() ? manager->get(request)
                                                                    : manager->sendCustomRequest(request, verb, body);

    auto cancelled = std::make_shared<bool>(false);
    auto overTime = std::make_shared<bool>(false);
    QTimer wholeLimit;
    wholeLimit.setSingleShot(true);
    QObject::connect(&wholeLimit, &QTimer::timeout, reply.data(), [reply, overTime] {
        *overTime = true;
        if (reply) reply->abort();
    });
    wholeLimit.start(limits.whole);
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
    wholeLimit.stop();
    if (*cancelled || stop.stop_requested()) throw Cancelled();
    if (!reply) throw SummaryTransportError(tr(QT_TRANSLATE_NOOP("SummaryRequest", "%1 API 요청이 중단되었습니다.")).arg(provider));

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    reply->deleteLater();

    if (status == 0) {
        if (*overTime || error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError)
            throw SummaryTransportError(tr(QT_TRANSLATE_NOOP("SummaryRequest", "%1 API 요청 시간이 초과되었습니다.")).arg(provider));
        throw SummaryTransportError(tr(QT_TRANSLATE_NOOP("SummaryRequest", "%1 API에 연결하지 못했습니다: %2")).arg(provider, errorText));
    }
    if (status >= 200 && status <= 299) co_return answer;

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(answer);
    if (decoder.hasError()) text.clear();
    throw SummaryEngineError::httpError(provider, status, text);
}

}  // namespace velunt
