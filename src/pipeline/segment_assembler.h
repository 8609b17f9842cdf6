#pragma once

// Folds the recognition events of a session (all lanes, after boundary coalescing) into the list
// of caption segments: a partial opens or refreshes a segment, a final settles it, a retract
// removes it. It holds the newest `cap` segments (well beyond what the overlay shows); older
// ones are in the meeting's store and only their latest time is kept. Plain value, main thread
// only.

#include "pipeline/stt_event.h"
#include "pipeline/subtitle_segment.h"
#include "settings/shared_enums.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <algorithm>
#include <optional>

namespace velunt {

class SegmentAssembler {
public:
    static constexpr qsizetype defaultCap = 500;

    explicit SegmentAssembler(qsizetype cap = defaultCap) : m_cap(std::max<qsizetype>(1, cap)) {}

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

    // The newest segments of the session not removed (at most `cap`), in order of first appearance.
    const QList<SubtitleSegment>& segments() const { return m_segments; }
    // Position of each segment in segments(), by id.
    const QHash<QUuid, qsizetype>& indexByID() const { return m_indexByID; }
    qsizetype cap() const { return m_cap; }
    // The latest end (or start) of the segments that were let go for the cap; 0 when none was.
    double latestTimeLetGo() const { return m_latestTimeLetGo; }

private:
    QList<SubtitleSegment> m_segments;
    QHash<QUuid, qsizetype> m_indexByID;
    qsizetype m_cap = defaultCap;
    double m_latestTimeLetGo = 0;
};

}  // namespace velunt
