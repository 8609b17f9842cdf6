#include "audio/recording_decoder.h"

#include "audio/ffmpeg_error_text.h"
#include "audio/ffmpeg_log.h"
#include "audio/recording_length.h"
#include "core/errors.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>

namespace velunt {

namespace {

Error ffmpegError(int code) { return Error(ffmpegErrorText(code)); }

// How far before the place asked for decoding starts, so that the decoder has what precedes it.
constexpr double kPreroll = 0.1;

}  // namespace

RecordingDecoder::RecordingDecoder(const QString& path, std::stop_token stop) : m_path(path.toUtf8()), m_stop(std::move(stop)) {
    try {
        open();
    } catch (...) {
        close();
        throw;
    }
}

RecordingDecoder::~RecordingDecoder() { close(); }

void RecordingDecoder::open() {
    routeFfmpegLog();
    if (const int e = openRecordingInput(&m_input, m_path, &m_stop); e < 0) throw ffmpegError(e);
    if (const int e = avformat_find_stream_info(m_input, nullptr); e < 0) throw ffmpegError(e);
    const AVCodec* codec = nullptr;
    m_stream = av_find_best_stream(m_input, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (m_stream < 0) throw ffmpegError(m_stream);
    if (!codec) throw ffmpegError(AVERROR_DECODER_NOT_FOUND);
    const AVStream* stream = m_input->streams[m_stream];
    m_decoder = avcodec_alloc_context3(codec);
    if (!m_decoder) throw ffmpegError(AVERROR(ENOMEM));
    if (const int e = avcodec_parameters_to_context(m_decoder, stream->codecpar); e < 0) throw ffmpegError(e);
    if (const int e = avcodec_open2(m_decoder, codec, nullptr); e < 0) throw ffmpegError(e);
    m_rate = m_decoder->sample_rate;
    m_channels = m_decoder->ch_layout.nb_channels;
    if (m_rate <= 0 || m_channels <= 0) throw ffmpegError(AVERROR_INVALIDDATA);
    m_timeBase = av_q2d(stream->time_base);
    m_origin = stream->start_time != AV_NOPTS_VALUE ? std::max<int64_t>(stream->start_time, 0) : 0;
    // The decoder's own sample layout to interleaved floats, at its rate and channels.
    if (swr_alloc_set_opts2(&m_resampler, &m_decoder->ch_layout, AV_SAMPLE_FMT_FLT, m_rate, &m_decoder->ch_layout,
                            m_decoder->sample_fmt, m_rate, 0, nullptr) < 0 ||
        !m_resampler || swr_init(m_resampler) < 0)
        throw ffmpegError(AVERROR(EINVAL));
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!m_packet || !m_frame) throw ffmpegError(AVERROR(ENOMEM));
    m_packetPending = false;
    m_flushed = false;
    m_ended = false;
}

void RecordingDecoder::close() {
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    swr_free(&m_resampler);
    avcodec_free_context(&m_decoder);
    avformat_close_input(&m_input);
}

// The next packet of the audio stream into m_packet; false at the end (or where the rest of the
// file cannot be read).
bool RecordingDecoder::nextPacket() {
    for (;;) {
        av_packet_unref(m_packet);
        if (av_read_frame(m_input, m_packet) < 0) return false;
        if (m_packet->stream_index == m_stream) return true;
    }
}

// Reads on, without decoding, until the packet that holds `timestamp`; it is kept for decoding.
void RecordingDecoder::skipTo(int64_t timestamp, std::stop_token stop) {
    while (nextPacket()) {
        if (stop.stop_requested()) throw Cancelled();
        const int64_t end = m_packet->pts + std::max<int64_t>(m_packet->duration, 0);
        if (m_packet->pts == AV_NOPTS_VALUE || end > timestamp) {
            m_packetPending = true;
            return;
        }
    }
    m_packetPending = false;
}

void RecordingDecoder::seek(double seconds, std::stop_token stop) {
    seconds = std::max(0.0, seconds);
    const double from = std::max(0.0, seconds - kPreroll);
    const int64_t timestamp = m_origin + static_cast<int64_t>(std::floor(from / m_timeBase));
    m_dropBefore = seconds;
    m_ended = false;
    m_flushed = false;
    m_packetPending = false;
    // Where the demuxer can seek, it goes to the packet at or before the place; it must not land
    // after it (a fragmented file whose later fragments it has not indexed may).
    bool placed = av_seek_frame(m_input, m_stream, timestamp, AVSEEK_FLAG_BACKWARD) >= 0;
    if (placed) {
        avcodec_flush_buffers(m_decoder);
        placed = nextPacket() && m_packet->pts != AV_NOPTS_VALUE && m_packet->pts <= timestamp;
        if (placed) {
            const int64_t end = m_packet->pts + std::max<int64_t>(m_packet->duration, 0);
            if (end > timestamp) m_packetPending = true;
            else skipTo(timestamp, stop);
            return;
        }
    }
    // From the beginning, read up to the place.
    close();
    open();
    skipTo(timestamp, stop);
}

std::vector<float> RecordingDecoder::convert() {
    const int frames = m_frame->nb_samples;
    if (frames <= 0) return {};
    std::vector<float> samples(static_cast<std::size_t>(frames) * static_cast<std::size_t>(m_channels));
    auto* out = reinterpret_cast<uint8_t*>(samples.data());
    const int converted = swr_convert(m_resampler, &out, frames, const_cast<const uint8_t**>(m_frame->extended_data), frames);
    if (converted <= 0) return {};
    samples.resize(static_cast<std::size_t>(converted) * static_cast<std::size_t>(m_channels));
    // What lies before the place a seek asked for.
    const int64_t pts = m_frame->best_effort_timestamp;
    if (pts != AV_NOPTS_VALUE && m_dropBefore > 0) {
        const double start = static_cast<double>(pts - m_origin) * m_timeBase;
        const auto drop = static_cast<long>(std::lround((m_dropBefore - start) * m_rate));
        if (drop >= converted) return {};
        if (drop > 0) samples.erase(samples.begin(), samples.begin() + drop * m_channels);
    }
    m_dropBefore = 0;
    return samples;
}

std::vector<float> RecordingDecoder::read() {
    while (!m_ended) {
        const int received = avcodec_receive_frame(m_decoder, m_frame);
        if (received >= 0) {
            auto samples = convert();
            av_frame_unref(m_frame);
            if (!samples.empty()) return samples;
            continue;
        }
        if (received == AVERROR_EOF) {
            m_ended = true;
            break;
        }
        if (m_flushed) {
            m_ended = true;
            break;
        }
        if (m_packetPending || nextPacket()) {
            m_packetPending = false;
            // A damaged packet is left out; the rest goes on.
            avcodec_send_packet(m_decoder, m_packet);
            av_packet_unref(m_packet);
        } else {
            // The end of the file (or of what can be read of it): what the decoder holds back
            // comes out now.
            avcodec_send_packet(m_decoder, nullptr);
            m_flushed = true;
        }
    }
    return {};
}

}  // namespace velunt
