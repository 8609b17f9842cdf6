#pragma once

// The session controller: starts, pauses, resumes and stops a live session, builds one generation
// of recognition and translation engines per start, routes every recognition event through the
// transcript pipeline into the overlay, the meeting history and translation, records meetings and
// keeps the state that the menu, the overlay and the windows show. Main thread only.

#include "app/app_services.h"
#include "audio/meeting_audio_lane.h"
#include "core/errors.h"
#include "pipeline/segment_assembler.h"
#include "pipeline/speaker_transcript_stabilizer.h"
#include "pipeline/subtitle_segment.h"
#include "pipeline/transcript_boundary_coalescer.h"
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
#include <stop_token>
#include <utility>

namespace velunt {

class Meeting;
class OverlayTranscriptionControls;
class SubtitleStore;

// The modes of the history window.
enum class HistoryWindowMode { records, statistics, settings };

enum class TranslationSessionMode { captionsOnly, recording };

// No recognition engine could be made.
class TranslationPipelineSetupError : public Error {
public:
    enum class Kind { unavailableAppleSpeech, missingOpenAIKey };
    explicit TranslationPipelineSetupError(Kind kind);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// The rows of the language choices: identifier and the language's own name.
struct LanguageOption {
    QString identifier;
    QString label;
};
const QList<LanguageOption>& languageOptions();

// The language identifiers a lane's recognizer is given.
QStringList recognitionLanguageCandidates(MeetingAudioLane lane, const QString& sourceLanguage,
                                          const QString& microphoneLanguage, const QString& targetLanguage);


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
    static constexpr Clock::Duration engineDrainTimeout = std::chrono::seconds(5);
    static constexpr Clock::Duration boundaryFlushDelay = std::chrono::milliseconds(1500);
    static constexpr Clock::Duration transientMessageDuration = std::chrono::milliseconds(2200);
    static constexpr double backfillWindow = 60.0;

    AppState(AppSettings& settings, AppServices services, QObject* parent = nullptr);
    ~AppState() override;

    // Observable state.
    const TranslationStatus& status() const { return m_status; }
    std::optional<TranslationSessionMode> activeSessionMode() const { return m_activeSessionMode; }
    std::optional<SpeakerMode> activeSpeakerMode() const { return m_activeSpeakerMode; }
    bool isMicActive() const { return m_isMicActive; }
    bool hasRecentSystemAudio() const { return m_hasRecentSystemAudio; }
    bool hasRecentMicrophoneAudio() const { return m_hasRecentMicrophoneAudio; }
    std::optional<QString> audioInputIssue() const { return m_audioInputIssue; }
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
    SessionMeetingWriter* historyWriter() const { return m_historyWriter; }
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
    void handleRecorderFailure(const QString& url, MeetingAudioRecorder::FileState state, const QString& message);
    void applyTranslation(const QUuid& id, const QString& text);
    void handleTranslationError(const QUuid& id, std::exception_ptr error);

    // Small helpers.
    QStringList recognitionLanguages(MeetingAudioLane lane) const;
    QString languageLabel(const QString& value) const;
    std::optional<QString> openAIAPIKey() const;
    std::optional<QString> foundationModelsUnavailableReason() const;
    bool separatesSources() const;
    double latestTranscriptTime() const;
    static std::pair<QList<SubtitleSegment>, double> recentSegmentsForBackfill(const QList<SubtitleSegment>& segments,
                                                                                double window);

    // What tests and the menu look at.
    std::optional<QUuid> activeSTTSessionID() const { return m_activeSTTSessionID; }
    int translationStartGeneration() const { return m_translationStartGeneration; }
    double recordingTimelineOffset() const { return m_recordingTimelineOffset; }
    const SegmentAssembler& assembler() const { return m_assembler; }
    TranslationScheduler* translationScheduler() const { return m_translationScheduler.get(); }
    TranslationScheduler* microphoneTranslationScheduler() const { return m_microphoneTranslationScheduler.get(); }
    std::shared_ptr<TranslationEngine> translationEngine() const { return m_translationEngine; }
    std::shared_ptr<TranslationEngine> microphoneTranslationEngine() const { return m_microphoneTranslationEngine; }
    MeetingAudioRecorderPtr audioRecorder() const { return m_audioRecorder; }
    const std::map<MeetingAudioLane, std::shared_ptr<STTEngine>>& sttEngines() const { return m_sttEngines; }
    bool isTearingDown() const { return m_isDraining; }
    bool hasCaptureTask() const { return m_captureStop.has_value(); }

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
    // Internal: every lane reader of the draining generation has ended (or the wait ran out).
    void engineDrainEnded();

private:
    void setStatus(const TranslationStatus& status);
    void setActiveSessionMode(std::optional<TranslationSessionMode> mode);
    void setActiveSpeakerMode(std::optional<SpeakerMode> mode);
    void setTranslationIssue(std::optional<QString> issue);
    void presentSessionFailure(const QString& text, bool whileStarting);
    void discardRecordingOfFailedStart();
    void setAudioInputIssue(std::optional<QString> issue);
    void setHasRecentSystemAudio(bool value);
    void setHasRecentMicrophoneAudio(bool value);
    void setIsOverlayShown(bool value);
    void setIsDownloadingLanguagePack(bool value);
    void syncOverlayControls();
    bool isStartingOrTranslating() const;
    void showRefusal(const QString& title, const QString& message);

    // Set-up.
    QCoro::Task<> checkAppleLanguagePairs(QStringList languages, QString target, int generation, bool resume);
    void setupTranslationPipeline(bool resume, const QSet<QString>& fallbackLanguages);
    std::shared_ptr<STTEngine> makeSTTEngine(MeetingAudioLane lane, const QUuid& sessionID);
    std::unique_ptr<TranslationScheduler> makeTranslationScheduler(std::shared_ptr<TranslationEngine> engine);
    void resetTranscriptBoundaries();
    void finishLeftoverMeeting();

    // Capture task and lane readers.
    static QCoro::Task<> runCaptureTask(QPointer<AppState> self, QUuid sessionID, std::shared_ptr<STTEngine> prepared,
                                        MeetingAudioLane preparedLane, double timelineOffset, std::stop_token stop);
    struct ReaderOutcome {
        std::exception_ptr error;
    };
    static QCoro::Task<ReaderOutcome> runLaneReader(QPointer<AppState> self, std::shared_ptr<STTEngine> engine,
                                                         AudioStream audio, MeetingAudioLane lane, QUuid sessionID,
                                                         double timelineOffset, std::stop_token stop);
    void handleCaptureFailure(const QUuid& sessionID, std::exception_ptr error, bool cancelled);
    void readerEnded();

    // Event routing.
public:
    void handleSTTEvent(const STTEvent& event, MeetingAudioLane lane, const QUuid& sessionID, double timelineOffset);
    void flushTranscriptBoundaries(bool forTeardown = false);

private:
    void commitSegment(const STTEvent& event, MeetingAudioLane lane);
    TranslationScheduler* selectTranslationScheduler(MeetingAudioLane lane, const QString& languageCode) const;
    void recordToHistory(const SubtitleSegment& segment);
    void removeSegment(const QUuid& id);
    void scheduleBoundaryFlush(MeetingAudioLane lane);
    void flushTranscriptBoundary(MeetingAudioLane lane);
    QString eventLanguage(const STTEvent& event, MeetingAudioLane lane) const;

    // Translation results.
    void presentLanguagePackAlert();
    static QCoro::Task<> runLanguagePackAlert(QPointer<AppState> self, AlertRequest request);
    void downloadLanguagePack();
    QString languagePairText() const;

    // Recording.
    void startRecording(bool backfill);
    // Makes the recorder of a meeting about to open, before the capture starts.
    void prepareRecorder();
    void finishRecording(bool reportSaved);
    void autoExportMeeting(QObject* meeting);

    // Teardown and audio health.
    // Ends the lanes' audio, lets the engines deliver their last finals within a bounded wait,
    // commits what the coalescers hold and then runs `then`. Runs `then` at once without readers.
    // Afterwards `continuation` (a restart) runs unless a stop was given during the drain, then
    // the setting change and the command given during the drain are carried out.
    void drainThenTeardown(std::function<void()> then, std::function<void()> continuation = {});
    static QCoro::Task<> runDrain(QPointer<AppState> self, std::function<void()> then,
                                  std::function<void()> continuation);
    void stopSessionThen(std::function<void()> continuation);

    // What the user asked for while the engines drain; the last command counts, a stop always wins.
    struct DeferredCommand {
        enum class Kind { stop, pause, start };
        Kind kind = Kind::stop;
        std::optional<TranslationSessionMode> mode;
        std::optional<SpeakerMode> speakerMode;
    };
    void deferCommand(DeferredCommand command);
    void runDeferredCommand(const DeferredCommand& command);
    void teardownPipeline();
    void startAudioHealthMonitor();
    void stopAudioHealthMonitor();
    void checkAudioHealth();

    AppSettings& m_settings;
    AppServices m_services;
    std::shared_ptr<Clock> m_clock;

    OverlayTranscriptionControls* m_overlayControls = nullptr;
    TranslationStatus m_status;
    std::optional<TranslationSessionMode> m_activeSessionMode;
    std::optional<SpeakerMode> m_activeSpeakerMode;
    bool m_isMicActive = false;
    bool m_hasRecentSystemAudio = false;
    bool m_hasRecentMicrophoneAudio = false;
    std::optional<QString> m_audioInputIssue;
    bool m_isOverlayShown = false;
    std::optional<QString> m_translationIssue;
    bool m_isDownloadingLanguagePack = false;
    SubtitleStore* m_subtitleStore = nullptr;
    SessionMeetingWriter* m_historyWriter = nullptr;
    std::optional<HistoryWindowMode> m_requestedHistoryWindowMode;
    QVariant m_requestedHistoryMeetingID;
    // The current generation's engines delivered at least one event.
    bool m_sessionHeardAnything = false;
    MeetingAudioRecorderPtr m_audioRecorder;
    // Why the recorder made by prepareRecorder() could not be made; told when the meeting opens.
    std::optional<QString> m_recorderStartError;
    // Why the recorder's file takes no audio right now (shown while the meeting is open).
    std::optional<QString> m_recorderIssue;
    std::optional<std::stop_source> m_captureStop;
    std::optional<TimerHandle> m_audioHealthTimer;
    std::optional<Clock::TimePoint> m_lastSystemAudioAt;
    std::optional<Clock::TimePoint> m_lastMicrophoneAudioAt;
    std::optional<QUuid> m_activeSTTSessionID;
    std::map<MeetingAudioLane, std::shared_ptr<STTEngine>> m_sttEngines;
    std::shared_ptr<TranslationEngine> m_translationEngine;
    std::shared_ptr<TranslationEngine> m_microphoneTranslationEngine;
    std::unique_ptr<TranslationScheduler> m_translationScheduler;
    std::unique_ptr<TranslationScheduler> m_microphoneTranslationScheduler;
    SegmentAssembler m_assembler;
    std::map<MeetingAudioLane, TranscriptBoundaryCoalescer> m_transcriptBoundaryCoalescers;
    std::map<MeetingAudioLane, TimerHandle> m_transcriptBoundaryFlushTasks;
    SpeakerTranscriptStabilizer m_speakerTranscriptStabilizer;
    bool m_isApplyingRuntimeSettingsChange = false;
    bool m_isLanguagePackAlertPresented = false;
    std::optional<QString> m_lastLanguagePackAlertPair;
    int m_translationStartGeneration = 0;
    double m_recordingTimelineOffset = 0;
    std::optional<TimerHandle> m_transientMessageTask;

    // Lane readers of the current generation still running, and whether a teardown waits on them.
    int m_liveReaders = 0;
    bool m_isDraining = false;
    std::optional<DeferredCommand> m_deferredCommand;
    std::optional<RuntimeSettingChange> m_deferredSettingChange;
};

}  // namespace velunt
