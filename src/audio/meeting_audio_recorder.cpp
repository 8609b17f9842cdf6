#include "audio/meeting_audio_recorder.h"

#include "core/app_paths.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velunt {

namespace {

constexpr int kSampleRate = 48000;
constexpr int kBitRate = 96000;
constexpr int kIoBufferSize = 32 * 1024;

QString avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

class FileOutput final : public RecordingOutput {
public:
    explicit FileOutput(int fd) : m_fd(fd) {}
    ~FileOutput() override {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool write(const uint8_t* data, int size, QString& error) override {
        if (m_fd < 0) {
            error = QString::fromLocal8Bit(std::strerror(EBADF));
            return false;
        }
        int done = 0;
        while (done < size) {
            const ssize_t n = ::write(m_fd, data + done, static_cast<std::size_t>(size - done));
            if (n < 0) {
                if (errno == EINTR) continue;
                error = QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
            done += static_cast<int>(n);
        }
        return true;
    }
    bool close(QString& error) override {
        if (m_fd < 0) return true;
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        return true;
    }

private:
    int m_fd;
};

}  // namespace

std::unique_ptr<RecordingOutput> openRecordingFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw RecordingError(QString::fromLocal8Bit(std::strerror(errno)));
    return std::make_unique<FileOutput>(fd);
}

// The open file: AAC encoder, fragmented MPEG-4 muxer and the output it writes through.
struct MeetingAudioRecorder::Encoder {
    std::unique_ptr<RecordingOutput> output;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int64_t nextPts = 0;
    bool headerWritten = false;
    QString outputError;  // the output's own text of its last failure

    ~Encoder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        if (fifo) av_audio_fifo_free(fifo);
        avcodec_free_context(&codec);
        if (format) {
            if (format->pb) {
                av_freep(&format->pb->buffer);
                avio_context_free(&format->pb);
            }
            avformat_free_context(format);
        }
        if (output) {
            QString ignored;
            output->close(ignored);
        }
    }

    static int writePacket(void* opaque, uint8_t* data, int size) {
        auto* self = static_cast<Encoder*>(opaque);
        QString error;
        if (!self->output->write(data, size, error)) {
            self->outputError = error;
            return AVERROR(EIO);
        }
        return size;
    }

    QString describe(int code) const { return outputError.isEmpty() ? avErrorText(code) : outputError; }

    // Throws RecordingError.
    void open(const QString& url) {
        int status = avformat_alloc_output_context2(&format, nullptr, "ipod", QFile::encodeName(url).constData());
        if (status < 0 || !format) throw RecordingError(avErrorText(status));
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac) throw RecordingError(avErrorText(AVERROR_ENCODER_NOT_FOUND));
        stream = avformat_new_stream(format, nullptr);
        codec = avcodec_alloc_context3(aac);
        if (!stream || !codec) throw RecordingError(avErrorText(AVERROR(ENOMEM)));
        codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec->sample_rate = kSampleRate;
        av_channel_layout_default(&codec->ch_layout, 1);
        codec->bit_rate = kBitRate;
        codec->profile = FF_PROFILE_AAC_LOW;
        codec->time_base = AVRational{1, kSampleRate};
        if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((status = avcodec_open2(codec, aac, nullptr)) < 0) throw RecordingError(avErrorText(status));
        if ((status = avcodec_parameters_from_context(stream->codecpar, codec)) < 0) throw RecordingError(avErrorText(status));
        stream->time_base = AVRational{1, kSampleRate};

        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
        if (!buffer) throw RecordingError(avErrorText(AVERROR(ENOMEM)));
        format->pb = avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &Encoder::writePacket, nullptr);
        if (!format->pb) {
            av_free(buffer);
            throw RecordingError(avErrorText(AVERROR(ENOMEM)));
        }
        format->pb->seekable = 0;
        format->flags |= AVFMT_FLAG_FLUSH_PACKETS;

        fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 1, codec->frame_size > 0 ? codec->frame_size * 4 : 4096);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!fifo || !frame || !packet) throw RecordingError(avErrorText(AVERROR(ENOMEM)));

        // Fragments of about one second behind an empty movie header: a file cut off anywhere
        // keeps every complete fragment.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "empty_moov+default_base_moof", 0);
        av_dict_set(&options, "frag_duration", "1000000", 0);
        av_dict_set(&options, "flush_packets", "1", 0);
        status = avformat_write_header(format, &options);
        av_dict_free(&options);
        if (status < 0) throw RecordingError(describe(status));
        headerWritten = true;
    }

    // Encodes `frameSamples` from the queue (or flushes with null); 0 or a negative AVERROR.
    int encode(AVFrame* input) {
        int status = avcodec_send_frame(codec, input);
        if (status < 0) return status;
        for (;;) {
            status = avcodec_receive_packet(codec, packet);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return 0;
            if (status < 0) return status;
            packet->stream_index = stream->index;
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            status = av_interleaved_write_frame(format, packet);
            if (status < 0) return status;
        }
    }

    int encodeQueued(bool final) {
        const int frameSize = codec->frame_size > 0 ? codec->frame_size : 1024;
        while (av_audio_fifo_size(fifo) >= frameSize || (final && av_audio_fifo_size(fifo) > 0)) {
            const int n = std::min(frameSize, av_audio_fifo_size(fifo));
            av_frame_unref(frame);
            frame->nb_samples = n;
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = kSampleRate;
            av_channel_layout_default(&frame->ch_layout, 1);
            int status = av_frame_get_buffer(frame, 0);
            if (status < 0) return status;
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n) < n) return AVERROR(EIO);
            frame->pts = nextPts;
            nextPts += n;
            if ((status = encode(frame)) < 0) return status;
        }
        return 0;
    }

    // 0 or a negative AVERROR.
    int append(const float* samples, int count) {
        void* planes[1] = {const_cast<float*>(samples)};
        if (av_audio_fifo_write(fifo, planes, count) < count) return AVERROR(ENOMEM);
        return encodeQueued(false);
    }

    // Drains the encoder, writes the trailer and closes the output; the first failure's text.
    std::optional<QString> close() {
        std::optional<QString> error;
        int status = encodeQueued(true);
        if (status >= 0) status = encode(nullptr);
        if (status < 0) error = describe(status);
        if (headerWritten) {
            status = av_write_trailer(format);
            if (status < 0 && !error) error = describe(status);
        }
        if (format && format->pb) {
            avio_flush(format->pb);
            if (format->pb->error < 0 && !error) error = describe(format->pb->error);
        }
        if (output) {
            QString closeError;
            if (!output->close(closeError) && !error) error = closeError;
            output.reset();
        }
        return error;
    }
};

MeetingAudioRecorder::MeetingAudioRecorder(const QString& url, FailureCallback onFailure, std::unique_ptr<RecordingOutput> output)
    : m_url(url), m_onFailure(std::move(onFailure)) {
    av_log_set_level(AV_LOG_ERROR);
    auto encoder = std::make_unique<Encoder>();
    encoder->output = output ? std::move(output) : openRecordingFile(url);
    encoder->open(url);
    m_state.file = std::move(encoder);
}

MeetingAudioRecorder::~MeetingAudioRecorder() { finish(); }

std::shared_ptr<MeetingAudioRecorder> MeetingAudioRecorder::create(FailureCallback onFailure) {
    const QString folder = recordingsDirectory();
    if (!makePrivateDirs(folder)) throw RecordingError(QString::fromLocal8Bit(std::strerror(errno ? errno : EACCES)));
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".m4a");
    return std::make_shared<MeetingAudioRecorder>(QDir(folder).filePath(name), std::move(onFailure));
}

void MeetingAudioRecorder::append(const PcmBuffer& buffer) {
    std::optional<QString> failure;
    {
        std::lock_guard lock(m_mutex);
        if (!m_state.file) return;
        const int frames = buffer.frameLength();
        if (frames <= 0) return;
        int status = 0;
        if (buffer.format().sampleFormat != SampleFormat::float32 || buffer.format().channelCount != 1 ||
            buffer.format().sampleRate != kSampleRate) {
            status = AVERROR(EINVAL);
        } else {
            status = m_state.file->append(buffer.floatPlane(0).data(), frames);
        }
        if (status >= 0) {
            m_state.frames += frames;
        } else {
            failure = m_state.file->describe(status);
            m_state.error = failure;
            m_state.file.reset();  // closes the file; later appends write nothing
        }
    }
    if (failure && m_onFailure) m_onFailure(m_url, *failure);
}

MeetingAudioRecorder::FinishResult MeetingAudioRecorder::finish() {
    std::lock_guard lock(m_mutex);
    if (m_state.file) {
        auto file = std::move(m_state.file);
        if (auto error = file->close(); error && !m_state.error) m_state.error = error;
    }
    return {m_state.frames, m_state.error};
}

QString MeetingAudioRecorder::recordingsDirectory() { return QDir(appDataDir()).filePath(QStringLiteral("Recordings")); }

std::optional<QString> MeetingAudioRecorder::recordingURL(const QString& storedName) {
    if (storedName.isEmpty()) return std::nullopt;
    if (QFileInfo(storedName).fileName() != storedName || storedName.contains(QLatin1Char('/'))) return std::nullopt;
    if (!storedName.endsWith(QStringLiteral(".m4a"))) return std::nullopt;
    if (storedName.contains(QStringLiteral(".."))) return std::nullopt;
    // A name the file system would refuse or cut: longer than 255 bytes, or holding NUL.
    const QByteArray native = QFile::encodeName(storedName);
    if (native.size() > 255 || native.contains('\0') || storedName.contains(QChar(u'\0'))) return std::nullopt;
    return QDir(recordingsDirectory()).filePath(storedName);
}

int64_t MeetingAudioRecorder::framesWritten() {
    std::lock_guard lock(m_mutex);
    return m_state.frames;
}

}  // namespace velunt
