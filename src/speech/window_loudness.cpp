/*
 * Measures how loud a block of samples is and judges whether it counts as quiet. measure() walks
 * the samples once, frame by frame, gathering the block's RMS and peak beside the per-frame
 * figures, and isQuiet() tests the four results against fixed limits.
 */
#include "speech/window_loudness.h"

#include <algorithm>
#include <cmath>

namespace velunt {

WindowLoudness WindowLoudness::measure(std::span<const float> samples, int sampleRate) {
    WindowLoudness loudness;
    // The result is then all zero, which isQuiet() accepts as quiet.
    if (samples.empty() || sampleRate < 1) return loudness;
    const long long product = static_cast<long long>(sampleRate) * 20;
    // 16,000 Hz gives 320 samples; a rate below 50 Hz would give 0, with which the loop could not
    // advance, hence 1.
    const std::size_t frameLength = product < 1000 ? 1 : static_cast<std::size_t>(product / 1000);
    double total = 0;
    std::size_t frames = 0;
    std::size_t activeFrames = 0;
    for (std::size_t begin = 0; begin < samples.size(); begin += frameLength) {
        const std::size_t end = std::min(samples.size(), begin + frameLength);
        double frameSum = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const double square = double(samples[i]) * double(samples[i]);
            total += square;
            frameSum += square;
            loudness.peak = std::max(loudness.peak, std::fabs(samples[i]));
        }
        const auto frameRMS = static_cast<float>(std::sqrt(frameSum / double(end - begin)));
        loudness.maxFrameRMS = std::max(loudness.maxFrameRMS, frameRMS);
        if (frameRMS >= kActiveFrameRMS) ++activeFrames;
        ++frames;
    }
    loudness.rms = static_cast<float>(std::sqrt(total / double(samples.size())));
    loudness.activeFrameRatio = frames > 0 ? float(activeFrames) / float(frames) : 0.0f;
    return loudness;
}

bool WindowLoudness::isQuiet() const {
    // One frame with an RMS of 0.006 or more is enough to make the whole block not quiet.
    return rms < 0.006f && peak < 0.08f && activeFrameRatio < 0.08f && maxFrameRMS < 0.006f;
}

}  // namespace velunt
