#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace velunt {

// Voice masks of 16 kHz samples: one flag per frame of `frameLengthSamples`, from the WebRTC
// voice-activity detector in 20 ms steps (runs shorter than 100 ms ignored), or from the
// recognizer kit's energy detector when the WebRTC detector cannot be used.
struct WhisperVoiceActivityDetector {
    static constexpr int kSampleRate = 16000;
    static constexpr int kSubFrameSamples = 320;

    int frameLengthSamples = 1600;

    std::vector<bool> voiceMask(std::span<const float> samples) const;
    // The energy detector's mask (16,000 Hz, 0.1 s frames, no overlap, threshold 0.02), sized to
    // the mask's frame count.
    std::vector<bool> energyMask(std::span<const float> samples) const;
    // The mask of `sampleCount` samples from the detector's answers for their 20 ms sub-frames
    // (1 = voice): every run of at least 5 voiced sub-frames marks each frame it touches.
    std::vector<bool> maskFromSubFrames(const std::vector<int>& subFrames, std::size_t sampleCount) const;
    // The WebRTC pass over 16-bit samples, none when the detector fails.
    static bool webRtcSubFrames(std::span<const float> samples, std::vector<int>& results);
};

}  // namespace velunt
