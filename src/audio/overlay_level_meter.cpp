/*
 * Holds the loudest level of each source until the overlay collects it, and spaces out level
 * reports.
 */
#include "audio/overlay_level_meter.h"

#include "audio/audio_signal_statistics.h"

namespace velunt {

void OverlayLevelMeter::raise(MeetingAudioSource source, float level) {
    // Written as a negation so that NaN is rejected too.
    if (!(level > 0)) return;
    std::lock_guard lock(m_mutex);
    float& stored = source == MeetingAudioSource::system ? m_state.system : m_state.microphone;
    if (level > stored) stored = level;
}

void OverlayLevelMeter::raiseWithPeak(MeetingAudioSource source, float peak) {
    if (!(peak > 0)) return;
    raise(source, displayLevel(peak));
}

OverlayLevels OverlayLevelMeter::takeLevels() {
    // Reading and resetting under one lock loses no level raised in between.
    std::lock_guard lock(m_mutex);
    const OverlayLevels levels = m_state;
    m_state = {};
    return levels;
}

// Refused calls leave the reference time alone: after 10.0, 10.2 is refused and 10.25 passes.
bool AudioLevelUpdateThrottler::shouldReportAt(double seconds) {
    // A tiny tolerance keeps exact quarter seconds from failing on rounding.
    if (m_hasLast && seconds - m_lastReportAt < 0.25 - 1e-9) return false;
    m_hasLast = true;
    m_lastReportAt = seconds;
    return true;
}

}  // namespace velunt
