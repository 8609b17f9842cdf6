#pragma once

#include "core/errors.h"
#include "core/http.h"
#include "pipeline/engines.h"

#include <QNetworkAccessManager>
#include <QUrl>

#include <memory>
#include <stop_token>

namespace velunt {

// Translation over the online chat-completions service: one request per text, all of a batch at
// once, results matched to inputs by index.
class OpenAITranslationEngine final : public TranslationEngine {
public:
    class EngineError : public Error {
    public:
        enum class Kind { httpError, emptyResponse, invalidAPIKey, invalidEndpoint };
        static EngineError httpError(int status, const QString& body);
        static EngineError emptyResponse();
        static EngineError invalidAPIKey();
        static EngineError invalidEndpoint();
        Kind kind() const { return m_kind; }
        int status() const { return m_status; }
        const QString& body() const { return m_body; }

    private:
        EngineError(Kind kind, const QString& description, int status = 0, QString body = {})
            : Error(description), m_kind(kind), m_status(status), m_body(std::move(body)) {}
        Kind m_kind;
        int m_status;
        QString m_body;
    };

    // A transfer that failed: no connection, a time-out, a limit reached, or an answer cut off
    // before it was complete.
    class NetworkError : public Error {
    public:
        using Error::Error;
    };
    // A 2xx answer whose body is not a chat-completion response, or an answer whose body cannot
    // be decoded.
    class DecodingError : public Error {
    public:
        using Error::Error;
    };

    // `endpoint` defaults to the chat-completions address below OPENAI_BASE_URL.
    OpenAITranslationEngine(QString apiKey, QString model, QUrl endpoint = {});
    ~OpenAITranslationEngine() override;

    QCoro::Task<QStringList> translate(QStringList texts, QString targetLanguage, std::stop_token stop = {}) override;
    QCoro::Task<> shutdown() override;

    static QUrl defaultEndpoint();
    // Whole-transfer limit of the engine's network session.
    static constexpr std::chrono::seconds transferTimeout{15};
    // Largest answer read for one text.
    static constexpr qint64 maxAnswerBytes = 1024 * 1024;
    // What one request may take: both timers at `transferTimeout`, the answer up to `maxAnswerBytes`.
    static http::Limits defaultLimits();
    // Tests shorten the limits.
    void setLimits(const http::Limits& limits) { m_limits = limits; }

private:
    QCoro::Task<QString> translateOne(QString text, QString targetLanguage, std::stop_token stop);

    QString m_apiKey;
    QString m_model;
    QUrl m_endpoint;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::stop_source m_shutdown;
    http::Limits m_limits = defaultLimits();
};

}  // namespace velunt
