#pragma once

// Captures what the computer plays except this application's own playback: what the other
// programs play on the default output (sink), each of their playback streams recorded on its own
// and mixed on the timeline of that output's monitor (OtherProgramsRecording); a sound server that
// cannot record single streams makes it record the whole monitor, our playback with it (said
// through OwnPlayback, for the player to tell). The recording follows the default output when it
// changes and is opened again by itself when it is lost (the output removed, the sound server
// restarted); the stream of chunks goes on through such an interruption. The server's fragments
// are gathered into chunks in the tap's own format; the engine does no conversion or metering.
// Its start and stop run on the main thread and never wait for the sound server there; the
// stream callback only copies and hands on.

#include "core/errors.h"
#include "pipeline/audio_chunk.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velunt {

class PulseRecordStream;

class AudioTapError : public Error {
public:
    enum class Kind { osStatus, formatUnavailable, alreadyRunning, serverNotAnswering, serverNotRunning };

    // A sound-server call failed: its name and the server's error code.
    static AudioTapError osStatus(const QString& operation, int status);
    static AudioTapError formatUnavailable();
    static AudioTapError alreadyRunning();
    // The sound server accepted the connection but did not answer in time (hung, or stopped).
    static AudioTapError serverNotAnswering(const QString& operation);
    // Nobody listens at the sound server's address (it is not running).
    static AudioTapError serverNotRunning(const QString& operation);

    Kind kind() const { return m_kind; }
    const QString& operation() const { return m_operation; }
    int status() const { return m_status; }

private:
    AudioTapError(Kind kind, const QString& description, QString operation = {}, int status = 0);
    Kind m_kind;
    QString m_operation;
    int m_status;
};

class SystemAudioTapEngine {
public:
    SystemAudioTapEngine();
    ~SystemAudioTapEngine();

    // The smallest chunk the stream hands out, in frames of the tap format (the server's
    // fragments are gathered up to it).
    static constexpr int chunkFrames = 4800;

    // Receives every fragment as the server hands it out (about 10 ms, in the tap format, with the
    // time it arrived), before fragments are gathered into the stream's chunks, and as the output
    // plays it: this application's own playback included; it runs on the server connection's
    // thread and must only hand the fragment on. For audio needed at once: the echo canceller's
    // far end.
    using FragmentHandler = std::function<void(AudioChunk fragment)>;

    // Begins capture, connecting off the main thread; throws AudioTapError, or Cancelled when
    // stop() ran (or the engine went) meanwhile. The stream keeps the newest 64 chunks and ends at
    // stop(), not at an interruption.
    QCoro::Task<AudioStream> start(FragmentHandler onFragment = {});
    // Ends capture (or a start under way) and finishes the stream; harmless at any time; never
    // waits for the sound server.
    void stop();

    // The capture's sound was lost (since when) and is being reconnected; it records again (from
    // when). The times are those of the break and of the return, not of the call. Main thread,
    // for the running capture only.
    std::function<void(const QString& reason, const QDateTime& since)> onInterrupted;
    std::function<void(const QDateTime& at)> onRestored;

    // Running, or starting.
    bool isRunning() const { return static_cast<bool>(m_stream) || m_starting; }
    std::optional<AudioFormat> tapFormat() const { return m_tapFormat; }
    // The source recorded (the default sink's monitor) while running.
    QString sourceName() const;
    // The server could not record single playback streams: the whole output is recorded.
    bool recordsWholeOutput() const;

private:
    std::optional<AudioFormat> m_tapFormat;
    std::unique_ptr<PulseRecordStream> m_stream;
    AudioSink m_continuation;
    bool m_starting = false;
    int m_generation = 0;  // each start and stop makes a new one
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace velunt
