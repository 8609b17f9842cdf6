#include "audio/recording_repair.h"

#include "audio/ffmpeg_error_text.h"
#include "audio/ffmpeg_log.h"
#include "audio/recording_length.h"
#include "core/system_error_text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace velunt {

namespace {

quint64 bigEndian(const char* bytes, int count) {
    quint64 value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

struct BoxHeader {
    QByteArray type;
    qint64 headerSize = 0;
    qint64 size = 0;  // header included
};

// The header of the box at `offset` of a stretch ending at `end`; nothing when the box does not
// fit in it.
std::optional<BoxHeader> readBox(QFile& file, qint64 offset, qint64 end) {
    if (end - offset < 8 || !file.seek(offset)) return std::nullopt;
    const QByteArray head = file.read(8);
    if (head.size() != 8) return std::nullopt;
    BoxHeader box{head.mid(4, 4), 8, static_cast<qint64>(bigEndian(head.constData(), 4))};
    if (box.size == 1) {
        const QByteArray large = file.read(8);
        if (large.size() != 8) return std::nullopt;
        box.headerSize = 16;
        box.size = static_cast<qint64>(bigEndian(large.constData(), 8));
    } else if (box.size == 0) {
        box.size = end - offset;  // to the end
    }
    if (box.size < box.headerSize || box.size > end - offset) return std::nullopt;
    return box;
}

// Whether the movie header at [start, end) announces fragments.
bool announcesFragments(QFile& file, qint64 start, qint64 end) {
    for (qint64 offset = start; offset < end;) {
        const auto box = readBox(file, offset, end);
        if (!box) return false;
        if (box->type == "mvex") return true;
        offset += box->size;
    }
    return false;
}

// Removes the file at its path when it goes out of scope, unless kept.
class TemporaryFile {
public:
    explicit TemporaryFile(QString path) : m_path(std::move(path)) {}
    ~TemporaryFile() {
        if (!m_kept) QFile::remove(m_path);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const QString& path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    QString m_path;
    bool m_kept = false;
};

using InputHolder = std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)>;

struct OutputDeleter {
    void operator()(AVFormatContext* context) const {
        if (!context) return;
        if (context->pb) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
using OutputHolder = std::unique_ptr<AVFormatContext, OutputDeleter>;

// Writes its data to the disk; an error text or nothing.
std::optional<QString> syncToDisk(const QString& path, int flags) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), flags | O_CLOEXEC);
    if (fd < 0) return systemErrorText(errno);
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (synced != 0) return systemErrorText(error);
    return std::nullopt;
}

using Failure = RecordingRepairResult::Failure;

RecordingRepairResult failed(Failure failure, QString error, std::optional<double> seconds = std::nullopt) {
    return {RecordingRepairResult::Outcome::failed, seconds, std::move(error), failure};
}

RecordingRepairResult stopped() { return {RecordingRepairResult::Outcome::stopped, std::nullopt, {}, Failure::none}; }

struct Layout {
    bool whole = false;
    // How much of the file the demuxer is given: all of it but a box cut short other than the
    // audio data (the demuxer refuses a file that ends inside a fragment's header, while it reads
    // the packets of cut audio data up to the cut).
    qint64 readable = 0;
    // A movie header that announces fragments, and no fragment or audio data after it.
    bool noAudio = false;
    bool stopped = false;
};

// Walks the file's top-level boxes (a box header per second of audio); `firstBoxesOnly` ends the
// walk at the first fragment or audio data, where only whether there is any counts.
Layout readLayout(const QString& path, std::stop_token stop, bool firstBoxesOnly = false) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const qint64 end = file.size();
    bool fragments = false;
    bool audio = false;
    std::optional<std::pair<qint64, qint64>> movie;  // the movie header's contents
    QByteArray last;
    for (qint64 offset = 0; offset < end;) {
        if (stop.stop_requested()) return {.stopped = true};
        const auto box = readBox(file, offset, end);
        if (!box) {
            if (!file.seek(offset + 4)) return {false, offset};
            const bool cutAudio = file.read(4) == "mdat";
            return {false, cutAudio ? end : offset, movie && !audio && !cutAudio && announcesFragments(file, movie->first, movie->second)};
        }
        if (box->type == "moof") fragments = true;
        if (box->type == "moof" || box->type == "mdat") audio = true;
        if (box->type == "moov") movie = std::pair{offset + box->headerSize, offset + box->size};
        last = box->type;
        offset += box->size;
        if (firstBoxesOnly && audio) return {false, end};
    }
    if (!movie) return {false, end};
    // Fragments are closed by their index; a movie that announces fragments and holds none was cut
    // before its first one.
    if (fragments) return {last == "mfra", end};
    const bool announced = announcesFragments(file, movie->first, movie->second);
    return {!announced, end, announced && !audio};
}

// The first `limit` bytes of a file, as the demuxer reads them.
class LimitedInput {
public:
    LimitedInput(const QString& path, qint64 limit, std::stop_token stop)
        : m_file(path), m_limit(limit), m_stop(std::move(stop)) {}
    ~LimitedInput() {
        if (m_io) {
            av_freep(&m_io->buffer);
            avio_context_free(&m_io);
        }
    }
    LimitedInput(const LimitedInput&) = delete;
    LimitedInput& operator=(const LimitedInput&) = delete;

    // The context to hand to the demuxer; null when the file does not open.
    AVIOContext* open() {
        constexpr int kBufferSize = 64 * 1024;
        if (!m_file.open(QIODevice::ReadOnly)) return nullptr;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
        if (!buffer) return nullptr;
        m_io = avio_alloc_context(buffer, kBufferSize, 0, this, &LimitedInput::read, nullptr, &LimitedInput::seek);
        if (!m_io) av_free(buffer);
        return m_io;
    }

private:
    static int read(void* opaque, uint8_t* data, int size) {
        auto* self = static_cast<LimitedInput*>(opaque);
        if (self->m_stop.stop_requested()) return AVERROR_EXIT;
        const qint64 wanted = std::min<qint64>(size, self->m_limit - self->m_file.pos());
        if (wanted <= 0) return AVERROR_EOF;
        const qint64 got = self->m_file.read(reinterpret_cast<char*>(data), wanted);
        return got > 0 ? static_cast<int>(got) : AVERROR_EOF;
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<LimitedInput*>(opaque);
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE) return self->m_limit;
        qint64 target = offset;
        if (whence == SEEK_CUR) target += self->m_file.pos();
        else if (whence == SEEK_END) target += self->m_limit;
        else if (whence != SEEK_SET) return AVERROR(EINVAL);
        if (target < 0 || target > self->m_limit || !self->m_file.seek(target)) return AVERROR(EINVAL);
        return target;
    }

    QFile m_file;
    qint64 m_limit;
    std::stop_token m_stop;
    AVIOContext* m_io = nullptr;
};

// Makes the demuxer's own loops (and the file protocol's reads) give up once `stop` is requested.
int interruptOnStop(void* opaque) { return static_cast<const std::stop_token*>(opaque)->stop_requested() ? 1 : 0; }

}  // namespace

bool isWholeRecording(const QString& path, std::stop_token stop) { return readLayout(path, std::move(stop)).whole; }

bool holdsNoAudio(const QString& path) { return readLayout(path, {}, true).noAudio; }

RecordingRepairResult repairRecording(const QString& path, std::stop_token stop) {
    using Outcome = RecordingRepairResult::Outcome;
    routeFfmpegLog();
    const Layout layout = readLayout(path, stop);
    if (layout.stopped) return stopped();
    if (layout.whole) {
        const auto seconds = recordingLengthSeconds(path, stop);
        if (stop.stop_requested()) return stopped();
        return {Outcome::whole, seconds, {}, Failure::none};
    }
    // Cut before the first fragment was complete: there is no audio to make whole.
    if (layout.noAudio) return failed(Failure::nothingRecorded, QStringLiteral("the recording holds no audio"));

    LimitedInput limited(path, layout.readable, stop);
    AVFormatContext* inputRaw = avformat_alloc_context();
    if (!inputRaw) return failed(Failure::damaged, ffmpegErrorText(AVERROR(ENOMEM)));
    inputRaw->pb = limited.open();
    if (!inputRaw->pb) {
        const int error = errno ? errno : EIO;
        avformat_free_context(inputRaw);
        return failed(Failure::damaged, systemErrorText(error));
    }
    inputRaw->flags |= AVFMT_FLAG_CUSTOM_IO;
    inputRaw->interrupt_callback = AVIOInterruptCB{&interruptOnStop, &stop};
    const QByteArray inputName = QFile::encodeName(path);
    // Fails with the context freed.
    if (const int e = avformat_open_input(&inputRaw, inputName.constData(), nullptr, nullptr); e < 0)
        return stop.stop_requested() ? stopped() : failed(Failure::damaged, ffmpegErrorText(e));
    const InputHolder input(&inputRaw, avformat_close_input);
    if (const int e = avformat_find_stream_info(inputRaw, nullptr); e < 0)
        return stop.stop_requested() ? stopped() : failed(Failure::damaged, ffmpegErrorText(e));
    if (stop.stop_requested()) return stopped();
    const int streamIndex = av_find_best_stream(inputRaw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (streamIndex < 0) return failed(Failure::damaged, ffmpegErrorText(streamIndex));
    AVStream* source = inputRaw->streams[streamIndex];

    AVPacket* packet = av_packet_alloc();
    const std::unique_ptr<AVPacket*, void (*)(AVPacket**)> packetHolder(&packet, av_packet_free);
    if (!packet) return failed(Failure::damaged, ffmpegErrorText(AVERROR(ENOMEM)));
    // Every packet that can be read, up to where the file was cut: a packet whose bytes run past
    // the end comes out short and marked corrupt, and the fragment's packets after it are missing.
    const auto readPacket = [&] {
        while (av_read_frame(inputRaw, packet) >= 0) {
            if (stop.stop_requested()) break;
            if (packet->stream_index == streamIndex && !(packet->flags & AV_PKT_FLAG_CORRUPT) && packet->pts != AV_NOPTS_VALUE)
                return true;
            av_packet_unref(packet);
        }
        av_packet_unref(packet);
        return false;
    };
    // The first packet is read before anything is written: a file without one has nothing to
    // make whole, wherever it lies.
    bool havePacket = readPacket();
    if (stop.stop_requested()) return stopped();
    if (!havePacket) return failed(Failure::nothingRecorded, QStringLiteral("no audio packet could be read"));

    // What could be read of the original, for a repair that fails from here on.
    const auto readableSeconds = [&] { return recordingLengthSeconds(path, stop); };

    // Beside the original, so that the rename stays on one file system. An earlier attempt that
    // was cut short left nothing worth keeping under this name.
    TemporaryFile temporary(path + QStringLiteral(".repairing"));
    QFile::remove(temporary.path());
    const QByteArray outputName = QFile::encodeName(temporary.path());
    {
        // Made private first, as the recorder makes its files; the muxer opens it as it is.
        const int fd = ::open(outputName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Taken before anything else can change errno.
            const QString error = systemErrorText(errno);
            return failed(Failure::notWritten, error, readableSeconds());
        }
        ::close(fd);
    }

    AVFormatContext* outputRaw = nullptr;
    int status = avformat_alloc_output_context2(&outputRaw, nullptr, "ipod", outputName.constData());
    OutputHolder output(outputRaw);
    if (status < 0 || !outputRaw) return failed(Failure::notWritten, ffmpegErrorText(status), readableSeconds());
    AVStream* target = avformat_new_stream(outputRaw, nullptr);
    if (!target) return failed(Failure::notWritten, ffmpegErrorText(AVERROR(ENOMEM)), readableSeconds());
    if ((status = avcodec_parameters_copy(target->codecpar, source->codecpar)) < 0)
        return failed(Failure::damaged, ffmpegErrorText(status), readableSeconds());
    target->codecpar->codec_tag = 0;
    target->time_base = source->time_base;
    if ((status = avio_open(&outputRaw->pb, outputName.constData(), AVIO_FLAG_WRITE)) < 0)
        return failed(Failure::notWritten, ffmpegErrorText(status), readableSeconds());
    if ((status = avformat_write_header(outputRaw, nullptr)) < 0)
        return failed(Failure::notWritten, ffmpegErrorText(status), readableSeconds());

    int64_t first = AV_NOPTS_VALUE;
    int64_t last = AV_NOPTS_VALUE;
    std::optional<QString> writeError;
    for (; havePacket; havePacket = readPacket()) {
        const int64_t end = packet->pts + std::max<int64_t>(packet->duration, 0);
        first = first == AV_NOPTS_VALUE ? packet->pts : std::min(first, packet->pts);
        last = last == AV_NOPTS_VALUE ? end : std::max(last, end);
        packet->stream_index = target->index;
        packet->pos = -1;
        av_packet_rescale_ts(packet, source->time_base, target->time_base);
        // The muxer writes the packet without taking it: it is given back before the next read.
        status = av_write_frame(outputRaw, packet);
        av_packet_unref(packet);
        if (status < 0) {
            writeError = ffmpegErrorText(status);
            break;
        }
    }
    if (stop.stop_requested()) return stopped();
    // From the first packet's start to the last one's end, as recordingLengthSeconds() reads it.
    const double seconds = static_cast<double>(last - std::max<int64_t>(first, 0)) * av_q2d(source->time_base);
    if (writeError) return failed(Failure::notWritten, *writeError, seconds);
    if ((status = av_write_trailer(outputRaw)) < 0) return failed(Failure::notWritten, ffmpegErrorText(status), seconds);
    if ((status = avio_closep(&outputRaw->pb)) < 0) return failed(Failure::notWritten, ffmpegErrorText(status), seconds);
    output.reset();
    if (const auto e = syncToDisk(temporary.path(), O_RDONLY)) return failed(Failure::notWritten, *e, seconds);
    if (stop.stop_requested()) return stopped();

    // The new file must stand on its own before it takes the original's place: whole, decodable,
    // and as long as what was read, in its header as in its packets.
    constexpr double tolerance = 0.05;
    const bool whole = isWholeRecording(temporary.path(), stop);
    if (stop.stop_requested()) return stopped();
    if (!whole) return failed(Failure::damaged, QStringLiteral("the rewritten file is not whole"), seconds);
    if (const auto e = recordingDecodeError(temporary.path(), stop))
        return stop.stop_requested() ? stopped() : failed(Failure::damaged, *e, seconds);
    if (stop.stop_requested()) return stopped();
    const auto packetLength = recordingLengthSeconds(temporary.path(), stop);
    if (stop.stop_requested()) return stopped();
    if (!packetLength || std::abs(*packetLength - seconds) > tolerance)
        return failed(Failure::damaged, QStringLiteral("the rewritten file's packets differ from the original's"), seconds);
    {
        AVFormatContext* checkRaw = avformat_alloc_context();
        if (!checkRaw) return failed(Failure::damaged, ffmpegErrorText(AVERROR(ENOMEM)), seconds);
        checkRaw->interrupt_callback = AVIOInterruptCB{&interruptOnStop, &stop};
        if (const int e = avformat_open_input(&checkRaw, outputName.constData(), nullptr, nullptr); e < 0)
            return stop.stop_requested() ? stopped() : failed(Failure::damaged, ffmpegErrorText(e), seconds);
        const InputHolder check(&checkRaw, avformat_close_input);
        const double headerLength = checkRaw->duration == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(checkRaw->duration) / AV_TIME_BASE;
        if (std::abs(headerLength - seconds) > tolerance)
            return failed(Failure::damaged,
                          QStringLiteral("the rewritten file's header gives %1 s for %2 s of audio")
                              .arg(headerLength, 0, 'f', 3)
                              .arg(seconds, 0, 'f', 3),
                          seconds);
    }
    if (stop.stop_requested()) return stopped();

    if (std::rename(outputName.constData(), inputName.constData()) != 0) {
        const QString error = systemErrorText(errno);
        return failed(Failure::notWritten, error, seconds);
    }
    temporary.keep();
    // The rename itself reaches the disk with the folder.
    syncToDisk(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY);
    return {Outcome::repaired, seconds, {}, Failure::none};
}

}  // namespace velunt
