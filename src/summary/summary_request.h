#pragma once

// The one HTTP sender of the summaries: the engines' requests and the model lists. Every request
// gets a network session of its own that keeps nothing (no cache, no cookies) and is dropped
// after the answer.

#include "core/http.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <stop_token>

namespace velunt {

// A request may wait 180 s for the model's first word and take 300 s in all; an answer (a
// summary or a model list) is read up to 4 MB.
struct SummaryHttpLimits : http::Limits {
    SummaryHttpLimits() {
        idle = std::chrono::seconds(180);
        whole = std::chrono::seconds(300);
        maxBodyBytes = 4 * 1024 * 1024;
    }
};

// Sends `request` (its URL and headers are complete) with `verb` and `body` and returns the
// answer's body when its status is 2xx and the whole body arrived. Throws
// SummaryEngineError::httpError(provider, status, body as UTF-8 or empty when it is not UTF-8)
// for any other status, SummaryTransportError when the transfer failed (whatever status came
// before: no connection, a body cut off, a time limit or the size limit) or the address is
// neither HTTPS nor loopback, SummaryDecodingError for a body that cannot be decoded (a damaged
// or unknown compression), Cancelled when `stop` is requested. Requests carry keys, so a redirect is followed only to the same origin (same
// scheme, host and port); any other redirect is reported as the redirect status.
QCoro::Task<QByteArray> sendSummaryRequest(QNetworkRequest request, QString provider, QByteArray verb = "GET",
                                           QByteArray body = {}, std::stop_token stop = {},
                                           SummaryHttpLimits limits = SummaryHttpLimits());

// The addresses of the two services, below OPENAI_BASE_URL / ANTHROPIC_BASE_URL.
QUrl summaryOpenAIURL(const QString& path);     // "chat/completions", "models"
QUrl summaryAnthropicURL(const QString& path);  // "v1/messages", "v1/models"

}  // namespace velunt
