#pragma once

// A lock-guarded queue of mono samples of one capture source, tagged with the generation of the
// run that may fill it: appends with another tag are dropped, so late samples of an earlier
// microphone run never reach the mix.

#include "core/pcm_buffer.h"

#include <QUuid>

#include <mutex>
#include <optional>
#include <vector>

namespace velunt {

class SourceSampleBuffer {
public:
    // 30 seconds at 48,000 Hz; beyond it the oldest samples are dropped.
    static constexpr std::size_t maximumSamples = 1'440'000;

    // Appends channel 0 of `buffer` (32-bit float) when `generation` equals the current one
    // (both none, or both the same UUID).
    void append(const PcmBuffer& buffer, const std::optional<QUuid>& generation = std::nullopt);
    void append(const float* samples, std::size_t count, const std::optional<QUuid>& generation = std::nullopt);
    // Discards every queued sample and sets the generation.
    void reset(const std::optional<QUuid>& generation = std::nullopt);
    // Removes and returns up to `count` of the oldest samples.
    std::vector<float> drain(std::size_t count);
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::vector<float> m_samples;
    std::optional<QUuid> m_generation;
};

}  // namespace velunt
