#pragma once

// The audio side of one live session at a time: system audio always, the microphone when asked
// (cleaned by an echo-cancelling processor that hears the system audio as its far end), mixed on
// a 100 ms beat into one lane or handed out as two lanes separated by source, metered, and
// recorded while a recorder is attached. Operations run on the main thread; the source loops and
// the mix loop run on threads of their own and reach the engine only through main-thread calls.

#include "audio/locked_slot.h"
#include "audio/meeting_audio_lane.h"
#include "audio/meeting_audio_recorder.h"
#include "audio/microphone_capture_engine.h"
#include "audio/overlay_level_meter.h"
#include "audio/realtime_audio_mixer.h"
#include "audio/system_audio_tap_engine.h"
#include "audio/webrtc_audio_processor.h"
#include "core/clock.h"
#include "core/errors.h"

#include <QObject>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>

namespace velunt {

class MeetingAudioCaptureError : public Error {
public:
    enum class Kind { alreadyRunning };
    explicit MeetingAudioCaptureError(Kind kind = Kind::alreadyRunning);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

using ProcessorSlot = LockedSlot<WebRTCAudioProcessor>;

class MeetingAudioCaptureEngine : public QObject {
    Q_OBJECT
public:
    explicit MeetingAudioCaptureEngine(std::shared_ptr<Clock> clock = Clock::system(), QObject* parent = nullptr);
    ~MeetingAudioCaptureEngine() override;

    // Begins a capture session with the caller's id and returns one stream per lane: `system`
    // and `microphone` when `separateSources`, else `mixed`. The microphone is switched on at the
    // end when `includeMicrophone` (its start completes in the background). Throws
    // MeetingAudioCaptureError, AudioTapError, or Cancelled when `stop` was requested; a failed
    // start leaves the engine idle.
    QCoro::Task<std::map<MeetingAudioLane, AudioStream>> start(bool includeMicrophone, bool separateSources, QUuid sessionID,
                                                               std::stop_token stop = {});
    // Switches the microphone side of the running session on or off (a new run each time);
    // nothing without a session. A microphone lost and not back yet (in this session, across its
    // restarts, until forgetLostMicrophone()) is waited for by the new run: with no microphone there it starts
    // as lost (onSoundInterrupted) and records once one appears, instead of failing. A run that
    // finds no microphone otherwise fails: onMicrophoneFailure.
    void setMicrophoneEnabled(bool enabled);
    // A new session begins (not a restart of this one): a microphone lost earlier is no longer
    // waited for.
    void forgetLostMicrophone() { m_microphoneAwaited = false; }
    // Ends the session, if any: loops cancelled, tap and microphone stopped, recorder detached,
    // every lane stream finished. Harmless at any time.
    void stop();

    bool isCapturing() const;
    std::optional<QUuid> activeSessionID() const { return m_activeSessionID; }
    std::optional<QUuid> microphoneGeneration() const { return m_microphoneGeneration; }

    // Written by the session controller: the recorder the mix loop writes into.
    RecorderSlot& recordingSink() { return *m_recordingSink; }
    // Level reports (source, linear peak), at most four a second per source; main thread.
    std::function<void(MeetingAudioSource, float)> onLevel;
    // A microphone failure's text, after the microphone side was switched off; main thread.
    std::function<void(const QString&)> onMicrophoneFailure;
    // A source of the running session lost its sound (the sound server went away, or the device
    // it records was removed or its stream killed) at `since`, and is being reconnected; `reason`
    // says what happened. Each source is told apart: the system audio's loss is the session's,
    // the microphone's leaves the system audio going, and it comes back when a microphone
    // appears. Called once per interruption of a source; main thread.
    std::function<void(MeetingAudioSource source, const QString& reason, const QDateTime& since)> onSoundInterrupted;
    // That source records again, from `at` (also when a lost microphone is switched off); main
    // thread.
    std::function<void(MeetingAudioSource source, const QDateTime& at)> onSoundRestored;
    // The overlay's level source.
    OverlayLevelMeter& levelMeter() { return *m_levelMeter; }
    std::shared_ptr<OverlayLevelMeter> sharedLevelMeter() const { return m_levelMeter; }

    SystemAudioTapEngine& systemTap() { return m_systemTap; }
    MicrophoneCaptureEngine& microphone() { return *m_microphone; }
    // The echo-cancelling processor of the running microphone; none while it is off.
    std::shared_ptr<WebRTCAudioProcessor> microphoneProcessor() const { return m_microphoneProcessor->get(); }

private:
    QCoro::Task<> runMicrophoneStart(QUuid sessionID, QUuid generation, std::shared_ptr<WebRTCAudioProcessor> processor,
                                     std::shared_ptr<SourceSampleBuffer> samples, bool waitForInput, std::stop_token stop);
    void cancelMicrophoneStart();
    void soundLost(MeetingAudioSource source, const QString& reason, const QDateTime& since);
    void soundBack(MeetingAudioSource source, const QDateTime& at);
    static void joinThread(std::jthread& thread);

    std::shared_ptr<Clock> m_clock;
    SystemAudioTapEngine m_systemTap;
    MicrophoneCaptureEngine* m_microphone;
    std::jthread m_systemTask;
    std::jthread m_farEndTask;
    std::jthread m_microphoneTask;
    std::optional<std::stop_source> m_microphoneStartTask;
    std::optional<QUuid> m_microphoneGeneration;
    std::shared_ptr<SourceSampleBuffer> m_microphoneSamples;
    std::shared_ptr<ProcessorSlot> m_microphoneProcessor = std::make_shared<ProcessorSlot>();
    std::jthread m_mixTask;
    std::map<MeetingAudioLane, AudioSink> m_continuations;
    std::optional<QUuid> m_activeSessionID;
    std::shared_ptr<RecorderSlot> m_recordingSink = std::make_shared<RecorderSlot>();
    std::shared_ptr<OverlayLevelMeter> m_levelMeter = std::make_shared<OverlayLevelMeter>();
    std::set<MeetingAudioSource> m_lostSources;  // sources of the running session whose sound is lost
    // The microphone was lost and has not recorded since; kept across stop() and start(), so that
    // a session restarting its capture goes on waiting for it.
    bool m_microphoneAwaited = false;
};

}  // namespace velunt
