#pragma once

// What the running session allows and shows in the overlay. The session controller writes it
// (the overlay controller writes `isCompact`, the start panel's picker `selectedSpeakerMode`);
// every setter notifies only on a real change, so writers may set all fields as often as they like.

#include "settings/shared_enums.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

namespace velunt {

class OverlayTranscriptionControls : public QObject {
    Q_OBJECT
public:
    explicit OverlayTranscriptionControls(QObject* parent = nullptr);

    SpeakerMode selectedSpeakerMode() const { return m_selectedSpeakerMode; }
    std::optional<SpeakerMode> activeSpeakerMode() const { return m_activeSpeakerMode; }
    std::optional<QString> detectedMicrophoneLanguage() const { return m_detectedMicrophoneLanguage; }
    bool canManageMicrophoneLanguage() const { return m_canManageMicrophoneLanguage; }
    bool canPauseTranscription() const { return m_canPauseTranscription; }
    bool recordingAvailable() const { return m_recordingAvailable; }
    bool canToggleRecording() const { return m_canToggleRecording; }
    bool isRecording() const { return m_isRecording; }
    // The session (starting, running or paused) was started to keep a meeting record, even before
    // its meeting opens.
    bool sessionRecords() const { return m_sessionRecords; }
    bool savesAudio() const { return m_savesAudio; }
    // Why the meeting's audio is not being saved right now (held until the disk takes it, or
    // stopped); none while it is saved or not asked for.
    std::optional<QString> recordingIssue() const { return m_recordingIssue; }
    // Why recording is not available at all this run (the history store could not be opened), when
    // known.
    std::optional<QString> recordingUnavailableReason() const { return m_recordingUnavailableReason; }
    // Why a recording session could not keep the meeting audio (the recordings folder cannot
    // take files), when known before the start.
    std::optional<QString> audioUnavailableReason() const { return m_audioUnavailableReason; }
    std::optional<QDateTime> recordingStartedAt() const { return m_recordingStartedAt; }
    std::optional<QString> transientMessage() const { return m_transientMessage; }
    // The session's sound is lost and being reconnected (what the user reads); none while it is
    // heard.
    std::optional<QString> soundIssue() const { return m_soundIssue; }
    bool isCompact() const { return m_isCompact; }

    void setSelectedSpeakerMode(SpeakerMode value);
    void setActiveSpeakerMode(std::optional<SpeakerMode> value);
    void setDetectedMicrophoneLanguage(std::optional<QString> value);
    void setCanManageMicrophoneLanguage(bool value);
    void setCanPauseTranscription(bool value);
    void setRecordingAvailable(bool value);
    void setCanToggleRecording(bool value);
    void setIsRecording(bool value);
    void setSessionRecords(bool value);
    void setSavesAudio(bool value);
    void setRecordingIssue(std::optional<QString> value);
    void setRecordingUnavailableReason(std::optional<QString> value);
    void setAudioUnavailableReason(std::optional<QString> value);
    void setRecordingStartedAt(std::optional<QDateTime> value);
    void setTransientMessage(std::optional<QString> value);
    void setSoundIssue(std::optional<QString> value);
    void setIsCompact(bool value);

signals:
    void selectedSpeakerModeChanged();
    void activeSpeakerModeChanged();
    void detectedMicrophoneLanguageChanged();
    void canManageMicrophoneLanguageChanged();
    void canPauseTranscriptionChanged();
    void recordingAvailableChanged();
    void canToggleRecordingChanged();
    void isRecordingChanged();
    void sessionRecordsChanged();
    void savesAudioChanged();
    void recordingIssueChanged();
    void recordingUnavailableReasonChanged();
    void audioUnavailableReasonChanged();
    void recordingStartedAtChanged();
    void transientMessageChanged();
    void soundIssueChanged();
    void isCompactChanged();
    // Any of the fields above changed.
    void changed();

private:
    SpeakerMode m_selectedSpeakerMode = SpeakerMode::off;
    std::optional<SpeakerMode> m_activeSpeakerMode;
    std::optional<QString> m_detectedMicrophoneLanguage;
    bool m_canManageMicrophoneLanguage = false;
    bool m_canPauseTranscription = false;
    bool m_recordingAvailable = false;
    bool m_canToggleRecording = false;
    bool m_isRecording = false;
    bool m_sessionRecords = false;
    bool m_savesAudio = false;
    std::optional<QString> m_recordingIssue;
    std::optional<QString> m_recordingUnavailableReason;
    std::optional<QString> m_audioUnavailableReason;
    std::optional<QDateTime> m_recordingStartedAt;
    std::optional<QString> m_transientMessage;
    std::optional<QString> m_soundIssue;
    bool m_isCompact = false;
};

}  // namespace velunt
