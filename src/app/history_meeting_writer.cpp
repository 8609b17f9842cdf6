/*
 * Translates between the session controller's types and those of the history writer and otherwise
 * forwards calls unchanged. The open meeting and its segments are kept by the writer; the state
 * held here is the connection that reports failed saves.
 */
#include "app/history_meeting_writer.h"

#include "history/history_writer.h"
#include "history/meeting.h"

namespace velunt {

std::optional<SessionMeetingWriter::OpenMeeting> HistoryMeetingWriter::currentMeeting() const {
    // A meeting deleted in the history window while it was being recorded still counts as open
    // until it is finished: the writer then closes it without keeping anything.
    const Meeting* meeting = m_writer.currentMeeting();
    // No open meeting is a normal answer. Otherwise the values are copied out, so the caller never
    // holds a pointer to the Meeting.
    if (!meeting) return std::nullopt;
    return OpenMeeting{meeting->startedAt(), meeting->recordingError()};
}

void HistoryMeetingWriter::start(const QString& sttEngine, const QString& translationEngine, SpeakerMode speakerMode,
                                 std::optional<QDateTime> startedAt) {
    m_writer.start(sttEngine, translationEngine, speakerMode, startedAt);
}

void HistoryMeetingWriter::noteEngines(const EngineUse& speech, const std::optional<EngineUse>& translation) {
    // Stays empty when nothing is translated, which keeps that case distinct from an engine with
    // empty fields.
    std::optional<MeetingEngineUse> translationUse;
    if (translation) translationUse = MeetingEngineUse{translation->engine, translation->host};
    m_writer.noteEngines(MeetingEngineUse{speech.engine, speech.host}, translationUse);
}

void HistoryMeetingWriter::setPausedSeconds(double seconds) { m_writer.setPausedSeconds(seconds); }

void HistoryMeetingWriter::record(const SubtitleSegment& segment) { m_writer.record(segment); }

void HistoryMeetingWriter::updateTranslation(const QUuid& id, const QString& text) {
    m_writer.updateTranslation(id, text);
}

void HistoryMeetingWriter::removeSegment(const QUuid& id) { m_writer.removeSegment(id); }

void HistoryMeetingWriter::attachRecording(const std::optional<QString>& fileName,
                                           const std::optional<QString>& error) {
    m_writer.attachRecording(fileName, error);
}

QObject* HistoryMeetingWriter::finish(std::optional<QDateTime> endedAt) { return m_writer.finish(endedAt); }

std::optional<QString> HistoryMeetingWriter::saveError() const { return m_writer.saveError(); }

void HistoryMeetingWriter::setSaveFailureHandler(std::function<void(const QString&)> handler) {
    // Drops the previous handler first, so a failure is not reported twice. Before the first
    // handler this does nothing, and an empty handler just unsubscribes.
    QObject::disconnect(m_saveFailed);
    // The writer is also the context object, so the connection ends with it.
    if (handler) m_saveFailed = QObject::connect(&m_writer, &HistoryWriter::saveFailed, &m_writer, std::move(handler));
}

}  // namespace velunt
