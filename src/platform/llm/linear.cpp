/*
 * Loads weight matrices, dense or packed at 2, 4 or 8 bits, and multiplies rows of activations by
 * them. Loading fixes how a layer is stored, and the products choose their route from that: 4-bit
 * layers with groups of 64 go to the integer kernels over a repacked copy, while the rest go to
 * the float routes (BLAS, AVX2 or a plain loop). Callers pass several layers that share one input
 * so that it is quantized once for the group. Work is cut into tiles that write disjoint parts of
 * the output. Packed pointers refer to the weight store's memory, so the store must outlive the
 * layers.
 */
#include "platform/llm/linear.h"

#include "core/blas_threads.h"
#include "platform/llm/int4_kernels.h"
#include "platform/llm/llm_error.h"
#include "platform/llm/vector_kernels.h"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#define VELUNT_LLM_X86 1
#endif

namespace velunt::llm {

namespace {

// Read when a product chooses its route, not while loading. Panels are therefore built whatever it
// says, and a layer that has them can still take the float routes, which read the packed words and
// page them back in from the file.
std::atomic<bool> g_preciseKernels{false};

QString tensorFile() { return QStringLiteral("model.safetensors"); }

// Being noreturn, it lets a failed check stand as a plain statement: the code after it may rely on
// the condition having held.
[[noreturn]] void badTensor(const std::string& name, const QString& reason) {
    throw LLMError::malformedFile(tensorFile(), QStringLiteral("%1: %2").arg(QString::fromStdString(name), reason));
}

#if VELUNT_LLM_X86
// The AVX2 code is compiled through per-function target attributes, so the binary also starts on
// processors without it. This test has to come before any call of q4RowsAvx2; where it fails,
// forwardFloat takes the generic loop.
bool hasAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

// Sums the eight lanes by halving. For 1 to 8 the two halves add to (6, 8, 10, 12), neighbours
// then give 14 and 22, and the last addition gives 36.
__attribute__((target("avx2,fma"))) inline float hsum(__m256 v) {
    __m128 lo = _mm256_castps256_ps128(v);
    __m128 hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    __m128 sh = _mm_movehdup_ps(lo);
    __m128 sums = _mm_add_ps(lo, sh);
    sh = _mm_movehl_ps(sh, sums);
    sums = _mm_add_ss(sums, sh);
    return _mm_cvtss_f32(sums);
}

// Float products of outputs oBegin to oEnd for 4-bit weights. In a group each weight is s*q + b,
// so its share of the dot product is s*sum(q*x) + b*sum(x): the inner loop needs just the raw
// fields q, and the second sum arrives ready in xsum. xp must hold the activations in the permuted
// order that forwardFloat prepares, and groupSize must be a multiple of 64.
template <bool Bf16Scales>
__attribute__((target("avx2,fma"))) void q4RowsAvx2(const std::uint32_t* packed, const void* scales, const void* biases,
                                                    int in, int groupSize, const float* xp, const float* xsum, int rows,
                                                    float* y, int ldy, int oBegin, int oEnd) {
    const int wordsPerRow = in / 8;
    const int groups = in / groupSize;
    const int chunksPerGroup = groupSize / 64;
    const __m256i mask = _mm256_set1_epi32(0xF);
    auto scaleOf = [&](const void* p, std::size_t i) -> float {
        if constexpr (Bf16Scales) {
            std::uint32_t bits = std::uint32_t(static_cast<const std::uint16_t*>(p)[i]) << 16;
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        } else {
            return static_cast<const float*>(p)[i];
        }
    };
    // Four activation rows are taken together, so each vector of weights is unpacked once for four
    // products. The last batch may be shorter, which is why the loops over rows stop at tn.
    constexpr int T = 4;
    for (int o = oBegin; o < oEnd; ++o) {
        const std::uint32_t* wrow = packed + std::size_t(o) * wordsPerRow;
        const std::size_t gbase = std::size_t(o) * groups;
        for (int r0 = 0; r0 < rows; r0 += T) {
            const int tn = std::min(T, rows - r0);
            __m256 acc[T];
            float bacc[T];
            for (int t = 0; t < T; ++t) {
                acc[t] = _mm256_setzero_ps();
                bacc[t] = 0.f;
            }
            for (int g = 0; g < groups; ++g) {
                const float s = scaleOf(scales, gbase + g);
                const float b = scaleOf(biases, gbase + g);
                __m256 dacc[T];
                for (int t = 0; t < T; ++t) dacc[t] = _mm256_setzero_ps();
                for (int c = 0; c < chunksPerGroup; ++c) {
                    const int chunk = g * chunksPerGroup + c;
                    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wrow + chunk * 8));
                    const float* xc = xp + std::size_t(chunk) * 64;
                    for (int k = 0; k < 8; ++k) {
                        // Shifting by 4*k brings field k of all eight words to the bottom at once.
                        // Lane j then holds weight j*8 + k of the chunk, an order the packed row
                        // does not have, hence the permuted xp.
                        const __m256 wf = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(w, 4 * k), mask));
                        for (int t = 0; t < tn; ++t)
                            dacc[t] = _mm256_fmadd_ps(wf, _mm256_loadu_ps(xc + std::size_t(r0 + t) * in + k * 8), dacc[t]);
                    }
                }
                const __m256 sv = _mm256_set1_ps(s);
                for (int t = 0; t < tn; ++t) {
                    // The scale is applied once per group to the finished sum of q*x, instead of
                    // to each weight.
                    acc[t] = _mm256_fmadd_ps(dacc[t], sv, acc[t]);
                    bacc[t] += b * xsum[std::size_t(r0 + t) * groups + g];
                }
            }
            for (int t = 0; t < tn; ++t) y[std::size_t(r0 + t) * ldy + o] = hsum(acc[t]) + bacc[t];
        }
    }
}
#endif

// Memory for a layer's kernel layout, in huge pages where the system gives them: generation
// streams through all of it once per token, and fewer pages mean fewer address-translation misses.
std::shared_ptr<std::uint8_t> allocatePanels(std::size_t bytes) {
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    if (bytes >= kHuge) {
        // Starting on a huge-page boundary, but not rounded up to whole huge pages: the partial
        // end takes small ones and wastes nothing.
        static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        const std::size_t size = (bytes + page - 1) / page * page;
        // One extra huge page is mapped so that an aligned start is sure to lie inside; the
        // surplus on both sides is then given back. For 5 MiB mapped 1 MiB past a boundary, 7 MiB
        // are taken, 1 MiB is cut off in front and 1 MiB behind.
        void* raw = ::mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw != MAP_FAILED) {
            const auto at = reinterpret_cast<std::uintptr_t>(raw);
            const std::uintptr_t start = (at + kHuge - 1) / kHuge * kHuge;
            if (start > at) ::munmap(raw, start - at);
            if (at + size + kHuge > start + size) ::munmap(reinterpret_cast<void*>(start + size), at + size + kHuge - start - size);
            auto* p = reinterpret_cast<std::uint8_t*>(start);
            ::madvise(p, size, MADV_HUGEPAGE);
            // The deleter carries the rounded size because munmap needs the length. The heap
            // fallback below has its own deleter, so owners of the pointer need not know which
            // kind they hold.
            return std::shared_ptr<std::uint8_t>(p, [size](std::uint8_t* q) { ::munmap(q, size); });
        }
    }
    return std::shared_ptr<std::uint8_t>(new std::uint8_t[bytes], std::default_delete<std::uint8_t[]>());
}

// Lets the system drop this process's pages of bytes of the read-only mapped file (the whole
// pages inside them): they are read again from the file if ever touched.
void releaseMapped(const void* data, std::size_t bytes) {
    static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}
void releaseMapped(const Tensor& t) { releaseMapped(t.data, t.bytes); }

}  // namespace

// A BF16 value is the upper half of an F32, so moving it up 16 bits is exact, including for
// infinities and NaN.
float bf16ToFloat(std::uint16_t v) {
    std::uint32_t bits = std::uint32_t(v) << 16;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

float f16ToFloat(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
    std::uint32_t exp = (h >> 10) & 0x1F;
    std::uint32_t mant = h & 0x3FF;
    std::uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {  // subnormal
            // F32 can hold these values as normal numbers, so the mantissa is shifted until its
            // leading bit reaches the implicit place and the exponent falls by one per shift. The
            // smallest, mant = 1, takes ten shifts: 113 becomes 103, which is 2^-24.
            exp = 127 - 15 + 1;
            while (!(mant & 0x400)) {
                mant <<= 1;
                --exp;
            }
            mant &= 0x3FF;
            bits = sign | (exp << 23) | (mant << 13);
        }
    } else if (exp == 31) {
        // Infinity and NaN keep the all-ones exponent; a nonzero mantissa stays nonzero after the
        // shift, so NaN remains NaN.
        bits = sign | 0x7F800000u | (mant << 13);
    } else {
        bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Adds just under half a unit, plus one when the kept part is odd, then cuts the lower 16 bits.
// The tie 0x3F808000 has an even upper half and falls to 0x3F80; the tie 0x3F818000 has an odd one
// and rises to 0x3F82.
float roundToBf16(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    bits += 0x7FFF + ((bits >> 16) & 1);  // round to nearest even
    bits &= 0xFFFF0000u;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Makes an F32 copy that no longer depends on the tensor's memory. The 16-bit values are fetched
// through memcpy because it asks for no alignment of the data. Integer types are refused with an
// error that names the tensor.
std::vector<float> toFloat(const Tensor& t) {
    const auto n = std::size_t(t.elements());
    std::vector<float> out(n);
    switch (t.dtype) {
        case DType::F32: std::memcpy(out.data(), t.data, n * 4); break;
        case DType::BF16:
            for (std::size_t i = 0; i < n; ++i) {
                std::uint16_t v;
                std::memcpy(&v, t.data + 2 * i, 2);
                out[i] = bf16ToFloat(v);
            }
            break;
        case DType::F16:
            for (std::size_t i = 0; i < n; ++i) {
                std::uint16_t v;
                std::memcpy(&v, t.data + 2 * i, 2);
                out[i] = f16ToFloat(v);
            }
            break;
        default: badTensor(t.name, QStringLiteral("data type %1 where a floating-point type is expected").arg(dtypeName(t.dtype)));
    }
    return out;
}

// An `expected` of zero or less accepts a vector of any length.
std::vector<float> loadVector(const WeightStore& store, const std::string& name, int64_t expected) {
    const Tensor& t = store.require(name);
    if (t.rank() != 1 || (expected > 0 && t.dim(0) != expected))
        badTensor(name, QStringLiteral("unexpected shape"));
    return toFloat(t);
}

// The presence of "<prefix>.scales" decides whether the weight is read as quantized. Shapes are
// checked before any pointer is kept, since the products index by m_in and m_out without further
// checks. An expected size of zero or less is not checked.
Linear Linear::load(const WeightStore& store, const std::string& prefix, const QuantizationSpec& quantization,
                    int64_t expectedIn, int64_t expectedOut) {
    Linear l;
    const Tensor& w = store.require(prefix + ".weight");
    if (w.rank() != 2) badTensor(w.name, QStringLiteral("weight is not a matrix"));
    const Tensor* scales = store.find(prefix + ".scales");
    if (scales) {
        const Tensor& biases = store.require(prefix + ".biases");
        if (w.dtype != DType::U32) badTensor(w.name, QStringLiteral("quantized weight is not U32"));
        // These widths divide 32, so no field straddles two words. The test also has to precede
        // the use of bits as a divisor below.
        if (quantization.bits != 2 && quantization.bits != 4 && quantization.bits != 8)
            throw LLMError::unsupportedModel(QStringLiteral("%1-bit quantization").arg(quantization.bits));
        // Has to come before the size checks, which divide by the group size. A multiple of 32
        // fills whole words at each accepted width: 2, 4 or 8 words for 2, 4 or 8 bits.
        if (quantization.groupSize <= 0 || quantization.groupSize % 32 != 0)
            throw LLMError::unsupportedModel(QStringLiteral("quantization group size %1").arg(quantization.groupSize));
        if (scales->rank() != 2 || biases.rank() != 2 || scales->shape != biases.shape)
            badTensor(scales->name, QStringLiteral("scales and biases do not match"));
        // Every size here fits an int, so no product below can overflow.
        if (w.dim(0) > INT32_MAX || w.dim(1) > INT32_MAX / 32 || scales->dim(1) > INT32_MAX / quantization.groupSize)
            badTensor(w.name, QStringLiteral("too large"));
        const int64_t out = w.dim(0);
        // The second dimension counts 32-bit words, not weights: 512 words at 4 bits are 4096
        // inputs, and with groups of 64 the scales must then have 64 columns.
        const int64_t in = w.dim(1) * 32 / quantization.bits;
        if (scales->dim(0) != out || scales->dim(1) * quantization.groupSize != in)
            badTensor(scales->name, QStringLiteral("scales do not fit the weight (bits %1, group size %2)")
                                        .arg(quantization.bits).arg(quantization.groupSize));
        if (in > INT32_MAX || out > INT32_MAX) badTensor(w.name, QStringLiteral("too large"));
        l.m_in = int(in);
        l.m_out = int(out);
        l.m_quantized = true;
        l.m_bits = quantization.bits;
        l.m_groupSize = quantization.groupSize;
        // Not a copy: this and the BF16 pointers below point into the tensor's own memory.
        l.m_packed = reinterpret_cast<const std::uint32_t*>(w.data);
        // Both stay BF16 or both become floats. Code elsewhere tests m_scalesBf16 alone and takes
        // the biases to be of the same kind, so a mixed pair must not be kept as it is.
        if (scales->dtype == DType::BF16 && biases.dtype == DType::BF16) {
            l.m_scalesBf16 = reinterpret_cast<const std::uint16_t*>(scales->data);
            l.m_biasesBf16 = reinterpret_cast<const std::uint16_t*>(biases.data);
        } else {
            l.m_scales = toFloat(*scales);
            l.m_biases = toFloat(biases);
        }
        if (l.int4Kernel()) {
            // The kernel layout, written by the compute threads a run of panels each; then the
            // mapped copy is let go, so the weights stay in memory once.
            const bool bf16 = l.m_scalesBf16 != nullptr;
            const void* s = bf16 ? static_cast<const void*>(l.m_scalesBf16) : l.m_scales.data();
            const void* b = bf16 ? static_cast<const void*>(l.m_biasesBf16) : l.m_biases.data();
            l.m_panels = allocatePanels(int4PanelBytes(l.m_in, l.m_out, bf16));
            // A multiple of the panel height, so no panel is split between two tasks that would
            // write it at the same time.
            constexpr int kRowsPerTask = 64 * kInt4PanelRows;
            parallelFor((l.m_out + kRowsPerTask - 1) / kRowsPerTask, [&](int task) {
                const int o0 = task * kRowsPerTask;
                const int o1 = std::min(l.m_out, o0 + kRowsPerTask);
                int4Repack(l.m_packed, s, b, bf16, l.m_in, l.m_out, l.m_panels.get(), o0, o1);
            });
            // Once per layer, not per run of rows: every release makes the system flush the
            // address translations of all the compute threads, which doubled the load time, and
            // one layer in memory twice does not raise the peak.
            releaseMapped(w);
            releaseMapped(*scales);
            releaseMapped(biases);
        }
    } else {
        if (w.dim(0) > INT32_MAX || w.dim(1) > INT32_MAX) badTensor(w.name, QStringLiteral("too large"));
        l.m_in = int(w.dim(1));
        l.m_out = int(w.dim(0));
        l.m_dense = toFloat(w);
    }
    if ((expectedIn > 0 && l.m_in != expectedIn) || (expectedOut > 0 && l.m_out != expectedOut))
        badTensor(w.name, QStringLiteral("shape [%1, %2] where [%3, %4] is expected")
                              .arg(l.m_out).arg(l.m_in).arg(expectedOut).arg(expectedIn));
    // The bias is optional; without it m_bias stays empty, which is what addBias() and
    // forwardGated() test for.
    if (const Tensor* bias = store.find(prefix + ".bias")) {
        if (bias->rank() != 1 || bias->dim(0) != l.m_out) badTensor(bias->name, QStringLiteral("unexpected shape"));
        l.m_bias = toFloat(*bias);
    }
    return l;
}

float Linear::scaleAt(std::size_t i) const { return m_scalesBf16 ? bf16ToFloat(m_scalesBf16[i]) : m_scales[i]; }
float Linear::biasAt(std::size_t i) const { return m_biasesBf16 ? bf16ToFloat(m_biasesBf16[i]) : m_biases[i]; }

// Writes m_in floats. Layers with panels are read from them, which avoids bringing the released
// packed pages back into memory.
void Linear::row(int o, float* out) const {
    if (!m_quantized) {
        std::memcpy(out, m_dense.data() + std::size_t(o) * m_in, std::size_t(m_in) * 4);
        return;
    }
    if (m_panels) {
        int4Row(int4Matrix(), o, out);
        return;
    }
    const int perWord = 32 / m_bits;
    const std::uint32_t mask = (1u << m_bits) - 1;
    const std::uint32_t* wrow = m_packed + std::size_t(o) * (m_in / perWord);
    const int groups = m_in / m_groupSize;
    for (int g = 0; g < groups; ++g) {
        const float s = scaleAt(std::size_t(o) * groups + g);
        const float b = biasAt(std::size_t(o) * groups + g);
        for (int i = g * m_groupSize; i < (g + 1) * m_groupSize; ++i) {
            // At 4 bits, weight 13 is in word 13 / 8 = 1 at shift 4 * (13 % 8) = 20.
            const std::uint32_t q = (wrow[i / perWord] >> (m_bits * (i % perWord))) & mask;
            out[i] = s * float(q) + b;
        }
    }
}

// Works for every width that load() accepts. It clears and then accumulates only the columns
// oBegin to oEnd of y, so calls on disjoint ranges can run in parallel without a lock.
void Linear::forwardQuantizedRows(const float* x, int rows, float* y, int oBegin, int oEnd) const {
    // Generic path: dequantize one group at a time and take its dot products.
    const int perWord = 32 / m_bits;
    const std::uint32_t mask = (1u << m_bits) - 1;
    const int groups = m_in / m_groupSize;
    std::vector<float> wg(static_cast<std::size_t>(m_groupSize));
    for (int o = oBegin; o < oEnd; ++o) {
        const std::uint32_t* wrow = m_packed + std::size_t(o) * (m_in / perWord);
        for (int r = 0; r < rows; ++r) y[std::size_t(r) * m_out + o] = 0.f;
        for (int g = 0; g < groups; ++g) {
            const float s = scaleAt(std::size_t(o) * groups + g);
            const float b = biasAt(std::size_t(o) * groups + g);
            for (int i = 0; i < m_groupSize; ++i) {
                const int e = g * m_groupSize + i;
                wg[std::size_t(i)] = s * float((wrow[e / perWord] >> (m_bits * (e % perWord))) & mask) + b;
            }
            for (int r = 0; r < rows; ++r) {
                const float* xr = x + std::size_t(r) * m_in + std::size_t(g) * m_groupSize;
                float acc = 0.f;
                for (int i = 0; i < m_groupSize; ++i) acc += wg[std::size_t(i)] * xr[i];
                y[std::size_t(r) * m_out + o] += acc;
            }
        }
    }
}

// Load() builds panels exactly when this holds, so the integer routes can rely on them. A 4-bit
// layer with groups of 128, for example, has none and goes through forwardFloat.
bool Linear::int4Kernel() const { return m_quantized && m_bits == 4 && m_groupSize == 64; }

// A view that owns nothing: it must not outlive the layer, whose m_panels holds the memory.
Int4Matrix Linear::int4Matrix() const { return Int4Matrix{m_panels.get(), m_scalesBf16 != nullptr, m_in, m_out}; }

// Outputs per task, a multiple of 4 and at least 4. With 4096 inputs, 4096 outputs and 8 threads,
// a single row gives 4096 / 16 = 256; more rows give the smaller of 49152 / 2048 = 24 and 4096 /
// 32 = 128, so 24.
int Linear::outputTile(int threads, int rows) const {
    if (rows == 1) {
        // One activation row (a generated token): the weights are read once, as fast as memory
        // gives them. Long contiguous runs of panels keep each thread on one stream that the
        // prefetchers follow; two runs per thread still let the others take up a slow one's share.
        return std::max(4, ((m_out + 2 * threads - 1) / (2 * threads) + 3) & ~3);
    }
    // About 48 KiB of weights per task, and enough tasks for every thread to take several.
    const int rowBytes = m_in / 2;
    const int tile = std::clamp(49152 / rowBytes, 4, 64) & ~3;
    const int spread = ((m_out + 4 * threads - 1) / (4 * threads) + 3) & ~3;
    return std::max(4, std::min(tile, spread));
}

namespace {

// The activations of the caller's thread, quantized once for the layers that share them.
QuantizedActivations& quantizedInput(const float* x, int rows, int in) {
    // A lambda does not capture a thread_local variable: naming t_x inside the task would give
    // each worker its own. The reference xq is captured instead. The buffer is reused, so the
    // result holds until the same thread calls this again.
    thread_local QuantizedActivations t_x;
    QuantizedActivations& xq = t_x;  // the caller's, also in the tasks run by other threads
    xq.prepare(rows, in, kernelLevel());
    if (rows >= 8) parallelFor(rows, [&](int r) { xq.quantizeRows(x, r, r + 1); });
    else xq.quantizeRows(x, 0, rows);
    return xq;
}

// Works in place: y comes in with the gate outputs and leaves with the gated products.
void combineGated(Linear::Activation act, float* y, const float* up, std::size_t n) {
    if (act == Linear::Activation::silu) siluMultiply(y, up, n);
    else geluTanhMultiply(y, up, n);
}

}  // namespace

void Linear::forward(const float* x, int rows, float* y) const { forwardShared(x, rows, {{this, y}}); }

// Leaves the gated products in y; scratch receives the outputs of `up` and needs as much room as
// y.
void Linear::forwardGated(const float* x, int rows, const Linear& gate, const Linear& up, Activation act, float* y,
                          float* scratch) {
    if (rows <= 0) return;
    const int out = gate.m_out;
    // The tiled path below applies the activation right after the products and adds no bias, so
    // layers with one go through forwardShared, which adds it before the activation.
    if (g_preciseKernels.load() || !gate.int4Kernel() || !up.int4Kernel() || up.m_in != gate.m_in || up.m_out != out ||
        !gate.m_bias.empty() || !up.m_bias.empty()) {
        forwardShared(x, rows, {{&gate, y}, {&up, scratch}});
        parallelFor(rows, [&](int r) { combineGated(act, y + std::size_t(r) * out, scratch + std::size_t(r) * out, std::size_t(out)); });
        return;
    }
    QuantizedActivations& xq = quantizedInput(x, rows, gate.m_in);
    const int threads = computeThreads();
    const int rowTile = rows <= 64 ? rows : 64;
    const int rowTiles = (rows + rowTile - 1) / rowTile;
    // Two layers per task. The activation is applied in pieces of the same size whatever the
    // number of rows (which values take its vector loop and which its scalar tail depends on the
    // piece), so a position's outputs do not depend on the chunk of tokens it is computed in;
    // a task of one row takes several pieces.
    const int piece = std::max(4, gate.outputTile(threads, 0) / 2 & ~3);
    // For a single row the larger tile is rounded up to whole pieces, which keeps the piece
    // boundaries where they are for many rows. With the tiles 256 and 24 of outputTile, the piece
    // is 12 and the tile is 128 rounded up to 132, or 11 pieces.
    const int tile = rows == 1 ? std::max(piece, (gate.outputTile(threads, 1) / 2 + piece - 1) / piece * piece) : piece;
    const Int4Matrix wg = gate.int4Matrix(), wu = up.int4Matrix();
    parallelFor(((out + tile - 1) / tile) * rowTiles, [&](int task) {
        // Tasks count through the row tiles first, then move to the next output tile. With 100
        // rows there are two row tiles, 0 to 64 and 64 to 100, so task 3 is output tile 1 with the
        // second.
        const int o0 = (task / rowTiles) * tile;
        const int o1 = std::min(out, o0 + tile);
        const int t0 = (task % rowTiles) * rowTile;
        const int t1 = std::min(rows, t0 + rowTile);
        int4Matmul(wg, xq, y, out, o0, o1, t0, t1);
        int4Matmul(wu, xq, scratch, out, o0, o1, t0, t1);
        for (int t = t0; t < t1; ++t)
            for (int p0 = o0; p0 < o1; p0 += piece)
                combineGated(act, y + std::size_t(t) * out + p0, scratch + std::size_t(t) * out + p0,
                             std::size_t(std::min(o1, p0 + piece) - p0));
    });
}

// Runs layers that read the same x. The y buffers must not overlap, because tasks of different
// layers write them at the same time.
void Linear::forwardShared(const float* x, int rows, std::initializer_list<Output> outputs) {
    if (rows <= 0 || outputs.size() == 0) return;
    const int in = outputs.begin()->layer->m_in;
    // Four is the size of the jobs array below; a longer list takes the layer-by-layer route
    // instead.
    bool integer = !g_preciseKernels.load() && outputs.size() <= 4;
    for (const Output& o : outputs) integer = integer && o.layer->int4Kernel() && o.layer->m_in == in;
    if (!integer) {
        // Each layer on its own (a layer may still take the integer kernels alone).
        if (outputs.size() > 1)
            for (const Output& o : outputs) forwardShared(x, rows, {o});
        else
            outputs.begin()->layer->forwardFloat(x, rows, outputs.begin()->y);
        return;
    }

    // The activations once as int8 for all the layers (the caller's own buffers: no allocation
    // per token), then one parallel loop over tiles of every layer's outputs and of the rows.
    QuantizedActivations& xq = quantizedInput(x, rows, in);

    const int threads = computeThreads();
    const int rowTile = rows <= 64 ? rows : 64;
    const int rowTiles = (rows + rowTile - 1) / rowTile;
    struct Job {
        Int4Matrix w;
        float* y;
        int outTile;
        int tasks;
    };
    Job jobs[4];
    int count = 0, total = 0;
    for (const Output& o : outputs) {
        const Linear& l = *o.layer;
        const int tile = l.outputTile(threads, rows);
        const Int4Matrix w = l.int4Matrix();
        const int tasks = ((l.m_out + tile - 1) / tile) * rowTiles;
        jobs[count++] = Job{w, o.y, tile, tasks};
        total += tasks;
    }
    parallelFor(total, [&](int task) {
        // Turns the global task number into a layer and a task within it. With 3 and 5 tasks,
        // number 4 passes the first layer and becomes task 1 of the second.
        int j = 0;
        while (task >= jobs[j].tasks) task -= jobs[j++].tasks;
        const Job& job = jobs[j];
        const int o0 = (task / rowTiles) * job.outTile;
        const int t0 = (task % rowTiles) * rowTile;
        int4Matmul(job.w, xq, job.y, job.w.out, o0, std::min(job.w.out, o0 + job.outTile), t0, std::min(rows, t0 + rowTile));
    });
    // The kernel's view of a layer carries no bias, so it is added once the products are complete.
    for (const Output& o : outputs) o.layer->addBias(rows, o.y);
}

void Linear::addBias(int rows, float* y) const {
    if (m_bias.empty()) return;
    for (int r = 0; r < rows; ++r)
        for (int o = 0; o < m_out; ++o) y[std::size_t(r) * m_out + o] += m_bias[std::size_t(o)];
}

void Linear::forwardFloat(const float* x, int rows, float* y) const {
    if (rows <= 0) return;
    const int threads = computeThreads();
    if (!m_quantized) {
        // The thread count is the whole process's: a Whisper transcription that runs keeps its own.
        std::lock_guard lock(blasThreadsLock());
        // The lock stays held through the product, so another holder cannot change the count
        // between this call and the multiplication.
        openblas_set_num_threads(threads);
        if (rows == 1)
            cblas_sgemv(CblasRowMajor, CblasNoTrans, m_out, m_in, 1.f, m_dense.data(), m_in, x, 1, 0.f, y, 1);
        else
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, m_out, m_in, 1.f, x, m_in, m_dense.data(), m_in,
                        0.f, y, m_out);
    } else {
        const int block = 16;
        // Rounded up, with the last block cut to m_out: 100 outputs make 7 blocks, the last
        // covering 96 to 100.
        const int blocks = (m_out + block - 1) / block;
#if VELUNT_LLM_X86
        if (m_bits == 4 && m_groupSize % 64 == 0 && hasAvx2()) {
            // Permute each 64-element chunk of x so that lane j of the k-th vector meets field k
            // of word j; keep the per-group sums of x for the biases.
            const int groups = m_in / m_groupSize;
            std::vector<float> xp(std::size_t(rows) * m_in);
            std::vector<float> xsum(std::size_t(rows) * groups);
            for (int r = 0; r < rows; ++r) {
                const float* xr = x + std::size_t(r) * m_in;
                float* pr = xp.data() + std::size_t(r) * m_in;
                // The activation for weight 13 of a chunk (word 1, field 5) moves to place 5 * 8 +
                // 1 = 41, where q4RowsAvx2 meets it in lane 1 of vector 5.
                for (int c = 0; c < m_in / 64; ++c)
                    for (int j = 0; j < 8; ++j)
                        for (int k = 0; k < 8; ++k) pr[c * 64 + k * 8 + j] = xr[c * 64 + j * 8 + k];
                for (int g = 0; g < groups; ++g) {
                    float s = 0.f;
                    for (int i = 0; i < m_groupSize; ++i) s += xr[g * m_groupSize + i];
                    xsum[std::size_t(r) * groups + g] = s;
                }
            }
            parallelFor(blocks, [&](int bi) {
                const int o0 = bi * block;
                const int o1 = std::min(m_out, o0 + block);
                if (m_scalesBf16)
                    q4RowsAvx2<true>(m_packed, m_scalesBf16, m_biasesBf16, m_in, m_groupSize, xp.data(), xsum.data(), rows, y,
                                     m_out, o0, o1);
                else
                    q4RowsAvx2<false>(m_packed, m_scales.data(), m_biases.data(), m_in, m_groupSize, xp.data(), xsum.data(),
                                      rows, y, m_out, o0, o1);
            });
        } else
#endif
        {
            parallelFor(blocks, [&](int bi) { forwardQuantizedRows(x, rows, y, bi * block, std::min(m_out, (bi + 1) * block)); });
        }
    }
    addBias(rows, y);
}

// Applies to the whole process, not to one layer. A product that has already chosen its route
// finishes on it.
void setPreciseKernels(bool precise) { g_preciseKernels = precise; }

}  // namespace velunt::llm
