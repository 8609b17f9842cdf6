#include "audio/recording_length.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <memory>

namespace velunt {

std::optional<double> recordingLengthSeconds(const QString& path) {
    AVFormatContext* raw = nullptr;
    const QByteArray file = path.toUtf8();
    if (avformat_open_input(&raw, file.constData(), nullptr, nullptr) < 0) return std::nullopt;
    const std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> input(&raw, avformat_close_input);
    if (avformat_find_stream_info(raw, nullptr) < 0) return std::nullopt;
    const int stream = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) return std::nullopt;
    const AVRational timeBase = raw->streams[stream]->time_base;

    AVPacket* packet = av_packet_alloc();
    if (!packet) return std::nullopt;
    int64_t first = AV_NOPTS_VALUE;
    int64_t last = AV_NOPTS_VALUE;
    while (av_read_frame(raw, packet) >= 0) {
        if (packet->stream_index == stream && packet->pts != AV_NOPTS_VALUE) {
            const int64_t end = packet->pts + std::max<int64_t>(packet->duration, 0);
            first = first == AV_NOPTS_VALUE ? packet->pts : std::min(first, packet->pts);
            last = last == AV_NOPTS_VALUE ? end : std::max(last, end);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (first == AV_NOPTS_VALUE) return 0.0;
    return static_cast<double>(last - std::max<int64_t>(first, 0)) * av_q2d(timeBase);
}

}  // namespace velunt
