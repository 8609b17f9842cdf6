#pragma once

// The numeric core of the recognizer: log-mel front end, audio encoder and text decoder with
// its caches. Products over many rows run on OpenBLAS (weights widened to 32-bit floats a block
// at a time); one decoded token runs its matrix–vector products on our own worker pool, reading
// the weights in their stored type. Element-wise work is spread over the compute threads.

#include "platform/whisper/whisper_model.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velunt::whisper {

inline constexpr int kFftSize = 400;
inline constexpr int kHopLength = 160;

// Sets the thread count used by matrix and element-wise work (1 … 64).
void setComputeThreads(int threads);
int computeThreads();

struct LogMel {
    int frames = 0;
    int nMels = 0;
    std::vector<float> data;  // [frames][nMels], normalised
    float silence = 0;        // the normalised value of a frame of digital silence
};

// Log-mel spectrogram of `samples` followed by `paddingSamples` zeros: periodic Hann window of
// 400, hop 160, reflect padding, |X|² through the model's filters, log10, clamped to 8 below the
// maximum, scaled as (x + 4) / 4. One frame per 160 samples (the last STFT frame is dropped).
LogMel logMelSpectrogram(const WhisperModel& model, std::span<const float> samples, int paddingSamples);

// log Σ exp(v[i]) over n values: the exponentials and partial sums in single precision
// (vectorised), the sum of the parts in double. −∞ when n is 0 or the largest value is not finite.
float logSumExp(const float* v, size_t n);

class Scratch {
public:
    // Buffer number `slot` with room for at least n floats; its contents are undefined.
    float* buffer(int slot, size_t n);

private:
    std::vector<std::unique_ptr<float[]>> m_buffers;
    std::vector<size_t> m_sizes;
};

// Runs the encoder over 2 × ctx mel frames ([2·ctx][nMels]); returns [ctx][state].
std::vector<float> encode(const WhisperModel& model, const float* mel, int ctx);

// The decoder for one encoded window: cross-attention keys and values are computed once, the
// self-attention cache grows with every token fed.
class Decoder {
public:
    Decoder(const WhisperModel& model, const std::vector<float>& encoded, int ctx);

    // Forgets every token fed so far (the cross-attention cache stays).
    void reset() { m_length = 0; }
    int length() const { return m_length; }

    // Feeds tokens at positions length() … length()+n−1 and returns the logits ([rows][nVocab])
    // of the given rows (indexes into `tokens`). Throws WhisperError when the context is full.
    std::vector<float> feed(std::span<const int> tokens, std::span<const int> logitRows);

private:
    void stepOne(float* x);

    const WhisperModel& m_model;
    int m_ctx;
    int m_length = 0;
    std::vector<std::vector<uint16_t>> m_crossK, m_crossV;  // per layer [head][ctx][head size], half precision
    std::vector<std::vector<float>> m_selfK, m_selfV;    // per layer [nTextCtx][state]
    Scratch m_scratch;
};

}  // namespace velunt::whisper
