/*
 * Multiplies, adds up and converts vectors of weights stored as 32-bit floats, half floats, or
 * blocks of 8-bit or 5-bit integers behind a half-precision scale. The operations have baseline,
 * AVX2 and AVX-512 forms with equal signatures, gathered in tables of function pointers; the
 * public functions at the end call through the table that suits the processor or was forced. Wider
 * forms pass leftovers, or kinds they do not vectorise, to narrower ones. Quantised kinds are
 * processed in whole blocks, so n must be a multiple of kQ8Block for them. Weights are read by
 * bytes or with unaligned loads and need no alignment.
 */
#include "platform/whisper/whisper_kernels.h"

#include "platform/whisper/ggml_file.h"

#include <immintrin.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

// GCC 12's AVX-512 headers start conversions from _mm512_undefined_ps(), which its own
// uninitialised-value analysis then reports.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace velunt::whisper::kernels {

namespace {

// ---- baseline x86-64 ----------------------------------------------------------------------

// Every half value as a float: the baseline kernels look values up instead of decoding them.
const float* halfTable() {
    // A function-local static is built once, on the first call, even when several threads arrive
    // together. The 65536 floats take 256 KiB.
    static const std::unique_ptr<float[]> table = [] {
        std::unique_ptr<float[]> t(new float[65536]);
        for (uint32_t i = 0; i < 65536; ++i)
            t[i] = ggml::halfToFloat(uint16_t(i));
        return t;
    }();
    return table.get();
}

// Assembles the value from its low byte first, so the address may be odd.
inline uint16_t loadHalf(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Rounds to nearest even like the F16C instruction in toHalfAvx2, which hands its last elements to
// this path; the two must agree, or a value would convert differently depending on its position.
uint16_t floatToHalfBits(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    const uint16_t sign = uint16_t((x >> 16) & 0x8000);
    x &= 0x7fffffffu;
    if (x >= 0x7f800000u)  // infinity or NaN (kept quiet)
        return uint16_t(sign | 0x7c00 | (x > 0x7f800000u ? 0x200 : 0));
    // 0x477ff000 is 65520, halfway between the largest half, 65504, and 65536; from there on the
    // result is infinity.
    if (x >= 0x477ff000u)  // rounds past the largest half
        return uint16_t(sign | 0x7c00);
    if (x < 0x38800000u) {  // below the smallest normal half: count units of 2^-24
        // The scaled integer is the bit pattern itself: 2^-15 × 2^24 = 512 = 0x0200. A value that
        // rounds up to 1024 gives 0x0400, the smallest normal half, so the border needs no special
        // case.
        float a;
        std::memcpy(&a, &x, 4);
        return uint16_t(sign | uint16_t(std::nearbyint(a * 16777216.0f)));
    }
    // Thirteen mantissa bits are dropped, so 0x1000 is exactly half a unit. Adding 0xfff carries
    // only above the half, and the extra 1 for an odd result makes a tie carry too, ending on an
    // even value.
    const uint32_t odd = (x >> 13) & 1;
    // 0xc8000000 subtracts 112 from the exponent, the difference between the biases 127 and 15,
    // through unsigned wrap-around. For 1.0, 0x3f800000 becomes 0x07800fff, and the shift by 13
    // gives 0x3c00.
    x += 0xc8000fffu + odd;  // rebias the exponent, round to nearest even
    return uint16_t(sign | (x >> 13));
}

inline uint32_t loadU32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The 32 values of an 8-bit block as integers.
void q8Values(const unsigned char* block, int* q) {
    // The first two bytes of a block hold its scale; the signed values follow.
    const auto* v = reinterpret_cast<const int8_t*>(block + 2);
    for (int j = 0; j < kQ8Block; ++j) q[j] = v[j];
}

// The 32 values of a 5-bit block as integers −16 … 15: low nibbles are values 0 … 15, high
// nibbles 16 … 31, bit j of the 32-bit word is value j's fifth bit.
void q5Values(const unsigned char* block, int* q) {
    // Layout of a block: 2 bytes of scale, 4 bytes of fifth bits, 16 bytes of nibbles. A nibble of
    // 3 with its fifth bit set is 19 − 16 = 3; with the bit clear it is 3 − 16 = −13.
    const uint32_t qh = loadU32(block + 2);
    const unsigned char* qs = block + 6;
    for (int j = 0; j < 16; ++j) {
        q[j] = (int(qs[j] & 0x0f) | int((qh >> j) & 1) << 4) - 16;
        q[j + 16] = (int(qs[j] >> 4) | int((qh >> (j + 16)) & 1) << 4) - 16;
    }
}

// Blocks of 32 values behind a half-precision scale, `BlockBytes` each, read by `values`.
template <size_t BlockBytes, void (*values)(const unsigned char*, int*)>
float dotBlocksBase(const unsigned char* w, const float* x, size_t n) {
    // All 32 values of a block share one scale, so it is applied once to the block's sum instead
    // of to each product. The reader is a template argument, which lets the compiler inline it for
    // each format.
    const float* t = halfTable();
    float sum = 0;
    for (size_t b = 0; b < n / kQ8Block; ++b, w += BlockBytes, x += kQ8Block) {
        int q[kQ8Block];
        values(w, q);
        float s = 0;
        for (int j = 0; j < kQ8Block; ++j)
            s += float(q[j]) * x[j];
        sum += t[loadHalf(w)] * s;
    }
    return sum;
}

// Unlike the dot product, widening has to apply the scale to each value, as the results are kept
// separately.
template <size_t BlockBytes, void (*values)(const unsigned char*, int*)>
void toFloatBlocksBase(const unsigned char* w, float* dst, size_t n) {
    const float* t = halfTable();
    for (size_t b = 0; b < n / kQ8Block; ++b, w += BlockBytes, dst += kQ8Block) {
        int q[kQ8Block];
        values(w, q);
        const float d = t[loadHalf(w)];
        for (int j = 0; j < kQ8Block; ++j)
            dst[j] = float(q[j]) * d;
    }
}

constexpr auto dotQ8Base = dotBlocksBase<kQ8BlockBytes, q8Values>;
constexpr auto toFloatQ8Base = toFloatBlocksBase<kQ8BlockBytes, q8Values>;
constexpr auto dotQ5Base = dotBlocksBase<kQ5BlockBytes, q5Values>;
constexpr auto toFloatQ5Base = toFloatBlocksBase<kQ5BlockBytes, q5Values>;

// Returns Σ w[i]·x[i]. Float and half weights go into four partial sums, which do not wait for one
// another; the up to three leftover elements are added to the first.
float dotBase(Kind kind, const void* wv, const float* x, size_t n) {
    if (kind == Kind::q8_0)
        return dotQ8Base(static_cast<const unsigned char*>(wv), x, n);
    if (kind == Kind::q5_0)
        return dotQ5Base(static_cast<const unsigned char*>(wv), x, n);
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    size_t i = 0;
    if (kind == Kind::f32) {
        const auto* w = static_cast<const unsigned char*>(wv);
        // Copies the bytes instead of dereferencing a float pointer, since the weights may lie at
        // an unaligned address.
        auto at = [&](size_t k) {
            float v;
            std::memcpy(&v, w + 4 * k, 4);
            return v;
        };
        for (; i + 4 <= n; i += 4) {
            s0 += at(i) * x[i];
            s1 += at(i + 1) * x[i + 1];
            s2 += at(i + 2) * x[i + 2];
            s3 += at(i + 3) * x[i + 3];
        }
        for (; i < n; ++i)
            s0 += at(i) * x[i];
    } else {
        // Each kind other than the three tested above is read as half precision, two bytes per
        // element.
        const float* t = halfTable();
        const auto* w = static_cast<const unsigned char*>(wv);
        for (; i + 4 <= n; i += 4) {
            s0 += t[loadHalf(w + 2 * i)] * x[i];
            s1 += t[loadHalf(w + 2 * i + 2)] * x[i + 1];
            s2 += t[loadHalf(w + 2 * i + 4)] * x[i + 2];
            s3 += t[loadHalf(w + 2 * i + 6)] * x[i + 3];
        }
        for (; i < n; ++i)
            s0 += t[loadHalf(w + 2 * i)] * x[i];
    }
    return (s0 + s1) + (s2 + s3);
}

// n counts values, not bytes: the same n reads 4·n bytes of floats, 2·n bytes of halves, or n /
// kQ8Block blocks.
void toFloatBase(Kind kind, const void* wv, float* dst, size_t n) {
    const auto* w = static_cast<const unsigned char*>(wv);
    if (kind == Kind::q8_0) {
        toFloatQ8Base(w, dst, n);
        return;
    }
    if (kind == Kind::q5_0) {
        toFloatQ5Base(w, dst, n);
        return;
    }
    if (kind == Kind::f32) {
        std::memcpy(dst, w, n * 4);
        return;
    }
    const float* t = halfTable();
    for (size_t i = 0; i < n; ++i)
        dst[i] = t[loadHalf(w + 2 * i)];
}

// Adds a·w to y. Quantised weights are widened one block at a time into a small stack buffer, so
// no allocation depends on n.
void axpyBase(Kind kind, float a, const void* wv, float* y, size_t n) {
    const auto* w = static_cast<const unsigned char*>(wv);
    if (kind == Kind::q8_0 || kind == Kind::q5_0) {
        float block[kQ8Block];
        for (size_t b = 0; b < n / kQ8Block; ++b) {
            if (kind == Kind::q8_0)
                toFloatQ8Base(w + b * kQ8BlockBytes, block, kQ8Block);
            else
                toFloatQ5Base(w + b * kQ5BlockBytes, block, kQ8Block);
            for (int j = 0; j < kQ8Block; ++j)
                y[b * kQ8Block + size_t(j)] += a * block[j];
        }
        return;
    }
    if (kind == Kind::f32) {
        for (size_t i = 0; i < n; ++i) {
            float v;
            std::memcpy(&v, w + 4 * i, 4);
            y[i] += a * v;
        }
        return;
    }
    const float* t = halfTable();
    for (size_t i = 0; i < n; ++i)
        y[i] += a * t[loadHalf(w + 2 * i)];
}

// Computes out[i] = Σ a[j]·row j[i] and overwrites out, so a count of 0 leaves zeros. `stride` is
// the distance between rows in bytes and may exceed the n elements used, which lets the wide forms
// call this for their last columns.
void weightedRowsBase(Kind kind, const unsigned char* v, size_t stride, const float* a, int count, float* out,
                      size_t n) {
    for (size_t i = 0; i < n; ++i)
        out[i] = 0;
    for (int j = 0; j < count; ++j)
        axpyBase(kind, a[j], v + size_t(j) * stride, out, n);
}

void toHalfBase(const float* src, void* dst, size_t n) {
    auto* out = static_cast<unsigned char*>(dst);
    for (size_t i = 0; i < n; ++i) {
        const uint16_t h = floatToHalfBits(src[i]);
        // Low byte first, the order loadHalf expects; writing bytes leaves dst free of alignment
        // needs.
        out[2 * i] = uint8_t(h & 0xff);
        out[2 * i + 1] = uint8_t(h >> 8);
    }
}

// ---- AVX2 + FMA + F16C --------------------------------------------------------------------

#define VELUNT_AVX2 __attribute__((target("avx2,fma,f16c")))
// The attribute permits wide instructions in single functions while the rest is compiled for any
// x86-64. A function marked so may run only after detect has found the features, or the processor
// raises an illegal instruction.
#define VELUNT_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c")))

// Folds the register in halves: 1 … 8 becomes 6, 8, 10, 12, then 16 and 20, then 36.
VELUNT_AVX2 inline float hsum256(__m256 v) {
    __m128 lo = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    lo = _mm_add_ps(lo, _mm_movehl_ps(lo, lo));
    lo = _mm_add_ss(lo, _mm_movehdup_ps(lo));
    return _mm_cvtss_f32(lo);
}

// i counts elements and is turned into a byte offset here. Anything but f32 is taken as half
// precision, so quantised kinds must be handled before this is called.
VELUNT_AVX2 inline __m256 load8(Kind kind, const unsigned char* w, size_t i) {
    if (kind == Kind::f32)
        return _mm256_loadu_ps(reinterpret_cast<const float*>(w + 4 * i));
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 2 * i)));
}

// One element for the end of a loop, where an 8-wide load would read past the data.
VELUNT_AVX2 inline float load1(Kind kind, const unsigned char* w, size_t i) {
    if (kind == Kind::f32) {
        float v;
        std::memcpy(&v, w + 4 * i, 4);
        return v;
    }
    return _cvtsh_ss(loadHalf(w + 2 * i));
}

// Uses only the low 8 bytes of q; callers shift the register right by 8 bytes to reach the others.
VELUNT_AVX2 inline __m256 widen8(__m128i q) { return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(q)); }

// The products of a block's 32 byte values (16 in q0, 16 in q1) with x, summed in 8 lanes.
VELUNT_AVX2 inline __m256 blockDotAvx2(__m128i q0, __m128i q1, const float* x) {
    __m256 s = _mm256_mul_ps(widen8(q0), _mm256_loadu_ps(x));
    s = _mm256_fmadd_ps(widen8(_mm_srli_si128(q0, 8)), _mm256_loadu_ps(x + 8), s);
    s = _mm256_fmadd_ps(widen8(q1), _mm256_loadu_ps(x + 16), s);
    return _mm256_fmadd_ps(widen8(_mm_srli_si128(q1, 8)), _mm256_loadu_ps(x + 24), s);
}

// A block is its scale at offset 0 and two groups of 16 values at 2 and 18. Multiplying the
// block's lanes by the scale inside the fused step spares a horizontal sum per block; only the
// final accumulator is folded.
VELUNT_AVX2 float dotQ8Avx2(const unsigned char* w, const float* x, size_t n) {
    __m256 acc = _mm256_setzero_ps();
    for (size_t b = 0; b < n / kQ8Block; ++b, w += kQ8BlockBytes, x += kQ8Block) {
        const __m128i q0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 2));
        const __m128i q1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 18));
        acc = _mm256_fmadd_ps(_mm256_set1_ps(_cvtsh_ss(loadHalf(w))), blockDotAvx2(q0, q1, x), acc);
    }
    return hsum256(acc);
}

// A 5-bit block's 32 values as bytes −16 … 15 (value j in byte j).
VELUNT_AVX2 inline __m256i q5BytesAvx2(const unsigned char* block) {
    const __m128i qs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 6));
    const __m128i nibble = _mm_set1_epi8(0x0f);
    // There is no shift for single bytes, so the 16-bit shift drags in bits of the neighbouring
    // byte and the mask clears them. The high nibbles go to the upper half of the register, which
    // puts values 16 … 31 in bytes 16 … 31.
    const __m256i low = _mm256_set_m128i(_mm_and_si128(_mm_srli_epi16(qs, 4), nibble), _mm_and_si128(qs, nibble));
    // Byte j gets byte j / 8 of the high bits, then keeps bit j % 8 of it.
    const __m256i spread = _mm256_shuffle_epi8(
        _mm256_set1_epi32(int(loadU32(block + 2))),
        _mm256_set_epi64x(0x0303030303030303, 0x0202020202020202, 0x0101010101010101, 0x0000000000000000));
    // Byte j of each group of eight holds 1 << j. Value 10, for example, looks at byte 10 / 8 = 1
    // of the word and at bit 10 % 8 = 2, mask 0x04.
    const __m256i bit = _mm256_set1_epi64x(int64_t(0x8040201008040201));
    // The comparison gives 0xff where the fifth bit is set, and masking that with 0x10 turns it
    // into the 16 it stands for.
    const __m256i high = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit), _mm256_set1_epi8(0x10));
    // Moves the range 0 … 31 to −16 … 15, which fits the signed widening in widen8.
    return _mm256_sub_epi8(_mm256_or_si256(low, high), _mm256_set1_epi8(16));
}

VELUNT_AVX2 float dotQ5Avx2(const unsigned char* w, const float* x, size_t n) {
    __m256 acc = _mm256_setzero_ps();
    for (size_t b = 0; b < n / kQ8Block; ++b, w += kQ5BlockBytes, x += kQ8Block) {
        const __m256i q = q5BytesAvx2(w);
        const __m128i q0 = _mm256_castsi256_si128(q), q1 = _mm256_extracti128_si256(q, 1);
        acc = _mm256_fmadd_ps(_mm256_set1_ps(_cvtsh_ss(loadHalf(w))), blockDotAvx2(q0, q1, x), acc);
    }
    return hsum256(acc);
}

VELUNT_AVX2 float dotAvx2(Kind kind, const void* wv, const float* x, size_t n) {
    const auto* w = static_cast<const unsigned char*>(wv);
    if (kind == Kind::q8_0)
        return dotQ8Avx2(w, x, n);
    if (kind == Kind::q5_0)
        return dotQ5Avx2(w, x, n);
    // A fused multiply-add takes several cycles, but a new one can start before it ends; four
    // independent accumulators keep the unit busy where one would wait for itself.
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        a0 = _mm256_fmadd_ps(load8(kind, w, i), _mm256_loadu_ps(x + i), a0);
        a1 = _mm256_fmadd_ps(load8(kind, w, i + 8), _mm256_loadu_ps(x + i + 8), a1);
        a2 = _mm256_fmadd_ps(load8(kind, w, i + 16), _mm256_loadu_ps(x + i + 16), a2);
        a3 = _mm256_fmadd_ps(load8(kind, w, i + 24), _mm256_loadu_ps(x + i + 24), a3);
    }
    // Leftovers shrink in steps: n = 45 takes one round of 32, one of 8 and 5 single elements.
    for (; i + 8 <= n; i += 8)
        a0 = _mm256_fmadd_ps(load8(kind, w, i), _mm256_loadu_ps(x + i), a0);
    float s = hsum256(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
    for (; i < n; ++i)
        s += load1(kind, w, i) * x[i];
    return s;
}

// Consecutive rows against one x, each row read from start to end before the next: the rows
// of a matrix then form one stream of memory reads, which the processor prefetches far better
// than several rows read side by side.
VELUNT_AVX2 void rowsAvx2(Kind kind, const unsigned char* w, size_t rowBytes, const float* x, size_t n, int count,
                          const float* bias, float* y) {
    // rowBytes is the full distance between rows in bytes. A null bias counts as 0 for each row.
    for (int r = 0; r < count; ++r, w += rowBytes)
        y[r] = dotAvx2(kind, w, x, n) + (bias ? bias[r] : 0.0f);
}

VELUNT_AVX2 void axpyAvx2(Kind kind, float a, const void* wv, float* y, size_t n) {
    const auto* w = static_cast<const unsigned char*>(wv);
    // Quantised weights take the baseline path; only floats and halves are vectorised here.
    if (kind == Kind::q8_0 || kind == Kind::q5_0) {
        axpyBase(kind, a, w, y, n);
        return;
    }
    const __m256 va = _mm256_set1_ps(a);
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, load8(kind, w, i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i)
        y[i] += a * load1(kind, w, i);
}

// Columns in blocks of 32 held in registers across all rows.
VELUNT_AVX2 void weightedRowsAvx2(Kind kind, const unsigned char* v, size_t stride, const float* a, int count,
                                  float* out, size_t n) {
    // Element size, needed to move v to column i. Only f32 and half precision work here, as load8
    // knows no others.
    const size_t eb = kind == Kind::f32 ? 4 : 2;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        // The running sums of 32 columns stay in four registers while all rows pass, so out is
        // written once per column block rather than read and written once per row.
        __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
        const unsigned char* row = v + i * eb;
        for (int j = 0; j < count; ++j, row += stride) {
            const __m256 w = _mm256_set1_ps(a[j]);
            s0 = _mm256_fmadd_ps(w, load8(kind, row, 0), s0);
            s1 = _mm256_fmadd_ps(w, load8(kind, row, 8), s1);
            s2 = _mm256_fmadd_ps(w, load8(kind, row, 16), s2);
            s3 = _mm256_fmadd_ps(w, load8(kind, row, 24), s3);
        }
        _mm256_storeu_ps(out + i, s0);
        _mm256_storeu_ps(out + i + 8, s1);
        _mm256_storeu_ps(out + i + 16, s2);
        _mm256_storeu_ps(out + i + 24, s3);
    }
    // Moving v by i elements while keeping the stride lets the baseline finish the last columns of
    // the same rows.
    if (i < n)
        weightedRowsBase(kind, v + i * eb, stride, a, count, out + i, n - i);
}

VELUNT_AVX2 void toFloatAvx2(Kind kind, const void* wv, float* dst, size_t n) {
    const auto* w = static_cast<const unsigned char*>(wv);
    if (kind == Kind::q8_0) {
        for (size_t b = 0; b < n / kQ8Block; ++b, w += kQ8BlockBytes, dst += kQ8Block) {
            // Here the scale multiplies each group of eight, because the values are stored and not
            // summed.
            const __m256 d = _mm256_set1_ps(_cvtsh_ss(loadHalf(w)));
            const __m128i q0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 2));
            const __m128i q1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 18));
            _mm256_storeu_ps(dst, _mm256_mul_ps(d, widen8(q0)));
            _mm256_storeu_ps(dst + 8, _mm256_mul_ps(d, widen8(_mm_srli_si128(q0, 8))));
            _mm256_storeu_ps(dst + 16, _mm256_mul_ps(d, widen8(q1)));
            _mm256_storeu_ps(dst + 24, _mm256_mul_ps(d, widen8(_mm_srli_si128(q1, 8))));
        }
        return;
    }
    if (kind == Kind::q5_0) {
        for (size_t b = 0; b < n / kQ8Block; ++b, w += kQ5BlockBytes, dst += kQ8Block) {
            const __m256 d = _mm256_set1_ps(_cvtsh_ss(loadHalf(w)));
            // From here on the steps match the 8-bit case, since q5BytesAvx2 delivers the block as
            // 32 signed bytes.
            const __m256i q = q5BytesAvx2(w);
            const __m128i q0 = _mm256_castsi256_si128(q), q1 = _mm256_extracti128_si256(q, 1);
            _mm256_storeu_ps(dst, _mm256_mul_ps(d, widen8(q0)));
            _mm256_storeu_ps(dst + 8, _mm256_mul_ps(d, widen8(_mm_srli_si128(q0, 8))));
            _mm256_storeu_ps(dst + 16, _mm256_mul_ps(d, widen8(q1)));
            _mm256_storeu_ps(dst + 24, _mm256_mul_ps(d, widen8(_mm_srli_si128(q1, 8))));
        }
        return;
    }
    if (kind == Kind::f32) {
        std::memcpy(dst, w, n * 4);
        return;
    }
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(dst + i, load8(kind, w, i));
    // A full load here could read, and a full store could write, past the end of the buffers.
    for (; i < n; ++i)
        dst[i] = load1(kind, w, i);
}

VELUNT_AVX2 void toHalfAvx2(const float* src, void* dst, size_t n) {
    auto* out = static_cast<unsigned char*>(dst);
    size_t i = 0;
    // The rounding mode is named explicitly, so the result does not depend on the mode set in the
    // processor.
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT));
    toHalfBase(src + i, out + 2 * i, n - i);
}

// ---- AVX-512 ------------------------------------------------------------------------------

VELUNT_AVX512 inline __m512 load16(Kind kind, const unsigned char* w, size_t i) {
    if (kind == Kind::f32)
        return _mm512_loadu_ps(reinterpret_cast<const float*>(w + 4 * i));
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 2 * i)));
}

VELUNT_AVX512 float dotQ8Avx512(const unsigned char* w, const float* x, size_t n) {
    __m512 acc = _mm512_setzero_ps();
    for (size_t b = 0; b < n / kQ8Block; ++b, w += kQ8BlockBytes, x += kQ8Block) {
        // One 16-byte group widens to exactly one 512-bit register, so a block needs two registers
        // and no byte shifts.
        const __m512 q0 = _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 2))));
        const __m512 q1 = _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 18))));
        const __m512 s = _mm512_fmadd_ps(q1, _mm512_loadu_ps(x + 16), _mm512_mul_ps(q0, _mm512_loadu_ps(x)));
        acc = _mm512_fmadd_ps(_mm512_set1_ps(_cvtsh_ss(loadHalf(w))), s, acc);
    }
    return _mm512_reduce_add_ps(acc);
}

// One 5-bit block against 32 x values, unscaled: the 16 bytes of nibbles widened once give
// values j (low nibble) and j + 16 (high nibble); a value whose fifth bit is clear is nibble − 16.
VELUNT_AVX512 inline __m512 q5BlockAvx512(const unsigned char* w, const float* x) {
    const __m512i bytes = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 6)));
    // Inverted, so that a set bit marks the values that need 16 subtracted. Where the fifth bit is
    // set, adding 16 and subtracting 16 cancel out: nibble 3 stays 3, and with the bit clear it
    // becomes −13.
    const uint32_t clear = ~loadU32(w + 2);
    const __m512i sixteen = _mm512_set1_epi32(16);
    const __m512i low = _mm512_and_si512(bytes, _mm512_set1_epi32(0x0f));
    const __m512i high = _mm512_srli_epi32(bytes, 4);
    const __m512 q0 = _mm512_cvtepi32_ps(_mm512_mask_sub_epi32(low, __mmask16(clear), low, sixteen));
    // The upper 16 bits of the mask belong to values 16 … 31, the high nibbles.
    const __m512 q1 = _mm512_cvtepi32_ps(_mm512_mask_sub_epi32(high, __mmask16(clear >> 16), high, sixteen));
    return _mm512_fmadd_ps(q1, _mm512_loadu_ps(x + 16), _mm512_mul_ps(q0, _mm512_loadu_ps(x)));
}

VELUNT_AVX512 float dotQ5Avx512(const unsigned char* w, const float* x, size_t n) {
    // Two accumulators take alternate blocks, so that one block's sum need not wait for the
    // previous one.
    __m512 acc0 = _mm512_setzero_ps(), acc1 = acc0;
    const size_t blocks = n / kQ8Block;
    size_t b = 0;
    for (; b + 2 <= blocks; b += 2, w += 2 * kQ5BlockBytes, x += 2 * kQ8Block) {
        acc0 = _mm512_fmadd_ps(_mm512_set1_ps(_cvtsh_ss(loadHalf(w))), q5BlockAvx512(w, x), acc0);
        acc1 = _mm512_fmadd_ps(_mm512_set1_ps(_cvtsh_ss(loadHalf(w + kQ5BlockBytes))),
                               q5BlockAvx512(w + kQ5BlockBytes, x + kQ8Block), acc1);
    }
    // An odd number of blocks leaves one over. w and x already point at it, as the loop advances
    // both.
    if (b < blocks)
        acc0 = _mm512_fmadd_ps(_mm512_set1_ps(_cvtsh_ss(loadHalf(w))), q5BlockAvx512(w, x), acc0);
    return _mm512_reduce_add_ps(_mm512_add_ps(acc0, acc1));
}

VELUNT_AVX512 float dotAvx512(Kind kind, const void* wv, const float* x, size_t n) {
    const auto* w = static_cast<const unsigned char*>(wv);
    if (kind == Kind::q8_0)
        return dotQ8Avx512(w, x, n);
    if (kind == Kind::q5_0)
        return dotQ5Avx512(w, x, n);
    // The same four-way split as in dotAvx2, with 64 elements per round.
    __m512 a0 = _mm512_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        a0 = _mm512_fmadd_ps(load16(kind, w, i), _mm512_loadu_ps(x + i), a0);
        a1 = _mm512_fmadd_ps(load16(kind, w, i + 16), _mm512_loadu_ps(x + i + 16), a1);
        a2 = _mm512_fmadd_ps(load16(kind, w, i + 32), _mm512_loadu_ps(x + i + 32), a2);
        a3 = _mm512_fmadd_ps(load16(kind, w, i + 48), _mm512_loadu_ps(x + i + 48), a3);
    }
    for (; i + 16 <= n; i += 16)
        a0 = _mm512_fmadd_ps(load16(kind, w, i), _mm512_loadu_ps(x + i), a0);
    if (i < n) {  // the last 1 … 15 elements through a mask
        // One bit per remaining element: n = 100 leaves 4 after one round of 64 and two of 16, so
        // the mask is 0xf. Elements outside the mask are not read from memory and count as 0, so
        // the end of the data is respected.
        const __mmask16 m = __mmask16((1u << (n - i)) - 1);
        __m512 wv16;
        if (kind == Kind::f32)
            wv16 = _mm512_maskz_loadu_ps(m, reinterpret_cast<const float*>(w + 4 * i));
        else
            wv16 = _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(m, w + 2 * i));
        a1 = _mm512_fmadd_ps(wv16, _mm512_maskz_loadu_ps(m, x + i), a1);
    }
    return _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(a0, a1), _mm512_add_ps(a2, a3)));
}

VELUNT_AVX512 void rowsAvx512(Kind kind, const unsigned char* w, size_t rowBytes, const float* x, size_t n,
                              int count, const float* bias, float* y) {
    for (int r = 0; r < count; ++r, w += rowBytes)
        y[r] = dotAvx512(kind, w, x, n) + (bias ? bias[r] : 0.0f);
}

VELUNT_AVX512 void weightedRowsAvx512(Kind kind, const unsigned char* v, size_t stride, const float* a, int count,
                                      float* out, size_t n) {
    // Element size for the column offsets; as in the AVX2 form, only f32 and half precision are
    // handled.
    const size_t eb = kind == Kind::f32 ? 4 : 2;
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m512 s0 = _mm512_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
        const unsigned char* row = v + i * eb;
        for (int j = 0; j < count; ++j, row += stride) {
            const __m512 w = _mm512_set1_ps(a[j]);
            s0 = _mm512_fmadd_ps(w, load16(kind, row, 0), s0);
            s1 = _mm512_fmadd_ps(w, load16(kind, row, 16), s1);
            s2 = _mm512_fmadd_ps(w, load16(kind, row, 32), s2);
            s3 = _mm512_fmadd_ps(w, load16(kind, row, 48), s3);
        }
        _mm512_storeu_ps(out + i, s0);
        _mm512_storeu_ps(out + i + 16, s1);
        _mm512_storeu_ps(out + i + 32, s2);
        _mm512_storeu_ps(out + i + 48, s3);
    }
    // Leftover columns pass through the narrower forms in turn: n = 110 is 64 here, 32 in AVX2 and
    // 14 in the baseline.
    if (i < n)
        weightedRowsAvx2(kind, v + i * eb, stride, a, count, out + i, n - i);
}

VELUNT_AVX512 void axpyAvx512(Kind kind, float a, const void* wv, float* y, size_t n) {
    const auto* w = static_cast<const unsigned char*>(wv);
    if (kind == Kind::q8_0 || kind == Kind::q5_0) {
        // Quantised kinds must leave before load16, which would read their blocks as half floats.
        axpyBase(kind, a, w, y, n);
        return;
    }
    const __m512 va = _mm512_set1_ps(a);
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(y + i, _mm512_fmadd_ps(va, load16(kind, w, i), _mm512_loadu_ps(y + i)));
    // At most 15 elements remain; the weights advance by bytes and y by floats.
    axpyAvx2(kind, a, w + (kind == Kind::f32 ? 4 : 2) * i, y + i, n - i);
}

// ---- dispatch -----------------------------------------------------------------------------

void rowsBase(Kind kind, const unsigned char* w, size_t rowBytes, const float* x, size_t n, int count,
              const float* bias, float* y) {
    for (int r = 0; r < count; ++r, w += rowBytes)
        y[r] = dotBase(kind, w, x, n) + (bias ? bias[r] : 0.0f);
}

// One complete set of operations. The tables below fill it by position, so a new or moved field
// must change in all three of them.
struct Table {
    float (*dot)(Kind, const void*, const float*, size_t);
    void (*rows)(Kind, const unsigned char*, size_t, const float*, size_t, int, const float*, float*);
    void (*axpy)(Kind, float, const void*, float*, size_t);
    void (*weightedRows)(Kind, const unsigned char*, size_t, const float*, int, float*, size_t);
    void (*toFloat)(Kind, const void*, float*, size_t);
    void (*toHalf)(const float*, void*, size_t);
    // What instructionSet returns and what forceInstructionSet compares with.
    const char* name;
};

const Table kBaseline{dotBase, rowsBase, axpyBase, weightedRowsBase, toFloatBase, toHalfBase, "baseline"};
const Table kAvx2{dotAvx2, rowsAvx2, axpyAvx2, weightedRowsAvx2, toFloatAvx2, toHalfAvx2, "avx2"};
// Conversions reuse the AVX2 functions, which a processor with AVX-512 can run as well.
const Table kAvx512{dotAvx512, rowsAvx512, axpyAvx512, weightedRowsAvx512, toFloatAvx2, toHalfAvx2, "avx512"};

// Tests the widest set first and falls back step by step. AVX2 is not asked for in the first test,
// because AVX-512F includes it.
const Table* detect() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c"))
        return &kAvx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c"))
        return &kAvx2;
    return &kBaseline;
}

// Null means that the detected set is used. Atomic, because it may be changed while other threads
// compute.
std::atomic<const Table*> g_forced{nullptr};

// Detection runs once. The forced pointer is read on each call, so a change takes effect from the
// next operation; relaxed order is enough because the tables it points to are constant.
const Table& table() {
    static const Table* const best = detect();
    const Table* forced = g_forced.load(std::memory_order_relaxed);
    return forced ? *forced : *best;
}

}  // namespace

const char* instructionSet() { return table().name; }

// Null returns to automatic choice. An unknown name, or a set wider than the processor supports,
// returns false and leaves the current choice as it was.
bool forceInstructionSet(const char* name) {
    if (!name) {
        g_forced = nullptr;
        return true;
    }
    // From the widest down: a processor that runs one set runs the ones after it.
    const Table* const levels[] = {&kAvx512, &kAvx2, &kBaseline};
    static const Table* const best = detect();
    bool runnable = false;
    for (const Table* level : levels) {
        // Turns true at the detected level and stays true for the narrower ones. On an AVX2
        // processor "avx512" is reached while it is still false and is refused; "avx2" and
        // "baseline" are accepted.
        runnable = runnable || level == best;
        if (std::strcmp(level->name, name) == 0) {
            if (!runnable)
                return false;
            g_forced = level;
            return true;
        }
    }
    return false;
}

// Looks the table up on each call; matvecRows fetches it once for all its rows, so one call never
// mixes two sets.
float dot(Kind kind, const void* w, const float* x, size_t n) { return table().dot(kind, w, x, n); }
void axpy(Kind kind, float a, const void* w, float* y, size_t n) { table().axpy(kind, a, w, y, n); }
void toFloat(Kind kind, const void* w, float* dst, size_t n) { table().toFloat(kind, w, dst, n); }
void weightedRows(Kind kind, const unsigned char* v, size_t stride, const float* a, int count, float* out, size_t n) {
    table().weightedRows(kind, v, stride, a, count, out, n);
}
void toHalf(const float* src, void* dst, size_t n) { table().toHalf(src, dst, n); }

// Multiplies rows first … first + count − 1 of a matrix with xRows vectors. Row i of the matrix
// writes y[r·ldy + i], at its absolute index, so calls with separate row ranges write separate
// elements of the same y.
void matvecRows(Kind kind, const unsigned char* w, size_t rowBytes, int cols, const float* x, int xRows, int first,
                int count, const float* bias, float* y, size_t ldy) {
    const Table& t = table();
    int i = first;
    if (xRows == 1) {
        // The row kernels count from 0, so weights, bias and y are all moved to `first`: with
        // first = 10 and count = 5 the results land in y[10] … y[14]. ldy plays no part with a
        // single vector.
        t.rows(kind, w + size_t(first) * rowBytes, rowBytes, x, size_t(cols), count, bias ? bias + first : nullptr,
               y + first);
        return;
    }
    // The matrix row is the outer loop, so its weights, once read, are still in the cache for the
    // remaining vectors.
    for (; i < first + count; ++i) {
        const unsigned char* row = w + size_t(i) * rowBytes;
        const float b = bias ? bias[i] : 0.0f;
        for (int r = 0; r < xRows; ++r)
            y[size_t(r) * ldy + size_t(i)] = t.dot(kind, row, x + size_t(r) * size_t(cols), size_t(cols)) + b;
    }
}

}  // namespace velunt::whisper::kernels
