#pragma once

// Whether the running session's system lane leaves this application's own playback (a meeting's
// recording played in the history window) out of what it records: a sound server that cannot
// record single playback streams makes it record the whole output, our playback with it, and the
// player says so. One for the process; set by the system-audio tap, read by the player; any
// thread.

#include <atomic>

namespace velunt {

class OwnPlayback {
public:
    static OwnPlayback& instance();

    enum class SystemLane { notRunning, leavesOutOwnPlayback, recordsWholeOutput };
    void setSystemLane(SystemLane lane) { m_systemLane = lane; }
    SystemLane systemLane() const { return m_systemLane; }
    // A session runs whose system lane records our playback too.
    bool isRecordedBySession() const { return m_systemLane == SystemLane::recordsWholeOutput; }

private:
    std::atomic<SystemLane> m_systemLane = SystemLane::notRunning;
};

}  // namespace velunt
