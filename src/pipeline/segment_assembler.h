#pragma once

// Folds the recognition events of a session (all lanes, after boundary coalescing) into the list
// of caption segments: a partial opens or refreshes a segment, a final settles it, a retract
// removes it. Plain value, main thread only.

#include "pipeline/stt_event.h"
#include "pipeline/subtitle_segment.h"
#include "settings/shared_enums.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velunt {

class SegmentAssembler {
public:
    // Applies one event. The stored segment takes the given source, role, language code and
    // confidence (not the event's own language code). Returns a copy of the segment after the
    // change, or none for retract and ready.
    std::optional<SubtitleSegment> apply(const STTEvent& event, TranscriptAudioSource audioSource,
                                         TranscriptSpeakerRole speakerRole, std::optional<QString> languageCode,
                                         std::optional<double> speakerConfidence);

    // Sets the translation of a known segment; an unknown id changes nothing.
    void setTranslation(const QString& translatedText, const QUuid& id);

    // Removes a segment; the ones behind it move up one position. An unknown id changes nothing.
    void remove(const QUuid& id);

    // Every segment of the session not removed, in order of first appearance.
    const QList<SubtitleSegment>& segments() const { return m_segments; }
    // Position of each segment in segments(), by id.
    const QHash<QUuid, qsizetype>& indexByID() const { return m_indexByID; }

private:
    QList<SubtitleSegment> m_segments;
    QHash<QUuid, qsizetype> m_indexByID;
};

}  // namespace velunt
