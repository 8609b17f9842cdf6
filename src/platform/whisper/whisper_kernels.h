#pragma once

// Vector kernels of the Whisper runtime over weights kept in their file type (32- or 16-bit
// floats; 8-bit blocks: 32 values and their half-precision scale in 34 bytes; 5-bit blocks: the
// scale, the 32 high bits and 16 bytes of low nibbles in 22 bytes, value = scale · (q − 16)). Each kernel has a baseline x86-64 version and AVX2/F16C and AVX-512 versions; the
// best one the processor supports is chosen once, at first use. Half-precision data may sit at
// any byte address (the model file has no alignment padding).

#include <cstddef>
#include <cstdint>

namespace velunt::whisper::kernels {

enum class Kind { f32, f16, q8_0, q5_0 };

inline constexpr int kQ8Block = 32;
inline constexpr int kQ8BlockBytes = 34;
inline constexpr int kQ5BlockBytes = 22;

// Bytes of n elements of `kind` (for the block types, n is a multiple of 32).
inline size_t storageBytes(Kind kind, size_t n) {
    switch (kind) {
    case Kind::f32: return 4 * n;
    case Kind::f16: return 2 * n;
    case Kind::q8_0: return n / kQ8Block * kQ8BlockBytes;
    case Kind::q5_0: return n / kQ8Block * kQ5BlockBytes;
    }
    return 0;
}

// Which instruction set the kernels use: "avx512", "avx2" or "baseline".
const char* instructionSet();
// Forces the kernels of one instruction set ("avx512", "avx2" or "baseline"; nullptr for the best
// the processor has), for tests comparing the versions. False, changing nothing, when the
// processor cannot run them.
bool forceInstructionSet(const char* name);

// Σ w[i]·x[i] over n elements; w is of `kind` (for the block types here and below, n is a
// multiple of 32).
float dot(Kind kind, const void* w, const float* x, size_t n);
// y[i] += a·w[i] over n elements.
void axpy(Kind kind, float a, const void* w, float* y, size_t n);
// out[i] = Σ_j a[j]·v[j][i] for i in [0, n): `count` rows of f32 or f16 values `stride` bytes apart
// (attention's weighted sum of value rows).
void weightedRows(Kind kind, const unsigned char* v, size_t stride, const float* a, int count, float* out, size_t n);
// dst[i] = w[i] as float.
void toFloat(Kind kind, const void* w, float* dst, size_t n);
// dst[i] = src[i] rounded to half precision (round to nearest even).
void toHalf(const float* src, void* dst, size_t n);

// y[r][i] = Σ_k W[first + i][k]·x[r][k] (+ bias[first + i]) for i in [0, count) and r in
// [0, xRows); W has `cols` columns and `rowBytes` bytes per row; y rows are `ldy` floats apart.
// Each weight row is read once for all rows of x.
void matvecRows(Kind kind, const unsigned char* w, size_t rowBytes, int cols, const float* x, int xRows, int first,
                int count, const float* bias, float* y, size_t ldy);

}  // namespace velunt::whisper::kernels
