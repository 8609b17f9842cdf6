#pragma once

// What this application itself plays (a meeting's recording in the history window), for the
// capture of a running session: the system lane leaves our own playback out, so the microphone's
// echo canceller hears it from here as part of its far end, in step with what the output plays;
// and whether the running session's system lane could leave it out at all (a sound server that
// cannot record single playback streams makes it record the whole output).
//
// One for the process. The player tells it every block it hands to the sound server; the blocks
// of one playback stream are taken to be heard one after the other from its first block on, at
// the stream's own rate (a stream that ran dry starts again from its next block). Samples are
// kept only while a capture listens, and only for a short while.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>

namespace velunt {

class OwnPlayback {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static OwnPlayback& instance();

    // The player, on any thread: `samples` (interleaved, whole frames of `channels` channels at
    // `sampleRate`) were handed to the sound server on the playback stream `stream` (an address
    // that no other open stream has). Cheap: it never waits for more than a copy.
    void played(const void* stream, std::span<const float> samples, int sampleRate, int channels, TimePoint now = std::chrono::steady_clock::now());

    // A capture that needs what we play keeps one of these while it runs.
    class Listening {
    public:
        explicit Listening(OwnPlayback& playback);
        ~Listening();
        Listening(const Listening&) = delete;
        Listening& operator=(const Listening&) = delete;

    private:
        OwnPlayback& m_playback;
    };

    // Adds onto `out` (mono at `sampleRate`) what our playback played in the stretch of that
    // length that ends at `now`; nothing where it played nothing. Consecutive stretches read on
    // without a seam.
    void addPlaying(std::span<float> out, double sampleRate, TimePoint now = std::chrono::steady_clock::now());

    // Whether the running session's system lane leaves our playback out.
    enum class SystemLane { notRunning, leavesOutOwnPlayback, recordsWholeOutput };
    void setSystemLane(SystemLane lane) { m_systemLane = lane; }
    SystemLane systemLane() const { return m_systemLane; }

    // How long kept samples may wait to be read.
    static constexpr std::chrono::seconds longestKept{30};

private:
    double playheadFrames(TimePoint now) const;

    std::atomic<int> m_listeners = 0;
    std::atomic<SystemLane> m_systemLane = SystemLane::notRunning;

    std::mutex m_mutex;  // guards what follows; held only for a copy
    const void* m_stream = nullptr;
    double m_rate = 0;
    TimePoint m_startedAt;     // when frame 0 of the stream was heard (as far as known)
    std::int64_t m_written = 0;  // frames handed to the server
    std::deque<float> m_kept;    // mono, frames from m_keptFrom on
    std::int64_t m_keptFrom = 0;
    double m_cursor = -1;  // where the last read ended, in the stream's frames; -1: none yet
};

}  // namespace velunt
