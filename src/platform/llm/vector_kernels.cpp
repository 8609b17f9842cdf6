// GCC 12 reports its own AVX-512 intrinsics (their "undefined" operands) as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "platform/llm/vector_kernels.h"

#include "platform/llm/compute_pool.h"
#include "platform/llm/int4_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velunt::llm {

namespace {

// A task's working buffers, kept per thread.
struct AttentionScratch {
    std::vector<float> q, o, vs, s, rowMax, rowSum;
};

// The kernels of one instruction set.
struct KernelSet {
    void (*attentionTask)(const AttentionArgs&, int, int, int, AttentionScratch&);
    void (*rmsNormRows)(float*, int, int, int, const float*, float);
    void (*ropeRows)(float*, int, int, int, int, const float*);
    void (*add)(float*, const float*, std::size_t);
    void (*silu)(float*, const float*, std::size_t);
    void (*gelu)(float*, const float*, std::size_t);
};

#if defined(__x86_64__)

// Every function between VK_TARGET_BEGIN and VK_TARGET_END is compiled for the named instruction
// set. Clang ignores GCC's target pragma, so it gets the same target attribute through its own.
#define VK_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define VK_TARGET_BEGIN(isa) VK_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define VK_TARGET_END VK_PRAGMA(clang attribute pop)
#else
#define VK_TARGET_BEGIN(isa) VK_PRAGMA(GCC push_options) VK_PRAGMA(GCC target(isa))
#define VK_TARGET_END VK_PRAGMA(GCC pop_options)
#endif

VK_TARGET_BEGIN("avx512f,avx512dq,fma")
namespace k512 {
using Vf = __m512;
using Vi = std::int32_t __attribute__((vector_size(64)));
#define VK_W 16
#define VK_LOAD(p) _mm512_loadu_ps(p)
#define VK_STORE(p, v) _mm512_storeu_ps((p), (v))
#define VK_FMA(a, b, c) _mm512_fmadd_ps((a), (b), (c))
#define VK_MAX(a, b) _mm512_max_ps((a), (b))
#define VK_MIN(a, b) _mm512_min_ps((a), (b))
#define VK_MR_SCORES 4
#define VK_MR_VALUES 2
#include "platform/llm/vector_kernels_body.inc"
}  // namespace k512
VK_TARGET_END

VK_TARGET_BEGIN("avx2,fma")
namespace k256 {
using Vf = __m256;
using Vi = std::int32_t __attribute__((vector_size(32)));
#define VK_W 8
#define VK_LOAD(p) _mm256_loadu_ps(p)
#define VK_STORE(p, v) _mm256_storeu_ps((p), (v))
#define VK_FMA(a, b, c) _mm256_fmadd_ps((a), (b), (c))
#define VK_MAX(a, b) _mm256_max_ps((a), (b))
#define VK_MIN(a, b) _mm256_min_ps((a), (b))
#define VK_MR_SCORES 2
#define VK_MR_VALUES 1
#include "platform/llm/vector_kernels_body.inc"
}  // namespace k256
VK_TARGET_END

#endif

// Baseline: SSE2 on x86-64, the compiler's own vectors elsewhere.
namespace k128 {
using Vf = float __attribute__((vector_size(16)));
using Vi = std::int32_t __attribute__((vector_size(16)));
inline Vf load4(const float* p) {
    Vf v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, Vf v) { std::memcpy(p, &v, sizeof v); }
#define VK_W 4
#define VK_LOAD(p) load4(p)
#define VK_STORE(p, v) store4((p), (v))
#define VK_FMA(a, b, c) ((a) * (b) + (c))
#define VK_MAX(a, b) ((a) > (b) ? (a) : (b))
#define VK_MIN(a, b) ((a) < (b) ? (a) : (b))
#define VK_MR_SCORES 2
#define VK_MR_VALUES 1
#include "platform/llm/vector_kernels_body.inc"
}  // namespace k128

#define VK_SET(ns) KernelSet{ns::attentionTask, ns::rmsNormRows, ns::ropeRows, ns::addInPlace, ns::gatedSilu, ns::gatedGeluTanh}

#if defined(__x86_64__)

bool cpuHas512() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    return yes;
}

bool cpuHas256() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

const KernelSet& kernels() {
    static const KernelSet wide = VK_SET(k512), mid = VK_SET(k256), base = VK_SET(k128);
    const KernelLevel cap = kernelLevel();
    if (cap == KernelLevel::avx512 && cpuHas512()) return wide;
    if (cap != KernelLevel::portable && cpuHas256()) return mid;
    return base;
}

#else
const KernelSet& kernels() {
    static const KernelSet base = VK_SET(k128);
    return base;
}
#endif

// Rows per task of the row-wise kernels, so that each task has some tens of microseconds of work.
int rowsPerTask(int rows, std::size_t rowFloats) {
    const int per = int(std::max<std::size_t>(1, 16384 / std::max<std::size_t>(1, rowFloats)));
    return std::max(1, std::min(rows, per));
}

}  // namespace

void attentionForward(const AttentionArgs& a) {
    if (a.rows <= 0) return;
    const KernelSet& k = kernels();
    const int group = a.heads / a.kvHeads;
    // Query rows per task: enough query vectors (rows x group) to reuse every key block well. A
    // task reads all the keys and values its rows see, once for all its query vectors: with long
    // histories (thousands of positions, megabytes per head) up to 256 query vectors share that
    // stream, as long as every thread still gets two tasks.
    const int minRows = std::max(1, 64 / std::max(1, group));
    const int maxRows = std::max(minRows, 256 / std::max(1, group));
    const int spread = (a.rows * a.kvHeads + 2 * computeThreads() - 1) / (2 * computeThreads());
    const int blockRows = std::max(1, std::min(a.rows, std::clamp(spread, minRows, maxRows)));
    const int rowBlocks = (a.rows + blockRows - 1) / blockRows;
    parallelFor(rowBlocks * a.kvHeads, [&](int task) {
        thread_local AttentionScratch scratch;
        // The pool hands tasks out from the last index down: later rows, which see more keys,
        // go first.
        const int rb = task / a.kvHeads;
        const int kvh = task % a.kvHeads;
        const int r0 = rb * blockRows;
        k.attentionTask(a, kvh, r0, std::min(a.rows, r0 + blockRows), scratch);
    });
}

void storeKey(float* keys, int slot, int kvHeads, int headDim, const float* key) {
    float* to = keys + keySlotAt(kvHeads, headDim, slot);
    const std::size_t n = std::size_t(kvHeads) * std::size_t(headDim);
    for (std::size_t i = 0; i < n; ++i) to[i * kKeySlotBlock] = key[i];
}

void copyKeySlot(float* to, const float* from, int slot, int kvHeads, int headDim) {
    const std::size_t at = keySlotAt(kvHeads, headDim, slot);
    const std::size_t n = std::size_t(kvHeads) * std::size_t(headDim);
    for (std::size_t i = 0; i < n; ++i) to[at + i * kKeySlotBlock] = from[at + i * kKeySlotBlock];
}

void storeValue(float* values, int slot, int kvHeads, int headDim, const float* value) {
    for (int h = 0; h < kvHeads; ++h)
        std::memcpy(values + valueSlotAt(kvHeads, headDim, slot, h), value + std::size_t(h) * headDim,
                    std::size_t(headDim) * sizeof(float));
}

void copyValueSlot(float* to, const float* from, int slot, int kvHeads, int headDim) {
    for (int h = 0; h < kvHeads; ++h) {
        const std::size_t at = valueSlotAt(kvHeads, headDim, slot, h);
        std::memcpy(to + at, from + at, std::size_t(headDim) * sizeof(float));
    }
}

void rmsNormForward(float* x, int rows, int dim, const float* weight, float eps) {
    if (rows <= 0) return;
    const KernelSet& k = kernels();
    const int per = rowsPerTask(rows, std::size_t(dim));
    if (per >= rows) {
        k.rmsNormRows(x, 0, rows, dim, weight, eps);
        return;
    }
    parallelFor((rows + per - 1) / per, [&](int t) { k.rmsNormRows(x, t * per, std::min(rows, (t + 1) * per), dim, weight, eps); });
}

void ropeForward(float* x, int rows, int heads, int headDim, const float* table) {
    if (rows <= 0) return;
    const KernelSet& k = kernels();
    const int per = rowsPerTask(rows, std::size_t(heads) * headDim);
    if (per >= rows) {
        k.ropeRows(x, 0, rows, heads, headDim, table);
        return;
    }
    parallelFor((rows + per - 1) / per, [&](int t) { k.ropeRows(x, t * per, std::min(rows, (t + 1) * per), heads, headDim, table); });
}

void addForward(float* x, const float* y, std::size_t n) {
    const KernelSet& k = kernels();
    constexpr std::size_t kPer = 32768;
    if (n <= kPer) {
        k.add(x, y, n);
        return;
    }
    const int tasks = int((n + kPer - 1) / kPer);
    parallelFor(tasks, [&](int t) {
        const std::size_t b = std::size_t(t) * kPer;
        k.add(x + b, y + b, std::min(kPer, n - b));
    });
}

void siluMultiply(float* y, const float* up, std::size_t n) { kernels().silu(y, up, n); }
void geluTanhMultiply(float* y, const float* up, std::size_t n) { kernels().gelu(y, up, n); }

}  // namespace velunt::llm
