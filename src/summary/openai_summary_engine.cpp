/*
 * Puts the prompt and the transcript into one JSON POST and turns the reply into plain text or an
 * exception. summarize sets the order: key check, body, sending, answerText, so an unusable key or
 * a body that cannot be encoded fails before anything is sent. answerText first collects what it
 * needs from the reply and only then judges it, which keeps a malformed reply apart from a
 * refused, cut-off or empty one.
 */
#include "summary/openai_summary_engine.h"

#include "core/http.h"
#include "core/text.h"
#include "summary/summary_request.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace velunt {

// Has to run before request(), which puts the key into the header without checking it. The
// provider only fills the message, and the key itself is not repeated there.
void checkKeyForHeader(const QString& key, const QString& provider) {
    if (!http::isSafeHeaderValue(key))
        throw SummaryTransportError(QCoreApplication::translate("SummaryRequest", "%1 API 키에 쓸 수 없는 문자가 있습니다. 키를 다시 입력하세요.")
                                        .arg(provider));
}

QNetworkRequest OpenAISummaryEngine::request() const {
    QNetworkRequest request(summaryOpenAIURL(QStringLiteral("chat/completions")));
    request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    return request;
}

QByteArray OpenAISummaryEngine::body(const QString& systemPrompt, const QString& transcript) const {
    nlohmann::ordered_json json;
    json["model"] = model.toStdString();
    // Each inner list of key and value pairs becomes a JSON object; array() keeps the outer list
    // an array.
    json["messages"] = nlohmann::ordered_json::array({
        {{"role", "system"}, {"content", systemPrompt.toStdString()}},
        {{"role", "user"}, {"content", transcript.toStdString()}},
    });
    if (!effort.isEmpty()) json["reasoning_effort"] = effort.toStdString();
    try {
        // dump() throws on a string that is not valid UTF-8; callers then see a summary error
        // instead of one from the JSON library.
        return QByteArray::fromStdString(json.dump());
    } catch (const nlohmann::json::exception& e) {
        throw SummaryDecodingError(QCoreApplication::translate("SummaryRequest", "요청을 만들지 못했습니다: %1").arg(QString::fromUtf8(e.what())));
    }
}

QString OpenAISummaryEngine::answerText(const QByteArray& body) {
    // Filled inside the try block and judged after it, because every std::exception thrown inside
    // ends as a decoding error.
    QString content;
    std::optional<QString> refusedWith;
    std::string finishReason;
    try {
        const auto json = nlohmann::json::parse(body.constData(), body.constData() + body.size());
        const auto& choices = json.at("choices");
        if (!choices.is_array()) throw std::invalid_argument("choices is not an array");
        // All choices are checked though only the first is used, so one malformed later choice
        // rejects the whole reply. Absent or null content is accepted and counts as empty text.
        for (const auto& choice : choices) {
            const auto& message = choice.at("message");
            if (!message.is_object()) throw std::invalid_argument("message is not an object");
            if (message.contains("content") && !message["content"].is_null() && !message["content"].is_string())
                throw std::invalid_argument("content is not a string");
        }
        // An empty array is no decoding error: the content stays empty and the end of the function
        // reports emptyResponse.
        if (!choices.empty()) {
            // Indexing a const JSON object with a missing key is undefined; the at("message") in
            // the loop above has already proved the key is there.
            const auto& message = choices[0]["message"];
            if (message.contains("content") && message["content"].is_string())
                content = QString::fromStdString(message["content"].get<std::string>());
            const auto refusal = message.find("refusal");
            if (refusal != message.end() && refusal->is_string()) {
                const QString words = text::trimmed(QString::fromStdString(refusal->get<std::string>()));
                if (!words.isEmpty()) refusedWith = words;
            }
            const auto reason = choices[0].find("finish_reason");
            if (reason != choices[0].end() && reason->is_string()) finishReason = reason->get<std::string>();
        }
    } catch (const std::exception& e) {
        throw SummaryDecodingError(
            QCoreApplication::translate("SummaryRequest", "OpenAI 응답을 해석하지 못했습니다: %1").arg(QString::fromUtf8(e.what())));
    }
    // A refusal, an answer stopped at the token limit or withheld by the content filter is no
    // summary, whatever text came with it.
    if (refusedWith) throw SummaryEngineError::refused(QStringLiteral("OpenAI"), *refusedWith);
    // Tested before the empty check, so an answer with no text and the reason "length" is reported
    // as truncated, not as empty.
    if (finishReason == "length") throw SummaryEngineError::truncated(QStringLiteral("OpenAI"));
    if (finishReason == "content_filter") throw SummaryEngineError::refused(QStringLiteral("OpenAI"), text::trimmed(content));
    const QString answer = text::trimmed(content);
    if (answer.isEmpty()) throw SummaryEngineError::emptyResponse();
    return answer;
}

QCoro::Task<QString> OpenAISummaryEngine::summarize(QString systemPrompt, QString transcript, std::stop_token stop) {
    checkKeyForHeader(apiKey, QStringLiteral("OpenAI"));
    const QByteArray payload = body(systemPrompt, transcript);
    // Arguments are made outside the co_await expression (GCC 12 destroys temporaries there twice).
    QCoro::Task<QByteArray> sending = sendSummaryRequest(request(), QStringLiteral("OpenAI"), "POST", payload, stop);
    const QByteArray answer = co_await std::move(sending);
    co_return answerText(answer);
}

}  // namespace velunt
