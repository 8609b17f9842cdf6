#pragma once

#include "core/errors.h"

#include <QString>

namespace velunt {

// Failures of the online realtime transcription.
class OpenAIRealtimeError : public Error {
public:
    enum class Kind {
        server,         // the service sent an "error" event
        refused,        // the service refused the key or the rate (an HTTP status, or its error code)
        invalidURL,     // the service URL cannot be formed or is not allowed
        invalidAPIKey,  // the API key cannot be sent in a header (control characters, line breaks)
    };

    static OpenAIRealtimeError server(const QString& message);
    // The service refused the request with HTTP `status` (401: the key, 429: the rate), or with the
    // error code it gives for that status; `message` is the service's own word, may be empty. Said
    // as the other online engines say the same statuses.
    static OpenAIRealtimeError refused(int status, const QString& message);
    // The HTTP status an "error" event's code stands for (invalid_api_key: 401,
    // rate_limit_exceeded: 429); 0 for any other code.
    static int statusOfErrorCode(const QString& code);
    static OpenAIRealtimeError invalidURL();
    static OpenAIRealtimeError invalidAPIKey();

    Kind kind() const { return m_kind; }
    // The HTTP status of a refusal; 0 otherwise.
    int status() const { return m_status; }
    // The service's message of a server error or refusal; empty otherwise.
    const QString& message() const { return m_message; }

    bool operator==(const OpenAIRealtimeError& other) const {
        return m_kind == other.m_kind && m_status == other.m_status && m_message == other.m_message;
    }

private:
    OpenAIRealtimeError(Kind kind, const QString& message, const QString& description, int status = 0)
        : Error(description), m_kind(kind), m_message(message), m_status(status) {}

    Kind m_kind;
    QString m_message;
    int m_status = 0;
};

}  // namespace velunt
