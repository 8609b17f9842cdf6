#pragma once

// The float kernels of the text decoder outside the 4-bit products: attention over the key/value
// cache, RMS norms, rotary embedding, residual sums and the gated activations. Each is built for
// AVX-512, AVX2 + FMA and baseline x86-64 (SSE2); the widest one the processor runs is chosen at
// run time, capped by kernelLevel() (int4_kernels.h) so that tests can run the narrower ones.
// Large inputs are spread over the compute threads (compute_pool.h).

#include <cstddef>

namespace velunt::llm {

struct AttentionArgs {
    const float* q = nullptr;  // [rows][heads][headDim], already rotated
    float* out = nullptr;      // [rows][heads][headDim]
    int rows = 0;
    int heads = 0;
    int kvHeads = 0;
    int headDim = 0;
    int startPos = 0;  // position of the first row; row r sees keys up to startPos + r
    int window = 0;    // > 0: keys older than `window` positions are not seen
    float scale = 1.f;
    // [slot][kvHeads][headDim]; position p is in slot p, or p % capacity for a ring.
    const float* keys = nullptr;
    const float* values = nullptr;
    bool ring = false;
    int capacity = 0;
};

// Causal softmax attention of every query head over its key/value head (heads / kvHeads query
// heads share one).
void attentionForward(const AttentionArgs& args);

// x[r] = x[r] / rms(x[r]) * weight for `rows` rows of `dim`.
void rmsNormForward(float* x, int rows, int dim, const float* weight, float eps);
// Rotate-half rotary embedding of [rows][heads][headDim] with a table of [rows][cos | sin].
void ropeForward(float* x, int rows, int heads, int headDim, const float* table);
// x += y.
void addForward(float* x, const float* y, std::size_t n);
// y = silu(y) * up, or y = gelu_tanh(y) * up (single-threaded: called inside parallel tasks).
void siluMultiply(float* y, const float* up, std::size_t n);
void geluTanhMultiply(float* y, const float* up, std::size_t n);

}  // namespace velunt::llm
