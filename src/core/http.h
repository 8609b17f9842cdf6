#pragma once

// Small helpers shared by the clients of online services.

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <stop_token>

namespace velunt::http {

// Base URL of a service: the environment variable when it holds a usable URL, else `fallback`.
// OPENAI_BASE_URL includes the version ("https://api.openai.com/v1"); ANTHROPIC_BASE_URL and
// HF_ENDPOINT do not.
QUrl baseUrlFromEnvironment(const char* variable, const QUrl& fallback);
QUrl openAIBaseUrl();      // OPENAI_BASE_URL or https://api.openai.com/v1
QUrl anthropicBaseUrl();   // ANTHROPIC_BASE_URL or https://api.anthropic.com
QUrl hubEndpoint();        // HF_ENDPOINT or https://huggingface.co

// HTTPS (or WSS) anywhere; plain HTTP (or WS) only to a loopback host.
bool isAllowedServiceUrl(const QUrl& url);
bool isLoopbackHost(const QString& host);

// `base` with `path` appended ("https://h/v1" + "chat/completions" -> "https://h/v1/chat/completions").
QUrl appendPath(const QUrl& base, const QString& path);

// A value that may go into a header: not empty, no control characters, no line breaks.
bool isSafeHeaderValue(const QString& value);

// The request carries a credential (an API key or a bearer token) in its headers.
bool carriesCredentials(const QNetworkRequest& request);

struct Response {
    int status = 0;                      // HTTP status, 0 when no response arrived
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QString networkError;                // empty when the transfer itself succeeded
    bool timedOut = false;
    QByteArray header(const QByteArray& name) const;
};

// Sends a request and collects the whole response. Never throws for HTTP or network failures
// (they are in the Response); throws Cancelled when `stop` is requested. A request that carries
// credentials follows redirects only within its own origin (same scheme, host and port): a
// redirect elsewhere ends it with the redirect's status, and the key goes nowhere else.
QCoro::Task<Response> send(QNetworkAccessManager& manager, QNetworkRequest request, QByteArray verb,
                           QByteArray body = {}, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                           std::stop_token stop = {});

}  // namespace velunt::http
