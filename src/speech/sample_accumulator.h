#pragma once

#include <mutex>
#include <span>
#include <vector>

namespace velunt {

// The queue between a Whisper engine's feeder, which appends converted 16 kHz samples as they
// arrive, and its decoder loop, which takes everything queued once per turn.
class SampleAccumulator {
public:
    // More queued than this (600 s) and the whole queue is dropped.
    static constexpr std::size_t kMaximumSamples = 9'600'000;

    struct State {
        std::vector<float> samples;
        bool inputFinished = false;
    };

    void append(std::span<const float> samples);
    void finishInput();
    // The queued samples and the input-finished flag, in one step; the queue is left empty.
    State drain();

private:
    std::mutex m_mutex;
    State m_state;
};

}  // namespace velunt
