/*
 * Moves sound from the stream callback to the consumer through two channels, with one thread
 * between them that converts and cleans. The id made in start() identifies a capture: code that
 * comes back to the main thread, after the co_await or through runOnMain, compares it with
 * m_captureID before acting, since stop() or a newer start() may have run meanwhile. stop() is the
 * one teardown, shared by the destructor, failed starts and the end of the consumer's reading.
 */
#include "audio/microphone_capture_engine.h"

#include "audio/audio_format_converter.h"
#include "audio/microphone_buffer_processor.h"
#include "audio/pulse_connection.h"
#include "core/main_thread.h"

#include <QCoreApplication>

#include <pulse/def.h>
#include <pulse/error.h>

#include <cstring>

namespace velunt {

namespace {

QString microphoneErrorText(MicrophoneCaptureError::Kind kind) {
    switch (kind) {
        case MicrophoneCaptureError::Kind::permissionDenied:
            return QCoreApplication::translate("MicrophoneCaptureError",
                                               "마이크 권한이 필요합니다. 사운드 설정과 개인정보 보호 설정에서 Velunt의 마이크 사용을 허용하세요.");
        case MicrophoneCaptureError::Kind::inputUnavailable:
            return QCoreApplication::translate("MicrophoneCaptureError", "사용 가능한 마이크 입력 장치를 찾을 수 없습니다.");
        case MicrophoneCaptureError::Kind::alreadyRunning:
            return QCoreApplication::translate("MicrophoneCaptureError", "마이크 캡처가 이미 실행 중입니다.");
    }
    return {};
}

// The time is taken in the stream callback, so waiting in the channel does not shift it.
struct RawChunk {
    std::shared_ptr<PcmBuffer> buffer;
    QDateTime capturedAt;
};

}  // namespace

MicrophoneCaptureError::MicrophoneCaptureError(Kind kind) : Error(microphoneErrorText(kind)), m_kind(kind) {}

MicrophoneCaptureEngine::MicrophoneCaptureEngine(QObject* parent) : QObject(parent) {}

MicrophoneCaptureEngine::~MicrophoneCaptureEngine() { stop(); }

QCoro::Task<AudioStream> MicrophoneCaptureEngine::start(AudioFormat targetFormat, std::shared_ptr<WebRTCAudioProcessor> processor,
                                                        std::stop_token stop, bool waitForInput) {
    // m_captureID is set before the stream opens and m_isRunning only afterwards; testing the id
    // too refuses a second start() while the first is still opening.
    if (m_isRunning || m_captureID) throw MicrophoneCaptureError(MicrophoneCaptureError::Kind::alreadyRunning);
    if (stop.stop_requested()) throw Cancelled();
    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    const QUuid id = QUuid::createUuid();
    m_captureID = id;
    // The engine may be destroyed while this coroutine is suspended or a queued call is waiting;
    // the pointer then reads as null.
    QPointer<MicrophoneCaptureEngine> self(this);

    // Raw fragments from the stream callback to the processing thread.
    auto rawChannel = makeChannel<RawChunk>(64);
    Sender<RawChunk> rawTx = rawChannel.first;
    auto onData = [rawTx](const void* data, std::size_t bytes, const AudioFormat& format) {
        const int bytesPerFrame = format.bytesPerSample() * format.channelCount;
        // Rounds down to whole frames: at 4 bytes per frame, 4098 bytes give 1024 frames and the
        // last 2 bytes are dropped.
        const int frames = bytesPerFrame > 0 ? static_cast<int>(bytes / static_cast<std::size_t>(bytesPerFrame)) : 0;
        if (frames <= 0) return;
        auto buffer = std::make_shared<PcmBuffer>(format, frames);
        buffer->setFrameLength(frames);
        // The whole fragment goes into plane 0, which relies on the stream delivering interleaved
        // samples.
        std::memcpy(buffer->plane(0), data, static_cast<std::size_t>(frames) * static_cast<std::size_t>(bytesPerFrame));
        rawTx.send(RawChunk{std::move(buffer), QDateTime::currentDateTimeUtc()});
    };

    PulseRecordStream::Events events;
    events.onData = onData;
    // Stream events are passed on only while this capture is current and running. A loss reported
    // while start() is still opening is therefore dropped here, which is why start() looks at
    // awaitsDevice() itself at the end.
    auto onMain = [self, id](std::function<void(MicrophoneCaptureEngine&)> fn) {
        runOnMain([self, id, fn] {
            if (self && self->m_captureID == id && self->m_isRunning) fn(*self);
        });
    };
    events.onInterrupted = [onMain](const QString& reason, const QDateTime& since) {
        onMain([reason, since](MicrophoneCaptureEngine& microphone) {
            if (microphone.onInterrupted) microphone.onInterrupted(reason, since);
        });
    };
    events.onRestored = [onMain](const QDateTime& at) {
        onMain([at](MicrophoneCaptureEngine& microphone) {
            if (microphone.onRestored) microphone.onRestored(at);
        });
    };

    // Opening waits for the sound server (within its deadlines): off the main thread.
    std::unique_ptr<PulseRecordStream> stream;
    // The exception is kept instead of handled in the catch, so the checks for a destroyed engine
    // and a stopped capture come first: a capture stopped while opening ends as Cancelled even if
    // the opening failed too.
    std::exception_ptr failure;
    try {
        // The task is made outside the co_await expression: GCC 12 destroys temporaries of such
        // an expression twice.
        const auto whenMissing = waitForInput ? PulseRecordStream::WhenMissing::wait : PulseRecordStream::WhenMissing::fail;
        auto opening = runOffMain([events, whenMissing]() {
            return std::make_unique<PulseRecordStream>(PulseRecordStream::Device::defaultSource, events, "Velunt microphone",
                                                       whenMissing);
        });
        stream = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    // Has to come before any use of a member, because `this` is gone when `self` is null.
    if (!self) throw Cancelled();
    // A different id means a newer start() owns the engine, and calling stop() then would end that
    // capture; the stream opened here is released as the exception leaves.
    if (m_captureID != id || stop.stop_requested()) {
        // Stopped, or superseded, while the stream was being opened.
        if (m_captureID == id) this->stop();
        throw Cancelled();
    }
    if (failure) {
        // Clears m_captureID before throwing, otherwise the next start() would be refused as
        // already running.
        this->stop();
        try {
            std::rethrow_exception(failure);
        } catch (const PulseAudioError& e) {
            // Only these statuses get a text of their own; other sound server errors, and
            // exceptions of other types, reach the caller unchanged.
            if (e.status() == PA_ERR_ACCESS || e.status() == PA_ERR_AUTHKEY)
                throw MicrophoneCaptureError(MicrophoneCaptureError::Kind::permissionDenied);
            if (e.status() == PA_ERR_NOENTITY || e.status() == PA_ERR_NOTSUPPORTED)
                throw MicrophoneCaptureError(MicrophoneCaptureError::Kind::inputUnavailable);
            throw;
        }
    }

    if (!processor) processor = WebRTCAudioProcessor::create(targetFormat.sampleRate, false);
    auto channel = makeChannel<AudioChunk>(64);
    AudioSink tx = channel.first;
    // Kept so that stop() can finish the consumer's stream.
    m_continuation = tx;
    m_engine = std::move(stream);

    // The capture's own thread: convert, process, yield. Only it touches the converter and the
    // buffer processor.
    m_processing = std::jthread([raw = std::move(rawChannel.second), tx, targetFormat, processor](std::stop_token token) mutable {
        std::unique_ptr<AudioFormatConverter> converter;
        MicrophoneBufferProcessor bufferProcessor(processor);
        while (auto chunk = raw.receive(token)) {
            // The input format is known only once a buffer arrives, so the converter is made from
            // the first one and kept for the rest of the capture.
            if (!converter) converter = AudioFormatConverter::create(chunk->buffer->format(), targetFormat);
            if (!converter) continue;  // the next buffer tries again
            auto converted = converter->convert(*chunk->buffer);
            if (!converted) continue;
            // One buffer may yield none while the fallback gate is undecided, or several once it
            // decides; each output carries its own capture time.
            for (auto& output : bufferProcessor.process(std::move(converted), chunk->capturedAt))
                tx.send(AudioChunk{std::move(output.buffer), output.capturedAt});
        }
    });
    m_isRunning = true;

    // The end of the consumer's reading stops the capture it belongs to, never a later one.
    tx.onTermination([self, id](ChannelTermination) {
        runOnMain([self, id] {
            if (self && self->m_captureID == id) self->stop();
        });
    });
    // Started without a microphone: lost from the start. One that the stream finds after this
    // look is restored after this report; one found before it leaves no loss to report.
    if (m_engine->awaitsDevice() && onInterrupted)
        onInterrupted(MicrophoneCaptureError(MicrophoneCaptureError::Kind::inputUnavailable).description(), startedAt);
    co_return std::move(channel.second);
}

void MicrophoneCaptureEngine::stop() {
    // Cleared first: reports already queued for this capture fail their id check, and a start()
    // still waiting for its stream throws Cancelled when it resumes.
    m_captureID.reset();
    m_engine.reset();  // no more callbacks after this
    if (m_processing.joinable()) {
        m_processing.request_stop();
        // Once joined, the thread can send nothing more, so finish() below comes after the last
        // chunk.
        m_processing.join();
    }
    m_isRunning = false;
    // The member is emptied before finish(), so a repeated stop() finds nothing to finish. The
    // termination handler that finish() may set off no longer matches m_captureID.
    auto continuation = std::exchange(m_continuation, AudioSink());
    if (continuation) continuation.finish();
}

}  // namespace velunt
