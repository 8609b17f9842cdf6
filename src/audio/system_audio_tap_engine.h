#pragma once

// Captures what the computer plays: a recording stream on the monitor of the default output
// (sink). The server's fragments are gathered into chunks in the tap's own format; the engine does
// no conversion, mixing or metering. Its start and stop run on the main thread; the stream callback
// only copies and hands on.

#include "core/errors.h"
#include "pipeline/audio_chunk.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velunt {

class PulseRecordStream;

class AudioTapError : public Error {
public:
    enum class Kind { osStatus, formatUnavailable, alreadyRunning };

    // A sound-server call failed: its name and the server's error code.
    static AudioTapError osStatus(const QString& operation, int status);
    static AudioTapError formatUnavailable();
    static AudioTapError alreadyRunning();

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
    // time it arrived), before fragments are gathered into the stream's chunks; it runs on the
    // server connection's thread and must only hand the fragment on. For audio needed at once:
    // the echo canceller's far end.
    using FragmentHandler = std::function<void(AudioChunk fragment)>;

    // Begins capture; throws AudioTapError. The stream keeps the newest 64 chunks and ends at
    // stop().
    AudioStream start(FragmentHandler onFragment = {});
    // Ends capture and finishes the stream; harmless at any time.
    void stop();

    bool isRunning() const { return static_cast<bool>(m_stream); }
    std::optional<AudioFormat> tapFormat() const { return m_tapFormat; }
    // The source recorded (the default sink's monitor) while running.
    QString sourceName() const;

private:
    std::optional<AudioFormat> m_tapFormat;
    std::unique_ptr<PulseRecordStream> m_stream;
    AudioSink m_continuation;
};

}  // namespace velunt
