/*
 * Allocates zeroed storage for the full capacity at construction; the frame length then moves
 * within it and sets how many samples the typed views show, so changing it never reallocates or
 * invalidates a plane pointer.
 */
#include "core/pcm_buffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace velunt {

int AudioFormat::bytesPerSample() const {
    switch (sampleFormat) {
        case SampleFormat::float32: return 4;
        case SampleFormat::float64: return 8;
        case SampleFormat::int16: return 2;
        case SampleFormat::int32: return 4;
    }
    return 4;
}

PcmBuffer::PcmBuffer(AudioFormat format, int frameCapacity)
    : m_format(format), m_frameCapacity(std::max(0, frameCapacity)) {
    // 480 frames of int16 stereo take 480 * (2 * 2) = 1920 bytes in one interleaved plane, or 960
    // in each of two separate planes.
    const std::size_t bytes = static_cast<std::size_t>(m_frameCapacity) *
                              static_cast<std::size_t>(samplesPerFrameInPlane() * m_format.bytesPerSample());
    // At least one plane exists even with no channels, so plane(0) stays a valid index.
    m_planes.assign(static_cast<std::size_t>(std::max(1, m_format.planeCount())), std::vector<std::byte>(bytes));
}

void PcmBuffer::setFrameLength(int frames) { m_frameLength = std::clamp(frames, 0, m_frameCapacity); }

std::span<float> PcmBuffer::floatPlane(int index) {
    assert(m_format.sampleFormat == SampleFormat::float32);
    return samples<float>(index);
}
std::span<const float> PcmBuffer::floatPlane(int index) const {
    assert(m_format.sampleFormat == SampleFormat::float32);
    // Built by hand because samples() is not const.
    return {reinterpret_cast<const float*>(plane(index)), static_cast<std::size_t>(m_frameLength * samplesPerFrameInPlane())};
}
std::span<int16_t> PcmBuffer::int16Plane(int index) {
    assert(m_format.sampleFormat == SampleFormat::int16);
    return samples<int16_t>(index);
}
std::span<const int16_t> PcmBuffer::int16Plane(int index) const {
    assert(m_format.sampleFormat == SampleFormat::int16);
    return {reinterpret_cast<const int16_t*>(plane(index)), static_cast<std::size_t>(m_frameLength * samplesPerFrameInPlane())};
}

std::shared_ptr<PcmBuffer> PcmBuffer::fromFloats(std::span<const float> samples, double sampleRate) {
    auto buffer = std::make_shared<PcmBuffer>(AudioFormat::floatMono(sampleRate), static_cast<int>(samples.size()));
    // A new buffer has length 0; without this its views would be empty.
    buffer->setFrameLength(static_cast<int>(samples.size()));
    // An empty span may hold a null pointer, which memcpy must not be given.
    if (!samples.empty()) std::memcpy(buffer->plane(0), samples.data(), samples.size_bytes());
    return buffer;
}

}  // namespace velunt
