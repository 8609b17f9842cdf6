/*
 * Measures the loudness of float samples and maps a peak onto a meter scale. Both overloads keep
 * running totals, which one loop updates and one closing step turns into the result. Planes share
 * the same totals, so several channels yield a single peak and one RMS over all their samples.
 */
#include "audio/audio_signal_statistics.h"

#include <algorithm>
#include <cmath>

namespace velunt {

namespace {

void accumulate(const float* samples, int64_t count, float& peak, int64_t& clipped, double& sum) {
    for (int64_t i = 0; i < count; ++i) {
        const float x = samples[i];
        const float a = std::fabs(x);
        peak = std::max(peak, a);
        if (a >= 0.999f) ++clipped;
        sum += static_cast<double>(x * x);
    }
}

AudioSignalStatistics finish(float peak, int64_t clipped, double sum, int64_t count) {
    AudioSignalStatistics s;
    s.peak = peak;
    s.clippedSampleCount = clipped;
    s.sampleCount = count;
    // Without samples there is nothing to divide by, so the RMS is 0.
    s.rms = count > 0 ? std::sqrt(static_cast<float>(sum / static_cast<double>(count))) : 0.0f;
    return s;
}

}  // namespace

AudioSignalStatistics AudioSignalStatistics::measure(const float* samples, int64_t count) {
    float peak = 0;
    int64_t clipped = 0;
    double sum = 0;
    if (samples && count > 0) accumulate(samples, count, peak, clipped, sum);
    return finish(peak, clipped, sum, samples && count > 0 ? count : 0);
}

AudioSignalStatistics AudioSignalStatistics::measure(const PcmBuffer& buffer) {
    if (buffer.format().sampleFormat != SampleFormat::float32) return {};
    float peak = 0;
    int64_t clipped = 0;
    int64_t count = 0;
    double sum = 0;
    for (int p = 0; p < buffer.format().planeCount(); ++p) {
        auto samples = buffer.floatPlane(p);
        if (samples.empty()) continue;
        accumulate(samples.data(), static_cast<int64_t>(samples.size()), peak, clipped, sum);
        count += static_cast<int64_t>(samples.size());
    }
    return finish(peak, clipped, sum, count);
}

float displayLevel(float peak) {
    // Written as a negation so that NaN ends here too, like zero, whose logarithm is minus
    // infinity.
    if (!(peak > 0)) return 0;
    // A peak of 0.1 is -20 dB, so (-20 + 50) / 44 gives about 0.68.
    const float level = (20.0f * std::log10(peak) + 50.0f) / 44.0f;
    if (!(level > 0)) return 0;
    return std::min(level, 1.0f);
}

}  // namespace velunt
