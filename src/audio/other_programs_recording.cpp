/*
 * Records the other programs' playback streams on one sink separately and sums them into the block
 * the monitor's owner asks for. follow() brings the open recordings in line with the server's
 * current playback streams; readCallback then fills each recording's queue and mix() drains it.
 * The queues and the list of recordings are shared by the worker and the loop's thread, so they
 * are touched with the loop's lock held. When a recording ends, stateCallback only flags it and
 * notifies the owner; the next follow() removes it.
 */
#include "audio/other_programs_recording.h"

#include <unistd.h>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <set>

namespace velunt {

// The stream's callbacks keep a raw pointer to this, so its address must not change while the
// stream is open; hence the list of unique_ptr.
struct OtherProgramsRecording::Recorded {
    OtherProgramsRecording* owner = nullptr;
    uint32_t input = 0;
    // Null until the opening has succeeded, which is how stateCallback tells a refused opening
    // from a lost recording.
    pa_stream* stream = nullptr;
    bool ended = false;
    // What came ahead of the monitor, from `head` on.
    std::vector<float> queue;
    std::size_t head = 0;
};

namespace {

// Clearing the callbacks first keeps the disconnect from being reported as an ended recording.
void closeRecording(pa_stream* stream) {
    if (!stream) return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

}  // namespace

const std::string& OtherProgramsRecording::ownProcess() {
    static const std::string own = std::to_string(::getpid());
    return own;
}

// The queue limit counts interleaved samples in whole frames: 48000 Hz stereo gives 0.2 * 48000 *
// 2 = 19200.
OtherProgramsRecording::OtherProgramsRecording(PulseConnection& connection, AudioFormat format, uint32_t sink, std::string mediaName,
                                               std::function<void()> onChange)
    : m_connection(connection),
      m_format(format),
      m_sink(sink),
      m_mediaName(std::move(mediaName)),
      m_onChange(std::move(onChange)),
      m_longestQueue(static_cast<std::size_t>(longestQueueSeconds * format.sampleRate) * static_cast<std::size_t>(format.channelCount)) {}

OtherProgramsRecording::~OtherProgramsRecording() {
    for (auto& recorded : m_recorded) closeRecording(recorded->stream);
}

void OtherProgramsRecording::stateCallback(pa_stream* stream, void* userdata) {
    auto* recorded = static_cast<Recorded*>(userdata);
    pa_threaded_mainloop_signal(recorded->owner->m_connection.mainloop(), 0);
    // Only a recording that was running counts: a refused opening is reported by the opening.
    if (stream != recorded->stream) return;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // The server ends the recording of a stream that goes or moves to another output.
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !recorded->ended) {
        // Set before notifying, so one recording reports its end once.
        recorded->ended = true;
        if (recorded->owner->m_onChange) recorded->owner->m_onChange();
    }
}

void OtherProgramsRecording::readCallback(pa_stream* stream, std::size_t, void* userdata) {
    auto* recorded = static_cast<Recorded*>(userdata);
    auto& queue = recorded->queue;
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        // Null data with a byte count is a hole: nothing is queued, but the fragment must still be
        // dropped to move on.
        if (data) {
            const auto* samples = static_cast<const float*>(data);
            queue.insert(queue.end(), samples, samples + bytes / sizeof(float));
        }
        pa_stream_drop(stream);
    }
    // Bounded: when the monitor stalls, the oldest samples go (whole frames).
    const std::size_t held = queue.size() - recorded->head;
    const std::size_t longest = recorded->owner->m_longestQueue;
    if (held > longest) {
        const auto channels = static_cast<std::size_t>(recorded->owner->m_format.channelCount);
        // Rounds the excess up to whole frames so the channels stay aligned: 3 samples too many in
        // stereo skip 4.
        recorded->head += (held - longest + channels - 1) / channels * channels;
    }
    // Compacts once at least half of the queue is used up, so the remaining samples are not
    // shifted on every read.
    if (recorded->head > 0 && recorded->head * 2 >= queue.size()) {
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(std::min(recorded->head, queue.size())));
        recorded->head = 0;
    }
}

void OtherProgramsRecording::mix(float* out, std::size_t samples) {
    std::fill(out, out + samples, 0.0f);
    for (auto& recorded : m_recorded) {
        auto& queue = recorded->queue;
        const std::size_t available = queue.size() - std::min(recorded->head, queue.size());
        // A stream that has queued too little adds what it has; the rest of its block stays
        // silent.
        const std::size_t taken = std::min(available, samples);
        const float* from = queue.data() + recorded->head;
        for (std::size_t i = 0; i < taken; ++i) out[i] += from[i];
        recorded->head += taken;
        if (recorded->head >= queue.size()) {
            queue.clear();
            recorded->head = 0;
        }
    }
}

bool OtherProgramsRecording::follow() {
    // A stream that names no process differs from our id and is recorded too.
    std::set<uint32_t> wanted;
    for (const auto& playback : m_connection.playbackStreams())
        if (playback.sink == m_sink && playback.process != ownProcess()) wanted.insert(playback.index);

    {
        PulseConnection::Lock lock(m_connection);
        // An ended recording goes even if its stream is still wanted; its index then stays in
        // `wanted` and is opened afresh below.
        std::erase_if(m_recorded, [&](const std::unique_ptr<Recorded>& recorded) {
            if (!recorded->ended && wanted.count(recorded->input)) return false;
            closeRecording(recorded->stream);
            return true;
        });
        for (const auto& recorded : m_recorded) wanted.erase(recorded->input);
    }
    for (const uint32_t input : wanted) {
        auto recorded = std::make_unique<Recorded>();
        recorded->owner = this;
        recorded->input = input;
        PulseConnection::Lock lock(m_connection);
        try {
            recorded->stream = PulseRecordStream::connectRecord(m_connection, nullptr, m_format, m_mediaName, input, &stateCallback,
                                                                &readCallback, recorded.get());
        } catch (const PulseAudioError& e) {
            // Recordings opened so far stay in the list; the caller discards the whole object.
            if (e.isRefusedStream()) return false;
            // Gone or moved meanwhile: its event follows.
            if (e.status() == PA_ERR_NOENTITY || e.status() == PA_ERR_KILLED) continue;
            throw;
        }
        m_recorded.push_back(std::move(recorded));
    }
    return true;
}

}  // namespace velunt
