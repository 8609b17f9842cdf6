#pragma once

#include <span>

namespace velunt {

// The quiet gate: a block of samples measured in 20 ms frames.
struct WindowLoudness {
    static constexpr float kActiveFrameRMS = 0.012f;

    float rms = 0;
    float peak = 0;
    float activeFrameRatio = 0;
    float maxFrameRMS = 0;

    static WindowLoudness measure(std::span<const float> samples, int sampleRate);
    // Too quiet for a voice-activity pass or a decode.
    bool isQuiet() const;
};

}  // namespace velunt
