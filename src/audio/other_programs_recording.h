#pragma once

// What the other programs play on one output, without this application's own playback: every
// playback stream on the output that another process plays is recorded on its own (the server
// records one stream alone from the output's monitor), and the recordings are mixed on the
// timeline of the output's monitor, which the owner records beside them. The server renders a
// stream's own recording and the monitor in the same steps, so each stream's samples queue up
// until the monitor has moved on by as much, and then go into the mix; a stream that delivers
// nothing there is silent, and with no other program playing the mix is plain silence.
//
// The owner is PulseRecordStream (role `defaultSinkOtherPrograms`): it makes one of these for each
// opening of its monitor stream, on the same connection, lets it follow the server's playback
// streams whenever they change, and mixes on every fragment of the monitor.

#include "audio/pulse_connection.h"
#include "core/pcm_buffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct pa_stream;

namespace velunt {

class OtherProgramsRecording {
public:
    // The most a stream's recording holds ahead of the monitor's timeline; older samples go.
    static constexpr double longestQueueSeconds = 0.2;

    // `sink`: the output's index; `format`: the monitor stream's format, which every stream's
    // recording takes too. `onChange` runs on the loop's thread when a recording ended (its
    // stream moved to another output or went): only hand on, then call follow().
    OtherProgramsRecording(PulseConnection& connection, AudioFormat format, uint32_t sink, std::string mediaName,
                           std::function<void()> onChange);
    // With the loop's lock held: closes every recording; no callback runs after it.
    ~OtherProgramsRecording();
    OtherProgramsRecording(const OtherProgramsRecording&) = delete;
    OtherProgramsRecording& operator=(const OtherProgramsRecording&) = delete;

    // On the owner's worker thread, without the loop's lock: records every playback stream of
    // another process on the output that is not recorded yet, and drops the recordings of streams
    // that went or left the output. False when the server refused to record a stream on its own:
    // it cannot, and the caller records the whole output instead. Throws PulseAudioError when the
    // server did not answer or the connection broke, Cancelled on the connection's stop.
    bool follow();

    // The loop's thread, lock held: the monitor moved on by `samples` interleaved samples; writes
    // as many samples of the streams' sum into `out`.
    void mix(float* out, std::size_t samples);

    // How many streams are recorded now; with the loop's lock held.
    std::size_t recordedCount() const { return m_recorded.size(); }

    // This process's id as the server's stream properties carry it.
    static const std::string& ownProcess();

private:
    struct Recorded;
    static void stateCallback(pa_stream* stream, void* userdata);
    static void readCallback(pa_stream* stream, std::size_t bytes, void* userdata);

    PulseConnection& m_connection;
    AudioFormat m_format;
    uint32_t m_sink;
    std::string m_mediaName;
    std::function<void()> m_onChange;
    std::size_t m_longestQueue;  // samples
    // Guarded by the loop's lock.
    std::vector<std::unique_ptr<Recorded>> m_recorded;
};

}  // namespace velunt
