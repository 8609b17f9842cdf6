/*
 * Computes one gain per buffer from its RMS, smooths it across calls and limits it by the buffer's
 * peak.
 */
#include "audio/microphone_level_normalizer.h"

#include <algorithm>

namespace velunt {

void MicrophoneLevelNormalizer::apply(PcmBuffer& buffer, const std::optional<AudioSignalStatistics>& inputStatistics) {
    const AudioSignalStatistics input = inputStatistics ? *inputStatistics : AudioSignalStatistics::measure(buffer);
    if (input.sampleCount < 1 || buffer.format().sampleFormat != SampleFormat::float32) return;

    const float desired = input.rms < minimumInputRMS ? 1.0f : std::clamp(targetRMS / input.rms, 1.0f, maximumGain);
    float gain = desired;
    if (m_smoothedGain) {
        const float s = *m_smoothedGain;
        // After a gain of 1, an RMS of 0.01 asks for 4 and gets 1 + 3 * 0.35 = 2.05.
        gain = s + (desired - s) * (s > desired ? fallingSmoothing : risingSmoothing);
    }
    m_smoothedGain = gain;

    float applied = gain;
    // With a peak of 0.5 that 2.05 is cut to 1.9. The smoothed gain keeps 2.05, so a single peak
    // does not disturb later buffers.
    if (input.peak > 0 && outputCeiling / input.peak < applied) applied = outputCeiling / input.peak;
    applied = std::max(applied, 0.0f);
    m_lastAppliedGain = applied;

    for (int p = 0; p < buffer.format().planeCount(); ++p) {
        for (float& x : buffer.floatPlane(p)) x = std::clamp(x * applied, -outputCeiling, outputCeiling);
    }
}

}  // namespace velunt
