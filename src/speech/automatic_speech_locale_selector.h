#pragma once

// Automatic speech-locale selection: of the results that several locales' transcribers deliver
// for the same audio, only those of the first convincing locale pass, grouped into segments
// with one id each.

#include "speech/speech_locale_candidate.h"

#include <QString>
#include <QUuid>

#include <limits>
#include <optional>

namespace velunt {

struct SpeechLocaleSelection {
    QUuid segmentID;
    QString localeIdentifier;
    bool operator==(const SpeechLocaleSelection&) const = default;
};

class AutomaticSpeechLocaleSelector {
public:
    static constexpr double kFinalizedMargin = 0.3;
    static constexpr double kMinimumConfidence = 0.2;
    static constexpr double kMergeTolerance = 0.75;

    struct ActiveSelection {
        QUuid segmentID;
        QString localeIdentifier;
        double start = 0;
        double end = 0;
        double confidence = 0;
    };

    // Decides one candidate; the selection it belongs to, or none when it is dropped.
    std::optional<SpeechLocaleSelection> accept(const SpeechLocaleCandidate& candidate);

    const std::optional<ActiveSelection>& active() const { return m_active; }
    double finalizedThrough() const { return m_finalizedThrough; }
    const std::optional<QString>& lockedLocaleIdentifier() const { return m_lockedLocaleIdentifier; }

private:
    SpeechLocaleSelection startSelection(const SpeechLocaleCandidate& candidate);

    std::optional<ActiveSelection> m_active;
    double m_finalizedThrough = -std::numeric_limits<double>::infinity();
    std::optional<QString> m_lockedLocaleIdentifier;
};

}  // namespace velunt
