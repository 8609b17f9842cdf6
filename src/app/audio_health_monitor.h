#pragma once

// The audio signal of a running session: whether system audio and the microphone delivered a
// level of at least 0.001 within the last 3 seconds. A level report sets its source's flag at
// once; a check every second clears it again after 3 quiet seconds.
//
// Owns the two flags, the times of the last loud reports and the check timer. AppState creates
// one for its whole life, feeds it the capture engine's level reports, starts it when capture runs
// and stops it at teardown, and shows its flags as its own observable state. Main thread only.

#include "audio/meeting_audio_lane.h"
#include "core/clock.h"

#include <QObject>

#include <memory>
#include <optional>

namespace velunt {

class AudioHealthMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr Clock::Duration checkInterval = std::chrono::seconds(1);
    static constexpr Clock::Duration quietAfter = std::chrono::seconds(3);
    static constexpr float minimumLevel = 0.001f;

    explicit AudioHealthMonitor(std::shared_ptr<Clock> clock, QObject* parent = nullptr);
    ~AudioHealthMonitor() override;

    bool hasRecentSystemAudio() const { return m_hasRecentSystemAudio; }
    bool hasRecentMicrophoneAudio() const { return m_hasRecentMicrophoneAudio; }

    // A level report of the capture engine.
    void handleLevel(MeetingAudioSource source, float level);
    // Starts (or restarts) the checks.
    void start();
    // Ends the checks and clears both flags and times.
    void stop();
    // The microphone was switched on or off: its flag starts over.
    void forgetMicrophone();

signals:
    void hasRecentSystemAudioChanged();
    void hasRecentMicrophoneAudioChanged();

private:
    void check();
    void setHasRecentSystemAudio(bool value);
    void setHasRecentMicrophoneAudio(bool value);

    std::shared_ptr<Clock> m_clock;
    std::optional<TimerHandle> m_timer;
    std::optional<Clock::TimePoint> m_lastSystemAudioAt;
    std::optional<Clock::TimePoint> m_lastMicrophoneAudioAt;
    bool m_hasRecentSystemAudio = false;
    bool m_hasRecentMicrophoneAudio = false;
};

}  // namespace velunt
