/*
 * Builds the realtime transcription errors, pairing each kind with a description for display and
 * keeping the service's raw message where there is one.
 */
#include "speech/openai_realtime_error.h"

#include "core/http.h"

#include <QCoreApplication>

namespace velunt {

OpenAIRealtimeError OpenAIRealtimeError::server(const QString& message) {
    return OpenAIRealtimeError(Kind::server, message,
                               QCoreApplication::translate("OpenAIRealtimeError", "OpenAI Realtime 오류: %1").arg(message));
}

// The status is stored as well as worded, so callers can tell a refused key from a reached rate
// without reading text.
OpenAIRealtimeError OpenAIRealtimeError::refused(int status, const QString& message) {
    return OpenAIRealtimeError(Kind::refused, message, http::serviceErrorText(QStringLiteral("OpenAI"), status, message),
                               status);
}

// Zero doubles as false: the event parser raises a refusal for a nonzero result and a general
// server error otherwise.
int OpenAIRealtimeError::statusOfErrorCode(const QString& code) {
    if (code == QLatin1String("invalid_api_key")) return 401;
    if (code == QLatin1String("rate_limit_exceeded")) return 429;
    return 0;
}

OpenAIRealtimeError OpenAIRealtimeError::invalidURL() {
    return OpenAIRealtimeError(Kind::invalidURL, {},
                               QCoreApplication::translate("OpenAIRealtimeError", "OpenAI Realtime URL이 잘못되었습니다."));
}

// The message stays empty, since the service had no say in this.
OpenAIRealtimeError OpenAIRealtimeError::invalidAPIKey() {
    return OpenAIRealtimeError(Kind::invalidAPIKey, {},
                               QCoreApplication::translate("OpenAIRealtimeError",
                                                           "OpenAI API 키에 쓸 수 없는 문자가 들어 있습니다."));
}

}  // namespace velunt
