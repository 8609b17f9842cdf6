#pragma once

#include <span>
#include <vector>

namespace velunt {

// Energy voice-activity detector: one voice flag per frame, set when the frame's RMS reaches the
// energy threshold. Frames advance by frame length minus overlap; a partial last frame gets a
// flag of its own.
class WhisperEnergyVAD {
public:
    explicit WhisperEnergyVAD(int sampleRate = 16000, float frameLengthSeconds = 0.1f,
                              float frameOverlapSeconds = 0.0f, float energyThreshold = 0.02f);

    std::vector<bool> voiceActivity(std::span<const float> samples) const;

    int frameLengthSamples() const { return m_frameLength; }
    int frameStepSamples() const { return m_frameStep; }
    float energyThreshold() const { return m_threshold; }

private:
    int m_frameLength;
    int m_frameStep;
    float m_threshold;
};

}  // namespace velunt
