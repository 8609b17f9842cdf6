#include "audio/pulse_playback_stream.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

namespace velunt {

namespace {

// How often the stream's timing is asked for: the played position between two answers is carried
// on by the client's clock.
constexpr std::chrono::milliseconds kTimingInterval{200};
// How far the played position is carried on past the server's last answer: a server that stops
// answering does not run the position on to the end of what it holds.
constexpr double kCarryOnSeconds = 1.0;
// What the server holds for the stream: seconds, as a standard player has, so that the feeding
// thread may be kept waiting on a busy machine without a gap. The output's own latency is not
// raised by it, and closing the stream drops it at once.
constexpr pa_usec_t kBufferLength = 2 * PA_USEC_PER_SEC;
// What must have been written before the stream sounds: a start right after the first samples.
constexpr pa_usec_t kStartLength = 100 * PA_USEC_PER_MSEC;

void dropOperation(pa_operation*& operation) {
    if (!operation) return;
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    operation = nullptr;
}

}  // namespace

void PulsePlaybackStream::stateCallback(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulsePlaybackStream*>(userdata);
    pa_threaded_mainloop_signal(self->m_connection.mainloop(), 0);
    wakeCallback(stream, userdata);
}

void PulsePlaybackStream::wakeCallback(pa_stream*, void* userdata) {
    auto* self = static_cast<PulsePlaybackStream*>(userdata);
    if (self->m_wake) self->m_wake();
}

void PulsePlaybackStream::writeCallback(pa_stream* stream, std::size_t, void* userdata) { wakeCallback(stream, userdata); }

void PulsePlaybackStream::timingCallback(pa_stream* stream, int success, void* userdata) {
    auto* self = static_cast<PulsePlaybackStream*>(userdata);
    pa_usec_t played = 0;
    if (success && pa_stream_get_time(stream, &played) >= 0)
        self->m_confirmed = std::min(static_cast<double>(played) / PA_USEC_PER_SEC, static_cast<double>(self->m_written) / self->m_samplesPerSecond);
}

PulsePlaybackStream::PulsePlaybackStream(PulseConnection& connection, int sampleRate, int channels, const char* mediaName,
                                         std::function<void()> wake)
    : m_connection(connection),
      m_wake(std::move(wake)),
      m_channels(channels),
      m_samplesPerSecond(static_cast<double>(sampleRate) * channels) {
    pa_sample_spec sampleFormat;
    sampleFormat.format = PA_SAMPLE_FLOAT32NE;
    sampleFormat.rate = static_cast<uint32_t>(sampleRate);
    sampleFormat.channels = static_cast<uint8_t>(channels);
    PulseConnection::Lock lock(connection);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, mediaName);
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    m_stream = pa_stream_new_with_proplist(connection.context(), mediaName, &sampleFormat, nullptr, props);
    pa_proplist_free(props);
    if (!m_stream) throw PulseAudioError(QStringLiteral("pa_stream_new"), pa_context_errno(connection.context()));
    pa_stream_set_state_callback(m_stream, stateCallback, this);
    pa_stream_set_write_callback(m_stream, writeCallback, this);
    pa_stream_set_moved_callback(m_stream, wakeCallback, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferLength, &sampleFormat));
    attr.prebuf = static_cast<uint32_t>(pa_usec_to_bytes(kStartLength, &sampleFormat));
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    // No latency adjustment: the buffer is the stream's own, the output keeps its latency (a
    // stream that adjusts it would make the output hold what the stream holds, and a pause would
    // be heard late).
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING);
    try {
        connection.awaitStream(m_stream, pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr),
                               "pa_stream_connect_playback");
    } catch (...) {
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
        throw;
    }
}

PulsePlaybackStream::~PulsePlaybackStream() {
    PulseConnection::Lock lock(m_connection);
    dropOperation(m_drain);
    dropOperation(m_timing);
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_write_callback(m_stream, nullptr, nullptr);
    pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
}

std::size_t PulsePlaybackStream::writableSamples() {
    PulseConnection::Lock lock(m_connection);
    const std::size_t bytes = pa_stream_writable_size(m_stream);
    if (bytes == static_cast<std::size_t>(-1)) return 0;
    const std::size_t frames = bytes / sizeof(float) / static_cast<std::size_t>(m_channels);
    return frames * static_cast<std::size_t>(m_channels);
}

void PulsePlaybackStream::write(std::span<const float> samples) {
    if (samples.empty()) return;
    PulseConnection::Lock lock(m_connection);
    if (pa_stream_write(m_stream, samples.data(), samples.size_bytes(), nullptr, 0, PA_SEEK_RELATIVE) < 0)
        throw PulseAudioError(QStringLiteral("pa_stream_write"), pa_context_errno(m_connection.context()));
    m_written += samples.size();
}

double PulsePlaybackStream::playedSeconds() {
    PulseConnection::Lock lock(m_connection);
    pa_usec_t played = 0;
    if (pa_stream_get_time(m_stream, &played) < 0) return m_confirmed;
    return std::min({static_cast<double>(played) / PA_USEC_PER_SEC, m_confirmed + kCarryOnSeconds,
                     static_cast<double>(m_written) / m_samplesPerSecond});
}

double PulsePlaybackStream::confirmedSeconds() {
    PulseConnection::Lock lock(m_connection);
    return m_confirmed;
}

bool PulsePlaybackStream::playsNowhere() {
    PulseConnection::Lock lock(m_connection);
    const char* device = pa_stream_get_device_name(m_stream);
    return device && std::strcmp(device, PulseConnection::placeholderOutputName) == 0;
}

void PulsePlaybackStream::finish() {
    PulseConnection::Lock lock(m_connection);
    if (m_drain) return;
    m_drain = pa_stream_drain(m_stream, nullptr, nullptr);
    if (!m_drain) throw PulseAudioError(QStringLiteral("pa_stream_drain"), pa_context_errno(m_connection.context()));
}

bool PulsePlaybackStream::finished() {
    PulseConnection::Lock lock(m_connection);
    return m_drain && pa_operation_get_state(m_drain) == PA_OPERATION_DONE;
}

void PulsePlaybackStream::check() {
    PulseConnection::Lock lock(m_connection);
    const pa_stream_state_t state = pa_stream_get_state(m_stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        int error = pa_context_errno(m_connection.context());
        if (error == PA_OK) error = PA_ERR_KILLED;
        throw PulseAudioError(QStringLiteral("pa_stream"), error);
    }
    const auto now = std::chrono::steady_clock::now();
    if (m_timing && pa_operation_get_state(m_timing) == PA_OPERATION_RUNNING) {
        if (now - m_timingAsked > PulseConnection::answerDeadline)
            throw PulseAudioError(QStringLiteral("pa_stream_update_timing_info"), PA_ERR_TIMEOUT);
        return;
    }
    if (m_timing && now - m_timingAsked < kTimingInterval) return;
    dropOperation(m_timing);
    m_timing = pa_stream_update_timing_info(m_stream, timingCallback, this);
    m_timingAsked = now;
}

}  // namespace velunt
