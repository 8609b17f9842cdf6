/*
 * Stores the overlay's session state and tells listeners when it changes. Each setter passes its
 * value through a shared helper that writes the field and reports whether the value differs from
 * the old one. If it does, the field's own signal is emitted and then the general one. The field
 * is written before either signal, so a directly connected slot already reads the new value.
 */
#include "overlay/overlay_transcription_controls.h"

#include "core/text.h"

namespace velunt {

namespace {
// Texts compare by canonical equivalence.
bool sameText(const std::optional<QString>& a, const std::optional<QString>& b) {
    // No text and an empty text are different values here.
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    // The plain comparison spares equal strings the normalization. NFC makes "é" as one code point
    // equal to "e" followed by a combining accent.
    return *a == *b || text::normalizedNFC(*a) == text::normalizedNFC(*b);
}

// Dates compare by instant (QDateTime equality converts to UTC first).
bool sameInstant(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    // Validity is compared as well, since the milliseconds alone do not tell an invalid date from
    // a valid one.
    return a->toMSecsSinceEpoch() == b->toMSecsSinceEpoch() && a->isValid() == b->isValid();
}

// Returns true when the value differs by the given comparison. The comparison has to run before
// the move, which leaves the value unspecified.
template <class T, class Same>
bool store(T& field, T value, Same same) {
    if (same(field, value)) {
        // Values that count as equal can still differ in form, such as another normalization or
        // time zone. The newest form is kept without a notification.
        field = std::move(value);
        return false;
    }
    field = std::move(value);
    return true;
}

template <class T>
bool storeValue(T& field, T value) {
    return store(field, std::move(value), [](const T& a, const T& b) { return a == b; });
}
}  // namespace

OverlayTranscriptionControls::OverlayTranscriptionControls(QObject* parent) : QObject(parent) {}

// The do-while makes the two emits one statement, so both stay under the setter's if. A listener
// connected to both signals is called twice for one change.
#define VELUNT_NOTIFY(signal) \
    do {                      \
        emit signal();        \
        emit changed();       \
    } while (false)

void OverlayTranscriptionControls::setSelectedSpeakerMode(SpeakerMode value) {
    if (storeValue(m_selectedSpeakerMode, value)) VELUNT_NOTIFY(selectedSpeakerModeChanged);
}
// Going from none to SpeakerMode::off notifies, although headerVisibility hides the speaker mode
// in both cases.
void OverlayTranscriptionControls::setActiveSpeakerMode(std::optional<SpeakerMode> value) {
    if (storeValue(m_activeSpeakerMode, value)) VELUNT_NOTIFY(activeSpeakerModeChanged);
}
void OverlayTranscriptionControls::setDetectedMicrophoneLanguage(std::optional<QString> value) {
    if (store(m_detectedMicrophoneLanguage, std::move(value), sameText)) VELUNT_NOTIFY(detectedMicrophoneLanguageChanged);
}
void OverlayTranscriptionControls::setCanManageMicrophoneLanguage(bool value) {
    if (storeValue(m_canManageMicrophoneLanguage, value)) VELUNT_NOTIFY(canManageMicrophoneLanguageChanged);
}
void OverlayTranscriptionControls::setCanPauseTranscription(bool value) {
    if (storeValue(m_canPauseTranscription, value)) VELUNT_NOTIFY(canPauseTranscriptionChanged);
}
void OverlayTranscriptionControls::setRecordingAvailable(bool value) {
    if (storeValue(m_recordingAvailable, value)) VELUNT_NOTIFY(recordingAvailableChanged);
}
void OverlayTranscriptionControls::setCanToggleRecording(bool value) {
    if (storeValue(m_canToggleRecording, value)) VELUNT_NOTIFY(canToggleRecordingChanged);
}
void OverlayTranscriptionControls::setIsRecording(bool value) {
    if (storeValue(m_isRecording, value)) VELUNT_NOTIFY(isRecordingChanged);
}
void OverlayTranscriptionControls::setSessionRecords(bool value) {
    if (storeValue(m_sessionRecords, value)) VELUNT_NOTIFY(sessionRecordsChanged);
}
void OverlayTranscriptionControls::setSavesAudio(bool value) {
    if (storeValue(m_savesAudio, value)) VELUNT_NOTIFY(savesAudioChanged);
}
// A change from one issue text to another notifies as well, although the recording badge looks
// just at whether there is an issue.
void OverlayTranscriptionControls::setRecordingIssue(std::optional<QString> value) {
    if (store(m_recordingIssue, std::move(value), sameText)) VELUNT_NOTIFY(recordingIssueChanged);
}
void OverlayTranscriptionControls::setRecordingUnavailableReason(std::optional<QString> value) {
    if (store(m_recordingUnavailableReason, std::move(value), sameText)) VELUNT_NOTIFY(recordingUnavailableReasonChanged);
}
void OverlayTranscriptionControls::setAudioUnavailableReason(std::optional<QString> value) {
    if (store(m_audioUnavailableReason, std::move(value), sameText)) VELUNT_NOTIFY(audioUnavailableReasonChanged);
}
// RecordingPauses takes a different start for another meeting and drops its paused total, so the
// instant must stay the same for as long as one meeting runs.
void OverlayTranscriptionControls::setRecordingStartedAt(std::optional<QDateTime> value) {
    if (store(m_recordingStartedAt, std::move(value), sameInstant)) VELUNT_NOTIFY(recordingStartedAtChanged);
}
void OverlayTranscriptionControls::setTransientMessage(std::optional<QString> value) {
    if (store(m_transientMessage, std::move(value), sameText)) VELUNT_NOTIFY(transientMessageChanged);
}
void OverlayTranscriptionControls::setSoundIssue(std::optional<QString> value) {
    if (store(m_soundIssue, std::move(value), sameText)) VELUNT_NOTIFY(soundIssueChanged);
}
void OverlayTranscriptionControls::setIsCompact(bool value) {
    if (storeValue(m_isCompact, value)) VELUNT_NOTIFY(isCompactChanged);
}

#undef VELUNT_NOTIFY

}  // namespace velunt
