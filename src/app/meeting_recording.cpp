#include "app/meeting_recording.h"

#include "core/main_thread.h"
#include "history/meeting.h"
#include "core/pcm_buffer.h"
#include "pipeline/subtitle_store.h"
#include "settings/app_settings.h"
#include "settings/string_enum.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace velunt {

namespace {

// The lines a meeting's recording error holds for stretches without sound, as the system's and
// the microphone's.
enum class SoundNoteKind { since, notBack, brief, between };
const char* const kSoundNoteFormats[][2] = {
    {QT_TRANSLATE_NOOP("velunt::AppState", "소리가 끊겼습니다 (%1부터): %2"),
     QT_TRANSLATE_NOOP("velunt::AppState", "마이크 소리가 끊겼습니다 (%1부터): %2")},
    {QT_TRANSLATE_NOOP("velunt::AppState", "소리가 끊겨 돌아오지 않았습니다 (%1–%2): %3"),
     QT_TRANSLATE_NOOP("velunt::AppState", "마이크 소리가 끊겨 돌아오지 않았습니다 (%1–%2): %3")},
    {QT_TRANSLATE_NOOP("velunt::AppState", "소리가 잠깐 끊겼습니다 (%1, 1초 미만): %2"),
     QT_TRANSLATE_NOOP("velunt::AppState", "마이크 소리가 잠깐 끊겼습니다 (%1, 1초 미만): %2")},
    {QT_TRANSLATE_NOOP("velunt::AppState", "소리가 끊겼습니다 (%1–%2): %3"),
     QT_TRANSLATE_NOOP("velunt::AppState", "마이크 소리가 끊겼습니다 (%1–%2): %3")},
};

}  // namespace

bool MeetingRecording::isSoundNote(const QString& line) {
    // In the words it was written in: the interface's language then, Korean or a translation.
    for (const auto& formats : kSoundNoteFormats) {
        for (const char* format : formats) {
            for (const QString& words : {QString::fromUtf8(format), QCoreApplication::translate("velunt::AppState", format)}) {
                QString pattern = QRegularExpression::escape(words);
                pattern.replace(QRegularExpression(QStringLiteral(R"(\\%\d)")), QStringLiteral(".*"));
                if (QRegularExpression(QStringLiteral("^") + pattern + QStringLiteral("$")).match(line).hasMatch()) return true;
            }
        }
    }
    return false;
}

// The texts here are the session controller's own and keep its translation context.

MeetingRecording::MeetingRecording(AppSettings& settings, const AppServices& services, SubtitleStore& store,
                                   Hooks hooks, QObject* parent)
    : QObject(parent), m_settings(settings), m_services(services), m_store(store), m_hooks(std::move(hooks)) {}

MeetingRecording::~MeetingRecording() = default;

void MeetingRecording::showMessage(const QString& text) {
    if (m_hooks.showMessage) m_hooks.showMessage(text);
}

void MeetingRecording::changed() {
    if (m_hooks.changed) m_hooks.changed();
}

QDateTime MeetingRecording::now() const {
    return (m_services.clock ? m_services.clock : Clock::system())->currentDateTime();
}

void MeetingRecording::setHistoryWriter(SessionMeetingWriter* writer) {
    if (m_historyWriter && m_historyWriter != writer) m_historyWriter->setSaveFailureHandler(nullptr);
    m_historyWriter = writer;
    if (writer) {
        QPointer<MeetingRecording> self(this);
        writer->setSaveFailureHandler([self](const QString&) {
            if (self)
                self->showMessage(
                    QCoreApplication::translate("velunt::AppState",
                                                "회의 기록을 저장하지 못하고 있습니다. 저장 공간을 확인해 주세요. "
                                                "자막은 보관 중이며 계속 다시 저장합니다."));
        });
    }
}

std::optional<double> MeetingRecording::recordedUntil() const {
    if (!m_recorder) return std::nullopt;
    return static_cast<double>(m_recorder->framesWritten()) / AudioFormat::meeting().sampleRate + m_timelineOffset;
}

std::pair<QList<SubtitleSegment>, double> MeetingRecording::recentSegmentsForBackfill(
    const QList<SubtitleSegment>& segments, double window) {
    if (segments.isEmpty()) return {{}, 0};
    auto reference = [](const SubtitleSegment& s) { return s.end.value_or(s.start); };
    double latest = reference(segments.first());
    for (const auto& s : segments) latest = std::max(latest, reference(s));
    const double cutoff = std::max(0.0, latest - std::max(0.0, window));
    QList<SubtitleSegment> selected;
    for (const auto& s : segments)
        if (reference(s) >= cutoff) selected << s;
    double origin = selected.first().start;
    for (const auto& s : selected) origin = std::min(origin, s.start);
    for (auto& s : selected) {
        s.start = std::max(0.0, s.start - origin);
        if (s.end) s.end = std::max(s.start, *s.end - origin);
    }
    return {selected, origin};
}

void MeetingRecording::startBegins() {
    m_recorderWithEarlierAudio = m_recorder && m_recorder->framesWritten() > 0 ? m_recorder : nullptr;
    m_meetingOpenAtStartBegins = isMeetingOpen();
}

void MeetingRecording::discardFailedStart() {
    // A session that failed before any words were kept leaves no meeting behind: its recording
    // holds only the moments before the failure. A resumed meeting's recording holds what was said
    // before the pause, which stays whatever becomes of the resume.
    m_recorderStartError.reset();
    m_heldStartFailure.reset();
    for (const SubtitleSegment& segment : m_store.recent())
        if (segment.isFinal) return;
    if (m_recorder && m_recorder != m_recorderWithEarlierAudio) {
        if (m_services.capture) m_services.capture->setRecordingSink(nullptr);
        auto recorder = std::exchange(m_recorder, nullptr);
        withdrawHeldNotice();
        recorder->finish();
        QFile::remove(recorder->url());
        // The meeting named its recording when it began: it has none now.
        if (isMeetingOpen()) attach(std::nullopt, std::nullopt);
    }
    // A meeting this start opened holds nothing worth keeping, not even the reason it has no
    // recording: without a recording or its error it is dropped when it is finished.
    if (isMeetingOpen() && !m_meetingOpenAtStartBegins && !m_recorder) {
        m_soundNotes.clear();
        attach(std::nullopt, std::nullopt);
    }
}

void MeetingRecording::finishLeftover() {
    if (isMeetingOpen() || m_recorder) finish(false);
}

void MeetingRecording::start(bool backfill, SpeakerMode speakerMode, bool enginesUnproven) {
    if (!m_historyWriter || m_historyWriter->currentMeeting()) {
        changed();
        return;
    }
    QList<SubtitleSegment> backfilled;
    double origin = 0;
    if (backfill) std::tie(backfilled, origin) = recentSegmentsForBackfill(m_store.recent(), backfillWindow);
    m_timelineOffset = origin;
    m_pausedSeconds = 0;
    m_attachedFileName.reset();
    m_attachedError.reset();
    m_soundNotes.clear();
    // The recorder made before capture ran took its first blocks before now: the meeting begins
    // with the recording's first frame, so that its length and its times are the recording's.
    QDateTime startedAt = now();
    if (m_recorder && m_settings.saveMeetingAudio())
        startedAt = startedAt.addMSecs(-std::llround(1000.0 * static_cast<double>(m_recorder->framesWritten()) /
                                                     AudioFormat::meeting().sampleRate));
    m_historyWriter->start(rawValue(m_settings.sttEngine()), rawValue(m_settings.translationEngine()), speakerMode,
                           startedAt);
    if (m_settings.saveMeetingAudio()) {
        if (!m_recorder && !m_recorderStartError) prepareRecorder();
        if (m_recorder) {
            attach(QFileInfo(m_recorder->url()).fileName(), std::nullopt);
            if (m_services.capture) m_services.capture->setRecordingSink(m_recorder);
        } else {
            attach(std::nullopt, m_recorderStartError);
            m_heldStartFailure = m_recorderStartError.value_or(QString());
            if (!enginesUnproven) enginesRunning();
        }
    }
    m_recorderStartError.reset();
    for (const auto& segment : backfilled) {
        m_historyWriter->record(segment);
        if (segment.translatedText) m_historyWriter->updateTranslation(segment.id, *segment.translatedText);
    }
    changed();
    if (backfill && !backfilled.isEmpty())
        showMessage(QCoreApplication::translate("velunt::AppState", "최근 자막부터 기록을 시작했습니다"));
}

void MeetingRecording::enginesRunning() {
    const auto failure = std::exchange(m_heldStartFailure, std::nullopt);
    if (!failure || !isMeetingOpen()) return;
    showMessage(QCoreApplication::translate("velunt::AppState", "음성 녹음을 시작하지 못했습니다. 전사는 계속됩니다."));
    // Told on the desktop too, as the recording's other failures are: the message passes.
    if (m_services.notifications) m_services.notifications->postRecordingNotStarted(*failure);
}

void MeetingRecording::captureResumed(double timelineOffset) {
    const auto meeting = m_historyWriter ? m_historyWriter->currentMeeting() : std::nullopt;
    if (!meeting) return;
    // Where the meeting's timeline stands now: the recording's end (it takes the new part's first
    // blocks from before this moment), else where the new part's times begin.
    const double position = recordedUntil().value_or(timelineOffset) - m_timelineOffset;
    const double elapsed = static_cast<double>(meeting->startedAt.msecsTo(now())) / 1000.0;
    const double paused = std::max(m_pausedSeconds, elapsed - position);
    if (paused == m_pausedSeconds) return;
    m_pausedSeconds = paused;
    m_historyWriter->setPausedSeconds(paused);
}

void MeetingRecording::prepareRecorder() {
    m_recorderStartError.reset();
    if (m_recorder || !m_settings.saveMeetingAudio()) return;
    m_recorderIssue.reset();
    QPointer<MeetingRecording> self(this);
    try {
        if (!m_services.createRecorder)
            throw RecordingError(
                QCoreApplication::translate("velunt::AppState", "음성 녹음을 시작하지 못했습니다. 전사는 계속됩니다."));
        m_recorder = m_services.createRecorder(
            [self](const QString& url, MeetingAudioRecorder::FileState state, const QString& message) {
                runOnMain([self, url, state, message] {
                    if (self) self->handleRecorderFailure(url, state, message);
                });
            });
    } catch (const std::exception& e) {
        // What is wrong with the folder says more than the file system's error.
        m_recorderStartError = recordingsFolderProblem().value_or(describeException(e));
    }
}

std::optional<QString> MeetingRecording::recordingsFolderProblem() {
    const QString folder = MeetingAudioRecorder::recordingsDirectory();
    const QFileInfo info(folder);
    if (info.isSymLink() && !info.exists())
        return QCoreApplication::translate("velunt::AppState", "녹음 폴더가 없는 곳을 가리키는 링크입니다: %1 → %2")
            .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(info.symLinkTarget()));
    if (info.exists() && !info.isDir())
        return QCoreApplication::translate("velunt::AppState", "녹음 폴더 자리에 폴더가 아닌 파일이 있습니다: %1")
            .arg(QDir::toNativeSeparators(folder));
    return std::nullopt;
}

void MeetingRecording::finish(bool reportSaved, std::optional<QDateTime> stoppedAt) {
    if (m_services.capture) m_services.capture->setRecordingSink(nullptr);
    m_recorderStartError.reset();
    m_heldStartFailure.reset();
    m_recorderWithEarlierAudio.reset();
    if (auto recorder = std::exchange(m_recorder, nullptr)) {
        // A recorder made for a meeting that never opened (a start stopped at once) is nobody's.
        const bool meetingOpen = isMeetingOpen();
        const auto result = recorder->finish();
        // Nothing waits for room any more; what could not be written is the meeting's error.
        withdrawHeldNotice();
        if (m_historyWriter)
            attach(result.frames > 0 ? std::optional<QString>(QFileInfo(recorder->url()).fileName()) : std::nullopt,
                   result.error);
        if (result.frames == 0 || !meetingOpen) QFile::remove(recorder->url());
        if (result.error)
            showMessage(QCoreApplication::translate("velunt::AppState",
                                                    "녹음 저장 중 오류가 발생했습니다. 회의 기록에서 확인해 주세요."));
    }
    if (m_historyWriter) {
        if (QObject* meeting = m_historyWriter->finish(stoppedAt)) {
            autoExport(meeting);
            if (const auto failure = m_historyWriter->saveError()) {
                // The overlay may already be gone at stop: the alert makes sure it is seen.
                showMessage(QCoreApplication::translate("velunt::AppState",
                                                        "회의 기록을 저장하지 못했습니다. 저장 공간을 확인해 주세요."));
                if (m_services.presentAlert)
                    presentDetachedAlert(
                        m_services.presentAlert,
                        AlertRequest{
                            QCoreApplication::translate("velunt::AppState", "회의 기록을 저장하지 못했습니다"),
                            QCoreApplication::translate("velunt::AppState",
                                                        "저장 공간을 확보하면 앱이 열려 있는 동안 다시 저장합니다. "
                                                        "오류: %1")
                                .arg(*failure),
                            {QCoreApplication::translate("velunt::AppState", "확인")}});
            } else if (reportSaved) {
                showMessage(QCoreApplication::translate("velunt::AppState", "회의 기록이 저장되었습니다"));
            }
        }
    }
    m_timelineOffset = 0;
    m_pausedSeconds = 0;
    m_attachedFileName.reset();
    m_attachedError.reset();
    m_soundNotes.clear();
    changed();
}

void MeetingRecording::handleRecorderFailure(const QString& url, MeetingAudioRecorder::FileState state,
                                             const QString& message) {
    using S = MeetingAudioRecorder::FileState;
    if (!m_recorder || m_recorder->url() != url) return;
    // While the file takes no audio the meeting keeps the reason, so that a meeting cut short by a
    // crash says why its recording ends early; once the held audio is written it has none.
    if (m_historyWriter)
        attach(QFileInfo(url).fileName(), state == S::writing ? std::nullopt : std::optional<QString>(message));
    // Said where it stays visible (the overlay's badge and the menu) and as a notification, not
    // only in a passing overlay message.
    switch (state) {
    case S::held:
        m_recorderIssue =
            QCoreApplication::translate("velunt::AppState", "저장 공간이 생기면 이어서 저장합니다 (%1)").arg(message);
        break;
    case S::writing: m_recorderIssue.reset(); break;
    case S::stopped: m_recorderIssue = message; break;
    }
    changed();
    // One notice on the desktop tells the recorder's state while it is not writing: the stopped
    // notice replaces the held one, and writing again takes the held one back.
    if (state == S::writing) {
        withdrawHeldNotice();
    } else if (m_services.notifications) {
        m_services.notifications->postRecordingInterrupted(state == S::held, message);
        m_heldNoticePosted = state == S::held;
    }
    switch (state) {
    case S::held:
        showMessage(QCoreApplication::translate("velunt::AppState",
                                                "녹음을 저장하지 못하고 있습니다. 공간이 생기면 이어서 저장합니다."));
        break;
    case S::writing:
        showMessage(QCoreApplication::translate("velunt::AppState", "녹음을 다시 저장하고 있습니다. 빠진 부분은 없습니다."));
        break;
    case S::stopped:
        showMessage(QCoreApplication::translate("velunt::AppState", "녹음 저장이 중단되었습니다. 전사는 계속됩니다."));
        break;
    }
}

void MeetingRecording::noteSoundInterruption(MeetingAudioSource source, const QDateTime& from,
                                             const std::optional<QDateTime>& until, const QString& reason, bool gaveUp) {
    if (!isMeetingOpen()) return;
    const SoundNote note{source, from, until, reason, gaveUp};
    auto same = std::find_if(m_soundNotes.begin(), m_soundNotes.end(),
                             [&](const SoundNote& n) { return n.source == source && n.from == from; });
    if (same != m_soundNotes.end()) *same = note;
    else m_soundNotes.append(note);
    attach(m_attachedFileName, m_attachedError);
}

void MeetingRecording::attach(const std::optional<QString>& fileName, const std::optional<QString>& error) {
    m_attachedFileName = fileName;
    m_attachedError = error;
    if (!m_historyWriter) return;
    // The meeting's recording error tells what is missing from it: what the recorder could not
    // write, and the stretches in which there was no sound to take (silence in the recording).
    QStringList lines;
    if (error) lines << *error;
    const auto time = [](const QDateTime& t) { return t.toLocalTime().toString(QStringLiteral("HH:mm:ss")); };
    const auto note = [](SoundNoteKind kind, bool microphone) {
        return QCoreApplication::translate("velunt::AppState", kSoundNoteFormats[static_cast<int>(kind)][microphone ? 1 : 0]);
    };
    for (const SoundNote& n : m_soundNotes) {
        const bool microphone = n.source == MeetingAudioSource::microphone;
        if (!n.until)
            lines << note(SoundNoteKind::since, microphone).arg(time(n.from), n.reason);
        else if (n.gaveUp)
            lines << note(SoundNoteKind::notBack, microphone).arg(time(n.from), time(*n.until), n.reason);
        else if (n.from.msecsTo(*n.until) < 1000)
            // Both ends would read the same second.
            lines << note(SoundNoteKind::brief, microphone).arg(time(n.from), n.reason);
        else
            lines << note(SoundNoteKind::between, microphone).arg(time(n.from), time(*n.until), n.reason);
    }
    m_historyWriter->attachRecording(fileName, lines.isEmpty() ? std::nullopt : std::optional<QString>(lines.join(u'\n')));
}

void MeetingRecording::withdrawHeldNotice() {
    if (!std::exchange(m_heldNoticePosted, false)) return;
    if (m_services.notifications) m_services.notifications->withdrawRecordingInterrupted();
}

void MeetingRecording::autoExport(QObject* meeting) {
    const QString folder = m_settings.transcriptFolderPath();
    if (folder.isEmpty() || !m_services.exportMeeting) return;
    try {
        m_services.exportMeeting(meeting, folder);
    } catch (const std::exception& e) {
        // The session may be over and the overlay gone: a notification says it, and opens the meeting.
        if (auto* kept = qobject_cast<Meeting*>(meeting); kept && m_services.postExportFailed)
            m_services.postExportFailed(meetingNotificationID(*kept), kept->title(), describeException(e));
    }
}

}  // namespace velunt
