#pragma once

// Max-hold levels of both capture sources for the overlay's mini level display.

#include "audio/meeting_audio_lane.h"

#include <chrono>
#include <mutex>

namespace velunt {

// Display levels in 0...1 (0 = silent or below -50 dBFS, 1 = -6 dBFS or louder).
struct OverlayLevels {
    float system = 0;
    float microphone = 0;
    bool operator==(const OverlayLevels&) const = default;
};

// Anything the overlay can poll for levels.
class OverlayLevelSource {
public:
    virtual ~OverlayLevelSource() = default;
    virtual OverlayLevels takeLevels() = 0;
};

class OverlayLevelMeter final : public OverlayLevelSource {
public:
    // Raises the source's stored level to `level` when that is higher; callable from any thread.
    void raise(MeetingAudioSource source, float level);
    // Raises the source's level to the display level of `peak` (a peak whose level is 0 changes
    // nothing).
    void raiseWithPeak(MeetingAudioSource source, float peak);
    // The loudest levels since the previous call; both start again from 0.
    OverlayLevels takeLevels() override;

private:
    std::mutex m_mutex;
    OverlayLevels m_state;
};

// Limits level reports to one per 0.25 s; each source loop owns one.
class AudioLevelUpdateThrottler {
public:
    template <class TimePoint>
    bool shouldReport(TimePoint now) {
        const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
        return shouldReportAt(seconds);
    }
    // `seconds` on any monotonic scale.
    bool shouldReportAt(double seconds);

private:
    bool m_hasLast = false;
    double m_lastReportAt = 0;
};

}  // namespace velunt
