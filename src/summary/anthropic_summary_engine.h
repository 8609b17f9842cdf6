#pragma once

#include "summary/summary_engine.h"

#include <QByteArray>
#include <QNetworkRequest>

namespace velunt {

// A summary through the online messages service with the user's own key: one request with the
// system prompt and the transcript, the text blocks of the answer joined.
struct AnthropicSummaryEngine final : SummaryEngine {
    QString apiKey;
    QString model;
    QString effort;  // empty: no output configuration sent

    static constexpr int maxTokens = 16000;

    AnthropicSummaryEngine(QString apiKey, QString model, QString effort)
        : apiKey(std::move(apiKey)), model(std::move(model)), effort(std::move(effort)) {}

    QCoro::Task<QString> summarize(QString systemPrompt, QString transcript, std::stop_token stop = {}) override;

    QNetworkRequest request() const;
    QByteArray body(const QString& systemPrompt, const QString& transcript) const;
    // The texts of the "text" blocks joined with nothing between them, trimmed; throws
    // emptyResponse or SummaryDecodingError.
    static QString answerText(const QByteArray& body);
};

}  // namespace velunt
