#include "app/lane_capture.h"

#include "core/errors.h"
#include "core/pending_work.h"

#include <QCoreApplication>

#include <array>
#include <coroutine>
#include <utility>
#include <vector>

namespace velunt {

// The texts here are the session controller's own and keep its translation context.

namespace {

QCoro::Task<> stopEngineLater(std::shared_ptr<STTEngine> engine) {
    const PendingWork pending;
    try {
        co_await engine->stop();
    } catch (...) {
    }
}

}  // namespace

LaneCapture::LaneCapture(std::shared_ptr<SessionCapture> capture, std::shared_ptr<Clock> clock, Hooks hooks,
                         QObject* parent)
    : QObject(parent),
      m_capture(std::move(capture)),
      m_clock(clock ? std::move(clock) : Clock::system()),
      m_hooks(std::move(hooks)) {}

LaneCapture::~LaneCapture() {
    if (m_captureStop) m_captureStop->request_stop();
}

// MARK: - Capture task and lane readers

void LaneCapture::start(Generation generation) {
    m_activeSessionID = generation.sessionID;
    m_captureStop.emplace();
    m_liveReaders = 0;
    m_heardAnything = false;
    runCaptureTask(QPointer<LaneCapture>(this), std::move(generation), m_captureStop->get_token());
}

bool LaneCapture::admit(const QUuid& sessionID) {
    if (!m_activeSessionID || *m_activeSessionID != sessionID) return false;
    m_heardAnything = true;
    return true;
}

QCoro::Task<> LaneCapture::runCaptureTask(QPointer<LaneCapture> self, Generation generation, std::stop_token stop) {
    // Holds the generation's engines and streams until its readers have ended.
    const PendingWork pending;
    if (!self) co_return;
    const QUuid sessionID = generation.sessionID;
    std::exception_ptr failure;
    try {
        if (stop.stop_requested()) throw Cancelled();
        auto capture = self->m_capture;
        if (!capture) throw Error(QCoreApplication::translate("velunt::AppState", "오디오 캡처를 시작할 수 없습니다."));
        auto streams = co_await capture->start(generation.includeMicrophone, generation.separateSources, sessionID);
        if (!self || stop.stop_requested()) {
            // Capture came up after this generation was torn down: nobody else stops it.
            if (self && !self->m_activeSessionID) capture->stop();
            co_return;
        }
        std::map<MeetingAudioLane, std::shared_ptr<STTEngine>> engines;
        for (MeetingAudioLane lane : sessionLaneOrder) {
            if (!streams.count(lane)) continue;
            if (lane == generation.preparedLane) {
                engines[lane] = generation.preparedEngine;
            } else {
                if (!self->m_hooks.makeEngine)
                    throw Error(QCoreApplication::translate("velunt::AppState", "음성 인식 엔진을 만들 수 없습니다."));
                engines[lane] = self->m_hooks.makeEngine(lane, sessionID);
            }
        }
        self->m_engines = engines;
        if (generation.onRunning) generation.onRunning();
        if (!self) co_return;

        std::vector<QCoro::Task<ReaderOutcome>> readers;
        for (MeetingAudioLane lane : sessionLaneOrder) {
            auto stream = streams.find(lane);
            if (stream == streams.end() || !engines[lane]) continue;
            ++self->m_liveReaders;
            readers.push_back(runLaneReader(self, engines[lane], std::move(stream->second), lane, sessionID,
                                            generation.timelineOffset, stop));
        }
        for (auto& reader : readers) {
            auto outcome = co_await reader;
            if (outcome.error && !failure) failure = outcome.error;
        }
        if (!failure) co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    bool cancelled = stop.stop_requested();
    try {
        std::rethrow_exception(failure);
    } catch (const Cancelled&) {
        cancelled = true;
    } catch (...) {
    }
    self->handleFailure(sessionID, failure, cancelled);
}

void LaneCapture::handleFailure(const QUuid& sessionID, std::exception_ptr error, bool cancelled) {
    if (cancelled) {
        if (m_activeSessionID == sessionID && m_capture) m_capture->stop();
        return;
    }
    // An error of an older generation is not this session's, nor is one of a generation that is
    // draining: it ends anyway, and what it ends for (a pause, a rebuild, a stop) goes on.
    if (m_activeSessionID != sessionID || m_isDraining) return;
    if (m_hooks.failed) m_hooks.failed(error);
}

QCoro::Task<LaneCapture::ReaderOutcome> LaneCapture::runLaneReader(QPointer<LaneCapture> self,
                                                                   std::shared_ptr<STTEngine> engine, AudioStream audio,
                                                                   MeetingAudioLane lane, QUuid sessionID,
                                                                   double timelineOffset, std::stop_token stop) {
    std::exception_ptr failure;
    try {
        STTEventStream events = engine->start(std::move(audio));
        std::stop_callback onStop(stop, [&events] { events.cancel(); });
        while (true) {
            auto event = co_await events.next();
            if (!event) break;
            if (stop.stop_requested()) break;
            if (!self) continue;
            if (self->m_hooks.deliver) self->m_hooks.deliver(*event, lane, sessionID, timelineOffset);
        }
    } catch (...) {
        if (!stop.stop_requested()) failure = std::current_exception();
    }
    if (self && self->m_activeSessionID == sessionID) self->readerEnded();
    co_return ReaderOutcome{failure};
}

void LaneCapture::readerEnded() {
    if (m_liveReaders > 0) --m_liveReaders;
    if (m_liveReaders == 0 && m_isDraining) emit readersEnded();
}

// MARK: - Teardown

void LaneCapture::cancel() {
    if (m_captureStop) {
        m_captureStop->request_stop();
        m_captureStop.reset();
    }
    if (m_capture) m_capture->stop();
}

void LaneCapture::endGeneration() {
    m_activeSessionID.reset();
    m_liveReaders = 0;
}

void LaneCapture::releaseEngines() {
    auto engines = std::exchange(m_engines, {});
    for (auto& [lane, engine] : engines)
        if (engine) stopEngineLater(engine);
}

// MARK: - Drain

void LaneCapture::drainThen(std::function<void()> then, std::function<void()> continuation) {
    m_isDraining = true;
    emit drainingChanged();
    runDrain(QPointer<LaneCapture>(this), std::move(then), std::move(continuation));
}

QCoro::Task<> LaneCapture::runDrain(QPointer<LaneCapture> self, std::function<void()> then,
                                    std::function<void()> continuation) {
    const PendingWork pending;
    if (self->m_liveReaders > 0 && self->m_activeSessionID) {
        // The audio ends; the engines deliver their last finals and end their event streams.
        if (self->m_capture) self->m_capture->stop();
        QPointer<LaneCapture> weak = self;
        TimerHandle timeout = self->m_clock->schedule(engineDrainTimeout, [weak] {
            if (weak) emit weak->readersEnded();
        });
        // Resumed once, by the first end of the drain (the readers or the timeout, whichever comes
        // first) or by the capture going away; a second end finds nobody waiting.
        struct DrainEnd {
            QPointer<LaneCapture> capture;
            bool await_ready() const noexcept { return !capture || capture->m_liveReaders == 0; }
            void await_suspend(std::coroutine_handle<> handle) {
                auto done = std::make_shared<bool>(false);
                auto connections = std::make_shared<std::array<QMetaObject::Connection, 2>>();
                auto resume = [handle, done, connections] {
                    if (std::exchange(*done, true)) return;
                    for (auto& c : *connections) QObject::disconnect(c);
                    handle.resume();
                };
                (*connections)[0] = QObject::connect(capture.data(), &LaneCapture::readersEnded, capture.data(), resume,
                                                     Qt::QueuedConnection);
                (*connections)[1] = QObject::connect(capture.data(), &QObject::destroyed, resume);
            }
            void await_resume() const noexcept {}
        };
        DrainEnd drainEnd{self};
        co_await drainEnd;
        timeout.cancel();
        if (!self) co_return;
    }
    self->m_isDraining = false;
    then();
    if (!self) co_return;
    const auto command = std::exchange(self->m_deferredCommand, std::nullopt);
    emit self->drainingChanged();
    if (command && command->kind == SessionCommand::Kind::stop) {
        self->m_deferredSettingChange.reset();
        if (self->m_hooks.runCommand) self->m_hooks.runCommand(*command);
        co_return;
    }
    // The continuation may take the held-back setting change itself (a rebuild that a later change
    // turns into a new session).
    if (continuation) continuation();
    if (!self) co_return;
    const auto settingChange = std::exchange(self->m_deferredSettingChange, std::nullopt);
    if (settingChange && self->m_hooks.applySettingChange) self->m_hooks.applySettingChange(*settingChange);
    if (!self) co_return;
    if (command && self->m_hooks.runCommand) self->m_hooks.runCommand(*command);
}

void LaneCapture::deferSettingChange(RuntimeSettingChange change) {
    // A change that ends the session and starts a new one stays ahead of one that only rebuilds
    // the engines: the new session reads every setting anyway.
    if (m_deferredSettingChange && restartsSession(*m_deferredSettingChange) && !restartsSession(change)) return;
    m_deferredSettingChange = change;
}

void LaneCapture::defer(SessionCommand command) {
    if (m_deferredCommand && m_deferredCommand->kind == SessionCommand::Kind::stop) return;
    const bool stops = command.kind == SessionCommand::Kind::stop;
    // Stored first: whoever the stop is shown to reads it as held back already.
    m_deferredCommand = std::move(command);
    if (stops && m_hooks.stopDeferred) {
        // The stop shows at once; the session ends when the engines have delivered their finals.
        m_hooks.stopDeferred();
    }
}

}  // namespace velunt
