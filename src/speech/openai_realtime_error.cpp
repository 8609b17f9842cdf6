#include "speech/openai_realtime_error.h"

#include <QCoreApplication>

namespace velunt {

OpenAIRealtimeError OpenAIRealtimeError::server(const QString& message) {
    return OpenAIRealtimeError(Kind::server, message,
                               QCoreApplication::translate("OpenAIRealtimeError", "OpenAI Realtime 오류: %1").arg(message));
}

OpenAIRealtimeError OpenAIRealtimeError::invalidURL() {
    return OpenAIRealtimeError(Kind::invalidURL, {},
                               QCoreApplication::translate("OpenAIRealtimeError", "OpenAI Realtime URL이 잘못되었습니다."));
}

OpenAIRealtimeError OpenAIRealtimeError::invalidAPIKey() {
    return OpenAIRealtimeError(Kind::invalidAPIKey, {},
                               QCoreApplication::translate("OpenAIRealtimeError",
                                                           "OpenAI API 키에 쓸 수 없는 문자가 들어 있습니다."));
}

}  // namespace velunt
