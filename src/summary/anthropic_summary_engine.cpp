/*
 * Gets a summary from Anthropic's Messages API in one request. summarize() checks the key, builds
 * the JSON payload, awaits the HTTP exchange and hands the answer to answerText(), which either
 * returns trimmed text or throws. A body that cannot be interpreted becomes a
 * SummaryDecodingError, while a readable answer that is no usable summary ends in one of
 * SummaryEngineError's errors.
 */
#include "summary/anthropic_summary_engine.h"

#include "core/text.h"
#include "summary/openai_summary_engine.h"
#include "summary/summary_request.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <string>

namespace velunt {

QNetworkRequest AnthropicSummaryEngine::request() const {
    QNetworkRequest request(summaryAnthropicURL(QStringLiteral("v1/messages")));
    request.setRawHeader("x-api-key", apiKey.toUtf8());
    request.setRawHeader("anthropic-version", "2023-06-01");
    request.setRawHeader("Content-Type", "application/json");
    return request;
}

QByteArray AnthropicSummaryEngine::body(const QString& systemPrompt, const QString& transcript) const {
    nlohmann::ordered_json json;
    json["model"] = model.toStdString();
    json["system"] = systemPrompt.toStdString();
    // An array holding one object, the single user turn; the system prompt travels outside it.
    json["messages"] = nlohmann::ordered_json::array({{{"role", "user"}, {"content", transcript.toStdString()}}});
    json["max_tokens"] = maxTokens;
    // An empty effort leaves the field out of the request.
    if (!effort.isEmpty()) json["output_config"] = {{"effort", effort.toStdString()}};
    // dump() throws on text that is not valid UTF-8.
    try {
        return QByteArray::fromStdString(json.dump());
    } catch (const nlohmann::json::exception& e) {
        throw SummaryDecodingError(QCoreApplication::translate("SummaryRequest", "요청을 만들지 못했습니다: %1").arg(QString::fromUtf8(e.what())));
    }
}

QString AnthropicSummaryEngine::answerText(const QByteArray& body) {
    QString joined;
    // Stays empty when stop_reason is absent or not a string, and the answer is then judged by its
    // text alone.
    std::string stopReason;
    try {
        const auto json = nlohmann::json::parse(body.constData(), body.constData() + body.size());
        const auto& content = json.at("content");
        if (!content.is_array()) throw std::invalid_argument("content is not an array");
        for (const auto& block : content) {
            const auto& type = block.at("type");
            if (!type.is_string()) throw std::invalid_argument("type is not a string");
            const auto text = block.find("text");
            // A text field of a wrong type fails the whole answer, even in a block that the next
            // check would skip.
            if (text != block.end() && !text->is_null() && !text->is_string()) throw std::invalid_argument("text is not a string");
            // Other block types and null texts are skipped; the rest are joined with nothing
            // between them, so "A" and "B" give "AB".
            if (type.get<std::string>() != "text" || text == block.end() || !text->is_string()) continue;
            joined += QString::fromStdString(text->get<std::string>());
        }
        const auto reason = json.find("stop_reason");
        if (reason != json.end() && reason->is_string()) stopReason = reason->get<std::string>();
    } catch (const std::exception& e) {
        throw SummaryDecodingError(
            QCoreApplication::translate("SummaryRequest", "Anthropic 응답을 해석하지 못했습니다: %1").arg(QString::fromUtf8(e.what())));
    }
    // The checks from here on stand outside the try, so their errors are not rewrapped as decoding
    // errors.
    const QString answer = text::trimmed(joined);
    // A refusal, or an answer stopped at the token limit or the context window, is no summary.
    if (stopReason == "refusal") throw SummaryEngineError::refused(QStringLiteral("Anthropic"), answer);
    if (stopReason == "max_tokens" || stopReason == "model_context_window_exceeded")
        throw SummaryEngineError::truncated(QStringLiteral("Anthropic"));
    // Tested last, so that a refusal or a cut-off answer without text keeps its own error.
    if (answer.isEmpty()) throw SummaryEngineError::emptyResponse();
    return answer;
}

QCoro::Task<QString> AnthropicSummaryEngine::summarize(QString systemPrompt, QString transcript, std::stop_token stop) {
    checkKeyForHeader(apiKey, QStringLiteral("Anthropic"));
    const QByteArray payload = body(systemPrompt, transcript);
    // Arguments are made outside the co_await expression (GCC 12 destroys temporaries there twice).
    QCoro::Task<QByteArray> sending = sendSummaryRequest(request(), QStringLiteral("Anthropic"), "POST", payload, stop);
    const QByteArray answer = co_await std::move(sending);
    co_return answerText(answer);
}

}  // namespace velunt
