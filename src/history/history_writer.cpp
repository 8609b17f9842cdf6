/*
 * Turns the events of a live session into changes of context objects and decides when those are
 * saved. start inserts the meeting and its participants, record creates or updates segments found
 * by their UUID, translations and retractions use the same map, and finish either stamps the end
 * time or deletes the meeting. m_finalIDs steers two things: changes to a final segment are saved
 * at once while partial ones wait for a later save, and an empty set lets finish drop the meeting.
 * Others may delete objects meanwhile, so isRecording and storedSegment check isDeleted.
 */
#include "history/history_writer.h"

#include "core/text.h"
#include "history/meeting.h"
#include "history/meeting_participant.h"
#include "history/meeting_segment.h"
#include "history/meeting_usage_statistics.h"
#include "history/model_context.h"

#include <QPointer>

#include <algorithm>

namespace velunt {

HistoryWriter::HistoryWriter(ModelContext& context, std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), m_context(context), m_clock(std::move(clock)) {}

HistoryWriter::~HistoryWriter() {
    // The context is saved directly below because save would answer a failure with a new timer and
    // signals from an object being destroyed. The context is held by reference and has to outlive
    // the writer.
    m_retry.cancel();
    // A last try for what failing saves kept in memory (the application is closing).
    if (m_saveError) {
        try {
            m_context.save();
        } catch (const std::exception&) {
        }
    }
}

bool HistoryWriter::isRecording() const { return m_currentMeeting && !m_currentMeeting->isDeleted(); }

MeetingSegment* HistoryWriter::storedSegment(const QUuid& id) const {
    auto* segment = m_segmentsByID.value(id, nullptr);
    return segment && !segment->isDeleted() ? segment : nullptr;
}

std::optional<QUuid> HistoryWriter::participantID(TranscriptSpeakerRole role) const {
    const auto it = m_participantsByRole.find(role);
    if (it == m_participantsByRole.end()) return std::nullopt;
    return it->second->id();
}

// Applies the difference one segment makes instead of recounting the meeting: with 10 original
// words cached and a text going from 3 words to 5, 10 - 3 + 5 gives 12. Callers take the before
// value ahead of changing the segment. Absent cached counters stay absent, since a difference
// alone gives no total.
void HistoryWriter::adjustCounters(const MeetingCounters& before, const MeetingCounters& after) {
    if (before == after || !isRecording()) return;
    if (const auto cached = m_currentMeeting->cachedCounters()) m_currentMeeting->setCachedCounters(*cached - before + after);
}

void HistoryWriter::save() {
    try {
        m_context.save();
    } catch (const std::exception& e) {
        // The changes stay in the context; the next change or the retry timer writes them.
        const bool first = !m_saveError.has_value();
        // The error is set and the retry scheduled before the signal goes out, so a slot already
        // finds saveError filled. A repeated failure replaces the text without emitting again.
        m_saveError = QString::fromUtf8(e.what());
        scheduleRetry();
        if (first) emit saveFailed(*m_saveError);
        return;
    }
    m_retry.cancel();
    if (m_saveError) {
        m_saveError.reset();
        emit saveRecovered();
    }
}

void HistoryWriter::scheduleRetry() {
    // A running timer is left alone; restarting it at every failing change could push the retry
    // back without end.
    if (m_retry.isActive()) return;
    QPointer<HistoryWriter> self(this);
    m_retry = m_clock->schedule(saveRetryInterval, [self] {
        if (!self) return;
        // Dropped before saving, so that a save failing again finds no active timer and can
        // schedule the next one.
        self->m_retry = {};
        if (self->m_saveError || self->m_context.hasChanges()) self->save();
    });
}

void HistoryWriter::saveIfFailing() {
    if (m_saveError) save();
}

void HistoryWriter::start(const QString& sttEngine, const QString& translationEngine, SpeakerMode speakerMode,
                          std::optional<QDateTime> startedAt) {
    if (m_currentMeeting) finish();

    auto made = Meeting::make(startedAt.value_or(m_clock->currentDateTime()), std::nullopt, sttEngine, translationEngine,
                              speakerMode);
    // Counting starts from stored zeros, because adjustCounters and removeSegment skip a meeting
    // without cached counters.
    made->setCachedCounters(MeetingCounters::zero());
    // The engines that serve it are noted as they do (noteEngines); until then none has.
    made->setSttEngineUses(std::vector<MeetingEngineUse>{});
    made->setTranslationEngineUses(std::vector<MeetingEngineUse>{});
    auto* meeting = m_context.insert(std::move(made));

    m_participantsByRole.clear();
    if (speakerMode != SpeakerMode::off) {
        const QString meName = displayLabel(TranscriptSpeakerRole::me).value_or(QStringLiteral("나"));
        const QString remoteName = displayLabel(TranscriptSpeakerRole::remote).value_or(QStringLiteral("상대방"));
        auto* me = m_context.insert(MeetingParticipant::make(meName, QStringLiteral("me"), 0));
        auto* remote = m_context.insert(MeetingParticipant::make(remoteName, QStringLiteral("remote"), 1));
        me->setMeeting(meeting);
        remote->setMeeting(meeting);
        m_participantsByRole = {{TranscriptSpeakerRole::me, me}, {TranscriptSpeakerRole::remote, remote}};
    }

    m_currentMeeting = meeting;
    m_segmentsByID.clear();
    m_finalIDs.clear();
    m_nextOrder = 0;
    save();
    emit currentMeetingChanged();
}

void HistoryWriter::noteEngines(const MeetingEngineUse& speech, const std::optional<MeetingEngineUse>& translation) {
    if (!isRecording()) return;
    // Copies taken before adding, because adding an engine already listed changes nothing: a
    // resume with the same engines then costs no save unless an earlier one is failing.
    const auto speechBefore = m_currentMeeting->sttEngineUses();
    const auto translationBefore = m_currentMeeting->translationEngineUses();
    m_currentMeeting->addSttEngineUse(speech);
    if (translation) m_currentMeeting->addTranslationEngineUse(*translation);
    // Saved at once: what left this computer is in the store even if the meeting never finishes.
    if (m_currentMeeting->sttEngineUses() != speechBefore || m_currentMeeting->translationEngineUses() != translationBefore)
        save();
    else
        saveIfFailing();
}

void HistoryWriter::record(const SubtitleSegment& segment) {
    if (!isRecording()) return;
    const QString text = text::trimmed(segment.originalText);
    // Blank text is ignored for a known segment too: its earlier text stays until removeSegment
    // takes it out.
    if (text.isEmpty()) return;

    if (auto* stored = storedSegment(segment.id)) {
        // Read before the text changes, for adjustCounters. The order and the translation are not
        // touched, so a revised segment keeps both.
        const auto before = MeetingUsageStatistics::segmentContribution(*stored);
        stored->setOriginalText(text);
        adjustCounters(before, MeetingUsageStatistics::segmentContribution(*stored));
        stored->setStart(segment.start);
        stored->setEnd(segment.end);
        stored->setAudioSource(segment.audioSource);
        stored->setSpeakerRole(segment.speakerRole);
        stored->setSpeakerID(participantID(segment.speakerRole));
        stored->setLanguageCode(segment.languageCode);
        stored->setSpeakerConfidence(segment.speakerConfidence);
    } else {
        MeetingSegment::Values values;
        values.segmentID = segment.id;
        values.start = segment.start;
        values.end = segment.end;
        values.originalText = text;
        // Counts up by first arrival and breaks ties between equal start times in
        // Meeting::orderedSegments.
        values.order = m_nextOrder++;
        values.audioSource = segment.audioSource;
        values.speakerRole = segment.speakerRole;
        values.speakerID = participantID(segment.speakerRole);
        values.languageCode = segment.languageCode;
        values.speakerConfidence = segment.speakerConfidence;
        auto* created = m_context.insert(MeetingSegment::make(values));
        created->setMeeting(m_currentMeeting);
        m_segmentsByID.insert(segment.id, created);
        m_currentMeeting->setCachedCounters(m_currentMeeting->cachedCounters().value_or(MeetingCounters::zero()) +
                                            MeetingUsageStatistics::segmentContribution(*created));
    }

    // An id once final stays in the set even if a partial version follows; that version then waits
    // for the next save.
    if (segment.isFinal) {
        m_finalIDs.insert(segment.id);
        save();
    } else {
        saveIfFailing();
    }
}

void HistoryWriter::updateTranslation(const QUuid& id, const QString& text) {
    auto* stored = storedSegment(id);
    if (!stored) return;
    const auto before = MeetingUsageStatistics::segmentContribution(*stored);
    stored->setTranslatedText(text);
    adjustCounters(before, MeetingUsageStatistics::segmentContribution(*stored));
    if (m_finalIDs.contains(id)) save();
    else saveIfFailing();
}

void HistoryWriter::removeSegment(const QUuid& id) {
    auto* stored = storedSegment(id);
    // The pointer was looked up first because this removal loses it. The map entry goes even when
    // the segment was already deleted elsewhere.
    if (!m_segmentsByID.remove(id) || !stored) return;
    const bool wasFinal = m_finalIDs.remove(id);
    if (isRecording())
        if (const auto cached = m_currentMeeting->cachedCounters())
            m_currentMeeting->setCachedCounters(*cached - MeetingUsageStatistics::segmentContribution(*stored));
    m_context.deleteModel(stored);
    if (wasFinal) save();
    else saveIfFailing();
}

void HistoryWriter::setPausedSeconds(double seconds) {
    if (!isRecording()) return;
    m_currentMeeting->setPausedSeconds(seconds);
    save();
}

// Call this before finish: a meeting without final segments is kept there only when a file name or
// an error has been attached.
void HistoryWriter::attachRecording(const std::optional<QString>& fileName, const std::optional<QString>& error) {
    if (isRecording()) {
        m_currentMeeting->setRecordingFileName(fileName);
        m_currentMeeting->setRecordingError(error);
    }
    save();
}

// The end never precedes the start: a meeting begun at 10:00 and given an end of 09:58 ends at
// 10:00. A kept meeting is returned even when saving it failed.
Meeting* HistoryWriter::finish(std::optional<QDateTime> endedAt) {
    if (!m_currentMeeting) return nullptr;
    Meeting* meeting = m_currentMeeting;
    // Cleared before saving, so that slots reached from save see no current meeting and later
    // segments are ignored. m_finalIDs stays until the choice between keeping and dropping has
    // used it.
    m_currentMeeting = nullptr;
    m_segmentsByID.clear();
    m_participantsByRole.clear();

    Meeting* kept = nullptr;
    if (meeting->isDeleted()) {
        // Deleted behind the writer's back: nothing left to finish.
    } else if (m_finalIDs.isEmpty() && !meeting->recordingFileName() && !meeting->recordingError()) {
        m_context.deleteModel(meeting);
        save();
    } else {
        // A save that fails keeps the meeting whole in the context and a later one writes all of
        // it: nothing of it is missing once it is in the store, so it carries no note of the
        // failure (the owner reports a failure that outlasts the meeting).
        meeting->setEndedAt(std::max(meeting->startedAt(), endedAt.value_or(m_clock->currentDateTime())));
        save();
        kept = meeting;
    }
    m_finalIDs.clear();
    emit currentMeetingChanged();
    return kept;
}

}  // namespace velunt
