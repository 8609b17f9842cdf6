/*
 * Decides the overlay's texts and visible controls from the arguments it is given. The free
 * functions keep no state; RecordingPauses does, adding up the paused time over successive
 * updates. Its meeting time is meant to be passed as the current time to the badge text, which
 * therefore only subtracts the start. The badge's full text and its state word must choose their
 * cases in the same order, because the one replaces the other when space is short.
 */
#include "overlay/overlay_view_logic.h"

#include "core/language.h"
#include "overlay/onboarding_language.h"
#include "overlay/overlay_transcription_controls.h"

#include <QCoreApplication>

#include <algorithm>

namespace velunt::OverlayViewLogic {

namespace {
// The context must equal the one in the QT_TRANSLATE_NOOP marks, otherwise the lookup finds no
// translation and returns the source text.
QString tr(const char* text) { return QCoreApplication::translate("SubtitleOverlayView", text); }
}  // namespace

bool isSessionActive(bool canPauseTranscription, const PipelinePhase& phase) {
    return canPauseTranscription || phase.kind == PipelinePhase::Kind::paused;
}

QString languageDisplayName(const QString& code) {
    const QString base = baseLanguageCode(code);
    for (const OnboardingLanguage& language : OnboardingLanguage::all())
        if (baseLanguageCode(language.code) == base) return language.displayName;
    return code;
}

QString effectiveMicrophoneLanguage(const QString& microphoneLanguage, const std::optional<QString>& detected,
                                    const QString& sourceLanguage) {
    if (microphoneLanguage == QLatin1String("auto")) return detected.value_or(QStringLiteral("auto"));
    if (microphoneLanguage == QLatin1String("source")) return sourceLanguage;
    return microphoneLanguage;
}

QString microphoneMenuLabel(const QString& microphoneLanguage, const std::optional<QString>& detected,
                            const QString& sourceLanguage) {
    // Handled first, because the effective language would be the word "auto" here and would be
    // shown as if it were a language name.
    if (microphoneLanguage == QLatin1String("auto") && !detected)
        return tr(QT_TRANSLATE_NOOP("SubtitleOverlayView", "나: 언어 감지 중…"));
    const QString prefix = tr(QT_TRANSLATE_NOOP("SubtitleOverlayView", "나: "));
    return prefix + languageDisplayName(effectiveMicrophoneLanguage(microphoneLanguage, detected, sourceLanguage));
}

QString microphoneLanguageTitle(const QString& microphoneLanguage) {
    if (microphoneLanguage == QLatin1String("auto")) return tr(QT_TRANSLATE_NOOP("SubtitleOverlayView", "자동"));
    if (microphoneLanguage == QLatin1String("source")) return tr(QT_TRANSLATE_NOOP("SubtitleOverlayView", "원문과 같음"));
    return languageDisplayName(microphoneLanguage);
}

QString speakerModeNote(SpeakerMode selected, bool captureMicrophoneAudio) {
    if (selected == SpeakerMode::sourceSeparated && !captureMicrophoneAudio)
        return tr(QT_TRANSLATE_NOOP("SubtitleOverlayView", "마이크 포함 설정이 꺼져 있어 상대방 음성만 표시됩니다."));
    if (selected == SpeakerMode::detailed)
        return tr(QT_TRANSLATE_NOOP("SubtitleOverlayView", "로컬 참석자 분석 모델을 준비 중입니다. 현재는 선택할 수 없습니다."));
    return detail(selected);
}

bool recordingBadgeShowsPause(bool isRecording, bool sessionRecords, bool paused) {
    // A pause in a session that keeps no notes does not count, so the badge goes on saying that
    // nothing is saved.
    return paused && (isRecording || sessionRecords);
}

QString recordingBadgeText(bool isRecording, const std::optional<QDateTime>& startedAt, bool savesAudio,
                           const QDateTime& now, bool audioInterrupted, bool sessionRecords, bool paused) {
    const bool showsPause = recordingBadgeShowsPause(isRecording, sessionRecords, paused);
    const QString pausedLabel = tr(QT_TRANSLATE_NOOP("SubtitleOverlayView", "일시정지됨·기록 중"));
    // No meeting is open yet, so there is no start to count from and the label is returned without
    // a time.
    if (!isRecording && sessionRecords)
        return showsPause ? pausedLabel : tr(QT_TRANSLATE_NOOP("SubtitleOverlayView", "기록 중"));
    // Also catches a recording without a start, which makes the use of startedAt below valid.
    if (!isRecording || !startedAt) return tr(QT_TRANSLATE_NOOP("SubtitleOverlayView", "저장 안 함"));
    // Nothing is recorded while paused: the pause is what the badge tells then.
    const QString label = showsPause         ? pausedLabel
                          : audioInterrupted ? tr(QT_TRANSLATE_NOOP("SubtitleOverlayView", "녹음 멈춤·기록 중"))
                          : savesAudio       ? tr(QT_TRANSLATE_NOOP("SubtitleOverlayView", "녹음·기록 중"))
                                             : tr(QT_TRANSLATE_NOOP("SubtitleOverlayView", "기록 중"));
    // Whole seconds, truncated toward zero; never negative.
    const qint64 ms = startedAt->msecsTo(now);
    // A time before the start gives 0. Minutes are not carried into hours: 3,725,000 ms are 3725
    // s, shown as "62:05".
    const qint64 seconds = std::max<qint64>(0, ms / 1000);
    return label + QLatin1Char(' ') +
           QString::asprintf("%02lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
}

QString recordingBadgeStateWord(bool isRecording, const std::optional<QDateTime>& startedAt, bool savesAudio,
                                bool audioInterrupted, bool sessionRecords, bool paused) {
    // Condenses the early returns of recordingBadgeText: while recording, the start decides and
    // sessionRecords is ignored; otherwise sessionRecords alone decides.
    const bool keepsNotes = isRecording ? startedAt.has_value() : sessionRecords;
    if (!keepsNotes) return tr(QT_TRANSLATE_NOOP("SubtitleOverlayView", "저장 안 함"));
    if (recordingBadgeShowsPause(isRecording, sessionRecords, paused))
        return tr(QT_TRANSLATE_NOOP("SubtitleOverlayView", "일시정지됨"));
    if (isRecording && audioInterrupted) return tr(QT_TRANSLATE_NOOP("SubtitleOverlayView", "녹음 멈춤"));
    if (isRecording && savesAudio) return tr(QT_TRANSLATE_NOOP("SubtitleOverlayView", "녹음 중"));
    // The label itself, but a shorter English.
    return QCoreApplication::translate("SubtitleOverlayView", "기록 중", "recording badge, state word");
}

// Spans are measured between calls, so a late call misplaces the edge of a pause. Repeating a call
// with the same start and pause state changes nothing, which lets the badge call it on each
// notification.
void RecordingPauses::update(const std::optional<QDateTime>& startedAt, bool paused, const QDateTime& now) {
    const bool sameMeeting = startedAt.has_value() == m_startedAt.has_value() &&
                             (!startedAt || startedAt->toMSecsSinceEpoch() == m_startedAt->toMSecsSinceEpoch());
    if (!sameMeeting) {
        // Another meeting: its clock has lost nothing yet.
        m_startedAt = startedAt;
        m_pausedMsecs = 0;
        m_pausedSince.reset();
    }
    // Pauses are not tracked without a meeting. If one opens while the session is paused, its
    // pause begins at this call.
    if (!m_startedAt) return;
    if (paused && !m_pausedSince) {
        m_pausedSince = now;
    } else if (!paused && m_pausedSince) {
        // A clock set back during the pause adds 0 rather than a negative span.
        m_pausedMsecs += std::max<qint64>(0, m_pausedSince->msecsTo(now));
        m_pausedSince.reset();
    }
}

QDateTime RecordingPauses::meetingTime(const QDateTime& now) const {
    // With a start at 10:00:00 and a pause from 10:05:00 to 10:07:00, the result stays 10:05:00
    // during the pause. At 10:08:00 it is 10:06:00, so the badge shows 06:00.
    return m_pausedSince.value_or(now).addMSecs(-m_pausedMsecs);
}

std::chrono::milliseconds messageShowTime(const QString& text) {
    constexpr qsizetype readAtAGlance = 20;
    constexpr std::chrono::milliseconds shortest(2200), perCharacter(60), longest(12000);
    // The size counts UTF-16 units. A text of 50 has 30 more than the glance length and stays 2200
    // + 30 × 60 = 4000 ms; from 184 units on the upper limit applies.
    const qsizetype more = std::max<qsizetype>(0, text.size() - readAtAGlance);
    return std::min<std::chrono::milliseconds>(longest, shortest + perCharacter * more);
}

QString closeHelpText(bool sessionActive, const QString& overlayHotKey) {
    if (sessionActive) return tr(QT_TRANSLATE_NOOP("SubtitleOverlayView", "세션 중지"));
    return tr(QT_TRANSLATE_NOOP("SubtitleOverlayView", "오버레이 숨기기 (%1로 다시 표시)")).arg(overlayHotKey);
}

// The sign of the step gives the direction. The clamp also pulls in a current size outside the
// range: 40 with step -1 gives 28.
double steppedFontSize(double current, int step) { return std::min(std::max(current + step, 11.0), 28.0); }

HeaderVisibility headerVisibility(const OverlayTranscriptionControls& controls, const PipelinePhase& phase) {
    HeaderVisibility v;
    v.speakerMode = controls.activeSpeakerMode() && *controls.activeSpeakerMode() != SpeakerMode::off;
    v.microphoneMenu = controls.canManageMicrophoneLanguage();
    v.recordToggle = controls.canToggleRecording();
    // Pause wins if the session can be paused and the phase is paused as well; if neither holds,
    // the control stays none.
    if (controls.canPauseTranscription()) v.pauseControl = PauseControl::pause;
    else if (phase.kind == PipelinePhase::Kind::paused) v.pauseControl = PauseControl::resume;
    v.compact = isSessionActive(controls.canPauseTranscription(), phase);
    return v;
}

}  // namespace velunt::OverlayViewLogic
