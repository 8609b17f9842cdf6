#pragma once

// The meeting recording of a session: opens and finishes the meeting in the history writer,
// makes the audio recorder before capture starts and closes it, keeps the origin of the meeting's
// timeline on the session's timeline (a meeting switched on mid-session starts later), writes the
// recent subtitles back into a meeting switched on mid-session, exports a kept meeting, reports
// recorder failures, notes the stretches in which the session's sound was lost, and discards the
// recording of a start that failed before any words were kept.
//
// Owns the recorder, the recorder's start error and the timeline origin; the history writer is the
// application's (AppState hands it over once). AppState calls it from start, the capture task, the
// recording toggle, stop and failures; the transcript router reads its timeline origin. Main thread.

#include "app/app_services.h"
#include "pipeline/subtitle_segment.h"
#include "settings/shared_enums.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace velunt {

class AppSettings;
class SubtitleStore;

class MeetingRecording : public QObject {
    Q_OBJECT
public:
    // How far back the subtitles on screen are written into a meeting switched on mid-session.
    static constexpr double backfillWindow = 60.0;

    struct Hooks {
        // A short message over the captions.
        std::function<void(const QString&)> showMessage;
        // The meeting, the recorder or the recording's error changed.
        std::function<void()> changed;
    };

    // `services` (capture, recorder factory, exporter, alerts) and `store` outlive the recording.
    MeetingRecording(AppSettings& settings, const AppServices& services, SubtitleStore& store, Hooks hooks,
                     QObject* parent = nullptr);
    ~MeetingRecording() override;

    SessionMeetingWriter* historyWriter() const { return m_historyWriter; }
    // Set once by the application after the history store opened.
    void setHistoryWriter(SessionMeetingWriter* writer);
    bool isMeetingOpen() const { return m_historyWriter && m_historyWriter->currentMeeting().has_value(); }
    MeetingAudioRecorderPtr recorder() const { return m_recorder; }
    // The meeting's origin on the session's timeline, subtracted from segment times it stores.
    double timelineOffset() const { return m_timelineOffset; }
    // Where the recording stands on the session's timeline; none without a recorder.
    std::optional<double> recordedUntil() const;

    // Makes the recorder of a meeting about to open, before capture starts, so that it takes the
    // capture's very first block.
    void prepareRecorder();
    // Opens a meeting (nothing when one is open or there is no writer); with `backfill`, the
    // subtitles of the last minute go into it first. With `enginesUnproven` (a session's start,
    // whose engines have delivered nothing yet) a recorder that could not be made is told once
    // the engines have shown that they run (enginesRunning()); a start that fails before says only
    // its own failure.
    void start(bool backfill, SpeakerMode speakerMode, bool enginesUnproven = false);
    // The session's engines delivered their first event: what start() held back is told.
    void enginesRunning();
    // Capture runs again for the open meeting (a resume, a rebuild), its times going on from
    // `timelineOffset` on the session's timeline: the time since the meeting's last part that
    // its timeline leaves out is kept with the meeting. Nothing without an open meeting.
    void captureResumed(double timelineOffset);
    // Closes the recorder and the meeting, which ends at `stoppedAt` (the moment the session was
    // stopped; now when not given); exports a kept meeting; `reportSaved` says so.
    void finish(bool reportSaved, std::optional<QDateTime> stoppedAt = std::nullopt);
    // Finishes a meeting (or a recorder) that an earlier session left behind.
    void finishLeftover();
    // A start (fresh or resumed) begins: what the recording holds now belongs to earlier parts of
    // the meeting, which a failure of this start leaves alone.
    void startBegins();
    // A start failed before any words were kept: the recording it began is deleted and the meeting
    // names none; a meeting it opened is dropped when it is finished, and what start() held back
    // is never told. A recording that already held audio when the start began is kept, and so is
    // a meeting that was open then.
    void discardFailedStart();
    // The file of the recorder at `url` stopped taking audio (held until the disk takes it again,
    // or stopped for good) or takes it again.
    void handleRecorderFailure(const QString& url, MeetingAudioRecorder::FileState state, const QString& message);
    // Why the recorder's file takes no audio right now.
    std::optional<QString> recorderIssue() const { return m_recorderIssue; }
    // A source's sound (the system audio's, or the microphone's) was lost at `from` for
    // `reason`: back at `until`, or not yet (none), or never (`gaveUp`: the session ended at
    // `until`). Noted in the open meeting beside any recorder failure, in local time of day (a
    // gap shorter than a second as such); a note of the same source and `from` is brought up to
    // date.
    void noteSoundInterruption(MeetingAudioSource source, const QDateTime& from, const std::optional<QDateTime>& until,
                               const QString& reason, bool gaveUp);
    // Why no recorder could be made in the recordings folder as it stands (a link to nowhere, or
    // a file in its place); none when nothing is known against it.
    static std::optional<QString> recordingsFolderProblem();
    // Whether a line of a meeting's recording error tells of a stretch without sound (the
    // recording was saved and plays), not of something the recorder could not write.
    static bool isSoundNote(const QString& line);

    // The segments to write into a meeting opened mid-session: those ending at most `window`
    // seconds before the latest one, moved so that the earliest starts at 0; and that origin.
    static std::pair<QList<SubtitleSegment>, double> recentSegmentsForBackfill(const QList<SubtitleSegment>& segments,
                                                                                double window);

private:
    struct SoundNote {
        MeetingAudioSource source = MeetingAudioSource::system;
        QDateTime from;
        std::optional<QDateTime> until;
        QString reason;
        bool gaveUp = false;
    };
    // Names the meeting's recording and its error, with the sound notes after that error.
    void attach(const std::optional<QString>& fileName, const std::optional<QString>& error);
    void autoExport(QObject* meeting);
    // The notice that the recording waits for room is taken back once that is over.
    void withdrawHeldNotice();
    void showMessage(const QString& text);
    void changed();
    QDateTime now() const;

    AppSettings& m_settings;
    const AppServices& m_services;
    SubtitleStore& m_store;
    Hooks m_hooks;
    SessionMeetingWriter* m_historyWriter = nullptr;
    MeetingAudioRecorderPtr m_recorder;
    // Why the recorder made by prepareRecorder() could not be made; told when the meeting opens.
    std::optional<QString> m_recorderStartError;
    // Why the recorder's file takes no audio right now (shown while the meeting is open).
    std::optional<QString> m_recorderIssue;
    // A notification says that the recorder holds audio until the disk takes it again.
    bool m_heldNoticePosted = false;
    double m_timelineOffset = 0;
    // The time since the open meeting began that its timeline leaves out (its pauses).
    double m_pausedSeconds = 0;
    // The recorder when the current start began, if it had written audio by then.
    MeetingAudioRecorderPtr m_recorderWithEarlierAudio;
    // A meeting was open when the current start began (a resumed one).
    bool m_meetingOpenAtStartBegins = false;
    // Why the recorder could not be made, told once the engines run (see start()).
    std::optional<QString> m_heldStartFailure;
    // What the open meeting was last told of its recording (before the sound notes), and the
    // sound lost during it.
    std::optional<QString> m_attachedFileName;
    std::optional<QString> m_attachedError;
    QList<SoundNote> m_soundNotes;
};

}  // namespace velunt
