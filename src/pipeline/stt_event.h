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
// Something the user should read that does not end recognition (a failed utterance).
struct STTNotice {
    QString text;
};

using STTEvent = std::variant<STTPartial, STTFinal, STTRetract, STTReady, STTNotice>;

// The language code of a partial or final; none for the other events.
std::optional<QString> languageCode(const STTEvent& event);

}  // namespace velunt
