#pragma once

// A playback stream of interleaved 32-bit float samples on the default output, over a
// PulseConnection, for one worker thread. It holds seconds of sound on the server, as a standard
// player does, so that a busy machine's late turns go unheard; the server says when it wants
// more. Closing it is silent at once whatever it holds. Every call that needs the server's answer
// waits within the connection's deadline (PA_ERR_TIMEOUT after it) and ends on the connection's
// stop token; none belongs on the main thread. What has been played is read from the server's
// own timing.

#include "audio/pulse_connection.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>

struct pa_stream;
struct pa_operation;

namespace velunt {

class PulsePlaybackStream {
public:
    // Opens the stream on the default output and waits until it is ready; throws PulseAudioError
    // (PA_ERR_TIMEOUT when the server does not answer in time) or Cancelled. `mediaName` names the
    // stream in the server's lists and mixers. It starts to sound as soon as the first tenth of a
    // second has been written. `wake` is called on the loop's thread whenever the server wants
    // more samples, or the stream failed or moved to another output (it must only hand on).
    PulsePlaybackStream(PulseConnection& connection, int sampleRate, int channels, const char* mediaName,
                        std::function<void()> wake = {});
    // Silent at once, whatever the server does.
    ~PulsePlaybackStream();
    PulsePlaybackStream(const PulsePlaybackStream&) = delete;
    PulsePlaybackStream& operator=(const PulsePlaybackStream&) = delete;

    // Samples (interleaved, whole frames) the server takes now.
    std::size_t writableSamples();
    void write(std::span<const float> samples);
    // Seconds of this stream's sound heard so far: the server's timing, carried on between its
    // answers for a little while, never past what was written.
    double playedSeconds();
    // Seconds heard by the server's last answer about the stream's timing: where nothing has been
    // skipped when the server goes silent or away.
    double confirmedSeconds();
    // The server plays it on its placeholder output (PulseConnection::placeholderOutputName):
    // nowhere.
    bool playsNowhere();
    // Nothing more will be written: what was is played out (finished() once it has been).
    void finish();
    bool finished();
    // Throws PulseAudioError when the stream has failed (killed, its server gone), or with
    // PA_ERR_TIMEOUT when the server has left a request of this stream unanswered past the
    // deadline (stopped or hung). Asks the server for the stream's timing now and then: call it
    // every few tens of milliseconds.
    void check();

private:
    static void stateCallback(pa_stream* stream, void* userdata);
    static void wakeCallback(pa_stream* stream, void* userdata);
    static void writeCallback(pa_stream* stream, std::size_t bytes, void* userdata);
    static void timingCallback(pa_stream* stream, int success, void* userdata);

    PulseConnection& m_connection;
    pa_stream* m_stream = nullptr;
    std::function<void()> m_wake;
    int m_channels;
    double m_samplesPerSecond;
    std::size_t m_written = 0;  // samples
    pa_operation* m_drain = nullptr;
    pa_operation* m_timing = nullptr;
    std::chrono::steady_clock::time_point m_timingAsked;
    // Guarded by the loop's lock: the played time of the server's last timing answer.
    double m_confirmed = 0;
};

}  // namespace velunt
