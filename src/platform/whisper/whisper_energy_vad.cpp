/*
 * Flags the frames of a signal whose root mean square reaches a fixed threshold; the constructor
 * turns seconds into sample counts that the scan then only reads.
 */
#include "platform/whisper/whisper_energy_vad.h"

#include <algorithm>
#include <cmath>

namespace velunt {

WhisperEnergyVAD::WhisperEnergyVAD(int sampleRate, float frameLengthSeconds, float frameOverlapSeconds,
                                   float energyThreshold)
    : m_threshold(energyThreshold) {
    m_frameLength = std::max(1, static_cast<int>(std::lround(double(sampleRate) * frameLengthSeconds)));
    // Overlap stays below the frame length, so the step is at least 1 and the scan advances.
    const int overlap = std::clamp(static_cast<int>(std::lround(double(sampleRate) * frameOverlapSeconds)), 0,
                                   m_frameLength - 1);
    m_frameStep = m_frameLength - overlap;
}

std::vector<bool> WhisperEnergyVAD::voiceActivity(std::span<const float> samples) const {
    std::vector<bool> flags;
    const size_t n = samples.size();
    for (size_t start = 0; start < n; start += size_t(m_frameStep)) {
        const size_t end = std::min(n, start + size_t(m_frameLength));
        double sum = 0;
        for (size_t i = start; i < end; ++i) {
            // One NaN or infinity would otherwise decide the whole frame.
            const double x = std::isfinite(samples[i]) ? samples[i] : 0.0;
            sum += x * x;
        }
        const float rms = static_cast<float>(std::sqrt(sum / double(end - start)));
        flags.push_back(rms >= m_threshold);
        // With overlap, further starts would only flag the tail of this frame again.
        if (end == n)
            break;
    }
    return flags;
}

}  // namespace velunt
