#pragma once

// Finds the loudspeaker echo of the remote side in the microphone lane. It remembers the segments
// of the last 20 seconds (segment clock) from all lanes and compares each new segment with the
// overlapping segments of the other lane; the system lane always wins. Plain value, main thread.

#include "pipeline/subtitle_segment.h"
#include "settings/shared_enums.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velunt {

class SpeakerTranscriptStabilizer {
public:
    struct Snapshot {
        QUuid id;
        QString text;
        double start = 0;
        std::optional<double> end;
        TranscriptAudioSource source = TranscriptAudioSource::mixed;
    };

    static constexpr double openUtteranceLength = 15.0;
    static constexpr double memoryWindow = 20.0;
    static constexpr double overlapSlack = 1.5;
    static constexpr qsizetype shortestComparable = 2;
    static constexpr qsizetype containmentOutright = 20;
    static constexpr qsizetype containmentByRatio = 10;
    static constexpr double containmentRatio = 0.55;
    static constexpr qsizetype shortestForEditDistance = 10;
    static constexpr double similarityThreshold = 0.82;

    // Remembers the segment and judges it against the other lane:
    //   empty list  keep the segment;
    //   none        drop this segment (microphone segments only);
    //   ids         remove these microphone segments, keep this one (system segments only).
    std::optional<QList<QUuid>> observe(const SubtitleSegment& segment);

    // Forgets a segment; an unknown id changes nothing.
    void remove(const QUuid& id);

    // Whether two texts say the same thing, ignoring case, spaces, punctuation and symbols.
    static bool textsMatch(const QString& a, const QString& b);
    // Edit distance over user-perceived characters (canonically equivalent ones are equal).
    static qsizetype levenshteinDistance(const QString& a, const QString& b);

    const QHash<QUuid, Snapshot>& snapshots() const { return m_snapshots; }
    double latestTime() const { return m_latestTime; }

private:
    QHash<QUuid, Snapshot> m_snapshots;
    double m_latestTime = 0;
};

}  // namespace velunt
