/*
 * Converts PCM buffers of varying input formats to one fixed output format, by plain copy when the
 * formats match and through libswresample otherwise. `create` validates the output format and sets
 * up the first conversion; `convert` calls `rebuild` when a buffer arrives in another format or
 * the last setup failed. The resampler carries state from call to call, so the buffers of a stream
 * must come in order through the same converter.
 */
#include "audio/audio_format_converter.h"

#include "audio/ffmpeg_log.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace velunt {

namespace {

// A single channel has the same memory layout either way, so mono is described as interleaved even
// when the format says otherwise.
AVSampleFormat avFormat(const AudioFormat& format) {
    const bool planar = !format.interleaved && format.channelCount > 1;
    switch (format.sampleFormat) {
        case SampleFormat::float32: return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
        case SampleFormat::float64: return planar ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_DBL;
        case SampleFormat::int16: return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
        case SampleFormat::int32: return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
    }
    return AV_SAMPLE_FMT_NONE;
}

// The resampler is given integer rates, so a fractional one such as 44100.5 is refused. NaN fails
// the comparisons too.
bool usableRate(double rate) {
    return rate >= 1 && rate <= 1e7 && std::abs(rate - std::round(rate)) < 1e-6;
}

}  // namespace

AudioFormatConverter::AudioFormatConverter(const AudioFormat& inputFormat, const AudioFormat& outputFormat)
    : m_inputFormat(inputFormat), m_outputFormat(outputFormat) {}

AudioFormatConverter::~AudioFormatConverter() { swr_free(&m_swr); }

std::unique_ptr<AudioFormatConverter> AudioFormatConverter::create(const AudioFormat& inputFormat,
                                                                   const AudioFormat& outputFormat) {
    if (!outputFormat.isValid() || !usableRate(outputFormat.sampleRate) || outputFormat.channelCount > 64) return nullptr;
    std::unique_ptr<AudioFormatConverter> converter(new AudioFormatConverter(inputFormat, outputFormat));
    if (!converter->rebuild(inputFormat)) return nullptr;
    return converter;
}

bool AudioFormatConverter::rebuild(const AudioFormat& inputFormat) {
    routeFfmpegLog();
    // Everything is dropped first, so a failed rebuild leaves neither pass-through nor a
    // resampler, and the next `convert` tries again even for an unchanged format. Samples still
    // held in the old resampler are lost here.
    swr_free(&m_swr);
    m_passThrough = false;
    if (!inputFormat.isValid() || !usableRate(inputFormat.sampleRate) || inputFormat.channelCount > 64) return false;
    m_inputFormat = inputFormat;
    if (inputFormat == m_outputFormat) {
        m_passThrough = true;
        return true;
    }
    AVChannelLayout inLayout, outLayout;
    // The speaker layout is derived from the channel count alone, for example stereo for 2.
    av_channel_layout_default(&inLayout, inputFormat.channelCount);
    av_channel_layout_default(&outLayout, m_outputFormat.channelCount);
    int status = swr_alloc_set_opts2(&m_swr, &outLayout, avFormat(m_outputFormat), static_cast<int>(m_outputFormat.sampleRate),
                                     &inLayout, avFormat(inputFormat), static_cast<int>(inputFormat.sampleRate), 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (status >= 0 && m_swr && m_outputFormat.channelCount == 1 && inputFormat.channelCount > 1) {
        // Down to one channel: the average of all channels (the default matrix would sum them at
        // -3 dB each and could clip).
        std::vector<double> matrix(static_cast<std::size_t>(inputFormat.channelCount), 1.0 / inputFormat.channelCount);
        // Must come before `swr_init`, which fixes the mix. The matrix is one output row: 4 input
        // channels weigh 0.25 each, so four full-scale samples still average to full scale.
        status = swr_set_matrix(m_swr, matrix.data(), inputFormat.channelCount);
    }
    if (status < 0 || !m_swr || swr_init(m_swr) < 0) {
        swr_free(&m_swr);
        return false;
    }
    return true;
}

// Scales the frame count by the rate ratio, rounds up and adds 64 spare frames: 480 frames from
// 48000 to 24000 Hz give 240 + 64 = 304. Returns 0 for unusable arguments or a result beyond
// `int`.
int AudioFormatConverter::outputCapacity(int frames, double inputRate, double outputRate) {
    if (frames < 0 || inputRate <= 0 || outputRate <= 0) return 0;
    const double ratio = outputRate / inputRate;
    const double capacity = std::ceil(static_cast<double>(frames) * ratio) + 64.0;
    // Written as a negated comparison so that NaN is rejected as well, before a cast that would be
    // undefined for it.
    if (!(capacity <= static_cast<double>(std::numeric_limits<int>::max()))) return 0;
    return static_cast<int>(capacity);
}

// Returns a new buffer, or null when the format cannot be converted, the input is empty or no
// output is ready. The last case is no error by itself: the resampler may hold back early samples
// and deliver them with later buffers.
std::shared_ptr<PcmBuffer> AudioFormatConverter::convert(const PcmBuffer& buffer) {
    if (!(buffer.format() == m_inputFormat) || (!m_passThrough && !m_swr)) {
        // Reusing the resampler for another layout would misread the samples (and read past the
        // end of the smaller planes): start over for the new format.
        if (!rebuild(buffer.format())) return nullptr;
    }
    const int frames = buffer.frameLength();
    if (frames <= 0) return nullptr;
    const int capacity = outputCapacity(frames, m_inputFormat.sampleRate, m_outputFormat.sampleRate);
    if (capacity <= 0) return nullptr;
    auto output = std::make_shared<PcmBuffer>(m_outputFormat, capacity);

    if (m_passThrough) {
        // The formats are equal here, so source and target have the same planes and one byte count
        // fits them all.
        const std::size_t bytes = static_cast<std::size_t>(frames) *
                                  static_cast<std::size_t>(buffer.samplesPerFrameInPlane() * m_inputFormat.bytesPerSample());
        for (int p = 0; p < m_inputFormat.planeCount(); ++p) std::memcpy(output->plane(p), buffer.plane(p), bytes);
        output->setFrameLength(frames);
        return output;
    }

    // One pointer per plane: a single one for interleaved data, one per channel for planar data.
    // The count has to agree with the layout `avFormat` reported, since the resampler reads that
    // many entries.
    std::vector<const uint8_t*> in(static_cast<std::size_t>(m_inputFormat.planeCount()));
    for (int p = 0; p < m_inputFormat.planeCount(); ++p) in[static_cast<std::size_t>(p)] = reinterpret_cast<const uint8_t*>(buffer.plane(p));
    std::vector<uint8_t*> out(static_cast<std::size_t>(m_outputFormat.planeCount()));
    for (int p = 0; p < m_outputFormat.planeCount(); ++p) out[static_cast<std::size_t>(p)] = reinterpret_cast<uint8_t*>(output->plane(p));

    const int produced = swr_convert(m_swr, out.data(), capacity, in.data(), frames);
    if (produced <= 0) return nullptr;
    // The capacity includes spare frames, so the length must be set to what was really written.
    output->setFrameLength(produced);
    return output;
}

}  // namespace velunt
