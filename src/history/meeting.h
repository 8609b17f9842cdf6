#pragma once

#include "history/meeting_counters.h"
#include "history/persistent_model.h"
#include "settings/shared_enums.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

namespace velunt {

class MeetingParticipant;
class MeetingSegment;

// An engine that worked on a meeting: its stored kind name, and for an online engine the host its
// data was sent to (empty for an engine of this computer, and where the host is not known).
struct MeetingEngineUse {
    QString engine;
    QString host;
    bool operator==(const MeetingEngineUse&) const = default;
};

// One recorded meeting. Owned by the context it was inserted into or fetched by; pointers stay
// valid as long as that context lives (also after the meeting was deleted). Every write emits
// `changed`; changes of its segment or participant lists, and of any of their records, emit
// `segmentsChanged` / `participantsChanged`.
class Meeting : public QObject, public PersistentModel {
    Q_OBJECT

public:
    // A new meeting, not yet in a context. Without a title it gets `defaultTitle(startedAt)`.
    static std::unique_ptr<Meeting> make(const QDateTime& startedAt, const std::optional<QString>& title,
                                         const QString& sttEngine, const QString& translationEngine,
                                         SpeakerMode speakerMode);
    // "회의" (localized), a blank and the date as yyyy-MM-dd HH:mm in the current time zone.
    static QString defaultTitle(const QDateTime& startedAt);

    QDateTime startedAt() const;
    std::optional<QDateTime> endedAt() const;
    void setEndedAt(const std::optional<QDateTime>& value);
    QString title() const;
    void setTitle(const QString& value);
    QString sttEngine() const;
    QString translationEngine() const;
    std::optional<QString> summary() const;
    void setSummary(const std::optional<QString>& value);
    std::optional<QString> recordingFileName() const;
    void setRecordingFileName(const std::optional<QString>& value);
    std::optional<QString> recordingError() const;
    void setRecordingError(const std::optional<QString>& value);
    std::optional<QString> markdownFileName() const;
    void setMarkdownFileName(const std::optional<QString>& value);
    std::optional<QString> speakerModeRawValue() const;
    std::optional<std::int64_t> expectedSpeakerCount() const;
    std::optional<QString> diarizationStateRawValue() const;
    std::optional<QUuid> analysisTemplateID() const;
    std::optional<QString> temporaryAudioStateRawValue() const;
    std::optional<std::int64_t> segmentCount() const;
    std::optional<std::int64_t> originalWordCount() const;
    std::optional<std::int64_t> translatedWordCount() const;
    std::optional<std::int64_t> translatedSegmentCount() const;
    // How much of the time since `startedAt` went by in pauses, while nothing was captured: the
    // meeting's own timeline (its segment times, its recording) runs that far behind the clock.
    // Kept while the meeting is open, so that one a crash left open ends where it was last alive.
    std::optional<double> pausedSeconds() const;
    void setPausedSeconds(const std::optional<double>& value);
    // Why the recording of a meeting a crash left open could not be made whole at launch (the
    // meeting stays open, and the next launch tries again); none once it was.
    std::optional<QString> recordingRepairError() const;
    void setRecordingRepairError(const std::optional<QString>& value);

    // Every speech engine that transcribed the meeting and every translation engine its texts were
    // given to, each once, in the order they first served it; none for a meeting stored before
    // these were kept (only its engines at the start are known then).
    std::optional<std::vector<MeetingEngineUse>> sttEngineUses() const;
    std::optional<std::vector<MeetingEngineUse>> translationEngineUses() const;
    // Sets the lists (none clears them).
    void setSttEngineUses(const std::optional<std::vector<MeetingEngineUse>>& value);
    void setTranslationEngineUses(const std::optional<std::vector<MeetingEngineUse>>& value);
    // Adds `use` to its list unless it is there already (a meeting without a list gets one).
    void addSttEngineUse(const MeetingEngineUse& use);
    void addTranslationEngineUse(const MeetingEngineUse& use);
    // The engine that made the stored summary; none when the meeting has no summary or it is not
    // known which engine made it (a summary stored before this was kept).
    std::optional<MeetingEngineUse> summaryEngine() const;
    void setSummaryEngine(const std::optional<MeetingEngineUse>& value);

    // The four counters when all four are stored, else nothing.
    std::optional<MeetingCounters> cachedCounters() const;
    // Writes all four; nothing clears all four.
    void setCachedCounters(const std::optional<MeetingCounters>& value);

    // Lenient: an absent or unknown stored string gives `off`.
    SpeakerMode speakerMode() const;
    // The recording file inside the recordings folder; nothing without a name or for a name that
    // is not a bare ".m4a" file name. The disk is not looked at.
    std::optional<QUrl> recordingURL() const;
    // Whole minutes from start to end, cut toward zero, never below 0; nothing while open.
    std::optional<std::int64_t> durationMinutes() const;

    // The meeting's records (loaded from the store on first use), in no particular order.
    const std::vector<MeetingSegment*>& segments();
    // The segments sorted by start, then order: the transcript as it is read.
    std::vector<MeetingSegment*> orderedSegments();
    // The participants in stored order.
    const std::vector<MeetingParticipant*>& participants();

signals:
    void changed();
    void segmentsChanged();
    void participantsChanged();

private:
    friend class ModelContext;
    Meeting();
    void didChange(int column) override;

    std::vector<MeetingSegment*> m_segments;
    std::vector<MeetingParticipant*> m_participants;
    bool m_segmentsLoaded = false;
    bool m_participantsLoaded = false;
};

}  // namespace velunt
