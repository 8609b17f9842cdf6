#pragma once

// A connection to the sound server (PulseAudio, or PipeWire through its PulseAudio service) on a
// threaded main loop of its own, with blocking look-ups for main-thread callers and a recording
// stream whose callback runs on the loop's thread.

#include "core/errors.h"
#include "core/pcm_buffer.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;

namespace velunt {

// A failed sound-server call: the call's name and the server's error code.
class PulseAudioError : public Error {
public:
    PulseAudioError(QString operation, int status);
    const QString& operation() const { return m_operation; }
    int status() const { return m_status; }
    // The server's text for an error code.
    static QString errorText(int status);

private:
    QString m_operation;
    int m_status;
};

struct PulseDeviceInfo {
    std::string name;
    uint32_t index = 0;
    uint32_t rate = 0;
    uint8_t channels = 0;
    bool running = false;            // a source that is recording somewhere
    std::string monitorSourceName;   // sinks only
    bool isMonitor = false;          // a source that is the monitor of a sink (what it plays)
};

class PulseConnection {
public:
    // Connects (never starts a server); throws PulseAudioError.
    explicit PulseConnection(const char* clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* mainloop() const { return m_mainloop; }
    pa_context* context() const { return m_context; }
    // The connection still stands.
    bool isReady() const;
    // Called once when the connection breaks (the server went away or dropped us): on the loop's
    // thread, where it must only hand on, or at once when it has already broken. Never called for
    // the connection's own closing.
    void setOnLost(std::function<void()> onLost);

    // Blocking look-ups; never call them on the loop's own thread. Nothing when the server has
    // no such thing (or the connection broke).
    std::optional<std::string> defaultSinkName();
    std::optional<std::string> defaultSourceName();
    std::optional<PulseDeviceInfo> sinkInfo(const std::string& name);
    std::optional<PulseDeviceInfo> sourceInfo(const std::string& name);
    // Every source, in the server's order.
    std::vector<PulseDeviceInfo> sources();
    // The microphone: the default source unless it is a monitor, otherwise the first source that
    // is not one; none when every source is a monitor. A monitor records what a sink plays and is
    // never taken for a microphone.
    std::optional<PulseDeviceInfo> microphoneSource();
    // Recording streams of other processes on a source that are not paused: our own capture is
    // no sign of somebody else using the microphone.
    int foreignRecordingCount(uint32_t sourceIndex);
    // The context's last error code.
    int lastError() const;

    class Lock {
    public:
        explicit Lock(const PulseConnection& c);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_mainloop;
    };
    // With the lock held: waits until `operation` is done, then releases it.
    void waitFor(pa_operation* operation);

private:
    static void stateCallback(pa_context* context, void* userdata);

    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    std::function<void()> m_onLost;  // guarded by the loop's lock
};

// A recording stream of 32-bit float samples at the device's own rate and channel count, in
// fragments of about 10 ms. `onData` runs on the loop's thread and must only copy and hand on.
class PulseRecordStream {
public:
    using DataCallback = std::function<void(const void* data, std::size_t bytes, const AudioFormat& format)>;
    enum class Device { defaultSinkMonitor, defaultSource };

    // Opens and starts the stream, waiting until it records; throws PulseAudioError (the source
    // missing: PA_ERR_NOENTITY; a device reporting no rate or channels: PA_ERR_NOTSUPPORTED).
    PulseRecordStream(Device device, DataCallback onData);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // Interleaved when there is more than one channel.
    const AudioFormat& format() const { return m_format; }
    const std::string& sourceName() const { return m_sourceName; }

private:
    static void readCallback(pa_stream* stream, std::size_t bytes, void* userdata);
    void close();

    std::unique_ptr<PulseConnection> m_connection;
    pa_stream* m_stream = nullptr;
    DataCallback m_onData;
    AudioFormat m_format;
    std::string m_sourceName;
};

}  // namespace velunt
