#pragma once

// Raises quiet speech on the fallback path towards a target RMS, never above a ceiling; it only
// ever amplifies.

#include "audio/audio_signal_statistics.h"
#include "core/pcm_buffer.h"

#include <optional>

namespace velunt {

class MicrophoneLevelNormalizer {
public:
    static constexpr float targetRMS = 0.04f;
    static constexpr float maximumGain = 18.0f;
    static constexpr float minimumInputRMS = 0.00025f;
    static constexpr float outputCeiling = 0.95f;
    static constexpr float risingSmoothing = 0.35f;
    static constexpr float fallingSmoothing = 0.8f;

    // Scales `buffer` in place; `inputStatistics` are measured on the buffer when not given.
    void apply(PcmBuffer& buffer, const std::optional<AudioSignalStatistics>& inputStatistics = std::nullopt);
    void reset() { m_smoothedGain.reset(); }

    std::optional<float> smoothedGain() const { return m_smoothedGain; }
    void setSmoothedGain(std::optional<float> gain) { m_smoothedGain = gain; }
    // The gain the last apply() multiplied the samples with.
    float lastAppliedGain() const { return m_lastAppliedGain; }

private:
    std::optional<float> m_smoothedGain;
    float m_lastAppliedGain = 1.0f;
};

}  // namespace velunt
