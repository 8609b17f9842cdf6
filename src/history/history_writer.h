#pragma once

#include "core/clock.h"
#include "history/meeting_counters.h"
#include "pipeline/subtitle_segment.h"
#include "settings/shared_enums.h"

#include <QDateTime>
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
struct MeetingEngineUse;
class MeetingParticipant;
class MeetingSegment;
class ModelContext;

// Writes one live meeting at a time into the store: its start, every committed subtitle segment
// (partial and final versions), translations, retractions, the recording outcome and its end.
// Keeps the meeting's counters current and saves when something final happens. A failed save
// (a full disk, a read-only folder) keeps every change in memory: the next change and a retry
// timer try again until one succeeds, and `saveFailed` tells the owner once per failing stretch.
// Main thread only.
class HistoryWriter : public QObject {
    Q_OBJECT

public:
    explicit HistoryWriter(ModelContext& context, std::shared_ptr<Clock> clock = Clock::system(),
                           QObject* parent = nullptr);
    ~HistoryWriter() override;

    ModelContext& context() const { return m_context; }
    // The meeting being recorded; none between meetings.
    Meeting* currentMeeting() const { return m_currentMeeting; }

    // Opens a meeting that began at `startedAt` (now when not given).
    void start(const QString& sttEngine, const QString& translationEngine, SpeakerMode speakerMode,
               std::optional<QDateTime> startedAt = std::nullopt);
    // The open meeting went on after a pause: `seconds` of the time since it began went by while
    // nothing was captured (kept, so that a meeting a crash leaves open ends where it was last
    // alive).
    void setPausedSeconds(double seconds);
    // The engines serving the current meeting from now on (at its start and at every resume): the
    // speech engine, and the translation engine when texts are given to one. Each is kept in the
    // meeting's engines once; nothing without a meeting.
    void noteEngines(const MeetingEngineUse& speech, const std::optional<MeetingEngineUse>& translation);
    void record(const SubtitleSegment& segment);
    void updateTranslation(const QUuid& id, const QString& text);
    void removeSegment(const QUuid& id);
    void attachRecording(const std::optional<QString>& fileName, const std::optional<QString>& error);
    // Ends the current meeting at `endedAt` (the moment the session was stopped; now when not
    // given): the kept meeting, or none when there was none or it was dropped (no final segment,
    // no recording and no recording error). What was recorded after `endedAt` (the engines' last
    // words of a stop) still belongs to it.
    Meeting* finish(std::optional<QDateTime> endedAt = std::nullopt);

    // Why the last save failed; none once a save succeeded. Changes stay pending meanwhile.
    const std::optional<QString>& saveError() const { return m_saveError; }

    static constexpr Clock::Duration saveRetryInterval = std::chrono::seconds(5);

signals:
    void currentMeetingChanged();
    // A save failed after the previous one succeeded (a full disk, a read-only store).
    void saveFailed(const QString& message);
    // A save succeeded after failing: everything kept in memory is now in the store.
    void saveRecovered();

private:
    bool isRecording() const;
    MeetingSegment* storedSegment(const QUuid& id) const;
    std::optional<QUuid> participantID(TranscriptSpeakerRole role) const;
    void adjustCounters(const MeetingCounters& before, const MeetingCounters& after);
    void save();
    void scheduleRetry();
    // After a failed save every change tries again, partials included.
    void saveIfFailing();

    ModelContext& m_context;
    std::shared_ptr<Clock> m_clock;
    Meeting* m_currentMeeting = nullptr;
    QHash<QUuid, MeetingSegment*> m_segmentsByID;
    QSet<QUuid> m_finalIDs;
    std::int64_t m_nextOrder = 0;
    std::map<TranscriptSpeakerRole, MeetingParticipant*> m_participantsByRole;
    std::optional<QString> m_saveError;
    TimerHandle m_retry;
};

}  // namespace velunt
