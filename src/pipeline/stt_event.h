#pragma once

#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

namespace velunt {

// A recognition event. Times are seconds on the engine's own clock (0 = start of its audio).
struct STTPartial {
    QUuid id;
    QString text;
    double start = 0;
    std::optional<QString> languageCode;
};
struct STTFinal {
    QUuid id;
    QString text;
    double start = 0;
    double end = 0;
    std::optional<QString> languageCode;
};
struct STTRetract {
    QUuid id;
};
struct STTReady {};

using STTEvent = std::variant<STTPartial, STTFinal, STTRetract, STTReady>;

// The language code of a partial or final; none for retract and ready.
std::optional<QString> languageCode(const STTEvent& event);

}  // namespace velunt
