#pragma once

// Small helpers shared by the clients of online services.

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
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

// What a request may take beyond Qt's idle timer: an overall deadline, a minimum rate for long
// transfers and a ceiling on the body.
struct Limits {
    // Longest silence while the request is sent or its answer arrives.
    std::chrono::milliseconds idle = std::chrono::seconds(60);
    // Longest time the whole request may take, however steadily bytes arrive; 0: none.
    std::chrono::milliseconds whole = std::chrono::seconds(120);
    // Largest body that is read; a longer one ends the request. Below 0: no ceiling.
    qint64 maxBodyBytes = 4 * 1024 * 1024;
    // For transfers without a whole deadline (downloads): fewer than `minimumBytes` arriving in
    // any `rateWindow` ends the transfer. 0: no rate check.
    std::chrono::milliseconds rateWindow{0};
    qint64 minimumBytes = 0;
};

// Why a transfer ended without a complete answer.
enum class Failure {
    none,
    network,       // no connection, reset, cut mid-body, refused, protocol error
    idleTimeout,   // nothing arrived for Limits::idle
    deadline,      // Limits::whole passed
    tooSlow,       // less than Limits::minimumBytes in a Limits::rateWindow
    tooLarge,      // the body is longer than Limits::maxBodyBytes (decoded, when it came compressed)
    undecodable,   // the body's content coding is unknown, or its compressed data is damaged
};

struct Response {
    int status = 0;                      // HTTP status, 0 when no response arrived
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    Failure failure = Failure::none;
    // Why the transfer failed, for people (names the limit for deadline, tooLarge and tooSlow);
    // empty when it succeeded.
    QString networkError;
    bool timedOut = false;               // idleTimeout or deadline
    bool ok() const { return failure == Failure::none; }
    QByteArray header(const QByteArray& name) const;
};

// The message an online service gives in the body of an error answer: the `message` of its
// `error` object ({"error": {"message": "…", "type": "…", …}}), trimmed. Empty when the body is
// not of that shape; the caller then shows the body itself.
QString serviceErrorMessage(const QByteArray& body);

// The people's text of an error answer from an online service (`service`: "OpenAI",
// "Anthropic"): a refused key (401) and a reached rate limit (429) are said as such, any other
// status as an error of the service. The service's own message follows, or, when the body is not
// its error object, the start of the body (200 characters at most).
QString serviceErrorText(const QString& service, int status, const QString& body);

// A byte count as limits are written for people: "4 MB", "512 KB", "300 바이트".
QString formatByteCount(qint64 bytes);
// The people's text of a failure that a guard (deadline, rate, size) or a timer decided.
QString failureText(Failure failure, const Limits& limits);

// Watches one reply on behalf of its reader: aborts it at the whole deadline, when it is too
// slow, or when the reader reports more bytes than the limit allows. The reader calls
// `received` with the running total of body bytes it took. Main thread; lives no longer than
// the coroutine that awaits the reply.
class ReplyGuard {
public:
    ReplyGuard(QNetworkReply* reply, const Limits& limits);
    ~ReplyGuard();
    ReplyGuard(const ReplyGuard&) = delete;
    ReplyGuard& operator=(const ReplyGuard&) = delete;

    // False (and the reply aborted) once `totalBytes` exceeds the body limit.
    bool received(qint64 totalBytes);
    // Checks a declared Content-Length against the limit as soon as the headers are in.
    void checkDeclaredLength();
    // Ends the transfer for a reason its reader found (a body it cannot decode). An error answer
    // whose body cannot be decoded is not aborted (Qt fails it itself) but drained: see drain().
    void fail(Failure why);
    // Drops what has arrived of a failed error answer that is read to its end; one longer than
    // the body limit is aborted after all.
    void drain();
    Failure failure() const;

    struct State;

private:
    std::shared_ptr<State> d;
};

// Whether a finished reply's error is a failure of the transfer itself (as opposed to an HTTP
// error status, whose body is complete).
bool isTransportError(QNetworkReply::NetworkError error, int status);

// Sends a request and collects the whole response, within `limits`. Never throws for HTTP or
// network failures (they are in the Response); throws Cancelled when `stop` is requested. A body
// cut off after the status arrived is a network failure, whatever the status. A compressed body
// (gzip, or deflate with or without its zlib wrapper) is decoded here as it arrives: its decoded
// size counts against the limit, and one that cannot be decoded ends the request at once as
// undecodable. A request that carries credentials follows redirects only within its own origin
// (same scheme, host and port): a redirect elsewhere ends it with the redirect's status, and the
// key goes nowhere else.
QCoro::Task<Response> send(QNetworkAccessManager& manager, QNetworkRequest request, QByteArray verb,
                           QByteArray body = {}, Limits limits = {}, std::stop_token stop = {});

}  // namespace velunt::http
