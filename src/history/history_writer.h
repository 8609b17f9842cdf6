#pragma once

#include "core/clock.h"
#include "history/meeting_counters.h"
#include "pipeline/subtitle_segment.h"
#include "settings/shared_enums.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>

namespace velunt {

class Meeting;
class MeetingParticipant;
class MeetingSegment;
class ModelContext;

// Writes one live meeting at a time into the store: its start, every committed subtitle segment
// (partial and final versions), translations, retractions, the recording outcome and its end.
// Keeps the meeting's counters current and saves when something final happens; saves are best
// effort (a failed save keeps its changes for the next one). Main thread only.
class HistoryWriter : public QObject {
    Q_OBJECT

public:
    explicit HistoryWriter(ModelContext& context, std::shared_ptr<Clock> clock = Clock::system(),
                           QObject* parent = nullptr);

    ModelContext& context() const { return m_context; }
    // The meeting being recorded; none between meetings.
    Meeting* currentMeeting() const { return m_currentMeeting; }

    void start(const QString& sttEngine, const QString& translationEngine, SpeakerMode speakerMode);
    void record(const SubtitleSegment& segment);
    void updateTranslation(const QUuid& id, const QString& text);
    void removeSegment(const QUuid& id);
    void attachRecording(const std::optional<QString>& fileName, const std::optional<QString>& error);
    // Ends the current meeting: the kept meeting, or none when there was none or it was dropped
    // (no final segment, no recording and no recording error).
    Meeting* finish();

signals:
    void currentMeetingChanged();

private:
    bool isRecording() const;
    MeetingSegment* storedSegment(const QUuid& id) const;
    std::optional<QUuid> participantID(TranscriptSpeakerRole role) const;
    void adjustCounters(const MeetingCounters& before, const MeetingCounters& after);
    void save();

    ModelContext& m_context;
    std::shared_ptr<Clock> m_clock;
    Meeting* m_currentMeeting = nullptr;
    QHash<QUuid, MeetingSegment*> m_segmentsByID;
    QSet<QUuid> m_finalIDs;
    std::int64_t m_nextOrder = 0;
    std::map<TranscriptSpeakerRole, MeetingParticipant*> m_participantsByRole;
};

}  // namespace velunt
