#pragma once

// Cuts captured buffers of any length into the 10 ms frames of the audio-processing bridge and
// back. The capture side processes the microphone in place, exactly one frame late (high-pass
// filter, echo cancellation when enabled, noise and transient suppression, adaptive digital
// gain); the render side feeds the loudspeaker audio to the echo canceller. Capture and render
// run on different threads at once; each side has its own lock.

#include "core/pcm_buffer.h"

#include <QDateTime>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct apm_bridge;

namespace velunt {

// A growable first-in first-out queue of float samples; it never drops samples.
class FloatRingBuffer {
public:
    explicit FloatRingBuffer(std::size_t capacity = 0);
    void write(const float* samples, std::size_t count);
    // False (and nothing read) when fewer than `count` samples are queued.
    bool read(float* into, std::ptrdiff_t count);
    void ensureCapacity(std::size_t additional);
    std::size_t count() const { return m_count; }
    std::size_t capacity() const { return m_storage.size(); }

private:
    std::vector<float> m_storage;
    std::size_t m_readIndex = 0;
    std::size_t m_writeIndex = 0;
    std::size_t m_count = 0;
};

class WebRTCAudioProcessor {
public:
    // Nothing when the bridge cannot be made (rates other than 16, 32 or 48 kHz).
    static std::unique_ptr<WebRTCAudioProcessor> create(double sampleRate, bool echoCancellationEnabled);
    ~WebRTCAudioProcessor();
    WebRTCAudioProcessor(const WebRTCAudioProcessor&) = delete;
    WebRTCAudioProcessor& operator=(const WebRTCAudioProcessor&) = delete;

    int sampleRate() const { return m_sampleRate; }
    int frameSize() const { return m_frameSize; }
    bool echoCancellationEnabled() const { return m_echoCancellationEnabled; }

    // Processes a one-channel 32-bit float buffer at the processor's rate in place; true when it
    // now holds processed audio.
    bool processCapture(PcmBuffer& buffer, const std::optional<QDateTime>& capturedAt,
                        const QDateTime& now = QDateTime::currentDateTimeUtc());
    // Feeds far-end audio; true when every frame went through.
    bool processRender(const PcmBuffer& buffer, const std::optional<QDateTime>& capturedAt,
                       const QDateTime& now = QDateTime::currentDateTimeUtc());

    // The delay a capture of `buffer` would report: its own length and age plus the render lead,
    // clamped to 0...500 ms.
    int streamDelayMilliseconds(const PcmBuffer& buffer, const std::optional<QDateTime>& capturedAt, const QDateTime& now);
    std::optional<int> renderLeadMilliseconds() const;
    std::size_t queuedCaptureSamples() const;
    std::size_t queuedRenderSamples() const;
    std::size_t renderQueueCapacity() const;

private:
    WebRTCAudioProcessor(apm_bridge* bridge, int sampleRate, int frameSize, bool echoCancellationEnabled);
    bool accepts(const PcmBuffer& buffer) const;
    int streamDelayLocked(const PcmBuffer& buffer, const std::optional<QDateTime>& capturedAt, const QDateTime& now);

    const int m_sampleRate;
    const int m_frameSize;
    const bool m_echoCancellationEnabled;
    mutable std::mutex m_captureLock;
    mutable std::mutex m_reverseLock;
    mutable std::mutex m_timingLock;
    apm_bridge* m_processor;
    FloatRingBuffer m_inputQueue;
    FloatRingBuffer m_outputQueue;
    std::vector<float> m_captureFrame;
    FloatRingBuffer m_reverseInputQueue;
    std::vector<float> m_reverseFrame;
    std::optional<int> m_renderLeadMilliseconds;
};

}  // namespace velunt
