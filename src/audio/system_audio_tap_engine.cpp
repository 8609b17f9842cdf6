#include "audio/system_audio_tap_engine.h"

#include "audio/pulse_connection.h"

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

AudioTapError AudioTapError::alreadyRunning() {
    return AudioTapError(Kind::alreadyRunning, QCoreApplication::translate("AudioTapError", "오디오 캡처가 이미 실행 중입니다."));
}

SystemAudioTapEngine::SystemAudioTapEngine() = default;

SystemAudioTapEngine::~SystemAudioTapEngine() { stop(); }

QString SystemAudioTapEngine::sourceName() const {
    return m_stream ? QString::fromStdString(m_stream->sourceName()) : QString();
}

AudioStream SystemAudioTapEngine::start(FragmentHandler onFragment) {
    if (m_stream) throw AudioTapError::alreadyRunning();
    auto [tx, rx] = makeChannel<AudioChunk>(64);
    // The server hands out fragments of about 10 ms. They are gathered into chunks of at least
    // `chunkFrames` frames (100 ms at 48 kHz, the rate of the mix loop's blocks): every chunk
    // becomes one chunk of the system lane, whose stream keeps only its newest 64, so the chunk
    // size decides how long recognition may take to start before lane audio is lost and the
    // lane's times slip against the recording (6.4 s, against 0.64 s for single fragments).
    auto pending = std::make_shared<std::vector<unsigned char>>();
    // The callback holds the stream's sender, never the engine; it runs on the server
    // connection's thread only.
    auto callback = [tx, pending, onFragment](const void* data, std::size_t bytes, const AudioFormat& format) {
        const int bytesPerFrame = format.bytesPerSample() * format.channelCount;
        if (bytesPerFrame <= 0) return;
        const auto whole = bytes / static_cast<std::size_t>(bytesPerFrame) * static_cast<std::size_t>(bytesPerFrame);
        if (whole == 0) return;
        const auto* bytesIn = static_cast<const unsigned char*>(data);
        const QDateTime arrived = QDateTime::currentDateTimeUtc();
        if (onFragment) {
            const int fragmentFrames = static_cast<int>(whole / static_cast<std::size_t>(bytesPerFrame));
            auto fragment = std::make_shared<PcmBuffer>(format, fragmentFrames);
            fragment->setFrameLength(fragmentFrames);
            std::memcpy(fragment->plane(0), bytesIn, whole);
            onFragment(AudioChunk{std::move(fragment), arrived});
        }
        pending->insert(pending->end(), bytesIn, bytesIn + whole);
        const int frames = static_cast<int>(pending->size() / static_cast<std::size_t>(bytesPerFrame));
        if (frames < chunkFrames) return;
        auto buffer = std::make_shared<PcmBuffer>(format, frames);
        buffer->setFrameLength(frames);
        std::memcpy(buffer->plane(0), pending->data(), static_cast<std::size_t>(frames) * static_cast<std::size_t>(bytesPerFrame));
        pending->clear();
        tx.send(AudioChunk{std::move(buffer), arrived});
    };
    try {
        m_stream = std::make_unique<PulseRecordStream>(PulseRecordStream::Device::defaultSinkMonitor, callback);
    } catch (const PulseAudioError& e) {
        stop();
        tx.finish();
        if (e.status() == PA_ERR_NOTSUPPORTED) throw AudioTapError::formatUnavailable();
        throw AudioTapError::osStatus(e.operation(), e.status());
    }
    m_tapFormat = m_stream->format();
    m_continuation = tx;
    return std::move(rx);
}
void SystemAudioTapEngine::stop() {
    m_stream.reset();
    if (m_continuation) m_continuation.finish();
    m_continuation = AudioSink();
    m_tapFormat.reset();
}

}  // namespace velunt
