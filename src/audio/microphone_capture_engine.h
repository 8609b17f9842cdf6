#pragma once

// Captures the user's voice from the default input (source), following it when the default
// changes and opening it again by itself when it is lost. The stream callback only copies
// and hands on; a processing thread of the capture converts every buffer to the caller's format,
// cleans it (echo-cancelling processor, or the fallback gate and normaliser) and yields it.

#include "audio/webrtc_audio_processor.h"
#include "core/errors.h"
#include "pipeline/audio_chunk.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

namespace velunt {

class PulseRecordStream;

class MicrophoneCaptureError : public Error {
public:
    enum class Kind { permissionDenied, inputUnavailable, alreadyRunning };
    explicit MicrophoneCaptureError(Kind kind);
    Kind kind() const { return m_kind; }
    bool operator==(const MicrophoneCaptureError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

class MicrophoneCaptureEngine : public QObject {
    Q_OBJECT
public:
    explicit MicrophoneCaptureEngine(QObject* parent = nullptr);
    ~MicrophoneCaptureEngine() override;

    // Main thread. Every delivered buffer is in `targetFormat`. Without a processor the capture
    // makes its own (echo cancellation off) when the target rate allows one. Throws
    // MicrophoneCaptureError, PulseAudioError (the sound server refused the stream) or Cancelled
    // (`stop` requested, or stop() called meanwhile). With `waitForInput`, a missing microphone
    // is no failure: the capture starts without one, as lost (onInterrupted, with the
    // input-unavailable text, before the start returns), and records once one appears.
    QCoro::Task<AudioStream> start(AudioFormat targetFormat, std::shared_ptr<WebRTCAudioProcessor> processor,
                                   std::stop_token stop = {}, bool waitForInput = false);
    // Main thread; harmless at any time; never waits for the sound server.
    void stop();

    // The running capture's sound was lost (its device removed, its stream killed, the server
    // gone; since when) and is being reconnected, also while there is no microphone at all; it
    // records again (on the default input of now; from when). Main thread.
    std::function<void(const QString& reason, const QDateTime& since)> onInterrupted;
    std::function<void(const QDateTime& at)> onRestored;

    bool isRunning() const { return m_isRunning; }
    std::optional<QUuid> captureID() const { return m_captureID; }

private:
    std::unique_ptr<PulseRecordStream> m_engine;
    std::optional<QUuid> m_captureID;
    AudioSink m_continuation;
    std::jthread m_processing;
    bool m_isRunning = false;
};

}  // namespace velunt
