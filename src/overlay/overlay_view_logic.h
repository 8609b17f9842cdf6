#pragma once

// What the overlay's header, badge, compact bar and start panel show, decided from the control
// state, the pipeline phase and the settings. Plain functions, so the views only draw.

#include "pipeline/pipeline_phase.h"
#include "settings/shared_enums.h"

#include <QDateTime>
#include <QString>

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

// The recording badge's text at `now`. While the meeting's audio is not being saved
// (`audioInterrupted`) the badge says so instead of dropping the recording from its label. A
// session started to keep notes (`sessionRecords`) whose meeting is not open yet (it starts, or
// was paused before it opened) says so without a time.
QString recordingBadgeText(bool isRecording, const std::optional<QDateTime>& startedAt, bool savesAudio,
                           const QDateTime& now, bool audioInterrupted = false, bool sessionRecords = false);

// The state word of the badge's text: what the badge keeps whole, before its time, when the whole
// text does not fit ("녹음 중" for "녹음·기록 중", "녹음 멈춤" for "녹음 멈춤·기록 중"; the label
// itself where it is one word).
QString recordingBadgeStateWord(bool isRecording, const std::optional<QDateTime>& startedAt, bool savesAudio,
                                bool audioInterrupted = false);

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
