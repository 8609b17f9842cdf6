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
    // Position p is in slot p, or p % capacity for a ring. Keys and values are kept in blocks of
    // kKeySlotBlock slots (see storeKey and storeValue). The capacity is a multiple of
    // kKeySlotBlock.
    const float* keys = nullptr;
    const float* values = nullptr;
    bool ring = false;
    int capacity = 0;
};

// The cache's layout: slots in blocks of kKeySlotBlock; a block of keys is [kvHeads][headDim][slot
// in block], so that the attention reads a block's keys as rows of consecutive slots and never
// transposes them, and a block of values is [kvHeads][slot in block][headDim], so that one head's
// values are one contiguous run.
constexpr int kKeySlotBlock = 64;
inline std::size_t keyBlockFloats(int kvHeads, int headDim) { return std::size_t(kvHeads) * std::size_t(headDim) * kKeySlotBlock; }
// Where head `kvh` of `slot` starts: its keys are kKeySlotBlock floats apart, its values
// consecutive.
inline std::size_t keySlotAt(int kvHeads, int headDim, int slot, int kvh = 0) {
    return std::size_t(slot / kKeySlotBlock) * keyBlockFloats(kvHeads, headDim) +
           std::size_t(kvh) * std::size_t(headDim) * kKeySlotBlock + std::size_t(slot % kKeySlotBlock);
}
inline std::size_t valueSlotAt(int kvHeads, int headDim, int slot, int kvh = 0) {
    return std::size_t(slot / kKeySlotBlock) * keyBlockFloats(kvHeads, headDim) +
           (std::size_t(kvh) * kKeySlotBlock + std::size_t(slot % kKeySlotBlock)) * std::size_t(headDim);
}
// Write one position's keys or values, [kvHeads][headDim], into `slot`.
void storeKey(float* keys, int slot, int kvHeads, int headDim, const float* key);
void storeValue(float* values, int slot, int kvHeads, int headDim, const float* value);
// Copy the keys or values of one slot from one cache to another of the same shapes.
void copyKeySlot(float* to, const float* from, int slot, int kvHeads, int headDim);
void copyValueSlot(float* to, const float* from, int slot, int kvHeads, int headDim);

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
