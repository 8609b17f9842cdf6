#pragma once

#include "core/pcm_buffer.h"

#include <cstdint>

namespace velunt {

// Peak, RMS and clipping of one buffer of 32-bit float samples (all channels).
struct AudioSignalStatistics {
    float peak = 0;
    float rms = 0;
    int64_t clippedSampleCount = 0;
    int64_t sampleCount = 0;

    bool operator==(const AudioSignalStatistics&) const = default;

    // A buffer that is not 32-bit float measures as empty.
    static AudioSignalStatistics measure(const PcmBuffer& buffer);
    static AudioSignalStatistics measure(const float* samples, int64_t count);
};

// The display level of a peak: linear in decibels from -50 dBFS (0) to -6 dBFS (1), clamped.
float displayLevel(float peak);

}  // namespace velunt
