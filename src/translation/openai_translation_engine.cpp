/*
 * Sends a batch of texts as concurrent chat-completion requests and returns the translations in
 * input order. translate starts one translateOne task per text; all of them share a stop source
 * that the caller's token, a shutdown or the first failure can trigger. translateOne checks the
 * key and the address, posts the JSON body and turns the reply into a translation or into one of
 * the engine's errors. The shutdown state is never reset, so once it is requested a later
 * non-empty batch is cancelled before anything is sent.
 */
#include "translation/openai_translation_engine.h"

#include "core/http.h"
#include "core/text.h"
#include "translation/translation_instruction.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <optional>

namespace velunt {

namespace {
// The context must match the one in the QT_TRANSLATE_NOOP markers below; otherwise the lookup
// misses and the source text is shown.
QString tr(const char* text) { return QCoreApplication::translate("OpenAITranslationEngine", text); }
}  // namespace

OpenAITranslationEngine::EngineError OpenAITranslationEngine::EngineError::httpError(int status, const QString& body) {
    return EngineError(Kind::httpError, http::serviceErrorText(QStringLiteral("OpenAI"), status, body), status, body);
}

OpenAITranslationEngine::EngineError OpenAITranslationEngine::EngineError::emptyResponse() {
    return EngineError(Kind::emptyResponse, tr(QT_TRANSLATE_NOOP("OpenAITranslationEngine", "OpenAI 응답에 번역 결과가 없습니다.")));
}

OpenAITranslationEngine::EngineError OpenAITranslationEngine::EngineError::invalidAPIKey() {
    return EngineError(Kind::invalidAPIKey,
                       tr(QT_TRANSLATE_NOOP("OpenAITranslationEngine", "OpenAI API 키에 쓸 수 없는 문자가 있습니다. 키를 다시 입력하세요.")));
}

OpenAITranslationEngine::EngineError OpenAITranslationEngine::EngineError::invalidEndpoint() {
    return EngineError(Kind::invalidEndpoint,
                       tr(QT_TRANSLATE_NOOP("OpenAITranslationEngine", "OpenAI API 주소는 HTTPS여야 합니다.")));
}

http::Limits OpenAITranslationEngine::defaultLimits() {
    http::Limits limits;
    limits.idle = transferTimeout;
    limits.whole = transferTimeout;
    limits.maxBodyBytes = maxAnswerBytes;
    return limits;
}

QUrl OpenAITranslationEngine::defaultEndpoint() {
    return http::appendPath(http::openAIBaseUrl(), QStringLiteral("chat/completions"));
}

OpenAITranslationEngine::OpenAITranslationEngine(QString apiKey, QString model, QUrl endpoint)
    : m_apiKey(std::move(apiKey)),
      m_model(std::move(model)),
      m_endpoint(endpoint.isEmpty() ? defaultEndpoint() : std::move(endpoint)),
      m_network(std::make_unique<QNetworkAccessManager>()) {
    // Nothing of a session is kept on disk: no cache, no cookie jar beyond memory.
    m_network->setCache(nullptr);
}

// Running batches see this through their onShutdown callback, which passes it on to the batch's
// own stop source.
OpenAITranslationEngine::~OpenAITranslationEngine() { m_shutdown.request_stop(); }

QCoro::Task<QStringList> OpenAITranslationEngine::translate(QStringList texts, QString targetLanguage, std::stop_token stop) {
    // Comes before the shutdown check, so an empty batch succeeds even after shutdown.
    if (texts.isEmpty()) co_return QStringList{};
    if (m_shutdown.stop_requested()) throw Cancelled();

    // Every request of the batch runs at once; the first failure stops the others.
    struct Batch {
        std::stop_source stop;
        std::exception_ptr firstError;
    };
    // Shared, because both stop callbacks and every running task hold on to it.
    auto batch = std::make_shared<Batch>();
    // A stop callback whose token is already stopped runs in its constructor, so a stop requested
    // earlier reaches the batch before the first request starts.
    std::stop_callback onShutdown(m_shutdown.get_token(), [batch] { batch->stop.request_stop(); });
    std::stop_callback onStop(stop, [batch] { batch->stop.request_stop(); });

    // Captures nothing on purpose: a coroutine's parameters are copied into its frame, while
    // captures would stay behind in the lambda object.
    auto run = [](OpenAITranslationEngine* self, QString text, QString target, std::shared_ptr<Batch> batch)
        -> QCoro::Task<std::optional<QString>> {
        try {
            co_return co_await self->translateOne(std::move(text), std::move(target), batch->stop.get_token());
        } catch (...) {
            // Only the first failure is kept. Stopping the batch makes the other requests fail
            // too, and their errors would hide the cause.
            if (!batch->firstError) batch->firstError = std::current_exception();
            batch->stop.request_stop();
            co_return std::nullopt;
        }
    };

    std::vector<QCoro::Task<std::optional<QString>>> tasks;
    tasks.reserve(static_cast<std::size_t>(texts.size()));
    // A QCoro task starts running when it is called, so this loop has begun every request before
    // the first one is awaited.
    for (const QString& text : texts) tasks.push_back(run(this, text, targetLanguage, batch));

    QStringList results;
    // Awaiting in input order keeps results[i] the answer to texts[i], whichever finishes first.
    // The tasks catch their own exceptions, so the loop reaches the end even after a failure; the
    // empty string added for a failed text is never returned, because the error is rethrown below.
    for (auto& task : tasks) {
        const std::optional<QString> result = co_await std::move(task);
        results << result.value_or(QString());
    }
    if (batch->firstError) std::rethrow_exception(batch->firstError);
    // Covers a stop that arrives when all answers are already in: the finished results are dropped
    // and the caller sees a cancellation.
    if (stop.stop_requested()) throw Cancelled();
    co_return results;
}

QCoro::Task<QString> OpenAITranslationEngine::translateOne(QString text, QString targetLanguage, std::stop_token stop) {
    // Both checks come before the request is built, since the key travels in a raw header to this
    // address.
    if (!http::isSafeHeaderValue(m_apiKey)) throw EngineError::invalidAPIKey();
    if (!http::isAllowedServiceUrl(m_endpoint)) throw EngineError::invalidEndpoint();

    nlohmann::ordered_json body;
    body["model"] = m_model.toStdString();
    // An inner brace list whose elements are all pairs starting with a string becomes a JSON
    // object, so this is an array of two objects: the instruction first, then the text.
    body["messages"] = nlohmann::ordered_json::array({
        {{"role", "system"}, {"content", translationInstruction(targetLanguage).toStdString()}},
        {{"role", "user"}, {"content", text.toStdString()}},
    });
    // A low temperature makes the wording vary less between requests for the same text.
    body["temperature"] = 0.2;

    QNetworkRequest request(m_endpoint);
    request.setRawHeader("Authorization", "Bearer " + m_apiKey.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QByteArray payload = QByteArray::fromStdString(body.dump());

    QCoro::Task<http::Response> sending = http::send(*m_network, request, "POST", payload, m_limits, stop);
    const http::Response response = co_await std::move(sending);
    const bool success = response.status >= 200 && response.status <= 299;
    // Tested ahead of ok(), so that the status still decides which error is reported.
    if (response.failure == http::Failure::undecodable) {
        // An error status says what went wrong (a bad key, a rate limit) even when the body that
        // came with it cannot be decoded.
        if (!success) throw EngineError::httpError(response.status, QString());
        // A success whose body cannot be decoded is an answer that cannot be read.
        throw DecodingError(QCoreApplication::translate("OpenAITranslationEngine", "OpenAI 응답을 해석하지 못했습니다: %1")
                                .arg(response.networkError));
    }
    // A transfer that failed, also after a status arrived (a body cut off, a limit reached).
    if (!response.ok()) throw NetworkError(response.networkError);

    if (success) {
        nlohmann::json decoded;
        try {
            decoded = nlohmann::json::parse(response.body.constData(), response.body.constData() + response.body.size());
            const auto& choices = decoded.at("choices");
            if (!choices.is_array()) throw std::invalid_argument("choices is not an array");
            // Every choice is checked although only the first is used, so a malformed second
            // choice also rejects the answer. Content that is absent or null passes here and ends
            // as emptyResponse below.
            for (const auto& choice : choices) {
                const auto& message = choice.at("message");
                if (!message.is_object()) throw std::invalid_argument("message is not an object");
                // contains goes first because operator[] on a const object must not be given a
                // missing key.
                if (message.contains("content") && !message["content"].is_null() && !message["content"].is_string())
                    throw std::invalid_argument("content is not a string");
            }
        } catch (const std::exception& e) {
            throw DecodingError(QCoreApplication::translate("OpenAITranslationEngine", "OpenAI 응답을 해석하지 못했습니다: %1")
                                    .arg(QString::fromUtf8(e.what())));
        }
        const auto& choices = decoded["choices"];
        if (!choices.empty()) {
            // The default is a JSON null, so absent content and null content both fail the string
            // test. The reference extends the life of the returned temporary.
            const auto& content = choices[0]["message"].value("content", nlohmann::json());
            if (content.is_string()) {
                // Content that is empty after trimming counts as no translation.
                const QString result = text::trimmed(QString::fromStdString(content.get<std::string>()));
                if (!result.isEmpty()) co_return result;
            }
        }
        throw EngineError::emptyResponse();
    }

    // Stateless makes a sequence cut off at the end of the body an error instead of holding it
    // back for a further call. A body that is not valid UTF-8 is dropped whole, and the error then
    // carries the status with an empty body.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString bodyText = decoder.decode(response.body);
    if (decoder.hasError()) bodyText.clear();
    throw EngineError::httpError(response.status, bodyText);
}

// Only requests the stop and returns; it does not wait for running requests to finish.
QCoro::Task<> OpenAITranslationEngine::shutdown() {
    m_shutdown.request_stop();
    co_return;
}

}  // namespace velunt
