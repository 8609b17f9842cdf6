#include "app/capture_engine_session.h"

namespace velunt {

CaptureEngineSession::CaptureEngineSession(std::shared_ptr<Clock> clock)
    : m_engine(std::make_unique<MeetingAudioCaptureEngine>(std::move(clock))) {
    // The engine calls these on the main thread; the controller installs its callbacks later and
    // may replace them, so they are looked up at each call.
    m_engine->onLevel = [this](MeetingAudioSource source, float level) {
        if (onLevel) onLevel(source, level);
    };
    m_engine->onMicrophoneFailure = [this](const QString& message) {
        if (onMicrophoneFailure) onMicrophoneFailure(message);
    };
    m_engine->onSoundInterrupted = [this](MeetingAudioSource source, const QString& reason, const QDateTime& since) {
        if (onSoundInterrupted) onSoundInterrupted(source, reason, since);
    };
    m_engine->onSoundRestored = [this](MeetingAudioSource source, const QDateTime& at) {
        if (onSoundRestored) onSoundRestored(source, at);
    };
}

CaptureEngineSession::~CaptureEngineSession() {
    m_engine->onLevel = {};
    m_engine->onMicrophoneFailure = {};
    m_engine->onSoundInterrupted = {};
    m_engine->onSoundRestored = {};
    m_engine->stop();
}

QCoro::Task<std::map<MeetingAudioLane, AudioStream>> CaptureEngineSession::start(bool includeMicrophone,
                                                                                  bool separateSources,
                                                                                  QUuid sessionID) {
    // Made outside the co_await expression: GCC 12 destroys its temporaries twice.
    auto starting = m_engine->start(includeMicrophone, separateSources, sessionID);
    co_return co_await std::move(starting);
}

void CaptureEngineSession::stop() { m_engine->stop(); }

void CaptureEngineSession::setMicrophoneEnabled(bool enabled) { m_engine->setMicrophoneEnabled(enabled); }

void CaptureEngineSession::forgetLostMicrophone() { m_engine->forgetLostMicrophone(); }

void CaptureEngineSession::setRecordingSink(MeetingAudioRecorderPtr recorder) {
    // Set under the slot's lock; the mix loop reads it for every block.
    m_engine->recordingSink().set(std::move(recorder));
}

}  // namespace velunt
