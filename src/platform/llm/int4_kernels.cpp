// GCC 12 reports its own AVX-512 intrinsics (their "undefined" operands) as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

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

constexpr int kChunk = 8;  // blocks per chunk

inline int scaleBytes(bool bf16) { return bf16 ? 2 : 4; }
// Bytes of one row of a panel: its weights and its scales and biases.
inline std::size_t rowStride(int in, bool bf16) {
    return std::size_t(in) / 2 + 2 * std::size_t(in / kBlock) * std::size_t(scaleBytes(bf16));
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

// Blocks as [32 values at even positions][32 at odd positions]: byte j of a block's weights
// holds element 2j in its low and 2j + 1 in its high four bits.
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
                for (int k = 0; k < ref.blocks; ++k) {
                    const int b = c + k;
                    const std::uint8_t* wb = ref.weights + std::size_t(k) * 32;
                    const std::int8_t* xb = xr + std::size_t(b) * kBlock;
                    std::int32_t dot = 0;
                    for (int j = 0; j < 32; ++j) dot += int(wb[j] & 15) * xb[j] + int(wb[j] >> 4) * xb[32 + j];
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

// R rows of one panel (o0 its row o0 % 4, R dividing 4) times T activation rows. Scales are
// taken eight blocks at a time and spread to the lanes with a permutation; the sum terms are done
// eight blocks at a time as well.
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
    for (int c = 0; c < blocks; c += 8) {
        const int nb = panel.chunkBlocks(c);
        if constexpr (T == 1) prefetchAhead(panel.chunk(c), panel.chunkBytes(c));
        __m256 sv[R], dv[T];
        const std::uint8_t* wr[R];
        for (int t = 0; t < T; ++t) dv[t] = floats8Avx2(x.scales.data() + std::size_t(t0 + t) * blocks + c, nb);
        for (int r = 0; r < R; ++r) {
            const ChunkRef ref = panel.at(c, r);
            wr[r] = ref.weights;
            sv[r] = scales8Avx2(w, ref.scales, nb);
            const __m256 bv = scales8Avx2(w, ref.biases, nb);
            const __m256 mid = _mm256_mul_ps(sv[r], _mm256_set1_ps(8.f));
            for (int t = 0; t < T; ++t) {
                const std::size_t xat = std::size_t(t0 + t) * blocks + c;
                acc[r][t] = _mm256_fmadd_ps(bv, floats8Avx2(x.sums.data() + xat, nb), acc[r][t]);
                acc[r][t] = _mm256_fmadd_ps(mid, floats8Avx2(x.residuals.data() + xat, nb), acc[r][t]);
            }
        }
        for (int k = 0; k < nb; ++k) {
            const int b = c + k;
            const __m256i idx = _mm256_set1_epi32(k);
            __m256i wlo[R], whi[R];
            __m256 sw[R];
            for (int r = 0; r < R; ++r) {
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wr[r] + std::size_t(k) * 32));
                wlo[r] = _mm256_and_si256(v, low);
                whi[r] = _mm256_and_si256(_mm256_srli_epi16(v, 4), low);
                sw[r] = _mm256_permutevar8x32_ps(sv[r], idx);
            }
            for (int t = 0; t < T; ++t) {
                const std::int8_t* xb = xr[t] + std::size_t(b) * kBlock;
                const __m256i xlo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xb));
                const __m256i xhi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xb + 32));
                const __m256 d = _mm256_permutevar8x32_ps(dv[t], idx);
                for (int r = 0; r < R; ++r) {
                    const __m256i p = _mm256_add_epi16(_mm256_maddubs_epi16(wlo[r], xlo), _mm256_maddubs_epi16(whi[r], xhi));
                    const __m256 dot = _mm256_cvtepi32_ps(_mm256_madd_epi16(p, ones));
                    acc[r][t] = _mm256_fmadd_ps(dot, _mm256_mul_ps(sw[r], d), acc[r][t]);
                }
            }
        }
    }
    for (int r = 0; r < R; ++r)
        for (int t = 0; t < T; ++t) y[std::size_t(t0 + t) * ldy + o0 + r] = hsum256(acc[r][t]);
}

// ---- AVX-512 VNNI ---------------------------------------------------------------------------

// Blocks in pairs: [even values of block A][even of B][odd of A][odd of B], so that one 64-byte
// load of weights (blocks A and B) meets the even and the odd values of both; a last unpaired
// block is laid out as in the portable kernel.
VELUNT_AVX512 inline __m256 loadScales8(const Int4Matrix& w, const void* p, __mmask8 m) {
    if (w.bf16) {
        const __m128i h = _mm_maskz_loadu_epi16(m, p);
        return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16));
    }
    return _mm256_maskz_loadu_ps(m, p);
}

template <int R, int T>
VELUNT_AVX512 void tileAvx512(const Int4Matrix& w, const QuantizedActivations& x, float* y, int ldy, int o0, int t0) {
    const int blocks = x.blocks;
    const PanelRef panel(w, o0);
    const std::int8_t* xr[T];
    const float* dx[T];
    for (int t = 0; t < T; ++t) {
        xr[t] = x.values.data() + std::size_t(t0 + t) * w.in;
        dx[t] = x.scales.data() + std::size_t(t0 + t) * blocks;
    }
    const __m512i low = _mm512_set1_epi8(0x0F);
    const __m512i pairIndex = _mm512_set_epi32(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    __m512 acc[R][T];
    for (int r = 0; r < R; ++r)
        for (int t = 0; t < T; ++t) acc[r][t] = _mm512_setzero_ps();
    for (int c = 0; c < blocks; c += 8) {
        const int nb = panel.chunkBlocks(c);
        if constexpr (T == 1) prefetchAhead(panel.chunk(c), panel.chunkBytes(c));
        const auto m = __mmask8((1u << nb) - 1);
        __m512 sv[R];
        const std::uint8_t* wr[R];
        for (int r = 0; r < R; ++r) {
            const ChunkRef ref = panel.at(c, r);
            wr[r] = ref.weights;
            const __m256 s8 = loadScales8(w, ref.scales, m);
            sv[r] = _mm512_zextps256_ps512(s8);
            // The sum terms go into the lower lanes of the accumulators.
            const __m512 bv = _mm512_zextps256_ps512(loadScales8(w, ref.biases, m));
            const __m512 mid = _mm512_mul_ps(sv[r], _mm512_set1_ps(8.f));
            for (int t = 0; t < T; ++t) {
                const std::size_t xat = std::size_t(t0 + t) * blocks + c;
                acc[r][t] = _mm512_fmadd_ps(bv, _mm512_zextps256_ps512(_mm256_maskz_loadu_ps(m, x.sums.data() + xat)), acc[r][t]);
                acc[r][t] = _mm512_fmadd_ps(mid, _mm512_zextps256_ps512(_mm256_maskz_loadu_ps(m, x.residuals.data() + xat)), acc[r][t]);
            }
        }
        __m512 dv[T];
        for (int t = 0; t < T; ++t) dv[t] = _mm512_zextps256_ps512(_mm256_maskz_loadu_ps(m, dx[t] + c));
        int p = 0;
        for (; p + 2 <= nb; p += 2) {
            const __m512i idx = _mm512_add_epi32(pairIndex, _mm512_set1_epi32(p));
            __m512i wlo[R], whi[R];
            __m512 sw[R];
            for (int r = 0; r < R; ++r) {
                const __m512i v = _mm512_loadu_si512(wr[r] + std::size_t(p) * 32);
                wlo[r] = _mm512_and_si512(v, low);
                whi[r] = _mm512_and_si512(_mm512_srli_epi16(v, 4), low);
                sw[r] = _mm512_permutexvar_ps(idx, sv[r]);
            }
            for (int t = 0; t < T; ++t) {
                const std::int8_t* xp = xr[t] + std::size_t(c + p) * kBlock;
                const __m512i xlo = _mm512_loadu_si512(xp);
                const __m512i xhi = _mm512_loadu_si512(xp + 64);
                const __m512 d = _mm512_permutexvar_ps(idx, dv[t]);
                for (int r = 0; r < R; ++r) {
                    __m512i dot = _mm512_dpbusd_epi32(_mm512_setzero_si512(), wlo[r], xlo);
                    dot = _mm512_dpbusd_epi32(dot, whi[r], xhi);
                    acc[r][t] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot), _mm512_mul_ps(sw[r], d), acc[r][t]);
                }
            }
        }
        if (p < nb) {
            // The last, unpaired block: the upper half of every vector stays zero.
            const __mmask64 half = 0xFFFFFFFFull;
            const __m512i idx = _mm512_set1_epi32(p);
            __m512i wlo[R], whi[R];
            __m512 sw[R];
            for (int r = 0; r < R; ++r) {
                const __m512i v = _mm512_maskz_loadu_epi8(half, wr[r] + std::size_t(p) * 32);
                wlo[r] = _mm512_and_si512(v, low);
                whi[r] = _mm512_and_si512(_mm512_srli_epi16(v, 4), low);
                sw[r] = _mm512_permutexvar_ps(idx, sv[r]);
            }
            for (int t = 0; t < T; ++t) {
                const std::int8_t* xp = xr[t] + std::size_t(c + p) * kBlock;
                const __m512i xlo = _mm512_maskz_loadu_epi8(half, xp);
                const __m512i xhi = _mm512_maskz_loadu_epi8(half, xp + 32);
                const __m512 d = _mm512_permutexvar_ps(idx, dv[t]);
                for (int r = 0; r < R; ++r) {
                    __m512i dot = _mm512_dpbusd_epi32(_mm512_setzero_si512(), wlo[r], xlo);
                    dot = _mm512_dpbusd_epi32(dot, whi[r], xhi);
                    acc[r][t] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot), _mm512_mul_ps(sw[r], d), acc[r][t]);
                }
            }
        }
    }
    for (int r = 0; r < R; ++r)
        for (int t = 0; t < T; ++t) y[std::size_t(t0 + t) * ldy + o0 + r] = _mm512_reduce_add_ps(acc[r][t]);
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

// Position of element i (0...63) of block b inside a row laid out for `level`.
inline std::size_t slot(KernelLevel level, int blocks, int b, int i) {
    const std::size_t within = std::size_t((i & 1) * 32 + (i >> 1));  // even values, then odd
    if (level != KernelLevel::avx512 || ((b & 1) == 0 && b + 1 >= blocks)) return std::size_t(b) * kBlock + within;
    // Paired blocks: [A even][B even][A odd][B odd].
    const std::size_t pair = std::size_t(b & ~1) * kBlock;
    return pair + std::size_t(i & 1) * 64 + std::size_t(b & 1) * 32 + std::size_t(i >> 1);
}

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
    for (int r = rowBegin; r < rowEnd; ++r) {
        const float* xr = x + std::size_t(r) * in;
        std::int8_t* qr = values.data() + std::size_t(r) * in;
        for (int b = 0; b < blocks; ++b) {
            const float* xb = xr + std::size_t(b) * kBlock;
            std::int8_t* even = qr + slot(level, blocks, b, 0);
            std::int8_t* odd = qr + slot(level, blocks, b, 1);
            const std::size_t at = std::size_t(r) * blocks + b;
#if VELUNT_LLM_X86
            if (wide) {
                scales[at] = quantizeBlockAvx512(xb, even, odd, sums[at], residuals[at]);
                continue;
            }
#endif
            scales[at] = quantizeBlockPortable(xb, even, odd, sums[at], residuals[at]);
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
            std::memcpy(const_cast<std::uint8_t*>(ref.weights), bytes + std::size_t(o) * (in / 2) + std::size_t(c) * 32,
                        std::size_t(ref.blocks) * 32);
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
            const std::uint8_t* wb = ref.weights + std::size_t(k) * 32;
            float* ob = out + std::size_t(c + k) * kBlock;
            for (int j = 0; j < 32; ++j) {
                ob[2 * j] = s * float(wb[j] & 15) + b;
                ob[2 * j + 1] = s * float(wb[j] >> 4) + b;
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
