#pragma once

#include "settings/shared_enums.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace velunt {

// One caption line. Equality compares all fields; floats numerically (NaN equals nothing).
struct SubtitleSegment {
    QUuid id;
    QString originalText;
    std::optional<QString> translatedText;
    double start = 0;
    std::optional<double> end;
    bool isFinal = false;
    TranscriptAudioSource audioSource = TranscriptAudioSource::mixed;
    TranscriptSpeakerRole speakerRole = TranscriptSpeakerRole::unknown;
    std::optional<QString> languageCode;
    std::optional<double> speakerConfidence;

    bool operator==(const SubtitleSegment&) const = default;
};

}  // namespace velunt
