/*
 * Holds a first-in, first-out run of float samples behind one mutex: both appends end in the
 * pointer overload, which checks the generation tag and adds at the back, while drain() takes from
 * the front. A reset() with the new run's tag has to come before that run's appends, or they are
 * dropped.
 */
#include "audio/source_sample_buffer.h"

#include <algorithm>

namespace velunt {

void SourceSampleBuffer::append(const PcmBuffer& buffer, const std::optional<QUuid>& generation) {
    if (buffer.frameLength() <= 0 || buffer.format().sampleFormat != SampleFormat::float32) return;
    auto plane = buffer.floatPlane(0);
    const std::size_t stride = static_cast<std::size_t>(buffer.samplesPerFrameInPlane());
    if (stride == 1) {
        append(plane.data(), plane.size(), generation);
        return;
    }
    // Interleaved: channel 0 is every stride-th sample.
    std::vector<float> channel(static_cast<std::size_t>(buffer.frameLength()));
    // With a stride of 2, frames 0, 1 and 2 come from plane[0], plane[2] and plane[4].
    for (std::size_t i = 0; i < channel.size(); ++i) channel[i] = plane[i * stride];
    append(channel.data(), channel.size(), generation);
}

void SourceSampleBuffer::append(const float* samples, std::size_t count, const std::optional<QUuid>& generation) {
    if (!samples || count == 0) return;
    std::vector<float> copy(samples, samples + count);  // outside the lock
    std::lock_guard lock(m_mutex);
    // Compared under the lock, so a reset() cannot slip in between this check and the insert.
    if (m_generation != generation) return;
    m_samples.insert(m_samples.end(), copy.begin(), copy.end());
    // With 1,439,000 queued, adding 1,500 gives 1,440,500, so the oldest 500 go.
    if (m_samples.size() > maximumSamples) {
        const auto surplus = static_cast<std::ptrdiff_t>(m_samples.size() - maximumSamples);
        m_samples.erase(m_samples.begin(), m_samples.begin() + surplus);
    }
}

void SourceSampleBuffer::reset(const std::optional<QUuid>& generation) {
    std::lock_guard lock(m_mutex);
    m_generation = generation;
    m_samples.clear();  // keeps the storage
}

std::vector<float> SourceSampleBuffer::drain(std::size_t count) {
    std::lock_guard lock(m_mutex);
    // Asking for more than is queued returns what there is, without waiting or padding.
    const std::size_t c = std::min(count, m_samples.size());
    if (c < 1) return {};
    std::vector<float> result(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(c));
    m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(c));
    return result;
}

std::size_t SourceSampleBuffer::size() const {
    std::lock_guard lock(m_mutex);
    return m_samples.size();
}

}  // namespace velunt
