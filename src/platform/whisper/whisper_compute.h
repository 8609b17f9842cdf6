#pragma once

// The numeric core of the recognizer: log-mel front end, audio encoder and text decoder with
// its caches. Products over many rows run on OpenBLAS (weights widened to 32-bit floats a block
// at a time); one decoded token runs its matrix–vector products on our own worker pool, reading
// the weights in their stored type. Element-wise work is spread over the compute threads.

#include "platform/whisper/whisper_model.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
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

// Reusable uninitialised buffers: the large activations of a window are not allocated (and
// paged in) again for every layer and every call. Owned by whoever runs the computations (a
// recognizer, a decoder), used by one computation at a time.
class Scratch {
public:
    // Buffer number `slot` with room for at least n floats; its contents are undefined.
    float* buffer(int slot, size_t n);

private:
    std::vector<std::unique_ptr<float[]>> m_buffers;
    std::vector<size_t> m_sizes;
};

// What a long computation looks at between its steps (the convolutions, each encoder or decoder
// layer of a window, each decoded token), and inside an encoder layer between its products: once
// `stop` is requested it gives up with Cancelled, so a worker told to stop leaves within one
// product. `onStep`, when set, hears of every step first.
class StepCheck {
public:
    StepCheck(std::stop_token stop = {}, std::function<void()> onStep = {})
        : m_stop(std::move(stop)), m_onStep(std::move(onStep)) {}

    // One step is done: throws Cancelled when the stop was requested.
    void operator()() const;
    // Within a step: throws Cancelled when the stop was requested.
    void throwIfStopped() const;

private:
    std::stop_token m_stop;
    std::function<void()> m_onStep;
};

// Runs the encoder over 2 × ctx mel frames ([2·ctx][nMels]) in `scratch`; returns [ctx][state].
// Throws Cancelled when `check` says so between its steps.
std::vector<float> encode(const WhisperModel& model, const float* mel, int ctx, Scratch& scratch,
                          const StepCheck& check = {});

// The decoder for one encoded window: cross-attention keys and values are computed once, the
// self-attention cache grows with every token fed. Building it and feeding several tokens at once
// go layer by layer, with `check` between the layers (Cancelled when it says so).
class Decoder {
public:
    Decoder(const WhisperModel& model, const std::vector<float>& encoded, int ctx, StepCheck check = {});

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
    StepCheck m_check;
    int m_length = 0;
    std::vector<std::vector<uint16_t>> m_crossK, m_crossV;  // per layer [head][ctx][head size], half precision
    std::vector<std::vector<float>> m_selfK, m_selfV;    // per layer [nTextCtx][state]
    Scratch m_scratch;
};

}  // namespace velunt::whisper
