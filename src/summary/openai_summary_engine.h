#pragma once

#include "summary/summary_engine.h"

#include <QByteArray>
#include <QNetworkRequest>

namespace velunt {

// A summary through the online chat-completions service with the user's own key: one request
// with the system prompt and the transcript, the first choice's text back.
struct OpenAISummaryEngine final : SummaryEngine {
    QString apiKey;
    QString model;
    QString effort;  // empty: none sent

    OpenAISummaryEngine(QString apiKey, QString model, QString effort)
        : apiKey(std::move(apiKey)), model(std::move(model)), effort(std::move(effort)) {}

    QCoro::Task<QString> summarize(QString systemPrompt, QString transcript, std::stop_token stop = {}) override;

    // The request's address and headers, and its JSON body.
    QNetworkRequest request() const;
    QByteArray body(const QString& systemPrompt, const QString& transcript) const;
    // The first choice's content, trimmed; throws emptyResponse or SummaryDecodingError.
    static QString answerText(const QByteArray& body);
};

// Throws SummaryTransportError when a key could not go into a header as it is.
void checkKeyForHeader(const QString& key, const QString& provider);

}  // namespace velunt
