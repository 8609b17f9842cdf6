// GCC 12 reports its own AVX-512 intrinsics (their "undefined" operands) as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "platform/llm/int4_kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define VELUNT_LLM_X86 1
#define VELUNT_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vnni,fma")))
#define VELUNT_AVX2 __attribute__((target("avx2,fma")))
#endif

namespace velunt::llm {

namespace {

constexpr int kBlock = 64;
// How far ahead (bytes) the generation kernel asks for the weights of its rows.
constexpr int kPrefetch = 2048;

KernelLevel detectLevel() {
#if VELUNT_LLM_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vnni"))
        return KernelLevel::avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return KernelLevel::avx2;
#endif
    return KernelLevel::portable;
}

std::atomic<int> g_level{-1};

inline float bf16At(const void* p, std::size_t i) {
    std::uint32_t bits = std::uint32_t(static_cast<const std::uint16_t*>(p)[i]) << 16;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline float scaleAt(const Int4Matrix& w, const void* p, std::size_t i) {
    return w.bf16 ? bf16At(p, i) : static_cast<const float*>(p)[i];
}

// ---- panel layout ---------------------------------------------------------------------------

constexpr int kChunk = 16;  // blocks per chunk
constexpr int kSteps = 8;   // four-byte pieces of a block's 32 bytes of weights

inline int scaleBytes(bool bf16) { return bf16 ? 2 : 4; }
// Bytes of one row of a panel: its weights and its scales and biases.
inline std::size_t rowStride(int in, bool bf16) {
    return std::size_t(in) / 2 + 2 * std::size_t(in / kBlock) * std::size_t(scaleBytes(bf16));
}

// Within a chunk of g blocks, a row's weights are eight steps of g four-byte pieces: step s holds
// bytes 4s...4s+3 of every block, block after block. So lane b of a vector of 32-bit lanes holds a
// piece of block b, and a lane's integer sum over the eight steps is the dot product of its block.
// Where byte j of block b of a chunk of g blocks lies in a row's weights of that chunk.
inline std::size_t weightByteAt(int g, int b, int j) { return std::size_t((j >> 2) * g + b) * 4 + std::size_t(j & 3); }
// Where element i (0...63) of block b of a chunk of g blocks lies in the chunk's activations: the
// same steps, each [the g pieces of even elements][the g pieces of odd elements], the elements of
// a piece meeting the low (even) and high (odd) four bits of the weight piece in the same lane.
inline std::size_t activationAt(int g, int b, int i) {
    const int j = i >> 1;
    return std::size_t((j >> 2) * 2 * g + (i & 1) * g + b) * 4 + std::size_t(j & 3);
}

// Where the parts of chunk `c` (its first block) of one row lie: the panel of rows holding row `o`
// has `rows` rows, `o` is its row `r`.
struct ChunkRef {
    const std::uint8_t* scales;
    const std::uint8_t* biases;
    const std::uint8_t* weights;
    int blocks;  // in this chunk
};

struct PanelRef {
    const std::uint8_t* base;
    int rows;
    int r;
    int blocks;
    int sb;

    PanelRef(const Int4Matrix& w, int o) {
        const int first = o - o % kInt4PanelRows;
        rows = std::min(kInt4PanelRows, w.out - first);
        r = o - first;
        blocks = w.in / kBlock;
        sb = scaleBytes(w.bf16);
        base = w.panels + std::size_t(first) * rowStride(w.in, w.bf16);
    }
    const std::uint8_t* chunk(int c) const { return base + std::size_t(rows) * std::size_t(c) * std::size_t(32 + 2 * sb); }
    int chunkBlocks(int c) const { return std::min(kChunk, blocks - c); }
    std::size_t chunkBytes(int c) const { return std::size_t(rows) * std::size_t(chunkBlocks(c)) * std::size_t(32 + 2 * sb); }
    // Row r + dr of the panel in chunk c.
    ChunkRef at(int c, int dr = 0) const {
        const int nb = chunkBlocks(c);
        const std::uint8_t* p = chunk(c);
        const int row = r + dr;
        return {p + std::size_t(row) * nb * sb, p + std::size_t(rows + row) * nb * sb,
                p + 2 * std::size_t(rows) * nb * sb + std::size_t(row) * nb * 32, nb};
    }
};

// ---- portable -------------------------------------------------------------------------------

void matmulPortable(const Int4Matrix& w, const QuantizedActivations& x, float* y, int ldy, int oBegin, int oEnd, int tBegin,
                    int tEnd) {
    const int blocks = x.blocks;
    for (int o = oBegin; o < oEnd; ++o) {
        const PanelRef panel(w, o);
        for (int t = tBegin; t < tEnd; ++t) {
            const std::int8_t* xr = x.values.data() + std::size_t(t) * w.in;
            const float* dx = x.scales.data() + std::size_t(t) * blocks;
            const float* sums = x.sums.data() + std::size_t(t) * blocks;
            const float* residuals = x.residuals.data() + std::size_t(t) * blocks;
            float acc = 0.f, terms = 0.f;
            for (int c = 0; c < blocks; c += kChunk) {
                const ChunkRef ref = panel.at(c);
                const int g = ref.blocks;
                const std::int8_t* xc = xr + std::size_t(c) * kBlock;
                for (int k = 0; k < g; ++k) {
                    const int b = c + k;
                    std::int32_t dot = 0;
                    for (int j = 0; j < 32; ++j) {
                        const std::uint8_t wb = ref.weights[weightByteAt(g, k, j)];
                        dot += int(wb & 15) * xc[activationAt(g, k, 2 * j)] + int(wb >> 4) * xc[activationAt(g, k, 2 * j + 1)];
                    }
                    const float s = scaleAt(w, ref.scales, std::size_t(k));
                    acc += s * dx[b] * float(dot);
                    terms += scaleAt(w, ref.biases, std::size_t(k)) * sums[b] + 8.f * s * residuals[b];
                }
            }
            y[std::size_t(t) * ldy + o] = acc + terms;
        }
    }
}

#if VELUNT_LLM_X86

// Generation reads each weight once: ask for the chunk `kPrefetch` bytes ahead in the panels'
// stream (past the end of the matrix is harmless: prefetches never fault).
inline void prefetchAhead(const std::uint8_t* chunk, std::size_t bytes) {
    for (std::size_t at = 0; at < bytes; at += 64) _mm_prefetch(reinterpret_cast<const char*>(chunk + kPrefetch + at), _MM_HINT_T0);
}

// ---- AVX2 -----------------------------------------------------------------------------------

VELUNT_AVX2 inline float hsum256(__m256 v) {
    __m128 lo = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    lo = _mm_add_ps(lo, _mm_movehl_ps(lo, lo));
    lo = _mm_add_ss(lo, _mm_movehdup_ps(lo));
    return _mm_cvtss_f32(lo);
}

// Eight consecutive scales (BF16 or F32) as floats; fewer than eight are padded with zeros.
VELUNT_AVX2 inline __m256 scales8Avx2(const Int4Matrix& w, const void* p, int n) {
    if (n < 8) {
        alignas(32) float tmp[8] = {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};
        for (int k = 0; k < n; ++k) tmp[k] = scaleAt(w, p, std::size_t(k));
        return _mm256_load_ps(tmp);
    }
    if (w.bf16) {
        const __m128i h = _mm_loadu_si128(static_cast<const __m128i*>(p));
        return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16));
    }
    return _mm256_loadu_ps(static_cast<const float*>(p));
}

VELUNT_AVX2 inline __m256 floats8Avx2(const float* p, int n) {
    if (n < 8) {
        alignas(32) float tmp[8] = {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};
        for (int k = 0; k < n; ++k) tmp[k] = p[k];
        return _mm256_load_ps(tmp);
    }
    return _mm256_loadu_ps(p);
}

// Eight four-byte pieces, or the first n of them (the rest zero).
VELUNT_AVX2 inline __m256i pieces8Avx2(const void* p, int n, __m256i mask) {
    if (n == 8) return _mm256_loadu_si256(static_cast<const __m256i*>(p));
    return _mm256_maskload_epi32(static_cast<const int*>(p), mask);
}

// R rows of one panel (o0 its row o0 % 4, R dividing 4) times T activation rows. A chunk is done
// in halves of eight blocks, a block to a lane: the integer sums stay in their lanes for the
// eight steps, then are scaled and added to float sums per lane.
template <int R, int T>
VELUNT_AVX2 void tileAvx2(const Int4Matrix& w, const QuantizedActivations& x, float* y, int ldy, int o0, int t0) {
    const int blocks = x.blocks;
    const PanelRef panel(w, o0);
    const std::int8_t* xr[T];
    for (int t = 0; t < T; ++t) xr[t] = x.values.data() + std::size_t(t0 + t) * w.in;
    const __m256i low = _mm256_set1_epi8(0x0F);
    const __m256i ones = _mm256_set1_epi16(1);
    __m256 acc[R][T];
    for (int r = 0; r < R; ++r)
        for (int t = 0; t < T; ++t) acc[r][t] = _mm256_setzero_ps();
    for (int c = 0; c < blocks; c += kChunk) {
        const int g = panel.chunkBlocks(c);
        if constexpr (T == 1) prefetchAhead(panel.chunk(c), panel.chunkBytes(c));
        const std::uint8_t* wr[R];
        const std::uint8_t* sr[R];
        const std::uint8_t* br[R];
        for (int r = 0; r < R; ++r) {
            const ChunkRef ref = panel.at(c, r);
            wr[r] = ref.weights;
            sr[r] = ref.scales;
            br[r] = ref.biases;
        }
        for (int h = 0; h < g; h += 8) {
            const int n = std::min(8, g - h);
            const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
            __m256i dots[R][T];
            for (int r = 0; r < R; ++r)
                for (int t = 0; t < T; ++t) dots[r][t] = _mm256_setzero_si256();
            for (int s = 0; s < kSteps; ++s) {
                __m256i wlo[R], whi[R];
                for (int r = 0; r < R; ++r) {
                    const __m256i v = pieces8Avx2(wr[r] + std::size_t(s * g + h) * 4, n, mask);
                    wlo[r] = _mm256_and_si256(v, low);
                    whi[r] = _mm256_and_si256(_mm256_srli_epi16(v, 4), low);
                }
                for (int t = 0; t < T; ++t) {
                    const std::int8_t* xs = xr[t] + std::size_t(c) * kBlock + std::size_t(2 * s * g + h) * 4;
                    const __m256i xlo = pieces8Avx2(xs, n, mask);
                    const __m256i xhi = pieces8Avx2(xs + std::size_t(g) * 4, n, mask);
                    for (int r = 0; r < R; ++r) {
                        const __m256i p = _mm256_add_epi16(_mm256_maddubs_epi16(wlo[r], xlo), _mm256_maddubs_epi16(whi[r], xhi));
                        dots[r][t] = _mm256_add_epi32(dots[r][t], _mm256_madd_epi16(p, ones));
                    }
                }
            }
            for (int r = 0; r < R; ++r) {
                const __m256 sv = scales8Avx2(w, sr[r] + std::size_t(h) * panel.sb, n);
                const __m256 bv = scales8Avx2(w, br[r] + std::size_t(h) * panel.sb, n);
                const __m256 mid = _mm256_mul_ps(sv, _mm256_set1_ps(8.f));
                for (int t = 0; t < T; ++t) {
                    const std::size_t xat = std::size_t(t0 + t) * blocks + c + h;
                    const __m256 d = floats8Avx2(x.scales.data() + xat, n);
                    acc[r][t] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dots[r][t]), _mm256_mul_ps(sv, d), acc[r][t]);
                    acc[r][t] = _mm256_fmadd_ps(bv, floats8Avx2(x.sums.data() + xat, n), acc[r][t]);
                    acc[r][t] = _mm256_fmadd_ps(mid, floats8Avx2(x.residuals.data() + xat, n), acc[r][t]);
                }
            }
        }
    }
    for (int r = 0; r < R; ++r)
        for (int t = 0; t < T; ++t) y[std::size_t(t0 + t) * ldy + o0 + r] = hsum256(acc[r][t]);
}

// ---- AVX-512 VNNI ---------------------------------------------------------------------------

// Sixteen consecutive scales (BF16 or F32) as floats, the lanes outside m zero.
VELUNT_AVX512 inline __m512 loadScales16(const Int4Matrix& w, const void* p, __mmask16 m) {
    if (w.bf16) {
        const __m256i h = _mm256_maskz_loadu_epi16(m, p);
        return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(h), 16));
    }
    return _mm512_maskz_loadu_ps(m, p);
}

// The floats of m at p + at0 in lanes 0...7 and at p + at1 in lanes 8...15, the others zero.
VELUNT_AVX512 inline __m512 floatPair(const float* p, std::size_t at0, std::size_t at1, __mmask8 m) {
    return _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_maskz_loadu_ps(m, p + at0)), _mm256_maskz_loadu_ps(m, p + at1), 1);
}

// A last chunk of at most eight blocks for R rows and T (even) activation rows: two activation
// rows share a vector, the first in lanes 0...7 and the second in lanes 8...15, against the same
// weights in both halves. Each lane does what the masked kernel of one activation row does in
// the same lane, so the sums do not depend on how the rows were grouped.
template <int R, int T>
VELUNT_AVX512 inline void halfChunkPairsAvx512(const Int4Matrix& w, const QuantizedActivations& x, const PanelRef& panel,
                                              const std::int8_t* const* xr, int t0, int c, int g, float (*acc)[T][16]) {
    static_assert(T % 2 == 0);
    constexpr int P = T / 2;
    const __m512i low = _mm512_set1_epi8(0x0F);
    const auto m = __mmask32((std::uint64_t(1) << (4 * g)) - 1);  // g <= 8
    const std::uint8_t* wr[R];
    for (int r = 0; r < R; ++r) wr[r] = panel.at(c, r).weights;
    __m512i dots[R][P];
    for (int r = 0; r < R; ++r)
        for (int p = 0; p < P; ++p) dots[r][p] = _mm512_setzero_si512();
    for (int s = 0; s < kSteps; ++s) {
        __m512i wlo[R], whi[R];
        for (int r = 0; r < R; ++r) {
            const __m512i v = _mm512_broadcast_i64x4(_mm256_maskz_loadu_epi8(m, wr[r] + std::size_t(s * g) * 4));
            wlo[r] = _mm512_and_si512(v, low);
            whi[r] = _mm512_and_si512(_mm512_srli_epi16(v, 4), low);
        }
        for (int p = 0; p < P; ++p) {
            const std::size_t at = std::size_t(c) * kBlock + std::size_t(2 * s * g) * 4;
            const std::int8_t* a = xr[2 * p] + at;
            const std::int8_t* b = xr[2 * p + 1] + at;
            const __m512i xlo = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_maskz_loadu_epi8(m, a)),
                                                   _mm256_maskz_loadu_epi8(m, b), 1);
            const __m512i xhi = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_maskz_loadu_epi8(m, a + std::size_t(g) * 4)),
                                                   _mm256_maskz_loadu_epi8(m, b + std::size_t(g) * 4), 1);
            for (int r = 0; r < R; ++r) {
                dots[r][p] = _mm512_dpbusd_epi32(dots[r][p], wlo[r], xlo);
                dots[r][p] = _mm512_dpbusd_epi32(dots[r][p], whi[r], xhi);
            }
        }
    }
    const auto bm = __mmask8((1u << g) - 1);
    __m512 d[P], res8[P], sums[P];
    for (int p = 0; p < P; ++p) {
        const std::size_t at0 = std::size_t(t0 + 2 * p) * x.blocks + c, at1 = at0 + x.blocks;
        d[p] = floatPair(x.scales.data(), at0, at1, bm);
        res8[p] = _mm512_mul_ps(floatPair(x.residuals.data(), at0, at1, bm), _mm512_set1_ps(8.f));
        sums[p] = floatPair(x.sums.data(), at0, at1, bm);
    }
    for (int r = 0; r < R; ++r) {
        const ChunkRef ref = panel.at(c, r);
        const __m512 sv = _mm512_shuffle_f32x4(loadScales16(w, ref.scales, bm), loadScales16(w, ref.scales, bm), 0x44);
        const __m512 bv = _mm512_shuffle_f32x4(loadScales16(w, ref.biases, bm), loadScales16(w, ref.biases, bm), 0x44);
        for (int p = 0; p < P; ++p) {
            float* a0 = acc[r][2 * p];
            float* a1 = acc[r][2 * p + 1];
            __m512 a = _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_load_ps(a0)), _mm256_load_ps(a1), 1);
            a = _mm512_fmadd_ps(sv, _mm512_fmadd_ps(_mm512_cvtepi32_ps(dots[r][p]), d[p], res8[p]), a);
            a = _mm512_fmadd_ps(bv, sums[p], a);
            _mm256_store_ps(a0, _mm512_castps512_ps256(a));
            _mm256_store_ps(a1, _mm512_extractf32x8_ps(a, 1));
        }
    }
}

// R rows of one panel times T activation rows, a chunk of sixteen blocks a step: a block to a
// lane, whose integer sum over the chunk's eight steps is scaled once. A partial last chunk takes
// masked loads.
template <int R, int T>
VELUNT_AVX512 void tileAvx512(const Int4Matrix& w, const QuantizedActivations& x, float* y, int ldy, int o0, int t0) {
    const int blocks = x.blocks;
    const PanelRef panel(w, o0);
    const std::int8_t* xr[T];
    for (int t = 0; t < T; ++t) xr[t] = x.values.data() + std::size_t(t0 + t) * w.in;
    const __m512i low = _mm512_set1_epi8(0x0F);
    // The float sums per lane stay in memory between chunks: the registers are the integer
    // sums', the weights' and the activations'.
    alignas(64) float acc[R][T][16] = {};
    for (int c = 0; c < blocks; c += kChunk) {
        const int g = panel.chunkBlocks(c);
        if constexpr (T == 1) prefetchAhead(panel.chunk(c), panel.chunkBytes(c));
        if constexpr (T % 2 == 0) {
            if (g <= kChunk / 2) {
                halfChunkPairsAvx512<R, T>(w, x, panel, xr, t0, c, g, acc);
                continue;
            }
        }
        const std::uint8_t* wr[R];
        for (int r = 0; r < R; ++r) wr[r] = panel.at(c, r).weights;
        __m512i dots[R][T];
        for (int r = 0; r < R; ++r)
            for (int t = 0; t < T; ++t) dots[r][t] = _mm512_setzero_si512();
        if (g == kChunk) {
#pragma GCC unroll 8
            for (int s = 0; s < kSteps; ++s) {
                __m512i wlo[R], whi[R];
                for (int r = 0; r < R; ++r) {
                    const __m512i v = _mm512_loadu_si512(wr[r] + std::size_t(s) * 64);
                    wlo[r] = _mm512_and_si512(v, low);
                    whi[r] = _mm512_and_si512(_mm512_srli_epi16(v, 4), low);
                }
                for (int t = 0; t < T; ++t) {
                    const std::int8_t* xs = xr[t] + std::size_t(c) * kBlock + std::size_t(s) * 128;
                    const __m512i xlo = _mm512_loadu_si512(xs);
                    const __m512i xhi = _mm512_loadu_si512(xs + 64);
                    for (int r = 0; r < R; ++r) {
                        dots[r][t] = _mm512_dpbusd_epi32(dots[r][t], wlo[r], xlo);
                        dots[r][t] = _mm512_dpbusd_epi32(dots[r][t], whi[r], xhi);
                    }
                }
            }
        } else {
            const __mmask64 m = (std::uint64_t(1) << (4 * g)) - 1;  // g < 16
            for (int s = 0; s < kSteps; ++s) {
                __m512i wlo[R], whi[R];
                for (int r = 0; r < R; ++r) {
                    const __m512i v = _mm512_maskz_loadu_epi8(m, wr[r] + std::size_t(s * g) * 4);
                    wlo[r] = _mm512_and_si512(v, low);
                    whi[r] = _mm512_and_si512(_mm512_srli_epi16(v, 4), low);
                }
                for (int t = 0; t < T; ++t) {
                    const std::int8_t* xs = xr[t] + std::size_t(c) * kBlock + std::size_t(2 * s * g) * 4;
                    const __m512i xlo = _mm512_maskz_loadu_epi8(m, xs);
                    const __m512i xhi = _mm512_maskz_loadu_epi8(m, xs + std::size_t(g) * 4);
                    for (int r = 0; r < R; ++r) {
                        dots[r][t] = _mm512_dpbusd_epi32(dots[r][t], wlo[r], xlo);
                        dots[r][t] = _mm512_dpbusd_epi32(dots[r][t], whi[r], xhi);
                    }
                }
            }
        }
        // Per lane: scale_w * (scale_x * dot + 8 * residual) + bias_w * sum.
        const auto bm = __mmask16((1u << g) - 1);
        __m512 d[T], res8[T], sums[T];
        for (int t = 0; t < T; ++t) {
            const std::size_t xat = std::size_t(t0 + t) * blocks + c;
            d[t] = _mm512_maskz_loadu_ps(bm, x.scales.data() + xat);
            res8[t] = _mm512_mul_ps(_mm512_maskz_loadu_ps(bm, x.residuals.data() + xat), _mm512_set1_ps(8.f));
            sums[t] = _mm512_maskz_loadu_ps(bm, x.sums.data() + xat);
        }
        for (int r = 0; r < R; ++r) {
            const ChunkRef ref = panel.at(c, r);
            const __m512 sv = loadScales16(w, ref.scales, bm);
            const __m512 bv = loadScales16(w, ref.biases, bm);
            for (int t = 0; t < T; ++t) {
                __m512 a = _mm512_load_ps(acc[r][t]);
                a = _mm512_fmadd_ps(sv, _mm512_fmadd_ps(_mm512_cvtepi32_ps(dots[r][t]), d[t], res8[t]), a);
                a = _mm512_fmadd_ps(bv, sums[t], a);
                _mm512_store_ps(acc[r][t], a);
            }
        }
    }
    for (int r = 0; r < R; ++r)
        for (int t = 0; t < T; ++t) y[std::size_t(t0 + t) * ldy + o0 + r] = _mm512_reduce_add_ps(_mm512_load_ps(acc[r][t]));
}

// Runs a tile function over [oBegin, oEnd) x [tBegin, tEnd): R weight rows of one panel (R
// dividing its four) and up to T activation rows at a time, each weight tile once over all
// activation rows while it is in the cache. Rows outside whole tiles go one by one.
template <int R, int T, template <int, int> class Tile>
void runTiles(const Int4Matrix& w, const QuantizedActivations& x, float* y, int ldy, int oBegin, int oEnd, int tBegin,
              int tEnd) {
    static_assert(kInt4PanelRows % R == 0);
    auto single = [&](int o) {
        int t = tBegin;
        for (; t + T <= tEnd; t += T) Tile<1, T>::run(w, x, y, ldy, o, t);
        for (; t < tEnd; ++t) Tile<1, 1>::run(w, x, y, ldy, o, t);
    };
    int o = oBegin;
    for (; o < oEnd && o % R != 0; ++o) single(o);
    for (; o + R <= oEnd; o += R) {
        int t = tBegin;
        for (; t + T <= tEnd; t += T) Tile<R, T>::run(w, x, y, ldy, o, t);
        for (; t < tEnd; ++t) Tile<R, 1>::run(w, x, y, ldy, o, t);
    }
    for (; o < oEnd; ++o) single(o);
}

template <int R, int T>
struct Avx512Tile {
    static void run(const Int4Matrix& w, const QuantizedActivations& x, float* y, int ldy, int o, int t) {
        tileAvx512<R, T>(w, x, y, ldy, o, t);
    }
};

template <int R, int T>
struct Avx2Tile {
    static void run(const Int4Matrix& w, const QuantizedActivations& x, float* y, int ldy, int o, int t) {
        tileAvx2<R, T>(w, x, y, ldy, o, t);
    }
};

#endif

}  // namespace

KernelLevel supportedKernelLevel() {
    static const KernelLevel level = detectLevel();
    return level;
}

KernelLevel kernelLevel() {
    const int l = g_level.load();
    return l < 0 ? supportedKernelLevel() : KernelLevel(l);
}

void setKernelLevel(KernelLevel level) {
    g_level = int(std::min(level, supportedKernelLevel()));
}

void QuantizedActivations::quantize(const float* x, int rowCount, int inDim, KernelLevel lvl) {
    prepare(rowCount, inDim, lvl);
    quantizeRows(x, 0, rowCount);
}

void QuantizedActivations::prepare(int rowCount, int inDim, KernelLevel lvl) {
    level = lvl;
    rows = rowCount;
    in = inDim;
    blocks = inDim / kBlock;
    values.resize(std::size_t(rows) * in);
    scales.resize(std::size_t(rows) * blocks);
    sums.resize(std::size_t(rows) * blocks);
    residuals.resize(std::size_t(rows) * blocks);
}

namespace {

// One block of 64 values: its int8 values with the even-indexed ones at `even[0...31]` and the
// odd-indexed ones at `odd[0...31]`; returns the scale and stores the float sum and the rounding
// error of the sum.
float quantizeBlockPortable(const float* xb, std::int8_t* even, std::int8_t* odd, float& sum, float& residual) {
    float amax = 0.f, total = 0.f;
    for (int i = 0; i < kBlock; ++i) {
        amax = std::max(amax, std::abs(xb[i]));
        total += xb[i];
    }
    const float inv = amax > 0.f ? 127.f / amax : 0.f;
    const float scale = amax / 127.f;
    long qsum = 0;
    for (int j = 0; j < kBlock / 2; ++j) {
        const long a = std::clamp(std::lrint(xb[2 * j] * inv), -127L, 127L);
        const long b = std::clamp(std::lrint(xb[2 * j + 1] * inv), -127L, 127L);
        even[j] = std::int8_t(a);
        odd[j] = std::int8_t(b);
        qsum += a + b;
    }
    sum = total;
    residual = total - scale * float(qsum);
    return scale;
}

#if VELUNT_LLM_X86
// The same with AVX-512: the even and odd values are split while still floats. Rounding is to
// nearest even, as lrint's in the default mode; |x * inv| <= 127, so no value is clamped.
VELUNT_AVX512 float quantizeBlockAvx512(const float* xb, std::int8_t* even, std::int8_t* odd, float& sum, float& residual) {
    const __m512 v0 = _mm512_loadu_ps(xb), v1 = _mm512_loadu_ps(xb + 16), v2 = _mm512_loadu_ps(xb + 32),
                 v3 = _mm512_loadu_ps(xb + 48);
    const __m512 m = _mm512_max_ps(_mm512_max_ps(_mm512_abs_ps(v0), _mm512_abs_ps(v1)),
                                   _mm512_max_ps(_mm512_abs_ps(v2), _mm512_abs_ps(v3)));
    const float amax = _mm512_reduce_max_ps(m);
    // The sum in the order of the portable loop would differ only by rounding; this one is
    // pairwise.
    const float total = _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(v0, v1), _mm512_add_ps(v2, v3)));
    const float inv = amax > 0.f ? 127.f / amax : 0.f;
    const float scale = amax / 127.f;
    const __m512i evenIndex = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i oddIndex = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
    const __m512 iv = _mm512_set1_ps(inv);
    const __m512i e0 = _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_permutex2var_ps(v0, evenIndex, v1), iv));
    const __m512i e1 = _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_permutex2var_ps(v2, evenIndex, v3), iv));
    const __m512i o0 = _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_permutex2var_ps(v0, oddIndex, v1), iv));
    const __m512i o1 = _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_permutex2var_ps(v2, oddIndex, v3), iv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(even), _mm512_cvtsepi32_epi8(e0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(even + 16), _mm512_cvtsepi32_epi8(e1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(odd), _mm512_cvtsepi32_epi8(o0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(odd + 16), _mm512_cvtsepi32_epi8(o1));
    const int qsum = _mm512_reduce_add_epi32(_mm512_add_epi32(_mm512_add_epi32(e0, e1), _mm512_add_epi32(o0, o1)));
    sum = total;
    residual = total - scale * float(qsum);
    return scale;
}
#endif

}  // namespace

void QuantizedActivations::quantizeRows(const float* x, int rowBegin, int rowEnd) {
#if VELUNT_LLM_X86
    const bool wide = level == KernelLevel::avx512;
#endif
    std::int8_t even[kBlock / 2], odd[kBlock / 2];
    for (int r = rowBegin; r < rowEnd; ++r) {
        const float* xr = x + std::size_t(r) * in;
        std::int8_t* qr = values.data() + std::size_t(r) * in;
        for (int b = 0; b < blocks; ++b) {
            const float* xb = xr + std::size_t(b) * kBlock;
            const std::size_t at = std::size_t(r) * blocks + b;
#if VELUNT_LLM_X86
            if (wide) scales[at] = quantizeBlockAvx512(xb, even, odd, sums[at], residuals[at]);
            else
#endif
                scales[at] = quantizeBlockPortable(xb, even, odd, sums[at], residuals[at]);
            // Into the chunk's steps, four values a piece.
            const int c = b - b % kChunk;
            const int g = std::min(kChunk, blocks - c);
            std::int8_t* qc = qr + std::size_t(c) * kBlock;
            for (int step = 0; step < kSteps; ++step) {
                std::memcpy(qc + activationAt(g, b - c, 8 * step), even + 4 * step, 4);
                std::memcpy(qc + activationAt(g, b - c, 8 * step + 1), odd + 4 * step, 4);
            }
        }
    }
}

std::size_t int4PanelBytes(int in, int out, bool bf16) { return std::size_t(out) * rowStride(in, bf16); }

void int4Repack(const std::uint32_t* packed, const void* scales, const void* biases, bool bf16, int in, int out,
                std::uint8_t* panels, int rowBegin, int rowEnd) {
    const Int4Matrix w{panels, bf16, in, out};
    const int blocks = in / kBlock;
    const int sb = scaleBytes(bf16);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(packed);
    for (int o = rowBegin; o < rowEnd; ++o) {
        const PanelRef panel(w, o);
        for (int c = 0; c < blocks; c += kChunk) {
            const ChunkRef ref = panel.at(c);
            const std::size_t group = std::size_t(o) * blocks + c;
            std::memcpy(const_cast<std::uint8_t*>(ref.scales), static_cast<const std::uint8_t*>(scales) + group * sb,
                        std::size_t(ref.blocks) * sb);
            std::memcpy(const_cast<std::uint8_t*>(ref.biases), static_cast<const std::uint8_t*>(biases) + group * sb,
                        std::size_t(ref.blocks) * sb);
            // Block by block, a piece of four bytes at a time into the chunk's steps.
            const std::uint8_t* from = bytes + std::size_t(o) * (in / 2) + std::size_t(c) * 32;
            auto* to = const_cast<std::uint8_t*>(ref.weights);
            for (int k = 0; k < ref.blocks; ++k)
                for (int j = 0; j < 32; j += 4) std::memcpy(to + weightByteAt(ref.blocks, k, j), from + std::size_t(k) * 32 + j, 4);
        }
    }
}

void int4Row(const Int4Matrix& w, int o, float* out) {
    const PanelRef panel(w, o);
    const int blocks = w.in / kBlock;
    for (int c = 0; c < blocks; c += kChunk) {
        const ChunkRef ref = panel.at(c);
        for (int k = 0; k < ref.blocks; ++k) {
            const float s = scaleAt(w, ref.scales, std::size_t(k));
            const float b = scaleAt(w, ref.biases, std::size_t(k));
            float* ob = out + std::size_t(c + k) * kBlock;
            for (int j = 0; j < 32; ++j) {
                const std::uint8_t wb = ref.weights[weightByteAt(ref.blocks, k, j)];
                ob[2 * j] = s * float(wb & 15) + b;
                ob[2 * j + 1] = s * float(wb >> 4) + b;
            }
        }
    }
}

void int4Matmul(const Int4Matrix& w, const QuantizedActivations& x, float* y, int ldy, int oBegin, int oEnd, int tBegin,
                int tEnd) {
    switch (x.level) {
#if VELUNT_LLM_X86
        case KernelLevel::avx512:
            if (tEnd - tBegin == 1) runTiles<4, 1, Avx512Tile>(w, x, y, ldy, oBegin, oEnd, tBegin, tEnd);
            else runTiles<4, 4, Avx512Tile>(w, x, y, ldy, oBegin, oEnd, tBegin, tEnd);
            return;
        case KernelLevel::avx2:
            if (tEnd - tBegin == 1) runTiles<4, 1, Avx2Tile>(w, x, y, ldy, oBegin, oEnd, tBegin, tEnd);
            else runTiles<2, 4, Avx2Tile>(w, x, y, ldy, oBegin, oEnd, tBegin, tEnd);
            return;
#endif
        default: matmulPortable(w, x, y, ldy, oBegin, oEnd, tBegin, tEnd); return;
    }
}

}  // namespace velunt::llm
