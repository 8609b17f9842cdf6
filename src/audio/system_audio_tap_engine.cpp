#include "audio/system_audio_tap_engine.h"

#include "audio/own_playback.h"
#include "audio/pulse_connection.h"
#include "core/main_thread.h"

#include <QCoreApplication>

#include <pulse/def.h>
#include <pulse/error.h>

#include <cstring>
#include <memory>
#include <vector>

namespace velunt {

AudioTapError::AudioTapError(Kind kind, const QString& description, QString operation, int status)
    : Error(description), m_kind(kind), m_operation(std::move(operation)), m_status(status) {}

AudioTapError AudioTapError::osStatus(const QString& operation, int status) {
    return AudioTapError(Kind::osStatus,
                         QCoreApplication::translate("AudioTapError",
                                                     "%1 실패 (오류 %2: %3). 사운드 설정에서 오디오 서버(PulseAudio 또는 "
                                                     "PipeWire)와 출력 장치를 확인하세요.")
                             .arg(operation)
                             .arg(status)
                             .arg(PulseAudioError::errorText(status)),
                         operation, status);
}

AudioTapError AudioTapError::formatUnavailable() {
    return AudioTapError(Kind::formatUnavailable, QCoreApplication::translate("AudioTapError", "오디오 탭 포맷을 읽을 수 없습니다."));
}

AudioTapError AudioTapError::serverNotAnswering(const QString& operation) {
    return AudioTapError(Kind::serverNotAnswering, PulseAudioError::unansweredText(), operation, PA_ERR_TIMEOUT);
}

AudioTapError AudioTapError::serverNotRunning(const QString& operation) {
    return AudioTapError(Kind::serverNotRunning, PulseAudioError::notRunningText(), operation, PA_ERR_CONNECTIONREFUSED);
}

AudioTapError AudioTapError::alreadyRunning() {
    return AudioTapError(Kind::alreadyRunning, QCoreApplication::translate("AudioTapError", "오디오 캡처가 이미 실행 중입니다."));
}

SystemAudioTapEngine::SystemAudioTapEngine() = default;

SystemAudioTapEngine::~SystemAudioTapEngine() { stop(); }

bool SystemAudioTapEngine::recordsWholeOutput() const { return m_stream && m_stream->recordsWholeOutput(); }

QString SystemAudioTapEngine::sourceName() const {
    return m_stream ? QString::fromStdString(m_stream->sourceName()) : QString();
}

namespace {

// Fragments waiting to fill a chunk, in the stream's format.
struct PendingFragments {
    std::vector<unsigned char> bytes;
    AudioFormat format;
    QDateTime lastArrival;
};

}  // namespace

QCoro::Task<AudioStream> SystemAudioTapEngine::start(FragmentHandler onFragment) {
    if (isRunning()) throw AudioTapError::alreadyRunning();
    m_starting = true;
    const int generation = ++m_generation;
    const std::weak_ptr<int> alive = m_alive;
    auto [tx, rx] = makeChannel<AudioChunk>(64);
    // The server hands out fragments of about 10 ms. They are gathered into chunks of at least
    // `chunkFrames` frames (100 ms at 48 kHz, the rate of the mix loop's blocks): every chunk
    // becomes one chunk of the system lane, whose stream keeps only its newest 64, so the chunk
    // size decides how long recognition may take to start before lane audio is lost and the
    // lane's times slip against the recording (6.4 s, against 0.64 s for single fragments).
    auto pending = std::make_shared<PendingFragments>();
    auto sendPending = [tx, pending] {
        const int bytesPerFrame = pending->format.bytesPerSample() * pending->format.channelCount;
        if (bytesPerFrame <= 0) return;
        const int frames = static_cast<int>(pending->bytes.size() / static_cast<std::size_t>(bytesPerFrame));
        if (frames > 0) {
            auto buffer = std::make_shared<PcmBuffer>(pending->format, frames);
            buffer->setFrameLength(frames);
            std::memcpy(buffer->plane(0), pending->bytes.data(), static_cast<std::size_t>(frames) * static_cast<std::size_t>(bytesPerFrame));
            tx.send(AudioChunk{std::move(buffer), pending->lastArrival});
        }
        pending->bytes.clear();
    };
    PulseRecordStream::Events events;
    // The callbacks hold the stream's sender, never the engine; they run on the server
    // connection's thread only.
    // The fragments as the output plays them, our own playback included: the echo canceller's
    // far end must hear everything the loudspeakers do.
    if (onFragment) {
        events.onDevice = [onFragment](const void* data, std::size_t bytes, const AudioFormat& format) {
            const int bytesPerFrame = format.bytesPerSample() * format.channelCount;
            if (bytesPerFrame <= 0) return;
            const int frames = static_cast<int>(bytes / static_cast<std::size_t>(bytesPerFrame));
            if (frames == 0) return;
            auto fragment = std::make_shared<PcmBuffer>(format, frames);
            fragment->setFrameLength(frames);
            std::memcpy(fragment->plane(0), data, static_cast<std::size_t>(frames) * static_cast<std::size_t>(bytesPerFrame));
            onFragment(AudioChunk{std::move(fragment), QDateTime::currentDateTimeUtc()});
        };
    }
    events.onData = [pending, sendPending](const void* data, std::size_t bytes, const AudioFormat& format) {
        const int bytesPerFrame = format.bytesPerSample() * format.channelCount;
        if (bytesPerFrame <= 0) return;
        const auto whole = bytes / static_cast<std::size_t>(bytesPerFrame) * static_cast<std::size_t>(bytesPerFrame);
        if (whole == 0) return;
        const auto* bytesIn = static_cast<const unsigned char*>(data);
        const QDateTime arrived = QDateTime::currentDateTimeUtc();
        pending->format = format;
        pending->lastArrival = arrived;
        pending->bytes.insert(pending->bytes.end(), bytesIn, bytesIn + whole);
        if (pending->bytes.size() >= static_cast<std::size_t>(chunkFrames) * static_cast<std::size_t>(bytesPerFrame)) sendPending();
    };
    // What came before a break is handed on as it is: it must not run on into the sound after
    // the gap, which would move that sound back in time.
    events.onBreak = sendPending;
    auto onMain = [this, alive, generation](std::function<void(SystemAudioTapEngine&)> fn) {
        runOnMain([this, alive, generation, fn] {
            if (alive.lock() && m_generation == generation && m_stream) fn(*this);
        });
    };
    events.onInterrupted = [onMain](const QString& reason, const QDateTime& since) {
        onMain([reason, since](SystemAudioTapEngine& tap) {
            if (tap.onInterrupted) tap.onInterrupted(reason, since);
        });
    };
    events.onRestored = [onMain](const QDateTime& at) {
        onMain([at](SystemAudioTapEngine& tap) {
            if (tap.onRestored) tap.onRestored(at);
        });
    };
    events.onWholeOutput = [onMain] {
        onMain([](SystemAudioTapEngine&) { OwnPlayback::instance().setSystemLane(OwnPlayback::SystemLane::recordsWholeOutput); });
    };

    // Connecting waits for the sound server (within its deadlines): off the main thread. The task
    // is made outside the co_await expression: GCC 12 destroys temporaries of such an expression
    // twice.
    std::unique_ptr<PulseRecordStream> stream;
    std::exception_ptr failure;
    try {
        auto opening = runOffMain([events] {
            return std::make_unique<PulseRecordStream>(PulseRecordStream::Device::defaultSinkOtherPrograms, events, "Velunt system audio");
        });
        stream = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive.lock() || m_generation != generation) {
        // Stopped, or gone, while connecting.
        tx.finish();
        throw Cancelled();
    }
    m_starting = false;
    if (failure) {
        tx.finish();
        try {
            std::rethrow_exception(failure);
        } catch (const PulseAudioError& e) {
            if (e.status() == PA_ERR_NOTSUPPORTED) throw AudioTapError::formatUnavailable();
            if (e.isUnanswered()) throw AudioTapError::serverNotAnswering(e.operation());
            if (e.isNotRunning()) throw AudioTapError::serverNotRunning(e.operation());
            throw AudioTapError::osStatus(e.operation(), e.status());
        }
    }
    m_stream = std::move(stream);
    m_tapFormat = m_stream->format();
    OwnPlayback::instance().setSystemLane(m_stream->recordsWholeOutput() ? OwnPlayback::SystemLane::recordsWholeOutput
                                                                         : OwnPlayback::SystemLane::leavesOutOwnPlayback);
    m_continuation = tx;
    co_return std::move(rx);
}

void SystemAudioTapEngine::stop() {
    ++m_generation;
    m_starting = false;
    if (m_stream) OwnPlayback::instance().setSystemLane(OwnPlayback::SystemLane::notRunning);
    m_stream.reset();
    if (m_continuation) m_continuation.finish();
    m_continuation = AudioSink();
    m_tapFormat.reset();
}

}  // namespace velunt
