#pragma once

// The meeting capture engine behind the session controller's capture interface: start, stop, the
// microphone switch and the recording sink go straight to the engine; its level reports and
// microphone failures (already on the main thread) reach the controller's callbacks. Main thread.

#include "app/app_services.h"
#include "audio/meeting_audio_capture_engine.h"

#include <memory>

namespace velunt {

class CaptureEngineSession final : public SessionCapture {
public:
    // Makes and owns an engine on `clock`.
    explicit CaptureEngineSession(std::shared_ptr<Clock> clock = Clock::system());
    ~CaptureEngineSession() override;
    CaptureEngineSession(const CaptureEngineSession&) = delete;
    CaptureEngineSession& operator=(const CaptureEngineSession&) = delete;

    QCoro::Task<std::map<MeetingAudioLane, AudioStream>> start(bool includeMicrophone, bool separateSources,
                                                               QUuid sessionID) override;
    void stop() override;
    void setMicrophoneEnabled(bool enabled) override;
    void setRecordingSink(MeetingAudioRecorderPtr recorder) override;
    void forgetLostMicrophone() override;

    // The engine itself (the overlay's level meter lives there).
    MeetingAudioCaptureEngine& engine() { return *m_engine; }

private:
    std::unique_ptr<MeetingAudioCaptureEngine> m_engine;
};

}  // namespace velunt
