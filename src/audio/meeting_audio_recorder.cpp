/*
 * Turns float samples into AAC packets, lets ffmpeg mux them, and moves the bytes to an output in
 * whole units. Samples pass from append() through a sample queue, the encoder and the muxer into a
 * memory buffer; commit() closes that buffer into a unit and flushHeld() offers the units to the
 * output in order. The muxer therefore never meets a disk error, and a refused write leaves the
 * unit queued for a later try. One mutex guards the recorder's state, while the callback is called
 * after it is released. finish() drains the same chain and drops the encoder, after which append()
 * does nothing.
 */
#include "audio/meeting_audio_recorder.h"

#include "audio/ffmpeg_error_text.h"
#include "audio/ffmpeg_log.h"
#include "core/app_paths.h"
#include "core/system_error_text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <deque>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velunt {

namespace {

constexpr int kSampleRate = 48000;
constexpr int kBitRate = 96000;
constexpr int kIoBufferSize = 32 * 1024;

class FileOutput final : public RecordingOutput {
public:
    explicit FileOutput(int fd) : m_fd(fd) {}
    ~FileOutput() override {
        if (m_fd >= 0) ::close(m_fd);
    }
    // A short write is continued from where it ended and EINTR is retried. On failure some of the
    // bytes may already be in the file; the caller removes them with truncate().
    bool write(const uint8_t* data, int size, QString& error) override {
        if (m_fd < 0) {
            error = systemErrorText(EBADF);
            return false;
        }
        int done = 0;
        while (done < size) {
            const ssize_t n = ::write(m_fd, data + done, static_cast<std::size_t>(size - done));
            if (n < 0) {
                if (errno == EINTR) continue;
                error = systemErrorText(errno);
                return false;
            }
            done += static_cast<int>(n);
        }
        return true;
    }
    bool truncate(int64_t size, QString& error) override {
        // ftruncate() leaves the file position where it was, so the seek has to follow. Without it
        // the next write would start past the new end and leave a gap of zero bytes.
        if (m_fd < 0 || ::ftruncate(m_fd, static_cast<off_t>(size)) != 0 ||
            ::lseek(m_fd, static_cast<off_t>(size), SEEK_SET) != static_cast<off_t>(size)) {
            error = systemErrorText(m_fd < 0 ? EBADF : errno);
            return false;
        }
        return true;
    }
    bool close(QString& error) override {
        if (m_fd < 0) return true;
        // The descriptor is given up before the result is known, so neither a second close() nor
        // the destructor closes a number that may by then belong to another file.
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0) {
            error = systemErrorText(errno);
            return false;
        }
        return true;
    }

private:
    int m_fd;
};

// "mm:ss" of a frame count at 48 kHz.
QString clockText(int64_t frames) {
    // Minutes are not wrapped into hours: 4,800,000 frames are 100 seconds and give "01:40", while
    // a full hour gives "60:00".
    const int64_t seconds = std::max<int64_t>(0, frames / kSampleRate);
    return QString::asprintf("%02lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
}

// The failure that cost the recording its audio after `framesInFile`.
QString lostAfter(int64_t framesInFile, const QString& error) {
    return QCoreApplication::translate("MeetingAudioRecorder", "녹음은 처음부터 %1까지만 저장되었습니다. 오류: %2")
        .arg(clockText(framesInFile), error);
}

}  // namespace

// With this default a refused write cannot be undone, so flushHeld() answers `broken` and the
// recorder stops at the first failure instead of holding audio.
bool RecordingOutput::truncate(int64_t, QString& error) {
    error = systemErrorText(ENOTSUP);
    return false;
}

std::unique_ptr<RecordingOutput> openRecordingFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // Earlier content at the path is discarded. A newly created file is readable and writable by
    // its owner only, and programs started with exec do not inherit the descriptor.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw RecordingError(systemErrorText(errno));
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

    // The muxer writes into `pending`; what it wrote between two calls of commit() ends on a
    // fragment boundary (the header, or whole fragments) and goes to the output as one unit.
    struct Unit {
        std::vector<uint8_t> bytes;
        int64_t frames = 0;  // frames taken when the unit was complete
    };
    std::vector<uint8_t> pending;
    std::deque<Unit> held;        // complete units that have not reached the output
    std::size_t heldBytes = 0;
    int64_t outputSize = 0;       // bytes in the output: whole units only
    int64_t framesInFile = 0;     // frames taken when the last unit in the output was complete
    bool holding = false;         // the output refused the last unit offered

    // Also runs for an encoder whose open() threw halfway, so each part may still be null. The I/O
    // context is freed by hand because avformat_free_context() leaves a caller-supplied one alone,
    // and its buffer is taken from the context since ffmpeg may have replaced it. An output still
    // present here was not closed by close(), and units still held are dropped.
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

    // Called by ffmpeg with `this` as `opaque`. It reports full success because the bytes only go
    // to memory; failures of the real output surface in flushHeld().
    static int writePacket(void* opaque, uint8_t* data, int size) {
        auto* self = static_cast<Encoder*>(opaque);
        self->pending.insert(self->pending.end(), data, data + size);
        return size;
    }

    void commit(int64_t frames) {
        // The muxer keeps packets back until a fragment is full, so a call that completes none
        // adds no unit.
        if (pending.empty()) return;
        heldBytes += pending.size();
        held.push_back({std::exchange(pending, {}), frames});
    }

    enum class Flush { done, refused, broken };
    // Offers the held units to the output in order. A unit the output refuses is cut off again,
    // so the output ends on a unit boundary; `broken` when that cut fails.
    Flush flushHeld() {
        while (!held.empty()) {
            Unit& unit = held.front();
            QString error;
            // The unit leaves the queue only after a full write. If the output has 10,000 bytes
            // and a 4,000-byte unit fails after 1,500, the output is cut back to 10,000 and the
            // whole unit is offered again next time.
            if (!output->write(unit.bytes.data(), static_cast<int>(unit.bytes.size()), error)) {
                outputError = error;
                QString cutError;
                holding = true;
                return output->truncate(outputSize, cutError) ? Flush::refused : Flush::broken;
            }
            outputSize += static_cast<int64_t>(unit.bytes.size());
            framesInFile = unit.frames;
            heldBytes -= unit.bytes.size();
            held.pop_front();
        }
        holding = false;
        return Flush::done;
    }

    QString describe(int code) const { return outputError.isEmpty() ? ffmpegErrorText(code) : outputError; }

    // Throws RecordingError.
    void open(const QString& url) {
        // The path serves ffmpeg only as a name here; the bytes go through the custom I/O context
        // set below.
        int status = avformat_alloc_output_context2(&format, nullptr, "ipod", QFile::encodeName(url).constData());
        if (status < 0 || !format) throw RecordingError(ffmpegErrorText(status));
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac) throw RecordingError(ffmpegErrorText(AVERROR_ENCODER_NOT_FOUND));
        stream = avformat_new_stream(format, nullptr);
        codec = avcodec_alloc_context3(aac);
        if (!stream || !codec) throw RecordingError(ffmpegErrorText(AVERROR(ENOMEM)));
        codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec->sample_rate = kSampleRate;
        av_channel_layout_default(&codec->ch_layout, 1);
        codec->bit_rate = kBitRate;
        codec->profile = FF_PROFILE_AAC_LOW;
        codec->time_base = AVRational{1, kSampleRate};
        // This flag must be set before avcodec_open2(): the codec setup data then goes into the
        // stream parameters copied below, and from there into the file header, instead of into the
        // packets.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((status = avcodec_open2(codec, aac, nullptr)) < 0) throw RecordingError(ffmpegErrorText(status));
        if ((status = avcodec_parameters_from_context(stream->codecpar, codec)) < 0) throw RecordingError(ffmpegErrorText(status));
        stream->time_base = AVRational{1, kSampleRate};

        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
        if (!buffer) throw RecordingError(ffmpegErrorText(AVERROR(ENOMEM)));
        format->pb = avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &Encoder::writePacket, nullptr);
        if (!format->pb) {
            // The I/O context owns the buffer only once it exists, so after a failed allocation it
            // has to be freed here.
            av_free(buffer);
            throw RecordingError(ffmpegErrorText(AVERROR(ENOMEM)));
        }
        // Bytes are only ever appended to `pending`, so the muxer must not try to go back and
        // patch earlier ones.
        format->pb->seekable = 0;
        format->flags |= AVFMT_FLAG_FLUSH_PACKETS;

        fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 1, codec->frame_size > 0 ? codec->frame_size * 4 : 4096);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!fifo || !frame || !packet) throw RecordingError(ffmpegErrorText(AVERROR(ENOMEM)));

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
        commit(0);
        // The header has to reach the output at once. Even a refusal that was cleanly cut back
        // fails the opening, so holding audio starts only after a file has begun properly.
        if (flushHeld() != Flush::done) throw RecordingError(outputError);
    }

    // Encodes `frameSamples` from the queue (or flushes with null); 0 or a negative AVERROR.
    int encode(AVFrame* input) {
        // One frame in may yield no packet or several, so packets are taken until the encoder
        // wants more input (EAGAIN) or, after the null frame, has none left (EOF). Both count as
        // success.
        int status = avcodec_send_frame(codec, input);
        if (status < 0) return status;
        for (;;) {
            status = avcodec_receive_packet(codec, packet);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return 0;
            if (status < 0) return status;
            packet->stream_index = stream->index;
            // The muxer may choose another time base for the stream when the header is written, so
            // the encoder's timestamps are converted.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            status = av_interleaved_write_frame(format, packet);
            if (status < 0) return status;
        }
    }

    int encodeQueued(bool final) {
        const int frameSize = codec->frame_size > 0 ? codec->frame_size : 1024;
        // Only full encoder frames are taken until the end. With a frame size of 1024, a block of
        // 4800 samples gives four frames and leaves 704 queued; the next 4800 make 5504, which is
        // five frames and 384 left. With `final` the short rest is encoded too.
        while (av_audio_fifo_size(fifo) >= frameSize || (final && av_audio_fifo_size(fifo) > 0)) {
            const int n = std::min(frameSize, av_audio_fifo_size(fifo));
            // The encoder may still hold a reference to the previous samples, so each frame gets a
            // new buffer.
            av_frame_unref(frame);
            frame->nb_samples = n;
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = kSampleRate;
            av_channel_layout_default(&frame->ch_layout, 1);
            int status = av_frame_get_buffer(frame, 0);
            if (status < 0) return status;
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n) < n) return AVERROR(EIO);
            // Timestamps count samples, matching the codec's time base of 1/48000 second.
            frame->pts = nextPts;
            nextPts += n;
            if ((status = encode(frame)) < 0) return status;
        }
        return 0;
    }

    // 0 or a negative AVERROR.
    int append(const float* samples, int count) {
        // The queue's interface takes non-const planes, but writing to it only reads the samples.
        void* planes[1] = {const_cast<float*>(samples)};
        if (av_audio_fifo_write(fifo, planes, count) < count) return AVERROR(ENOMEM);
        return encodeQueued(false);
    }

    // Drains the encoder, writes the trailer, offers the output what it holds and closes it; the
    // first failure's text.
    std::optional<QString> close(int64_t frames) {
        std::optional<QString> error;
        // The order matters: queued samples, then the encoder's delayed packets, then the trailer,
        // which also brings out the last fragment, and only then the final unit. Later steps run
        // even after an earlier one failed, so that as much as possible is saved, and the first
        // error is the one returned.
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
        commit(frames);
        // This is the last try: units the output still refuses are lost, and the text says how far
        // the file reaches.
        if (flushHeld() != Flush::done && !error) error = lostAfter(framesInFile, outputError);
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
    routeFfmpegLog();
    auto encoder = std::make_unique<Encoder>();
    // If opening fails below, the local encoder closes the output while the exception leaves; the
    // recorder never gets a half-open file.
    encoder->output = output ? std::move(output) : openRecordingFile(url);
    encoder->open(url);
    m_state.file = std::move(encoder);
}

MeetingAudioRecorder::~MeetingAudioRecorder() { finish(); }

std::shared_ptr<MeetingAudioRecorder> MeetingAudioRecorder::create(FailureCallback onFailure) {
    const QString folder = recordingsDirectory();
    if (!makePrivateDirs(folder)) throw RecordingError(systemErrorText(errno ? errno : EACCES));
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".m4a");
    return std::make_shared<MeetingAudioRecorder>(QDir(folder).filePath(name), std::move(onFailure));
}

void MeetingAudioRecorder::append(const PcmBuffer& buffer) {
    // Filled under the lock and delivered after it. The mutex is not recursive, so a callback that
    // asked for framesWritten() or called finish() would otherwise deadlock.
    std::optional<std::pair<FileState, QString>> report;
    {
        std::lock_guard lock(m_mutex);
        Encoder* file = m_state.file.get();
        if (!file) return;
        const int frames = buffer.frameLength();
        if (frames <= 0) return;
        int status = 0;
        // Nothing is converted here: a buffer in another format ends the recording with an error,
        // just as a failed encode does.
        if (buffer.format().sampleFormat != SampleFormat::float32 || buffer.format().channelCount != 1 ||
            buffer.format().sampleRate != kSampleRate) {
            status = AVERROR(EINVAL);
        } else {
            status = file->append(buffer.floatPlane(0).data(), frames);
        }
        // Everything needed from the encoder, including `error`, which may refer to its own text,
        // is used before the reset destroys it. `file` dangles afterwards.
        auto stop = [&](const QString& error) {
            m_state.framesInFile = file->framesInFile;
            const QString text = lostAfter(m_state.framesInFile, error);
            m_state.error = text;
            m_state.file.reset();  // closes the file where its last whole unit ends
            report = std::pair{FileState::stopped, text};
        };
        if (status < 0) {
            stop(file->describe(status));
        } else {
            m_state.frames += frames;
            file->commit(m_state.frames);
            const bool wasHolding = file->holding;
            // While the output refuses writes, it is asked again once a second of audio.
            if (!wasHolding || m_state.frames - m_state.framesAtLastTry >= kSampleRate) {
                m_state.framesAtLastTry = m_state.frames;
                switch (file->flushHeld()) {
                case Encoder::Flush::done:
                    // Only a change is reported: the first refusal gives `held`, repeated ones
                    // nothing, and the first full flush after that gives `writing`.
                    if (wasHolding) report = std::pair{FileState::writing, QString()};
                    break;
                case Encoder::Flush::refused:
                    if (!wasHolding) report = std::pair{FileState::held, file->outputError};
                    break;
                case Encoder::Flush::broken: stop(file->outputError); break;
                }
            }
            // A broken flush has already destroyed the encoder, so the member is tested, not the
            // local pointer. Passing the memory limit replaces a `held` report from this same call
            // with `stopped`.
            if (m_state.file) {
                m_state.framesInFile = file->framesInFile;
                if (file->heldBytes > m_maxHeldBytes) stop(file->outputError);
            }
        }
    }
    if (report && m_onFailure) m_onFailure(m_url, report->first, report->second);
}

MeetingAudioRecorder::FinishResult MeetingAudioRecorder::finish() {
    std::lock_guard lock(m_mutex);
    if (m_state.file) {
        // Moving the encoder out makes a second call skip this block and return the stored result.
        // The frame count is read after close(), which may still have written held units.
        auto file = std::move(m_state.file);
        if (auto error = file->close(m_state.frames); error && !m_state.error) m_state.error = error;
        m_state.framesInFile = file->framesInFile;
    }
    return {m_state.framesInFile, m_state.error};
}

bool MeetingAudioRecorder::isHolding() {
    std::lock_guard lock(m_mutex);
    return m_state.file && m_state.file->holding;
}

void MeetingAudioRecorder::setMaxHeldBytes(std::size_t bytes) {
    std::lock_guard lock(m_mutex);
    m_maxHeldBytes = bytes;
}

QString MeetingAudioRecorder::recordingsDirectory() { return QDir(appDataDir()).filePath(QStringLiteral("Recordings")); }

std::optional<QString> MeetingAudioRecorder::recordingURL(const QString& storedName) {
    if (storedName.isEmpty()) return std::nullopt;
    // Any directory part is refused, so the result lies directly in the recordings folder.
    if (QFileInfo(storedName).fileName() != storedName || storedName.contains(QLatin1Char('/'))) return std::nullopt;
    if (!storedName.endsWith(QStringLiteral(".m4a"))) return std::nullopt;
    if (storedName.contains(QStringLiteral(".."))) return std::nullopt;
    // A name the file system would refuse or cut: longer than 255 bytes, or holding NUL.
    const QByteArray native = QFile::encodeName(storedName);
    // The limit counts bytes, not characters: 84 Hangul syllables at three bytes each in UTF-8
    // plus ".m4a" make 256 and are refused.
    if (native.size() > 255 || native.contains('\0') || storedName.contains(QChar(u'\0'))) return std::nullopt;
    return QDir(recordingsDirectory()).filePath(storedName);
}

int64_t MeetingAudioRecorder::framesWritten() {
    std::lock_guard lock(m_mutex);
    return m_state.frames;
}

}  // namespace velunt
