#pragma once

// The fallback path's speech gate: follows the background noise floor and decides buffer by
// buffer whether the user is speaking. Opens after 80 ms of speech energy in a row, closes after
// 0.55 s without.

namespace velunt {

struct MicrophoneActivityDecision {
    bool isSpeechActive = false;   // the gate is open after this buffer
    bool isAttackPending = false;  // closed, but energy time has been collected
    bool didChange = false;        // opened or closed on this buffer
    bool operator==(const MicrophoneActivityDecision&) const = default;
};

class MicrophoneActivityGate {
public:
    static constexpr float minimumNoiseFloorRMS = 0.001f;
    static constexpr float maximumNoiseFloorRMS = 0.02f;
    static constexpr float openingRMSMultiplier = 1.6f;
    static constexpr float openingPeakMultiplier = 5.0f;
    static constexpr float minimumOpeningRMS = 0.0012f;
    static constexpr float minimumOpeningPeak = 0.004f;
    static constexpr double attackSeconds = 0.08;
    static constexpr double hangoverSeconds = 0.55;
    static constexpr float minimumNoiseObservationRMS = 0.00025f;
    static constexpr float risingNoiseFloorCoefficient = 0.005f;
    static constexpr float fallingNoiseFloorCoefficient = 0.08f;

    MicrophoneActivityDecision update(float peak, float rms, double duration);

    float noiseFloorRMS() const { return m_noiseFloorRMS; }
    bool isSpeechActive() const { return m_isSpeechActive; }
    double accumulatedAttackSeconds() const { return m_accumulatedAttackSeconds; }
    double remainingHangoverSeconds() const { return m_remainingHangoverSeconds; }

private:
    float m_noiseFloorRMS = 0.0015f;
    bool m_isSpeechActive = false;
    double m_accumulatedAttackSeconds = 0;
    double m_remainingHangoverSeconds = 0;
};

}  // namespace velunt
