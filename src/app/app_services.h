#pragma once

// Everything the session controller uses from the rest of the program comes in through
// `AppServices`: capture, the engine factories, the platform stand-ins, the keychain, notifications,
// the overlay host, alerts, the recorder factory, the clock and the exporter. The application
// wires the real pieces; tests wire fakes and a ManualClock, so a whole session runs in virtual time.

#include "audio/meeting_audio_lane.h"
#include "audio/meeting_audio_recorder.h"
#include "core/clock.h"
#include "overlay/overlay_actions.h"
#include "pipeline/audio_chunk.h"
#include "pipeline/engines.h"
#include "pipeline/subtitle_segment.h"
#include "settings/hot_key_spec.h"
#include "settings/shared_enums.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velunt {

class OverlayTranscriptionControls;
class SubtitleStore;
class AppSettings;
class Meeting;

// The meeting capture engine as the session controller uses it. Main thread.
class SessionCapture {
public:
    virtual ~SessionCapture() = default;
    // Starts capture; one chunk stream per lane: `system` and `microphone` when sources are
    // separated, `mixed` otherwise. Throws the capture error.
    virtual QCoro::Task<std::map<MeetingAudioLane, AudioStream>> start(bool includeMicrophone, bool separateSources,
                                                                       QUuid sessionID) = 0;
    // Stops capture and finishes every lane stream. Never fails.
    virtual void stop() = 0;
    // Switches the microphone side of a running capture on or off.
    virtual void setMicrophoneEnabled(bool enabled) = 0;
    // The recorder that the mix loop writes into (none: no recording).
    virtual void setRecordingSink(MeetingAudioRecorderPtr recorder) = 0;
    // A new session begins: a microphone lost in the one before is not waited for; a missing
    // microphone fails its start again. (Restarts within a session keep waiting for it.)
    virtual void forgetLostMicrophone() {}

    // Set by the session controller; called on the main thread.
    std::function<void(MeetingAudioSource, float)> onLevel;
    std::function<void(const QString&)> onMicrophoneFailure;
    // A source's sound was lost at `since` and is being reconnected (why, as the user reads it),
    // and later captured again from `at`. The system audio and the microphone are told apart.
    std::function<void(MeetingAudioSource source, const QString& reason, const QDateTime& since)> onSoundInterrupted;
    std::function<void(MeetingAudioSource source, const QDateTime& at)> onSoundRestored;
};

// The meeting history writer as the session controller uses it. Main thread.
class SessionMeetingWriter {
public:
    struct OpenMeeting {
        QDateTime startedAt;
        std::optional<QString> recordingError;
    };
    virtual ~SessionMeetingWriter() = default;
    virtual std::optional<OpenMeeting> currentMeeting() const = 0;
    // Opens a meeting that began at `startedAt` (now when not given).
    virtual void start(const QString& sttEngine, const QString& translationEngine, SpeakerMode speakerMode,
                       std::optional<QDateTime> startedAt = std::nullopt) = 0;
    // The open meeting goes on after a pause: `seconds` of the time since it began went by while
    // nothing was captured.
    virtual void setPausedSeconds(double seconds) { (void)seconds; }
    // An engine by its stored kind name, and the host it sends to (empty for one of this computer).
    struct EngineUse {
        QString engine;
        QString host;
    };
    // The engines serving the open meeting from now on: the speech engine, and the translation
    // engine when texts go to one.
    virtual void noteEngines(const EngineUse& speech, const std::optional<EngineUse>& translation) {
        (void)speech;
        (void)translation;
    }
    virtual void record(const SubtitleSegment& segment) = 0;
    virtual void updateTranslation(const QUuid& id, const QString& text) = 0;
    virtual void removeSegment(const QUuid& id) = 0;
    virtual void attachRecording(const std::optional<QString>& fileName, const std::optional<QString>& error) = 0;
    // Ends the meeting at `endedAt` (now when not given): the kept meeting object, or null when
    // there was none or it was dropped.
    virtual QObject* finish(std::optional<QDateTime> endedAt) = 0;
    // Why the transcript is not reaching the store right now (the writer keeps it and retries),
    // or none.
    virtual std::optional<QString> saveError() const { return std::nullopt; }
    // `handler` runs each time saving starts to fail (not again until a save has succeeded).
    virtual void setSaveFailureHandler(std::function<void(const QString&)> handler) { (void)handler; }
};

// The floating overlay as the session controller drives it. Main thread.
class SessionOverlayHost {
public:
    // What the overlay's buttons reach (each holds the controller weakly).
    using Actions = OverlayActions;
    virtual ~SessionOverlayHost() = default;
    virtual bool hasPanel() const = 0;
    // Builds the panel with its view over the store, the settings, the controls and the actions.
    virtual void buildPanel(SubtitleStore& store, AppSettings& settings, OverlayTranscriptionControls& controls,
                            Actions actions) = 0;
    virtual void attach(AppSettings& settings, OverlayTranscriptionControls& controls) = 0;
    virtual bool isVisible() const = 0;
    virtual bool isCompact() const = 0;
    virtual void setCompact(bool compact) = 0;
    // Orders the panel to the front without activating the application.
    virtual void orderFront(bool ignoresMouseEvents) = 0;
    virtual void orderOut() = 0;
    virtual void installHeaderMonitors() = 0;
    virtual void removeHeaderMonitors() = 0;
    // Lets clicks pass through the panel (all but its header strip) while set.
    virtual void setClickThrough(bool enabled) { (void)enabled; }
};

// User notifications the session controller posts.
class SessionNotifications {
public:
    virtual ~SessionNotifications() = default;
    virtual void postMicActivity() = 0;
    virtual void postTranslationFallback(const QString& languages) = 0;
    virtual void postLanguagePackStarted(const QString& pair) = 0;
    virtual void postLanguagePackCompleted(const QString& pair) = 0;
    virtual void postLanguagePackFailed(const QString& message) = 0;
    // The meeting's audio is not being saved: held until the disk takes it again (`resumes`), or
    // stopped for good; `message` says why and what was kept.
    virtual void postRecordingInterrupted(bool resumes, const QString& message) = 0;
    // The meeting's audio could not be recorded from its start; `reason` says why. The same notice
    // as the one above: a later one replaces it.
    virtual void postRecordingNotStarted(const QString& reason) = 0;
    // The state that notice told of is over (the audio is written again, or the meeting ended).
    virtual void withdrawRecordingInterrupted() = 0;
    // The session's sound was lost: being reconnected (`reconnecting`), or not back in time and the
    // session ended; `reason` says why it was lost. The later notice takes the earlier one's place.
    virtual void postSoundInterrupted(bool reconnecting, const QString& reason) = 0;
    // Only the microphone's sound was lost and is being reconnected: the session goes on with the
    // system audio. Takes the place of the notice above, and the other way round.
    virtual void postMicrophoneInterrupted(const QString& reason) = 0;
    // The sound is back (or the session stopped meanwhile): the reconnecting notice goes; so does
    // the end's notice when a new session starts.
    virtual void withdrawSoundInterrupted() = 0;
};

// What a recognition engine is made of for one lane.
struct STTEngineRequest {
    STTEngineKind kind = STTEngineKind::whisper;
    MeetingAudioLane lane = MeetingAudioLane::mixed;
    QString label;                 // "mixed", "system" or "microphone"
    QStringList languages;         // the lane's recognition languages
    QString whisperModel;
    QUuid sessionID;
    QString apiKey;                // the OpenAI key for the online engine
};

// What a translation engine is made of.
struct TranslationEngineRequest {
    enum class Kind { apple, mlx, openAI, foundationModels };
    Kind kind = Kind::mlx;
    std::optional<QString> source;  // the Apple engine's source language
    QString model;                  // the local model's repository id, or the online model
    QString apiKey;
};

// A modal alert: message, informative text and buttons; the answer is the index of the button.
struct AlertRequest {
    QString message;
    QString informativeText;
    QStringList buttons;
};

// The identifier a notification carries for a meeting: its persistent identifier as JSON text
// (none for a meeting that was never stored).
QVariant meetingNotificationID(const Meeting& meeting);

// Shows a modal alert through `present` without anybody waiting for the answer.
QCoro::Task<> presentDetachedAlert(std::function<QCoro::Task<int>(AlertRequest)> present, AlertRequest request);

// The commands of the two global hot keys.
enum class SessionHotKeyAction { toggleTranslation, toggleOverlay };

// What the answers to the controller's notifications reach; installed by the start-up wiring.
struct NotificationResponses {
    std::function<void()> showTranslationOptions;  // a click on the microphone-activity notification
    std::function<void()> startRecording;          // its "START_RECORDING" button
    std::function<void()> startCaptionsOnly;       // its "START_CAPTIONS_ONLY" button
    // A click on the summary-failed notification, with the meeting's identifier as it was posted.
    std::function<void(const QVariant& meetingID)> openMeeting;
};

// Reads one keychain account (see AppServices::readKeychain).
using KeychainReader = std::function<QCoro::Task<std::optional<QString>>(QString account)>;

struct AppServices {
    std::shared_ptr<Clock> clock = Clock::system();
    std::shared_ptr<SessionCapture> capture;
    std::shared_ptr<SessionOverlayHost> overlay;
    std::shared_ptr<SessionNotifications> notifications;

    // Engine factories; they may throw the engine's construction error.
    std::function<std::shared_ptr<STTEngine>(const STTEngineRequest&)> makeSTTEngine;
    std::function<std::shared_ptr<TranslationEngine>(const TranslationEngineRequest&)> makeTranslationEngine;
    // Whether the platform's speech framework can run here.
    std::function<bool()> appleSpeechAvailable = [] { return false; };
    // Whether the on-device Apple Intelligence translation can be made here at all.
    std::function<bool()> foundationModelsSupported = [] { return false; };
    // None when the on-device model can be used, else why not (asked only when supported).
    std::function<std::optional<QString>()> foundationModelsAvailabilityError;

    // The translation framework's pair check (throws AppleTranslationEngine::EngineError) and the
    // language-pack download through the given engine (or a fresh one when null).
    std::function<QCoro::Task<>(QString source, QString target)> checkAppleLanguagePair;
    std::function<QCoro::Task<>(std::shared_ptr<TranslationEngine> appleEngine, std::optional<QString> source,
                                QString target)>
        prepareLanguagePack;

    // Keychain: the stored text of an account, or none; throws KeychainError when the keyring is
    // locked or does not answer. The keyring may wait for the desktop's password prompt first, so
    // the read resumes the caller later instead of blocking it.
    KeychainReader readKeychain;
    // A new meeting recorder (throws RecordingError).
    std::function<MeetingAudioRecorderPtr(MeetingAudioRecorder::FailureCallback)> createRecorder;
    // Shows a modal alert; resumes with the index of the chosen button.
    std::function<QCoro::Task<int>(AlertRequest)> presentAlert;
    // Exports a kept meeting into the folder; errors are the hook's own.
    std::function<void(QObject* meeting, const QString& folder)> exportMeeting;
    // Brings the application forward (before an alert).
    std::function<void()> activateApplication;

    // Start-up wiring, run once by the application. Registers the notification categories, asks
    // for permission and installs the answers' callbacks.
    std::function<void(NotificationResponses)> configureNotifications;
    // Starts the microphone-activity monitor; `onChange` gets every confirmed change.
    std::function<void(std::function<void(bool active)> onChange)> startMicActivityMonitor;
    // Registers the two global hot keys; `onAction` gets every press.
    std::function<void(HotKeySpec translation, HotKeySpec overlay, std::function<void(SessionHotKeyAction)> onAction)>
        startHotKeys;
    // Posts the summary-failed notification (no buttons; a click opens the meeting).
    std::function<void(const QVariant& meetingID, const QString& title, const QString& message)> postSummaryFailed;
    // Posts the notification that the automatic export of a kept meeting failed (a click opens it).
    std::function<void(const QVariant& meetingID, const QString& title, const QString& message)> postExportFailed;
};

}  // namespace velunt
