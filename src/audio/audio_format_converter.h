#pragma once

// Brings PCM buffers of one format into another (sample format, rate, channel count, layout).
// One converter belongs to one stream and is called by one thread at a time: the resampler keeps
// its state from buffer to buffer and is never told that the input ended, so a stream converted
// piece by piece joins seamlessly.

#include "core/pcm_buffer.h"

#include <memory>

struct SwrContext;

namespace velunt {

class AudioFormatConverter {
public:
    // Nothing when no converter can be made for the pair.
    static std::unique_ptr<AudioFormatConverter> create(const AudioFormat& inputFormat, const AudioFormat& outputFormat);
    ~AudioFormatConverter();
    AudioFormatConverter(const AudioFormatConverter&) = delete;
    AudioFormatConverter& operator=(const AudioFormatConverter&) = delete;

    const AudioFormat& inputFormat() const { return m_inputFormat; }
    const AudioFormat& outputFormat() const { return m_outputFormat; }

    // A new buffer in the output format, or nothing (empty input, empty result, converter error).
    // A buffer in a format other than the current input format makes the converter start over
    // for that format (its carried-over state is dropped); nothing when that cannot be done.
    std::shared_ptr<PcmBuffer> convert(const PcmBuffer& buffer);

    // Frames the output buffer for `frames` input frames is made with: the proportional length
    // rounded up plus 64 frames of headroom. 0 when it does not fit.
    static int outputCapacity(int frames, double inputRate, double outputRate);

private:
    AudioFormatConverter(const AudioFormat& inputFormat, const AudioFormat& outputFormat);
    bool rebuild(const AudioFormat& inputFormat);

    AudioFormat m_inputFormat;
    AudioFormat m_outputFormat;
    SwrContext* m_swr = nullptr;
    bool m_passThrough = false;
};

}  // namespace velunt
