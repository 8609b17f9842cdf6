/*
 * Answers two questions about a recording from its packets: how long its sound lasts and whether
 * it decodes. Both functions open the file through openRecordingInput(), which ties the stop token
 * to FFmpeg's reads, then probe the streams and pick an audio one. The length needs packet
 * timestamps only; the other check runs a decoder until a frame with samples comes out. An empty
 * result means failure for the length but success for the decode check.
 */
#include "audio/recording_length.h"

#include "audio/ffmpeg_error_text.h"
#include "audio/ffmpeg_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <memory>

namespace velunt {

namespace {

// FFmpeg polls this while it blocks and gives up on a nonzero result. The token is used unchecked,
// so it must not be null.
int interrupted(void* stop) { return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0; }

}  // namespace

int openRecordingInput(AVFormatContext** input, const QByteArray& path, const std::stop_token* stop) {
    *input = avformat_alloc_context();
    // Allocated here because the callback has to be in place before avformat_open_input() starts
    // reading.
    if (!*input) return AVERROR(ENOMEM);
    (*input)->interrupt_callback.callback = interrupted;
    (*input)->interrupt_callback.opaque = const_cast<std::stop_token*>(stop);
    // Frees the context when it fails.
    return avformat_open_input(input, path.constData(), nullptr, nullptr);
}

std::optional<double> recordingLengthSeconds(const QString& path, std::stop_token stop) {
    routeFfmpegLog();
    AVFormatContext* raw = nullptr;
    const QByteArray file = path.toUtf8();
    if (openRecordingInput(&raw, file, &stop) < 0) return std::nullopt;
    // Keeps the address of `raw`, since the closing function takes a pointer to the pointer; `raw`
    // must therefore outlive it.
    const std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> input(&raw, avformat_close_input);
    if (avformat_find_stream_info(raw, nullptr) < 0 || stop.stop_requested()) return std::nullopt;
    const int stream = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) return std::nullopt;
    const AVRational timeBase = raw->streams[stream]->time_base;

    AVPacket* packet = av_packet_alloc();
    if (!packet) return std::nullopt;
    int64_t first = AV_NOPTS_VALUE;
    int64_t last = AV_NOPTS_VALUE;
    // A read error ends the loop just as the end of the file does, so a damaged tail leaves the
    // length of what precedes it.
    while (av_read_frame(raw, packet) >= 0) {
        if (stop.stop_requested()) {
            av_packet_unref(packet);
            av_packet_free(&packet);
            return std::nullopt;
        }
        if (packet->stream_index == stream && packet->pts != AV_NOPTS_VALUE) {
            const int64_t end = packet->pts + std::max<int64_t>(packet->duration, 0);
            // Packets need not come in timestamp order, so the smallest start and the largest end
            // are kept.
            first = first == AV_NOPTS_VALUE ? packet->pts : std::min(first, packet->pts);
            last = last == AV_NOPTS_VALUE ? end : std::max(last, end);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // An audio stream without any timestamped packet has length 0, as distinct from the empty
    // result of a failure.
    if (first == AV_NOPTS_VALUE) return 0.0;
    // A negative start counts as 0: at a time base of 1/48000, -1024 to 96000 gives 2 s, and 4800
    // to 96000 gives 1.9 s.
    return static_cast<double>(last - std::max<int64_t>(first, 0)) * av_q2d(timeBase);
}

std::optional<QString> recordingDecodeError(const QString& path, std::stop_token stop) {
    routeFfmpegLog();
    // A frame within the first packets: a decoder may hold back a few to begin with.
    constexpr int kPacketsToTry = 32;
    AVFormatContext* raw = nullptr;
    const QByteArray file = path.toUtf8();
    if (const int e = openRecordingInput(&raw, file, &stop); e < 0) return ffmpegErrorText(e);
    const std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> input(&raw, avformat_close_input);
    if (const int e = avformat_find_stream_info(raw, nullptr); e < 0) return ffmpegErrorText(e);
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0) return ffmpegErrorText(stream);
    if (!codec) return ffmpegErrorText(AVERROR_DECODER_NOT_FOUND);

    AVCodecContext* decoderRaw = avcodec_alloc_context3(codec);
    if (!decoderRaw) return ffmpegErrorText(AVERROR(ENOMEM));
    const std::unique_ptr<AVCodecContext*, void (*)(AVCodecContext**)> decoder(&decoderRaw, avcodec_free_context);
    if (const int e = avcodec_parameters_to_context(decoderRaw, raw->streams[stream]->codecpar); e < 0) return ffmpegErrorText(e);
    if (const int e = avcodec_open2(decoderRaw, codec, nullptr); e < 0) return ffmpegErrorText(e);

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const std::unique_ptr<AVPacket*, void (*)(AVPacket**)> packetHolder(&packet, av_packet_free);
    const std::unique_ptr<AVFrame*, void (*)(AVFrame**)> frameHolder(&frame, av_frame_free);
    // Checked once both holders exist, so that if one allocation fails the other is still freed.
    if (!packet || !frame) return ffmpegErrorText(AVERROR(ENOMEM));
    // Reported when no packet yields a more specific error.
    int last = AVERROR_INVALIDDATA;
    bool flushed = false;
    // Packets of other streams do not count as tries. After a flush the body still finishes, to
    // take one held-back frame.
    for (int tried = 0; tried < kPacketsToTry && !flushed;) {
        const int read = av_read_frame(raw, packet);
        if (read < 0) {
            // The end (or a damaged rest): what the decoder holds back comes out now.
            avcodec_send_packet(decoderRaw, nullptr);
            flushed = true;
        } else if (packet->stream_index != stream) {
            av_packet_unref(packet);
            continue;
        } else {
            ++tried;
            const int sent = avcodec_send_packet(decoderRaw, packet);
            av_packet_unref(packet);
            // AVERROR(EAGAIN) only asks for output to be taken first, as happens below; another
            // refusal is noted and the next packet tried.
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                last = sent;
                continue;
            }
        }
        const int received = avcodec_receive_frame(decoderRaw, frame);
        if (received >= 0 && frame->nb_samples > 0) return std::nullopt;
        // Wanting more input or being drained is no decoding error, so `last` stays as it was.
        if (received < 0 && received != AVERROR(EAGAIN) && received != AVERROR_EOF) last = received;
        av_frame_unref(frame);
    }
    return ffmpegErrorText(last);
}

}  // namespace velunt
