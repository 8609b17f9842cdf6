#pragma once

// What the overlay's header, badge, compact bar and start panel show, decided from the control
// state, the pipeline phase and the settings. Plain functions, so the views only draw.

#include "pipeline/pipeline_phase.h"
#include "settings/shared_enums.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace velunt {

class OverlayTranscriptionControls;

namespace OverlayViewLogic {

// A session is starting, running or paused.
bool isSessionActive(bool canPauseTranscription, const PipelinePhase& phase);

// The display name of the first fixed language with the same base language; else the code itself.
QString languageDisplayName(const QString& code);

// The microphone language in effect: the detected one (or "auto") for "auto", the source language
// for "source", else the setting itself.
QString effectiveMicrophoneLanguage(const QString& microphoneLanguage, const std::optional<QString>& detected,
                                    const QString& sourceLanguage);

// The header's microphone menu label ("나: …").
QString microphoneMenuLabel(const QString& microphoneLanguage, const std::optional<QString>& detected,
                            const QString& sourceLanguage);

// The start panel's microphone menu value ("자동", "원문과 같음" or a language name).
QString microphoneLanguageTitle(const QString& microphoneLanguage);

// The note under the start panel's speaker-mode picker.
QString speakerModeNote(SpeakerMode selected, bool captureMicrophoneAudio);

// The recording badge's text at `now`, the time on the meeting's own clock (which stands still
// while the session is paused, see RecordingPauses). While the meeting's audio is not being saved
// (`audioInterrupted`) the badge says so instead of dropping the recording from its label. A
// session started to keep notes (`sessionRecords`) whose meeting is not open yet (it starts, or
// was paused before it opened) says so without a time. A paused session (`paused`) that keeps
// notes says that it is paused, with the time it had reached.
QString recordingBadgeText(bool isRecording, const std::optional<QDateTime>& startedAt, bool savesAudio,
                           const QDateTime& now, bool audioInterrupted = false, bool sessionRecords = false,
                           bool paused = false);

// The state word of the badge's text: what the badge keeps whole, before its time, when the whole
// text does not fit ("녹음 중" for "녹음·기록 중", "녹음 멈춤" for "녹음 멈춤·기록 중", "일시정지됨"
// for "일시정지됨·기록 중"; the label itself where it is one word).
QString recordingBadgeStateWord(bool isRecording, const std::optional<QDateTime>& startedAt, bool savesAudio,
                                bool audioInterrupted = false, bool sessionRecords = false, bool paused = false);

// The badge shows a paused session's notes as paused (not with the recording's red dot).
bool recordingBadgeShowsPause(bool isRecording, bool sessionRecords, bool paused);

// The meeting's clock: the time since the meeting began less the spans its session was paused, so
// that it stands still during a pause and goes on from there after it. Told every change of the
// meeting (by its start; none while no meeting is open) and of the pause, at the time it happens.
class RecordingPauses {
public:
    void update(const std::optional<QDateTime>& startedAt, bool paused, const QDateTime& now);
    // `now` on the meeting's clock: the instant as far after the meeting's start as the meeting
    // has run unpaused.
    QDateTime meetingTime(const QDateTime& now) const;

private:
    std::optional<QDateTime> m_startedAt;
    std::optional<QDateTime> m_pausedSince;
    qint64 m_pausedMsecs = 0;
};

// How long a passing message stays: long enough to be read. Short messages stay 2.2 s; each
// character past the first 20 adds the time it takes to read it, up to 12 s in all.
std::chrono::milliseconds messageShowTime(const QString& text);

// Help of the close buttons: the stop help during a session, else the hide help naming the hot key.
QString closeHelpText(bool sessionActive, const QString& overlayHotKey);

// The font size after one press of a font button (clamped to 11…28).
double steppedFontSize(double current, int step);

enum class PauseControl { none, pause, resume };

struct HeaderVisibility {
    bool speakerMode = false;
    bool microphoneMenu = false;
    bool recordToggle = false;
    PauseControl pauseControl = PauseControl::none;
    bool compact = false;
    bool operator==(const HeaderVisibility&) const = default;
};

HeaderVisibility headerVisibility(const OverlayTranscriptionControls& controls, const PipelinePhase& phase);

}  // namespace OverlayViewLogic

}  // namespace velunt
