#pragma once

#include "core/errors.h"

#include <QString>

namespace velunt {

// Failures of the online realtime transcription.
class OpenAIRealtimeError : public Error {
public:
    enum class Kind {
        server,         // the service sent an "error" event
        invalidURL,     // the service URL cannot be formed or is not allowed
        invalidAPIKey,  // the API key cannot be sent in a header (control characters, line breaks)
    };

    static OpenAIRealtimeError server(const QString& message);
    static OpenAIRealtimeError invalidURL();
    static OpenAIRealtimeError invalidAPIKey();

    Kind kind() const { return m_kind; }
    // The service's message of a server error; empty otherwise.
    const QString& message() const { return m_message; }

    bool operator==(const OpenAIRealtimeError& other) const {
        return m_kind == other.m_kind && m_message == other.m_message;
    }

private:
    OpenAIRealtimeError(Kind kind, const QString& message, const QString& description)
        : Error(description), m_kind(kind), m_message(message) {}

    Kind m_kind;
    QString m_message;
};

}  // namespace velunt
