/*
 * Judges each buffer by peak and RMS against thresholds that scale with a tracked noise floor,
 * then opens or closes on accumulated time. That time is the sum of the durations passed in, not a
 * clock, so buffers must come in capture order.
 */
#include "audio/microphone_activity_gate.h"

#include <algorithm>
#include <cmath>

namespace velunt {

MicrophoneActivityDecision MicrophoneActivityGate::update(float peak, float rms, double duration) {
    if (!(duration > 0)) duration = 0;  // negative or not a number
    const bool wasOpen = m_isSpeechActive;
    // At the starting floor of 0.0015 a buffer needs an RMS above 0.0024 and a peak above 0.0075.
    const float rmsThreshold = std::max(m_noiseFloorRMS * openingRMSMultiplier, minimumOpeningRMS);
    const float peakThreshold = std::max(m_noiseFloorRMS * openingPeakMultiplier, minimumOpeningPeak);
    const bool energy = rms > rmsThreshold && peak > peakThreshold;

    bool updateFloor = false;
    if (m_isSpeechActive) {
        if (energy) {
            m_remainingHangoverSeconds = hangoverSeconds;
        } else {
            m_remainingHangoverSeconds -= duration;
            if (m_remainingHangoverSeconds <= 0) {
                m_remainingHangoverSeconds = 0;
                m_isSpeechActive = false;
                updateFloor = true;
            }
        }
    } else if (energy) {
        m_accumulatedAttackSeconds += duration;
        // With 30 ms buffers the sums are 0.03, 0.06 and 0.09, so the third opens the gate; one
        // buffer without energy restarts the count.
        if (m_accumulatedAttackSeconds >= attackSeconds) {
            m_isSpeechActive = true;
            m_accumulatedAttackSeconds = 0;
            m_remainingHangoverSeconds = hangoverSeconds;
        }
    } else {
        m_accumulatedAttackSeconds = 0;
        updateFloor = true;
    }

    // Speech must not lift the floor, so only buffers that leave the gate closed and lie under the
    // RMS threshold count.
    if (updateFloor && std::isfinite(rms) && rms >= minimumNoiseObservationRMS && rms < rmsThreshold) {
        const float factor = rms < m_noiseFloorRMS ? fallingNoiseFloorCoefficient : risingNoiseFloorCoefficient;
        m_noiseFloorRMS = std::clamp(m_noiseFloorRMS + (rms - m_noiseFloorRMS) * factor, minimumNoiseFloorRMS,
                                     maximumNoiseFloorRMS);
    }

    MicrophoneActivityDecision decision;
    decision.isSpeechActive = m_isSpeechActive;
    decision.isAttackPending = !m_isSpeechActive && m_accumulatedAttackSeconds > 0;
    decision.didChange = m_isSpeechActive != wasOpen;
    return decision;
}

}  // namespace velunt
