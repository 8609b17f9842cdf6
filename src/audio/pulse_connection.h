#pragma once

// A connection to the sound server (PulseAudio, or PipeWire through its PulseAudio service) on a
// threaded main loop of its own, with blocking look-ups for worker threads, and a recording
// stream that follows its device and heals itself. Nothing here waits for the server without a
// bound: connecting and every request end after `answerDeadline` at the latest (a server that
// accepts and never answers, or one that was stopped, gives PA_ERR_TIMEOUT), or at once when the
// stop token given at construction is requested. None of the blocking calls belongs on the main
// thread.

#include "core/errors.h"
#include "core/pcm_buffer.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;

namespace velunt {

// A failed sound-server call: the call's name and the server's error code. A server that did
// not answer in time (PA_ERR_TIMEOUT), or that nobody runs (a connection refused), says so in
// plain words.
class PulseAudioError : public Error {
public:
    PulseAudioError(QString operation, int status);
    const QString& operation() const { return m_operation; }
    int status() const { return m_status; }
    bool isUnanswered() const;
    // Connecting was refused: no sound server listens at its address.
    bool isNotRunning() const;
    // The server answered a request to open a recording stream with a refusal (no access, no room
    // for another recording, ...): the device was there and the connection stood.
    bool isRefusedStream() const;
    // The server's text for an error code.
    static QString errorText(int status);
    // "The sound server does not answer".
    static QString unansweredText();
    // "The sound server is not running".
    static QString notRunningText();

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
    uint32_t monitorOfSink = UINT32_MAX;  // that sink's index (monitors only)
};

// A playback stream on some output: which output, and which process plays it (empty when the
// server does not say).
struct PulsePlaybackInfo {
    uint32_t index = 0;
    uint32_t sink = UINT32_MAX;
    std::string process;
};

class PulseConnection {
public:
    // How long connecting, and every request, may wait for the server's answer.
    static constexpr std::chrono::milliseconds answerDeadline{4000};

    // Connects (never starts a server); throws PulseAudioError (PA_ERR_TIMEOUT when the server
    // does not answer in time) or Cancelled when `stop` is requested meanwhile. Every later wait
    // also ends when `stop` is requested.
    explicit PulseConnection(const char* clientName, std::stop_token stop = {});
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
    // Server, sink, source and source-output events, on the loop's thread (where the handler must
    // only hand on): the event's facility and type bits and the object's index. Subscribes at once
    // without waiting for the server's confirmation.
    using EventHandler = std::function<void(unsigned facility, unsigned type, uint32_t index)>;
    void subscribe(unsigned mask, EventHandler handler);

    // Blocking look-ups; never call them on the loop's own thread, nor on the main thread. Nothing
    // when the server has no such thing; PulseAudioError with PA_ERR_TIMEOUT when it did not
    // answer in time, PA_ERR_CONNECTIONTERMINATED when the connection broke; Cancelled when the
    // stop token was requested.
    std::optional<std::string> defaultSinkName();
    std::optional<std::string> defaultSourceName();
    std::optional<PulseDeviceInfo> sinkInfo(const std::string& name);
    std::optional<PulseDeviceInfo> sourceInfo(const std::string& name);
    // Every source, in the server's order.
    std::vector<PulseDeviceInfo> sources();
    // Every playback stream (sink input), in the server's order.
    std::vector<PulsePlaybackInfo> playbackStreams();
    // The microphone: the default source unless it is a monitor, otherwise the first source that
    // is not one; none when every source is a monitor. A monitor records what a sink plays and is
    // never taken for a microphone.
    std::optional<PulseDeviceInfo> microphoneSource();
    // The monitor of the default sink (what the computer plays); none without a default sink, or
    // when the default is the server's placeholder output.
    std::optional<PulseDeviceInfo> defaultSinkMonitor();
    // The output a sound server puts up by itself while it has no real one (PulseAudio's
    // module-always-sink, PipeWire's PulseAudio service): it plays nowhere, so what it "plays" is
    // no sound of the computer and it counts as no output at all.
    static constexpr const char* placeholderOutputName = "auto_null";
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
    // With the lock held: waits until `done` holds. False when the connection broke first; throws
    // PulseAudioError(operation, PA_ERR_TIMEOUT) after `answerDeadline`, Cancelled on stop.
    bool waitUntil(const std::function<bool()>& done, const char* operation);
    // With the lock held: waits until `operation` is done, then releases it; as waitUntil.
    void waitFor(pa_operation* operation, const char* name);
    // With the lock held: `connected` is what the stream's connect call returned; waits until the
    // stream is ready. Throws PulseAudioError(operation, ...) when the call or the stream failed
    // (the server's error code), as waitUntil when no answer comes; the caller closes the stream.
    void awaitStream(pa_stream* stream, int connected, const char* operation);

private:
    static void stateCallback(pa_context* context, void* userdata);
    static void subscribeCallback(pa_context* context, int type, uint32_t index, void* userdata);
    void release();

    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    std::stop_token m_stop;
    std::unique_ptr<std::stop_callback<std::function<void()>>> m_wakeOnStop;
    std::function<void()> m_onLost;  // guarded by the loop's lock
    EventHandler m_onEvent;          // guarded by the loop's lock
};

class OtherProgramsRecording;

// A recording stream of 32-bit float samples, in fragments of about 10 ms, that records what its
// device role names and keeps doing so while the sound world changes:
// - the default output's monitor, or the default input (a microphone, never a monitor): when the
//   default changes, the stream is opened again on the new device within moments;
// - when the stream fails or is killed (its device removed), or the connection to the server
//   breaks, `onInterrupted` reports it at once and the stream is opened again, after 0.5, 1, 2,
//   2, ... seconds, on a new connection when the old one broke, until it records again:
//   `onRestored`;
// - when the server stops answering (stopped, hung) while the connection stands, a request every
//   2 seconds that gets no answer within the deadline reports it the same way, with
//   PulseAudioError::unansweredText(), and the stream is opened again on a new connection once
//   the server answers.
// The sample format stays the one of the first opening (the server converts), so consumers never
// see it change. A stream opened again starts with `onBreak`: what came before it does not run
// on into what follows.
class PulseRecordStream {
public:
    using DataCallback = std::function<void(const void* data, std::size_t bytes, const AudioFormat& format)>;
    // `defaultSinkOtherPrograms`: what the other programs play on the default output, without the
    // playback of this process (see OtherProgramsRecording), on the timeline of that output's
    // monitor; the whole monitor when the server cannot record single playback streams.
    enum class Device { defaultSinkMonitor, defaultSource, defaultSinkOtherPrograms };
    struct Events {
        // Each fragment, on the loop's thread: only copy and hand on.
        DataCallback onData;
        // Each fragment as the device carries it, before onData (they differ for
        // `defaultSinkOtherPrograms`: the whole output, this process's playback included).
        DataCallback onDevice;
        // The stream broke; on the loop's or the supervising thread, never beside onData.
        std::function<void()> onBreak;
        // On the supervising thread: only hand on. `since` is when the stream broke (when the
        // server stopped answering: when the request that got no answer was sent); `at` is when
        // it recorded again.
        std::function<void(const QString& reason, const QDateTime& since)> onInterrupted;
        std::function<void(const QDateTime& at)> onRestored;
        // `defaultSinkOtherPrograms` only: the server refused to record a single playback stream,
        // so from now on the whole output is recorded, this process's playback with it. Once, on
        // the supervising thread (or in the constructor): only hand on.
        std::function<void()> onWholeOutput;
    };

    // What an opening does when its role names no device now.
    enum class WhenMissing {
        fail,  // throws PA_ERR_NOENTITY
        wait,  // the stream starts interrupted and records once such a device appears: onRestored
    };

    // Opens and starts the stream, waiting (within the deadlines) until it records; throws
    // PulseAudioError (the source missing, unless it is waited for: PA_ERR_NOENTITY; a device
    // reporting no rate or channels: PA_ERR_NOTSUPPORTED; no answer: PA_ERR_TIMEOUT).
    // `mediaName` names the stream in the server's lists and mixers. A worker thread's call: never
    // the main thread's.
    PulseRecordStream(Device device, Events events, const char* mediaName, WhenMissing whenMissing = WhenMissing::fail);
    // Returns promptly whatever the server does; no callback runs after it.
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // Interleaved when there is more than one channel. Known once the stream has recorded (a
    // stream that waits for its device from the start learns it from that device).
    const AudioFormat& format() const { return m_format; }
    // The source recorded now (empty while interrupted).
    std::string sourceName() const;
    // Opened without a device (WhenMissing::wait), and none has appeared since. Its loss is its
    // owner's to report: onInterrupted is not called for it, only onRestored when a device comes.
    bool awaitsDevice() const { return m_awaitingDevice; }

    // Why a lane's sound was lost.
    static QString connectionLostText();
    static QString streamLostText();
    static QString streamRefusedText();

    // `defaultSinkOtherPrograms` only: the whole output is recorded (see Events::onWholeOutput).
    bool recordsWholeOutput() const { return m_wholeOutput; }

    // With the loop's lock held: opens a recording stream of 32-bit float samples in `format` on
    // `source` (none: the server's choice) and waits until it records; with `playbackStream`, of
    // what that one playback stream plays alone (on its output's monitor). The callbacks get
    // `userdata`. Throws PulseAudioError (the server's refusal from "pa_stream_connect_record"),
    // or Cancelled.
    static pa_stream* connectRecord(PulseConnection& c, const char* source, const AudioFormat& format, const std::string& mediaName,
                                    std::optional<uint32_t> playbackStream, void (*onState)(pa_stream*, void*),
                                    void (*onRead)(pa_stream*, std::size_t, void*), void* userdata);

private:
    void connectServer();
    void openStream();
    static void closeStream(pa_stream* stream);
    void open();
    void close(bool keepConnection);
    void follow();
    void followOthers();
    bool serverAnswers();
    void supervise();
    std::optional<PulseDeviceInfo> target(PulseConnection& c);
    static void readCallback(pa_stream* stream, std::size_t bytes, void* userdata);
    static void streamStateCallback(pa_stream* stream, void* userdata);
    void markChanged(bool broken, const QString& reason = {});

    Device m_device;
    Events m_events;
    std::string m_mediaName;
    AudioFormat m_format{SampleFormat::float32, 0, 0, false};  // set by the first opening

    // Owned by the constructor, then by the supervisor, then by the destructor. The stream is
    // set and cleared with the loop's lock held: its callbacks read it.
    std::unique_ptr<PulseConnection> m_connection;
    pa_stream* m_stream = nullptr;

    std::stop_source m_stop;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::string m_sourceName;  // guarded by m_mutex
    bool m_changed = false;    // guarded by m_mutex
    bool m_broken = false;     // guarded by m_mutex
    QString m_brokenReason;    // guarded by m_mutex
    QDateTime m_brokenAt;      // guarded by m_mutex
    QDateTime m_followedAt;    // the supervisor's: when the stream was closed to follow its device
    std::atomic<bool> m_awaitingDevice = false;
    // `defaultSinkOtherPrograms`: the other programs' streams of the open stream's output, set and
    // cleared with the loop's lock held (the monitor's read callback mixes them), and the mix.
    std::unique_ptr<OtherProgramsRecording> m_others;
    std::vector<float> m_mixed;  // the loop thread's
    std::atomic<bool> m_wholeOutput = false;
    std::thread m_supervisor;
};

}  // namespace velunt
