#pragma once

// The lane capture of a session: the capture task of one engine generation (starts capture,
// builds every lane's recognition engine, runs one reader per lane that hands each recognition
// event on), the count of readers still running, and the bounded drain of a teardown (the audio
// ends, the engines get a few seconds to deliver their last finals) with the commands and setting
// changes that arrive while it runs, held back until it ended.
//
// Owns the capture task's stop source, the current generation's session id and engines, the
// reader count and the drain's state. AppState creates one for its whole life and calls it from
// set-up, stop, pause and the runtime setting changes; the hooks lead back into AppState. Main
// thread only; the readers switch back to it for every event.

#include "app/app_services.h"
#include "app/session_types.h"
#include "audio/meeting_audio_lane.h"
#include "core/clock.h"
#include "settings/app_settings.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace velunt {

class LaneCapture : public QObject {
    Q_OBJECT
public:
    // How long a teardown waits for the engines' last finals after the audio ended.
    static constexpr Clock::Duration engineDrainTimeout = std::chrono::seconds(5);

    struct Hooks {
        // Builds the recognition engine of a lane that the prepared engine does not serve; throws
        // the set-up error.
        std::function<std::shared_ptr<STTEngine>(MeetingAudioLane lane, const QUuid& sessionID)> makeEngine;
        // One recognition event of a lane reader (its times on the engine's clock).
        std::function<void(const STTEvent& event, MeetingAudioLane lane, const QUuid& sessionID, double timelineOffset)>
            deliver;
        // Capture or a recognition engine of the current generation failed.
        std::function<void(std::exception_ptr error)> failed;
        // A stop is held back until the drain ended.
        std::function<void()> stopDeferred;
        // The drain ended: the held-back command and setting change are carried out.
        std::function<void(const SessionCommand& command)> runCommand;
        std::function<void(RuntimeSettingChange change)> applySettingChange;
    };

    // One engine generation.
    struct Generation {
        QUuid sessionID;
        // The engine built before capture starts, and its lane.
        std::shared_ptr<STTEngine> preparedEngine;
        MeetingAudioLane preparedLane = MeetingAudioLane::mixed;
        // Seconds added to the engines' times (a rebuilt pipeline goes on where the last stopped).
        double timelineOffset = 0;
        bool includeMicrophone = false;
        bool separateSources = false;
        // Capture runs and every lane has its engine; the readers start right after it.
        std::function<void()> onRunning;
    };

    LaneCapture(std::shared_ptr<SessionCapture> capture, std::shared_ptr<Clock> clock, Hooks hooks,
                QObject* parent = nullptr);
    ~LaneCapture() override;

    // Starts the capture task of a new generation.
    void start(Generation generation);
    // Whether an event of `sessionID` belongs to the current generation; remembers that the
    // generation heard something when it does.
    bool admit(const QUuid& sessionID);
    // The current generation's engines delivered at least one event.
    bool heardAnything() const { return m_heardAnything; }
    std::optional<QUuid> activeSessionID() const { return m_activeSessionID; }
    const std::map<MeetingAudioLane, std::shared_ptr<STTEngine>>& engines() const { return m_engines; }
    bool hasCaptureTask() const { return m_captureStop.has_value(); }
    int liveReaders() const { return m_liveReaders; }

    // Teardown, in three steps that AppState orders with the rest of the pipeline: cancel the
    // capture task and stop capture; forget the generation (its late events are dropped); stop
    // the recognition engines in the background.
    void cancel();
    void endGeneration();
    void releaseEngines();

    // The drain: ends the lanes' audio, lets the engines deliver their last finals within
    // engineDrainTimeout, then runs `then`. Runs `then` at once without running readers.
    // Afterwards `continuation` (a restart) runs unless a stop was held back, then the held-back
    // setting change (unless the continuation took it) and command.
    void drainThen(std::function<void()> then, std::function<void()> continuation = {});
    bool isDraining() const { return m_isDraining; }
    // Holds a command back until the drain ended: the last one counts, a stop always wins.
    void defer(SessionCommand command);
    // Holds a setting change back until the drain ended: the last one counts, but one that starts
    // a new session is never replaced by one that only rebuilds the engines.
    void deferSettingChange(RuntimeSettingChange change);
    // The setting change held back so far; a continuation that carries it out itself takes it.
    std::optional<RuntimeSettingChange> takeDeferredSettingChange() { return std::exchange(m_deferredSettingChange, std::nullopt); }
    // A stop is held back until the drain ended.
    bool hasDeferredStop() const { return m_deferredCommand && m_deferredCommand->kind == SessionCommand::Kind::stop; }

signals:
    // The drain began or ended (isDraining()).
    void drainingChanged();
    // Internal: every reader of the draining generation has ended.
    void readersEnded();

private:
    struct ReaderOutcome {
        std::exception_ptr error;
    };
    static QCoro::Task<> runCaptureTask(QPointer<LaneCapture> self, Generation generation, std::stop_token stop);
    static QCoro::Task<ReaderOutcome> runLaneReader(QPointer<LaneCapture> self, std::shared_ptr<STTEngine> engine,
                                                    AudioStream audio, MeetingAudioLane lane, QUuid sessionID,
                                                    double timelineOffset, std::stop_token stop);
    static QCoro::Task<> runDrain(QPointer<LaneCapture> self, std::function<void()> then,
                                  std::function<void()> continuation);
    void handleFailure(const QUuid& sessionID, std::exception_ptr error, bool cancelled);
    void readerEnded();

    std::shared_ptr<SessionCapture> m_capture;
    std::shared_ptr<Clock> m_clock;
    Hooks m_hooks;

    std::optional<std::stop_source> m_captureStop;
    std::optional<QUuid> m_activeSessionID;
    std::map<MeetingAudioLane, std::shared_ptr<STTEngine>> m_engines;
    bool m_heardAnything = false;
    // Lane readers of the current generation still running, and whether a drain waits on them.
    int m_liveReaders = 0;
    bool m_isDraining = false;
    std::optional<SessionCommand> m_deferredCommand;
    std::optional<RuntimeSettingChange> m_deferredSettingChange;
};

}  // namespace velunt
