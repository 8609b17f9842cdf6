/*
 * Re-blocks mono float audio of any length into the fixed frames the bridge accepts, and hands
 * processed microphone audio back in the caller's own buffer. Capture passes through an input
 * queue, the bridge and an output queue; render passes through one queue into the bridge, and
 * nothing comes back. The sides share only the bridge and the render lead, which processRender
 * stores and processCapture adds to its own timing to tell the bridge the echo delay. Capture
 * holds its lock while briefly taking the timing lock; render releases the timing lock before
 * taking its own, so the locks cannot deadlock.
 */
#include "audio/webrtc_audio_processor.h"

#include "audio/bridge/apm_bridge.h"

#include <algorithm>
#include <cmath>

namespace velunt {

FloatRingBuffer::FloatRingBuffer(std::size_t capacity) : m_storage(capacity, 0.0f) {}

// Growing copies the queued samples in order to the start of the new storage, so a wrapped queue
// becomes contiguous and both indices can be reset. Doubling keeps repeated small writes cheap,
// and a queue built with capacity 0 gets exactly what the first write needs.
void FloatRingBuffer::ensureCapacity(std::size_t additional) {
    if (m_count + additional <= m_storage.size()) return;
    const std::size_t capacity = std::max(m_storage.size() * 2, m_count + additional);
    std::vector<float> storage(capacity, 0.0f);
    for (std::size_t i = 0; i < m_count; ++i) storage[i] = m_storage[(m_readIndex + i) % m_storage.size()];
    m_storage = std::move(storage);
    m_readIndex = 0;
    m_writeIndex = m_count;
}

// When the storage is exactly full the write index meets the read index again, just as in an empty
// queue; m_count alone tells the two apart.
void FloatRingBuffer::write(const float* samples, std::size_t count) {
    if (count == 0) return;
    ensureCapacity(count);
    for (std::size_t i = 0; i < count; ++i) {
        m_storage[m_writeIndex] = samples[i];
        m_writeIndex = (m_writeIndex + 1) % m_storage.size();
    }
    m_count += count;
}

bool FloatRingBuffer::read(float* into, std::ptrdiff_t count) {
    if (count < 0 || static_cast<std::size_t>(count) > m_count) return false;
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        into[i] = m_storage[m_readIndex];
        m_readIndex = (m_readIndex + 1) % m_storage.size();
    }
    m_count -= static_cast<std::size_t>(count);
    return true;
}

namespace {

// Nearest integer, halves away from zero.
int roundHalfAway(double x) { return static_cast<int>(std::round(x)); }

double lengthMilliseconds(const PcmBuffer& buffer) {
    const double rate = buffer.format().sampleRate;
    return rate > 0 ? buffer.frameLength() / rate * 1000.0 : 0.0;
}

// A capture time later than `now` counts as age 0, so a clock step cannot produce a negative age.
double ageMilliseconds(const QDateTime& capturedAt, const QDateTime& now) {
    return std::max<double>(0.0, static_cast<double>(capturedAt.msecsTo(now)));
}

}  // namespace

std::unique_ptr<WebRTCAudioProcessor> WebRTCAudioProcessor::create(double sampleRate, bool echoCancellationEnabled) {
    // NaN would pass the range checks below, since comparisons with it are false, and its cast to
    // int is undefined.
    if (!std::isfinite(sampleRate)) return nullptr;
    const double rounded = std::round(sampleRate);
    if (std::abs(rounded - sampleRate) > 0.5 || rounded < 1 || rounded > 1e6) return nullptr;
    const int rate = static_cast<int>(rounded);
    apm_bridge* bridge = apm_bridge_create(rate, echoCancellationEnabled);
    if (!bridge) return nullptr;
    const int frameSize = apm_bridge_samples_per_chunk(bridge);
    if (frameSize <= 0) {
        // No processor owns the bridge yet, so it has to be freed here; after construction the
        // destructor does it.
        apm_bridge_destroy(bridge);
        return nullptr;
    }
    return std::unique_ptr<WebRTCAudioProcessor>(new WebRTCAudioProcessor(bridge, rate, frameSize, echoCancellationEnabled));
}

WebRTCAudioProcessor::WebRTCAudioProcessor(apm_bridge* bridge, int sampleRate, int frameSize, bool echoCancellationEnabled)
    : m_sampleRate(sampleRate),
      m_frameSize(frameSize),
      m_echoCancellationEnabled(echoCancellationEnabled),
      m_processor(bridge),
      m_inputQueue(static_cast<std::size_t>(frameSize) * 16),
      m_outputQueue(static_cast<std::size_t>(frameSize) * 16),
      m_captureFrame(static_cast<std::size_t>(frameSize), 0.0f),
      m_reverseInputQueue(static_cast<std::size_t>(frameSize) * 16),
      m_reverseFrame(static_cast<std::size_t>(frameSize), 0.0f) {
    // One frame of priming zeros: the capture side's one-frame latency.
    m_outputQueue.write(m_captureFrame.data(), m_captureFrame.size());
}

WebRTCAudioProcessor::~WebRTCAudioProcessor() { apm_bridge_destroy(m_processor); }

// The half-hertz tolerance matches the rounding in create(): a processor made for 48000.4 Hz runs
// at 48000 and still takes buffers labelled 48000.4.
bool WebRTCAudioProcessor::accepts(const PcmBuffer& buffer) const {
    const AudioFormat& f = buffer.format();
    return f.sampleFormat == SampleFormat::float32 && f.channelCount == 1 && !f.interleaved &&
           std::abs(f.sampleRate - m_sampleRate) <= 0.5 && buffer.plane(0) != nullptr;
}

// Expects m_captureLock to be held. Without echo cancellation, a capture time or a render lead so
// far, the delay is 0. Example: a 10 ms buffer aged 40 ms gives 50; with a lead of -25 the delay
// is 25 ms.
int WebRTCAudioProcessor::streamDelayLocked(const PcmBuffer& buffer, const std::optional<QDateTime>& capturedAt,
                                            const QDateTime& now) {
    if (!m_echoCancellationEnabled || !capturedAt) return 0;
    std::optional<int> lead;
    {
        std::lock_guard timing(m_timingLock);
        lead = m_renderLeadMilliseconds;
    }
    if (!lead) return 0;
    const int delay = roundHalfAway(lengthMilliseconds(buffer) + ageMilliseconds(*capturedAt, now)) + *lead;
    return std::clamp(delay, 0, 500);
}

int WebRTCAudioProcessor::streamDelayMilliseconds(const PcmBuffer& buffer, const std::optional<QDateTime>& capturedAt,
                                                  const QDateTime& now) {
    std::lock_guard capture(m_captureLock);
    return streamDelayLocked(buffer, capturedAt, now);
}

// Between calls the two queues together hold exactly one frame, which is why the final read finds
// enough samples. With 480-sample frames and a first buffer of 512: one frame is processed, 32
// samples stay in the input queue, the output queue holds 480 + 480 = 960, and after 512 are read
// 448 remain; 32 + 448 = 480.
bool WebRTCAudioProcessor::processCapture(PcmBuffer& buffer, const std::optional<QDateTime>& capturedAt, const QDateTime& now) {
    if (!accepts(buffer)) return false;
    const int frames = buffer.frameLength();
    if (frames == 0) return true;
    std::lock_guard capture(m_captureLock);
    if (!m_processor) return false;
    float* samples = buffer.floatPlane(0).data();
    m_inputQueue.write(samples, static_cast<std::size_t>(frames));
    const int delay = streamDelayLocked(buffer, capturedAt, now);

    bool ok = true;
    while (m_inputQueue.count() >= static_cast<std::size_t>(m_frameSize)) {
        m_inputQueue.read(m_captureFrame.data(), m_frameSize);
        // A failed frame is still queued for output; dropping it would break the one-frame balance
        // and leave later reads short. The caller gets false, though the buffer has been
        // overwritten. Each frame of one buffer reports the same delay.
        if (apm_bridge_process_capture_with_delay(m_processor, m_captureFrame.data(), m_frameSize, delay) != 0) ok = false;
        m_outputQueue.write(m_captureFrame.data(), m_captureFrame.size());
    }
    if (!m_outputQueue.read(samples, frames)) return false;
    return ok;
}

bool WebRTCAudioProcessor::processRender(const PcmBuffer& buffer, const std::optional<QDateTime>& capturedAt, const QDateTime& now) {
    if (!m_echoCancellationEnabled) return false;
    if (!accepts(buffer)) return false;
    const int frames = buffer.frameLength();
    if (frames == 0) return true;
    if (capturedAt) {
        // The lead is zero or negative: a 10 ms buffer aged 15 ms gives -25. It is replaced by
        // each timestamped buffer, and buffers without a time leave the last one in place.
        const int lead = -roundHalfAway(ageMilliseconds(*capturedAt, now) + lengthMilliseconds(buffer));
        std::lock_guard timing(m_timingLock);
        m_renderLeadMilliseconds = lead;
    }
    std::lock_guard reverse(m_reverseLock);
    if (!m_processor) return false;
    m_reverseInputQueue.write(buffer.floatPlane(0).data(), static_cast<std::size_t>(frames));
    bool ok = true;
    while (m_reverseInputQueue.count() >= static_cast<std::size_t>(m_frameSize)) {
        // Samples short of a whole frame wait in the queue for the next call.
        m_reverseInputQueue.read(m_reverseFrame.data(), m_frameSize);
        if (apm_bridge_process_render(m_processor, m_reverseFrame.data(), m_frameSize) != 0) ok = false;
    }
    return ok;
}

std::optional<int> WebRTCAudioProcessor::renderLeadMilliseconds() const {
    std::lock_guard timing(m_timingLock);
    return m_renderLeadMilliseconds;
}

std::size_t WebRTCAudioProcessor::queuedCaptureSamples() const {
    std::lock_guard capture(m_captureLock);
    return m_inputQueue.count();
}

std::size_t WebRTCAudioProcessor::queuedRenderSamples() const {
    std::lock_guard reverse(m_reverseLock);
    return m_reverseInputQueue.count();
}

// Starts at 16 frames and never shrinks, so a larger value means that one write needed more room.
std::size_t WebRTCAudioProcessor::renderQueueCapacity() const {
    std::lock_guard reverse(m_reverseLock);
    return m_reverseInputQueue.capacity();
}

}  // namespace velunt
