#pragma once

// The session controller: the one observable object that the menu, the overlay and the windows
// bind to. It keeps the session's status, modes, issues and audio signals, carries out the
// commands (start, pause, resume, stop, hot keys, overlay actions, the recording toggle, setting
// changes) and wires together the pieces that do the work behind it:
//   - SessionEngineSetup makes the recognition and translation engines of a start;
//   - LaneCapture runs the capture task and lane readers of a generation and drains them;
//   - TranscriptRouter routes every recognition event into the overlay, the meeting and translation;
//   - MeetingRecording opens, records and finishes the meeting with its audio;
//   - AudioHealthMonitor keeps the audio signal that the menu shows;
//   - SoundLossTracker keeps the session's lost sound, its notes, its minute and its notice.
// The application creates one and keeps it for the whole run. Main thread only.

#include "app/app_services.h"
#include "app/audio_health_monitor.h"
#include "app/lane_capture.h"
#include "app/meeting_recording.h"
#include "app/session_engine_setup.h"
#include "app/session_languages.h"
#include "app/session_types.h"
#include "app/sound_loss_tracker.h"
#include "app/transcript_router.h"
#include "audio/meeting_audio_lane.h"
#include "core/errors.h"
#include "pipeline/segment_assembler.h"
#include "pipeline/subtitle_segment.h"
#include "pipeline/translation_scheduler.h"
#include "settings/app_settings.h"
#include "settings/shared_enums.h"
#include "translation/translation_instruction.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace velunt {

class Meeting;
class OverlayTranscriptionControls;
class SubtitleStore;

// The modes of the history window.
enum class HistoryWindowMode { records, statistics, settings };

class AppState : public QObject {
    Q_OBJECT
public:
    class TranslationStatus {
    public:
        enum class Kind { failed, idle, starting, translating, paused };
        TranslationStatus() = default;
        static TranslationStatus failed(QString text) { return TranslationStatus(Kind::failed, std::move(text)); }
        static TranslationStatus idle() { return TranslationStatus(Kind::idle); }
        static TranslationStatus starting() { return TranslationStatus(Kind::starting); }
        static TranslationStatus translating() { return TranslationStatus(Kind::translating); }
        static TranslationStatus paused() { return TranslationStatus(Kind::paused); }
        Kind kind() const { return m_kind; }
        const QString& failureText() const { return m_text; }
        bool is(Kind kind) const { return m_kind == kind; }
        bool operator==(const TranslationStatus& other) const {
            return m_kind == other.m_kind && (m_kind != Kind::failed || m_text == other.m_text);
        }

    private:
        explicit TranslationStatus(Kind kind, QString text = {}) : m_kind(kind), m_text(std::move(text)) {}
        Kind m_kind = Kind::idle;
        QString m_text;
    };

    // How long a teardown waits for the engines' last finals after the audio ended.
    static constexpr Clock::Duration engineDrainTimeout = LaneCapture::engineDrainTimeout;
    // How long lost system audio is waited for before the session ends.
    static constexpr Clock::Duration soundRestoreTimeout = SoundLossTracker::restoreTimeout;
    // How long a loss of sound lasts before the desktop notice tells it.
    static constexpr Clock::Duration soundNoticeDelay = SoundLossTracker::noticeDelay;

    AppState(AppSettings& settings, AppServices services, QObject* parent = nullptr);
    ~AppState() override;

    // Observable state.
    const TranslationStatus& status() const { return m_status; }
    std::optional<TranslationSessionMode> activeSessionMode() const { return m_activeSessionMode; }
    std::optional<SpeakerMode> activeSpeakerMode() const { return m_activeSpeakerMode; }
    bool isMicActive() const { return m_isMicActive; }
    bool hasRecentSystemAudio() const { return m_audioHealth->hasRecentSystemAudio(); }
    bool hasRecentMicrophoneAudio() const { return m_audioHealth->hasRecentMicrophoneAudio(); }
    std::optional<QString> audioInputIssue() const { return m_audioInputIssue; }
    // Why the session's sound (its system audio) is lost while it is being reconnected; none
    // while it is heard.
    std::optional<QString> soundIssue() const { return m_soundLoss->soundIssue(); }
    // Why the microphone's sound is lost while it is being reconnected and the system audio is
    // heard (the session goes on without it); none otherwise.
    std::optional<QString> microphoneSoundIssue() const { return m_soundLoss->microphoneSoundIssue(); }
    bool isOverlayShown() const { return m_isOverlayShown; }
    std::optional<QString> translationIssue() const { return m_translationIssue; }
    bool isDownloadingLanguagePack() const { return m_isDownloadingLanguagePack; }
    std::optional<HistoryWindowMode> requestedHistoryWindowMode() const { return m_requestedHistoryWindowMode; }
    QVariant requestedHistoryMeetingID() const { return m_requestedHistoryMeetingID; }
    void setRequestedHistoryWindowMode(std::optional<HistoryWindowMode> mode);
    void setRequestedHistoryMeetingID(const QVariant& id);

    OverlayTranscriptionControls& overlayControls() const { return *m_overlayControls; }
    SubtitleStore& subtitleStore() const { return *m_subtitleStore; }
    AppSettings& settings() const { return m_settings; }
    const AppServices& services() const { return m_services; }

    // Set once by the application after the history store opened; none when it is unavailable.
    SessionMeetingWriter* historyWriter() const { return m_recording->historyWriter(); }
    void setHistoryWriter(SessionMeetingWriter* writer);
    // Opens the history window and brings it forward (installed by the application).
    std::function<void()> presentHistoryWindow;

    // Starting (menu, hot keys, onboarding, notifications, overlay).
    void showTranslationOptions();
    void dismissStartChoice();
    void clearTranslationIssue();
    void showOverlay(bool interactive);
    void startSession(TranslationSessionMode mode, SpeakerMode speakerMode);
    void startTranslation(bool resume);
    using HotKeyAction = SessionHotKeyAction;
    void handleHotKey(HotKeyAction action);

    // Pause, stop, overlay.
    void stopSession();
    void pauseSession();
    void handleOverlayClose();
    void hideOverlay();
    void showTransientMessage(const QString& text);
    void resumeFromOverlay();
    void setMicrophoneLanguage(const QString& value);
    void redetectMicrophoneLanguage();

    // Recording.
    void toggleRecording();

    // Start-up wiring, run once by the application (never under the test runner): notification
    // categories and their answers, the microphone-activity monitor, the global hot keys.
    void bootstrap();
    // Posts the summary-failed notification for a meeting (the history window calls it when a
    // summary fails); a click on it opens that meeting.
    void notifySummaryFailed(const Meeting& meeting, const QString& message);
    // The identifier a notification carries for a meeting: its persistent identifier as JSON text
    // (none for a meeting that was never stored).
    static QVariant notificationMeetingID(const Meeting& meeting);

    // Outside events.
    void applyRuntimeSettingChange(RuntimeSettingChange change);
    void handleMicActivityChange(bool active);
    void openMeetingFromNotification(const QVariant& meetingID);
    void handleAudioLevel(MeetingAudioSource source, float level);
    // The capture engine lost a source's sound at `since` and reconnects it; it is back from `at`.
    void handleSoundInterrupted(MeetingAudioSource source, const QString& reason, const QDateTime& since);
    void handleSoundRestored(MeetingAudioSource source, const QDateTime& at);
    void handleRecorderFailure(const QString& url, MeetingAudioRecorder::FileState state, const QString& message);
    void applyTranslation(const QUuid& id, const QString& text);
    void handleTranslationError(const QUuid& id, std::exception_ptr error);
    // One recognition event of a lane reader; dropped unless it belongs to the current generation.
    void handleSTTEvent(const STTEvent& event, MeetingAudioLane lane, const QUuid& sessionID, double timelineOffset);
    void flushTranscriptBoundaries(bool forTeardown = false);

    // Small helpers.
    QStringList recognitionLanguages(MeetingAudioLane lane) const { return m_engineSetup.recognitionLanguages(lane); }
    QString languageLabel(const QString& value) const { return languageSettingLabel(value); }
    std::optional<QString> foundationModelsUnavailableReason() const {
        return m_engineSetup.foundationModelsUnavailableReason();
    }
    bool separatesSources() const;
    double latestTranscriptTime() const { return m_router->latestTranscriptTime(); }

    // What tests and the menu look at.
    std::optional<QUuid> activeSTTSessionID() const { return m_laneCapture->activeSessionID(); }
    int translationStartGeneration() const { return m_translationStartGeneration; }
    double recordingTimelineOffset() const { return m_recording->timelineOffset(); }
    const SegmentAssembler& assembler() const { return m_router->assembler(); }
    TranslationScheduler* translationScheduler() const { return m_router->translationScheduler(); }
    TranslationScheduler* microphoneTranslationScheduler() const { return m_router->microphoneTranslationScheduler(); }
    std::shared_ptr<TranslationEngine> translationEngine() const { return m_router->translationEngine(); }
    std::shared_ptr<TranslationEngine> microphoneTranslationEngine() const {
        return m_router->microphoneTranslationEngine();
    }
    MeetingAudioRecorderPtr audioRecorder() const { return m_recording->recorder(); }
    const std::map<MeetingAudioLane, std::shared_ptr<STTEngine>>& sttEngines() const { return m_laneCapture->engines(); }
    bool isTearingDown() const { return m_laneCapture->isDraining(); }
    // The drain ends the session: a stop (also one given during a pause or a rebuild), not only a
    // pause or a rebuild of the engines.
    bool isStopping() const;
    bool hasCaptureTask() const { return m_laneCapture->hasCaptureTask(); }

signals:
    void statusChanged();
    void activeSessionModeChanged();
    void activeSpeakerModeChanged();
    void isMicActiveChanged();
    void hasRecentSystemAudioChanged();
    void hasRecentMicrophoneAudioChanged();
    void audioInputIssueChanged();
    void isOverlayShownChanged();
    void translationIssueChanged();
    void isDownloadingLanguagePackChanged();
    void requestedHistoryWindowModeChanged();
    void requestedHistoryMeetingIDChanged();
    // The engines began or ended their drain (isTearingDown()).
    void isTearingDownChanged();
    // Whether the drain ends the session changed (isStopping()).
    void isStoppingChanged();
    void soundIssueChanged();

private:
    // `failedBeforeFirstWords` overrides how a failure is titled (else: whether anything was heard).
    void setStatus(const TranslationStatus& status, std::optional<bool> failedBeforeFirstWords = std::nullopt);
    void setActiveSessionMode(std::optional<TranslationSessionMode> mode);
    void setActiveSpeakerMode(std::optional<SpeakerMode> mode);
    void setTranslationIssue(std::optional<QString> issue);
    void presentSessionFailure(const QString& text, bool whileStarting);
    void setAudioInputIssue(std::optional<QString> issue);
    void setIsOverlayShown(bool value);
    void setIsDownloadingLanguagePack(bool value);
    void syncOverlayControls();
    bool isStartingOrTranslating() const;
    void showRefusal(const QString& title, const QString& message);

    // Set-up.
    QCoro::Task<> readKeyThenSetUp(int generation, bool resume);
    QCoro::Task<> checkAppleLanguagePairs(QStringList languages, QString target, int generation, bool resume);
    void setupTranslationPipeline(bool resume, const QSet<QString>& fallbackLanguages);
    void captureRunning(std::optional<SpeakerMode> speakerMode, double timelineOffset);
    // Keeps in the open meeting the engines of the session's latest run (at its start, at every
    // resume, whose engines follow the settings of that moment, and when recording is switched on
    // with the captions that run made).
    void noteMeetingEngines();
    void handleCaptureFailure(std::exception_ptr error);

    // Translation results.
    void presentLanguagePackAlert();
    static QCoro::Task<> runLanguagePackAlert(QPointer<AppState> self, AlertRequest request);
    void downloadLanguagePack();
    QString languagePairText() const;

    // Pause, stop, teardown.
    void stopSessionThen(std::function<void()> continuation);
    void deferCommand(SessionCommand command) { m_laneCapture->defer(std::move(command)); }
    void runDeferredCommand(const SessionCommand& command);
    // Drains the engines and builds them again for the same meeting (a new microphone language).
    void rebuildPipeline();
    void resumeAfterRebuild();
    // Ends the session (its meeting finished) and starts a new one with the same modes.
    void restartSession();
    void teardownPipeline();
    void startAudioHealthMonitor() { m_audioHealth->start(); }
    void stopAudioHealthMonitor();
    // Lost system audio did not come back in time: the session ends, keeping what it has.
    void endForLostSound(const QString& reason);
    // The overlay's line and the menu follow what is lost now.
    void soundIssueUpdated();

    AppSettings& m_settings;
    AppServices m_services;
    std::shared_ptr<Clock> m_clock;

    OverlayTranscriptionControls* m_overlayControls = nullptr;
    SubtitleStore* m_subtitleStore = nullptr;
    TranslationStatus m_status;
    std::optional<TranslationSessionMode> m_activeSessionMode;
    std::optional<SpeakerMode> m_activeSpeakerMode;
    // The engines of the session's latest run that reached capture: the speech engine, and the
    // translation engine when texts went to one.
    struct RunEngines {
        SessionMeetingWriter::EngineUse speech;
        std::optional<SessionMeetingWriter::EngineUse> translation;
    };
    std::optional<RunEngines> m_runEngines;
    bool m_isMicActive = false;
    std::optional<QString> m_audioInputIssue;
    bool m_isOverlayShown = false;
    std::optional<QString> m_translationIssue;
    bool m_isDownloadingLanguagePack = false;
    std::optional<HistoryWindowMode> m_requestedHistoryWindowMode;
    QVariant m_requestedHistoryMeetingID;
    bool m_isApplyingRuntimeSettingsChange = false;
    // The current drain is a stop's.
    bool m_isDrainingForStop = false;
    bool m_isLanguagePackAlertPresented = false;
    std::optional<QString> m_lastLanguagePackAlertPair;
    int m_translationStartGeneration = 0;
    std::optional<TimerHandle> m_transientMessageTask;

    // The pieces behind the facade; their hooks lead back here, so they go first when it ends.
    SessionEngineSetup m_engineSetup;
    std::unique_ptr<AudioHealthMonitor> m_audioHealth;
    std::unique_ptr<MeetingRecording> m_recording;
    std::unique_ptr<SoundLossTracker> m_soundLoss;
    std::unique_ptr<TranscriptRouter> m_router;
    std::unique_ptr<LaneCapture> m_laneCapture;
};

}  // namespace velunt
