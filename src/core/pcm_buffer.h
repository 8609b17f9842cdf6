#pragma once

// A block of PCM samples with its format: one plane per channel (non-interleaved) or one
// interleaved plane.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velunt {

enum class SampleFormat { float32, float64, int16, int32 };

struct AudioFormat {
    SampleFormat sampleFormat = SampleFormat::float32;
    double sampleRate = 48000;
    int channelCount = 1;
    bool interleaved = false;

    int bytesPerSample() const;
    int planeCount() const { return interleaved ? 1 : channelCount; }
    bool isValid() const { return sampleRate > 0 && channelCount > 0; }
    bool operator==(const AudioFormat&) const = default;

    // The common meeting format: 32-bit float, 48,000 Hz, one channel, non-interleaved.
    static AudioFormat meeting() { return {SampleFormat::float32, 48000, 1, false}; }
    static AudioFormat floatMono(double sampleRate) { return {SampleFormat::float32, sampleRate, 1, false}; }
};

class PcmBuffer {
public:
    PcmBuffer(AudioFormat format, int frameCapacity);

    const AudioFormat& format() const { return m_format; }
    int frameCapacity() const { return m_frameCapacity; }
    int frameLength() const { return m_frameLength; }
    void setFrameLength(int frames);  // clamped to 0...capacity
    double duration() const { return m_format.sampleRate > 0 ? m_frameLength / m_format.sampleRate : 0.0; }

    std::byte* plane(int index) { return m_planes[static_cast<std::size_t>(index)].data(); }
    const std::byte* plane(int index) const { return m_planes[static_cast<std::size_t>(index)].data(); }

    // Typed views of a plane (the format must match: float32 / int16 / float64 / int32).
    std::span<float> floatPlane(int index = 0);
    std::span<const float> floatPlane(int index = 0) const;
    std::span<int16_t> int16Plane(int index = 0);
    std::span<const int16_t> int16Plane(int index = 0) const;

    // Samples of one plane in the current frame length.
    template <class T>
    std::span<T> samples(int index = 0) {
        return {reinterpret_cast<T*>(plane(index)), static_cast<std::size_t>(m_frameLength * samplesPerFrameInPlane())};
    }
    int samplesPerFrameInPlane() const { return m_format.interleaved ? m_format.channelCount : 1; }

    // A mono float buffer holding `samples` at `sampleRate`.
    static std::shared_ptr<PcmBuffer> fromFloats(std::span<const float> samples, double sampleRate);

private:
    AudioFormat m_format;
    int m_frameCapacity;
    int m_frameLength = 0;
    std::vector<std::vector<std::byte>> m_planes;
};

using PcmBufferPtr = std::shared_ptr<const PcmBuffer>;

}  // namespace velunt
