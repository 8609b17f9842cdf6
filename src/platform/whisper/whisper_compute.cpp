#include "platform/whisper/whisper_compute.h"

#include "platform/whisper/whisper_recognizer.h"

#include "platform/whisper/whisper_kernels.h"

#include <cblas.h>
#include <immintrin.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sched.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <numbers>
#include <thread>

namespace velunt::whisper {

namespace {

std::atomic<int> g_threads{1};

// Waiting on a 32-bit word: spin briefly (a job usually follows the last one within
// microseconds), then sleep on a futex so an idle pool costs nothing.
void futexWait(std::atomic<uint32_t>& word, uint32_t seen) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}
void futexWakeAll(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// How long a waiting thread stays awake: a few pauses, then yielding (on a busy machine the
// thread it waits for may need this core), then a futex sleep.
constexpr int kPauses = 16;
constexpr auto kAwake = std::chrono::microseconds(100);

// Waits until `word` differs from `seen`; `sleepers` counts the threads asleep on it.
void awaitChange(std::atomic<uint32_t>& word, uint32_t seen, std::atomic<int>& sleepers) {
    if (word.load(std::memory_order_acquire) != seen)
        return;
    const auto until = std::chrono::steady_clock::now() + kAwake;
    for (int i = 1;; ++i) {
        _mm_pause();
        if (word.load(std::memory_order_acquire) != seen)
            return;
        if (i >= kPauses) {
            if (std::chrono::steady_clock::now() > until)
                break;
            sched_yield();
        }
    }
    sleepers.fetch_add(1);
    while (word.load() == seen)
        futexWait(word, seen);
    sleepers.fetch_sub(1);
}

void publish(std::atomic<uint32_t>& word, uint32_t value, std::atomic<int>& sleepers) {
    word.store(value);
    if (sleepers.load() > 0)
        futexWakeAll(word);
}

// A pool of workers that run one job at a time. Workers spin for a short while after a job,
// then sleep, so the many small jobs of a decoder step start within microseconds while an idle
// pool uses no processor time. A worker joins a job only while the caller is still working on
// it: on a busy machine a worker that wakes late finds the job closed and the caller never waits
// for it, so jobs must be written to finish on any subset of their threads (work is handed out
// in chunks, never by thread index).
class ThreadPool {
public:
    ~ThreadPool() {
        m_stop = true;
        publish(m_generation, m_generation.load() + kJobStep, m_sleepers);
        for (auto& t : m_workers)
            t.join();
    }

    // Runs fn(index, count) on the caller (index 0) and on up to count − 1 workers that join in
    // time; returns when every thread that joined has finished.
    void run(int count, const std::function<void(int, int)>& fn) {
        if (count <= 1) {
            fn(0, 1);
            return;
        }
        std::lock_guard runLock(m_runMutex);  // one job at a time
        while (int(m_workers.size()) < count - 1) {
            const int index = int(m_workers.size()) + 1;
            m_workers.emplace_back([this, index] { workerLoop(index); });
        }
        m_fn = &fn;
        m_finished.store(0);
        const uint32_t job = ((m_generation.load() & ~kCountMask) + kJobStep) | uint32_t(count);
        m_join.store(joinTag(job));
        // The job word carries the thread count, so a worker reads the count of the very job it
        // woke for.
        publish(m_generation, job, m_sleepers);
        fn(0, count);
        const uint32_t joined = m_join.fetch_or(kClosed) & kJoinedMask;
        for (;;) {
            const uint32_t done = m_finished.load(std::memory_order_acquire);
            if (done == joined)
                break;
            awaitChange(m_finished, done, m_doneSleepers);
        }
        m_fn = nullptr;
    }

private:
    static constexpr uint32_t kCountMask = 0x7f;  // up to 64 threads
    static constexpr uint32_t kJobStep = 0x80;
    // The join word: the job's number above bit 8, a closed flag, the number of workers joined.
    static constexpr uint32_t kClosed = 0x80;
    static constexpr uint32_t kJoinedMask = 0x7f;
    static uint32_t joinTag(uint32_t job) { return (job >> 7) << 8; }

    bool join(uint32_t job) {
        uint32_t v = m_join.load();
        while ((v & ~(kClosed | kJoinedMask)) == joinTag(job) && !(v & kClosed))
            if (m_join.compare_exchange_weak(v, v + 1))
                return true;
        return false;
    }

    void workerLoop(int index) {
        uint32_t seen = 0;
        for (;;) {
            awaitChange(m_generation, seen, m_sleepers);
            seen = m_generation.load(std::memory_order_acquire);
            if (m_stop)
                return;
            const int count = int(seen & kCountMask);
            if (index >= count || !join(seen))
                continue;
            (*m_fn)(index, count);
            m_finished.fetch_add(1, std::memory_order_acq_rel);
            if (m_doneSleepers.load() > 0)
                futexWakeAll(m_finished);
        }
    }

    std::mutex m_runMutex;
    std::vector<std::thread> m_workers;
    const std::function<void(int, int)>* m_fn = nullptr;
    std::atomic<bool> m_stop{false};
    alignas(64) std::atomic<uint32_t> m_generation{0};
    std::atomic<int> m_sleepers{0};
    alignas(64) std::atomic<uint32_t> m_join{0};
    alignas(64) std::atomic<uint32_t> m_finished{0};
    std::atomic<int> m_doneSleepers{0};
};

// Waits, spinning and yielding, until `value` reaches `target` (the steps of one job are short).
void awaitCount(const std::atomic<int64_t>& value, int64_t target) {
    for (int i = 1; value.load(std::memory_order_acquire) < target; ++i) {
        _mm_pause();
        if (i >= kPauses)
            sched_yield();
    }
}

// The process's pool: made on first use and never destroyed, so a computation still running
// while the process ends never finds it taken down under it.
ThreadPool& pool() {
    static ThreadPool* const p = new ThreadPool;
    return *p;
}

// Hands out [0, n) in chunks of `grain` to the threads that ask, so a thread the system
// pauses holds up only the chunk it is on.
class ChunkCursor {
public:
    void reset() { m_next.store(0, std::memory_order_relaxed); }
    template <typename Fn>
    void each(int64_t n, int64_t grain, Fn&& fn) {
        for (;;) {
            const int64_t lo = m_next.fetch_add(grain, std::memory_order_relaxed);
            if (lo >= n)
                return;
            fn(lo, std::min(n, lo + grain));
        }
    }

private:
    alignas(64) std::atomic<int64_t> m_next{0};
};

// fn(lo, hi) over [0, n) in chunks of at least `grain` items, spread over the compute threads.
void parallelFor(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& fn) {
    const int threads = computeThreads();
    const int64_t chunks = std::min<int64_t>(int64_t(threads) * 4, std::max<int64_t>(1, n / std::max<int64_t>(1, grain)));
    if (chunks <= 1 || threads <= 1) {
        fn(0, n);
        return;
    }
    const int64_t step = (n + chunks - 1) / chunks;
    ChunkCursor cursor;
    pool().run(int(std::min<int64_t>(threads, chunks)), [&](int, int) { cursor.each(n, step, fn); });
}

// e^x for float, accurate to a few ulp over the range softmax and GELU use; written so the
// compiler can vectorise loops over it.
inline float fastExp(float x) {
    x = std::min(std::max(x, -87.0f), 88.0f);
    // Round to the nearest integer by adding and removing 1.5 · 2^23 (no libm call, so loops
    // over it vectorise).
    const float n = (x * 1.44269504088896341f + 12582912.0f) - 12582912.0f;
    const float r = x - n * 0.693145751953125f - n * 1.428606765330187045e-06f;
    float p = 1.0f / 5040.0f;
    p = p * r + 1.0f / 720.0f;
    p = p * r + 1.0f / 120.0f;
    p = p * r + 1.0f / 24.0f;
    p = p * r + 1.0f / 6.0f;
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;
    int32_t bits = (int32_t(n) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, 4);
    return p * scale;
}

// erf with an absolute error below 1.5e-7 (Abramowitz and Stegun 7.1.26).
inline float fastErf(float x) {
    const float a = std::fabs(x);
    const float t = 1.0f / (1.0f + 0.3275911f * a);
    const float poly = t * (0.254829592f + t * (-0.284496736f + t * (1.421413741f + t * (-1.453152027f + t * 1.061405429f))));
    const float y = 1.0f - poly * fastExp(-a * a);
    return std::copysign(y, x);
}

constexpr float kLnEps = 1e-5f;

// The hot element-wise loops, compiled for AVX-512, AVX2 and the baseline; the loader picks
// the best one the processor has. Not under ThreadSanitizer: the clones' resolvers run while the
// program is relocated, before the sanitizer's runtime is ready, and crash there.
#if defined(__SANITIZE_THREAD__)
#define VELUNT_VECTOR_CLONES
#else
#define VELUNT_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

VELUNT_VECTOR_CLONES void softmaxRow(float* row, int visible, int length) {
    float mx = -std::numeric_limits<float>::infinity();
    for (int j = 0; j < visible; ++j)
        mx = std::max(mx, row[j]);
    float sum = 0;
    for (int j = 0; j < visible; ++j)
        row[j] = fastExp(row[j] - mx);
    for (int j = 0; j < visible; ++j)
        sum += row[j];
    const float inv = 1.0f / sum;
    for (int j = 0; j < visible; ++j)
        row[j] *= inv;
    for (int j = visible; j < length; ++j)
        row[j] = 0;
}

VELUNT_VECTOR_CLONES void geluRange(float* x, int64_t n) {
    constexpr float kInvSqrt2 = 0.70710678118654752f;
    for (int64_t i = 0; i < n; ++i)
        x[i] = 0.5f * x[i] * (1.0f + fastErf(x[i] * kInvSqrt2));
}

VELUNT_VECTOR_CLONES float logSumExpRange(const float* v, size_t n) {
    // Sixteen independent lanes, so the loops vectorise without reordering a single sum.
    constexpr size_t kLanes = 16;
    float top[kLanes];
    for (float& t : top)
        t = -std::numeric_limits<float>::infinity();
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (size_t l = 0; l < kLanes; ++l)
            top[l] = std::max(top[l], v[i + l]);
    float mx = -std::numeric_limits<float>::infinity();
    for (float t : top)
        mx = std::max(mx, t);
    for (size_t j = i; j < n; ++j)
        mx = std::max(mx, v[j]);
    if (!std::isfinite(mx))
        return -std::numeric_limits<float>::infinity();
    // Single-precision lane sums over chunks of 1024 values (64 terms a lane), the chunks added
    // in double: the vector loop stays in single precision.
    constexpr size_t kChunk = 1024;
    double sum = 0;
    i = 0;
    while (i + kLanes <= n) {
        const size_t end = std::min(n / kLanes * kLanes, i + kChunk);
        float sums[kLanes] = {};
        for (; i < end; i += kLanes)
            for (size_t l = 0; l < kLanes; ++l)
                sums[l] += fastExp(v[i + l] - mx);
        for (float part : sums)
            sum += double(part);
    }
    for (; i < n; ++i)
        sum += double(fastExp(v[i] - mx));
    return mx + float(std::log(sum));
}

}  // namespace

float logSumExp(const float* v, size_t n) { return logSumExpRange(v, n); }

void StepCheck::operator()() const {
    if (m_onStep)
        m_onStep();
    throwIfStopped();
}

void StepCheck::throwIfStopped() const {
    if (m_stop.stop_requested())
        throw Cancelled();
}

float* Scratch::buffer(int slot, size_t n) {
    if (size_t(slot) >= m_buffers.size()) {
        m_buffers.resize(size_t(slot) + 1);
        m_sizes.resize(size_t(slot) + 1, 0);
    }
    if (m_sizes[size_t(slot)] < n) {
        m_buffers[size_t(slot)].reset(new float[n]);
        m_sizes[size_t(slot)] = n;
    }
    return m_buffers[size_t(slot)].get();
}

namespace {

using kernels::Kind;

// Scratch slots shared by the encoder and the decoder helpers below.
constexpr int kWeightSlot = 8;   // a weight block widened to 32-bit floats for sgemm
constexpr int kCrossKSlot = 9;   // decoder: one layer's cross-attention keys as 32-bit floats
constexpr int kCrossVSlot = 10;  // ... and values
constexpr int kConvColsSlot = 11;
constexpr int kConv1Slot = 12;

constexpr int kFewRows = 4;                        // up to this many rows go through matrix–vector kernels
constexpr size_t kWidenBlock = size_t(1) << 21;    // floats of weights widened at a time for sgemm

// Rows per chunk for a matrix–vector product of `out` rows on `threads` threads (a multiple of
// four). Each row is summed whole by one thread, so the thread count changes no result.
int64_t rowGrain(int64_t out, int threads) { return std::max<int64_t>(8, out / (int64_t(threads) * 4)) / 4 * 4; }

// y[rows][out] = x[rows][in] · W[out][in]ᵀ (+ b). A few rows go through the matrix–vector kernels
// on the worker pool (each weight row read once); more rows through sgemm, the weights widened to
// 32-bit floats a block at a time.
void linear(const float* x, int rows, const WhisperMatrix& w, const std::vector<float>* b, float* y,
            Scratch& scratch) {
    const int in = w.cols;
    const int out = w.rows;
    const float* bias = b ? b->data() : nullptr;
    if (rows <= kFewRows) {
        const int threads = std::max(1, std::min<int>(computeThreads(), out / 8));
        const int64_t grain = rowGrain(out, threads);
        ChunkCursor cursor;
        pool().run(threads, [&](int, int) {
            cursor.each(out, grain, [&](int64_t lo, int64_t hi) {
                kernels::matvecRows(w.kind, w.bytes, w.rowBytes(), in, x, rows, int(lo), int(hi - lo), bias, y,
                                    size_t(out));
            });
        });
        return;
    }
    const bool direct = w.kind == Kind::f32 && reinterpret_cast<uintptr_t>(w.bytes) % alignof(float) == 0;
    const int blockRows = direct ? out : int(std::clamp<int64_t>(int64_t(kWidenBlock) / in, 1, out));
    float* widened = direct ? nullptr : scratch.buffer(kWeightSlot, size_t(blockRows) * size_t(in));
    for (int r0 = 0; r0 < out; r0 += blockRows) {
        const int n = std::min(blockRows, out - r0);
        const float* wf = reinterpret_cast<const float*>(w.row(r0));
        if (!direct) {
            parallelFor(n, std::max(1, 32768 / in), [&](int64_t lo, int64_t hi) {
                w.rowsToFloat(r0 + int(lo), int(hi - lo), widened + size_t(lo) * size_t(in));
            });
            wf = widened;
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, n, in, 1.0f, x, in, wf, in, 0.0f, y + r0, out);
    }
    if (bias) {
        parallelFor(rows, std::max(1, 32768 / out), [&](int64_t lo, int64_t hi) {
            for (int64_t r = lo; r < hi; ++r) {
                float* row = y + size_t(r) * size_t(out);
                for (int i = 0; i < out; ++i)
                    row[i] += bias[i];
            }
        });
    }
}

void layerNormRow(const float* in, int d, const float* w, const float* b, float* out) {
    double mean = 0;
    for (int i = 0; i < d; ++i)
        mean += in[i];
    mean /= d;
    double var = 0;
    for (int i = 0; i < d; ++i) {
        const double c = in[i] - mean;
        var += c * c;
    }
    var /= d;
    const float inv = float(1.0 / std::sqrt(var + double(kLnEps)));
    const float m = float(mean);
    for (int i = 0; i < d; ++i)
        out[i] = (in[i] - m) * inv * w[i] + b[i];
}

void layerNorm(const float* x, int rows, int d, const std::vector<float>& w, const std::vector<float>& b, float* y) {
    parallelFor(rows, std::max(1, 32768 / d), [&](int64_t lo, int64_t hi) {
        for (int64_t r = lo; r < hi; ++r)
            layerNormRow(x + size_t(r) * size_t(d), d, w.data(), b.data(), y + size_t(r) * size_t(d));
    });
}

void gelu(float* x, size_t n) {
    parallelFor(int64_t(n), 16384, [&](int64_t lo, int64_t hi) { geluRange(x + lo, hi - lo); });
}

void addInPlace(float* x, const float* y, size_t n) {
    parallelFor(int64_t(n), 65536, [&](int64_t lo, int64_t hi) {
        for (int64_t i = lo; i < hi; ++i)
            x[i] += y[i];
    });
}

// Multi-head attention. q: [tq][d], k, v: [tk][d], out: [tq][d]. With `causalStart` ≥ 0, query i
// sees keys 0 … causalStart + i.
void attention(const float* q, int tq, const float* k, const float* v, int tk, int d, int heads, int causalStart,
               float* out, float* scoresBuffer) {
    const int dh = d / heads;
    const float scale = 1.0f / std::sqrt(float(dh));
    float* const scores = scoresBuffer;
    for (int h = 0; h < heads; ++h) {
        if (tq == 1)
            cblas_sgemv(CblasRowMajor, CblasNoTrans, tk, dh, scale, k + h * dh, d, q + h * dh, 1, 0.0f, scores, 1);
        else
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, tq, tk, dh, scale, q + h * dh, d, k + h * dh, d, 0.0f,
                        scores, tk);
        parallelFor(tq, std::max(1, 16384 / tk), [&](int64_t lo, int64_t hi) {
        for (int64_t i = lo; i < hi; ++i) {
            float* row = scores + size_t(i) * size_t(tk);
            const int visible = causalStart >= 0 ? std::min<int>(tk, causalStart + int(i) + 1) : tk;
            softmaxRow(row, visible, tk);
        }
        });
        if (tq == 1)
            cblas_sgemv(CblasRowMajor, CblasTrans, tk, dh, 1.0f, v + h * dh, d, scores, 1, 0.0f, out + h * dh, 1);
        else
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, tq, dh, tk, 1.0f, scores, tk, v + h * dh, d, 0.0f,
                        out + h * dh, d);
    }
}

// x += Attn(LN(x)), then x += MLP(LN(x)) (encoder), with `check` looked at between the products.
void encoderLayer(const WhisperLayerWeights& w, float* x, int t, int d, int heads, Scratch& scratch,
                  const StepCheck& check) {
    const size_t n = size_t(t) * size_t(d);
    float* h = scratch.buffer(0, n);
    float* q = scratch.buffer(1, n);
    float* k = scratch.buffer(2, n);
    float* v = scratch.buffer(3, n);
    float* o = scratch.buffer(4, n);
    float* proj = scratch.buffer(5, n);
    float* scores = scratch.buffer(6, size_t(t) * size_t(t));
    layerNorm(x, t, d, w.attnLnW, w.attnLnB, h);
    linear(h, t, w.attn.queryW, &w.attn.queryB, q, scratch);
    check.throwIfStopped();
    linear(h, t, w.attn.keyW, nullptr, k, scratch);
    check.throwIfStopped();
    linear(h, t, w.attn.valueW, &w.attn.valueB, v, scratch);
    check.throwIfStopped();
    attention(q, t, k, v, t, d, heads, -1, o, scores);
    check.throwIfStopped();
    linear(o, t, w.attn.outW, &w.attn.outB, proj, scratch);
    addInPlace(x, proj, n);
    check.throwIfStopped();

    float* hidden = scratch.buffer(7, n * 4);
    layerNorm(x, t, d, w.mlpLnW, w.mlpLnB, h);
    linear(h, t, w.mlp0W, &w.mlp0B, hidden, scratch);
    check.throwIfStopped();
    gelu(hidden, n * 4);
    linear(hidden, t, w.mlp2W, &w.mlp2B, proj, scratch);
    addInPlace(x, proj, n);
}

// Attention of one query row for one head: keys and values are rows `stride` bytes apart of
// `kind`, starting at the head's columns. scores has room for tk floats.
void headAttention(Kind kind, const unsigned char* k, const unsigned char* v, size_t stride, int tk, const float* q,
                   int dh, float scale, float* scores, float* out) {
    kernels::matvecRows(kind, k, stride, dh, q, 1, 0, tk, nullptr, scores, 0);
    for (int j = 0; j < tk; ++j)
        scores[j] *= scale;
    softmaxRow(scores, tk, tk);
    kernels::weightedRows(kind, v, stride, scores, tk, out, size_t(dh));
}

}  // namespace

void setComputeThreads(int threads) {
    threads = std::clamp(threads, 1, 64);
    g_threads = threads;
    openblas_set_num_threads(threads);
}

int computeThreads() { return g_threads.load(); }

LogMel logMelSpectrogram(const WhisperModel& model, std::span<const float> samples, int paddingSamples) {
    const int nMels = model.hparams.nMels;
    const int bins = model.melBins;  // 201
    const int64_t total = int64_t(samples.size()) + paddingSamples;
    constexpr int pad = kFftSize / 2;

    LogMel mel;
    mel.nMels = nMels;
    mel.frames = int(total / kHopLength);
    if (mel.frames <= 0 || total <= pad)
        return mel;

    // Input with reflect padding of 200 samples on each side.
    std::vector<float> padded(size_t(total + 2 * pad), 0.0f);
    // Non-finite samples (a broken source) count as silence rather than spoiling the window.
    std::transform(samples.begin(), samples.end(), padded.begin() + pad,
                   [](float v) { return std::isfinite(v) ? v : 0.0f; });
    for (int i = 1; i <= pad; ++i) {
        padded[size_t(pad - i)] = padded[size_t(pad + i)];
        padded[size_t(pad + total - 1 + i)] = padded[size_t(pad + total - 1 - i)];
    }

    // DFT basis: [400][2·bins] with cos and −sin interleaved per bin, the window folded in.
    std::vector<float> basis(size_t(kFftSize) * size_t(2 * bins));
    for (int n = 0; n < kFftSize; ++n) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kFftSize);
        for (int kk = 0; kk < bins; ++kk) {
            const double angle = 2.0 * std::numbers::pi * double((int64_t(kk) * n) % kFftSize) / kFftSize;
            basis[size_t(n) * size_t(2 * bins) + size_t(2 * kk)] = float(window * std::cos(angle));
            basis[size_t(n) * size_t(2 * bins) + size_t(2 * kk + 1)] = float(-window * std::sin(angle));
        }
    }

    mel.data.assign(size_t(mel.frames) * size_t(nMels), 0.0f);
    constexpr int kChunk = 512;
    std::vector<float> frameRows(size_t(kChunk) * kFftSize);
    std::vector<float> spectrum(size_t(kChunk) * size_t(2 * bins));
    std::vector<float> power(size_t(kChunk) * size_t(bins));
    for (int f0 = 0; f0 < mel.frames; f0 += kChunk) {
        const int rows = std::min(kChunk, mel.frames - f0);
        for (int r = 0; r < rows; ++r)
            std::copy_n(padded.data() + size_t(f0 + r) * kHopLength, kFftSize,
                        frameRows.data() + size_t(r) * kFftSize);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, 2 * bins, kFftSize, 1.0f, frameRows.data(),
                    kFftSize, basis.data(), 2 * bins, 0.0f, spectrum.data(), 2 * bins);
        for (int r = 0; r < rows; ++r)
            for (int kk = 0; kk < bins; ++kk) {
                const float re = spectrum[size_t(r) * size_t(2 * bins) + size_t(2 * kk)];
                const float im = spectrum[size_t(r) * size_t(2 * bins) + size_t(2 * kk + 1)];
                power[size_t(r) * size_t(bins) + size_t(kk)] = re * re + im * im;
            }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, nMels, bins, 1.0f, power.data(), bins,
                    model.melFilters.data(), bins, 0.0f, mel.data.data() + size_t(f0) * size_t(nMels), nMels);
    }

    float maxValue = -std::numeric_limits<float>::infinity();
    for (float& v : mel.data) {
        v = std::log10(std::max(v, 1e-10f));
        maxValue = std::max(maxValue, v);
    }
    const float floorValue = maxValue - 8.0f;
    for (float& v : mel.data)
        v = (std::max(v, floorValue) + 4.0f) / 4.0f;
    mel.silence = (std::max(-10.0f, floorValue) + 4.0f) / 4.0f;
    return mel;
}

std::vector<float> encode(const WhisperModel& model, const float* mel, int ctx, Scratch& scratch,
                          const StepCheck& check) {
    const auto& hp = model.hparams;
    const int d = hp.nAudioState;
    const int nMels = hp.nMels;
    const int frames = 2 * ctx;

    // conv1: kernel 3, padding 1, through an im2col matrix [frames][nMels·3].
    float* cols = scratch.buffer(kConvColsSlot, std::max(size_t(frames) * size_t(nMels), size_t(ctx) * size_t(d)) * 3);
    parallelFor(frames, 64, [&](int64_t lo, int64_t hi) {
    for (int64_t t = lo; t < hi; ++t) {
        float* row = cols + size_t(t) * size_t(nMels) * 3;
        for (int c = 0; c < nMels; ++c)
            for (int k = 0; k < 3; ++k) {
                const int64_t src = t + k - 1;
                row[c * 3 + k] = (src >= 0 && src < frames) ? mel[size_t(src) * size_t(nMels) + size_t(c)] : 0.0f;
            }
    }
    });
    float* conv1 = scratch.buffer(kConv1Slot, size_t(frames) * size_t(d));
    linear(cols, frames, model.conv1W, &model.conv1B, conv1, scratch);
    gelu(conv1, size_t(frames) * size_t(d));

    // conv2: kernel 3, padding 1, stride 2.
    parallelFor(ctx, 32, [&](int64_t lo, int64_t hi) {
    for (int64_t t = lo; t < hi; ++t) {
        float* row = cols + size_t(t) * size_t(d) * 3;
        for (int k = 0; k < 3; ++k) {
            const int64_t src = 2 * t + k - 1;
            if (src < 0 || src >= frames) {
                for (int c = 0; c < d; ++c)
                    row[c * 3 + k] = 0.0f;
                continue;
            }
            const float* in = conv1 + size_t(src) * size_t(d);
            for (int c = 0; c < d; ++c)
                row[c * 3 + k] = in[c];
        }
    }
    });
    std::vector<float> x(size_t(ctx) * size_t(d));
    linear(cols, ctx, model.conv2W, &model.conv2B, x.data(), scratch);
    gelu(x.data(), x.size());
    addInPlace(x.data(), model.encoderPositions.data(), x.size());
    check();

    for (const auto& layer : model.encoderLayers) {
        encoderLayer(layer, x.data(), ctx, d, hp.nAudioHead, scratch, check);
        check();
    }

    std::vector<float> out(x.size());
    layerNorm(x.data(), ctx, d, model.lnPostW, model.lnPostB, out.data());
    return out;
}

Decoder::Decoder(const WhisperModel& model, const std::vector<float>& encoded, int ctx, StepCheck check)
    : m_model(model), m_ctx(ctx), m_check(std::move(check)) {
    const auto& hp = model.hparams;
    const int d = hp.nTextState;
    const size_t n = size_t(ctx) * size_t(d);
    float* k = m_scratch.buffer(kCrossKSlot, n);
    float* v = m_scratch.buffer(kCrossVSlot, n);
    for (const auto& layer : model.decoderLayers) {
        linear(encoded.data(), ctx, layer.cross.keyW, nullptr, k, m_scratch);
        linear(encoded.data(), ctx, layer.cross.valueW, &layer.cross.valueB, v, m_scratch);
        // Each head's keys and values as one block [ctx][head size], so a token's attention reads
        // every head's part as one stream.
        std::vector<uint16_t> kh(n), vh(n);
        const int heads = hp.nTextHead;
        const int dh = d / heads;
        parallelFor(ctx, 64, [&](int64_t lo, int64_t hi) {
            for (int64_t j = lo; j < hi; ++j)
                for (int hh = 0; hh < heads; ++hh) {
                    const size_t from = size_t(j) * size_t(d) + size_t(hh) * size_t(dh);
                    const size_t to = (size_t(hh) * size_t(ctx) + size_t(j)) * size_t(dh);
                    kernels::toHalf(k + from, kh.data() + to, size_t(dh));
                    kernels::toHalf(v + from, vh.data() + to, size_t(dh));
                }
        });
        m_crossK.push_back(std::move(kh));
        m_crossV.push_back(std::move(vh));
        m_selfK.emplace_back(size_t(hp.nTextCtx) * size_t(d));
        m_selfV.emplace_back(size_t(hp.nTextCtx) * size_t(d));
        m_check();
    }
}

// One token through every layer as a single job on the worker pool. Each layer is a chain of
// steps (norms, products split into row chunks, attention heads); a thread takes chunks of a step
// once every chunk of the step before is done, so threads that join late or not at all hold
// nobody up.
void Decoder::stepOne(float* x) {
    const auto& hp = m_model.hparams;
    const int d = hp.nTextState;
    const int heads = hp.nTextHead;
    const int dh = d / heads;
    const float scale = 1.0f / std::sqrt(float(dh));
    const int tk = m_length + 1;
    const int threads = computeThreads();
    const size_t scoreStride = size_t(std::max(m_ctx, tk));

    float* h = m_scratch.buffer(0, size_t(d));
    float* q = m_scratch.buffer(1, size_t(d));
    float* o = m_scratch.buffer(2, size_t(d));
    float* proj = m_scratch.buffer(3, size_t(d));
    float* hidden = m_scratch.buffer(4, size_t(d) * 4);
    float* scores = m_scratch.buffer(5, size_t(heads) * scoreStride);

    enum StepKind { attnNorm, qkv, selfHeads, selfOut, crossNorm, crossQuery, crossHeads, crossOut, mlpNorm, mlpUp, mlpDown };
    constexpr int kSteps = 11;
    struct Step {
        int64_t items = 1, grain = 1, chunks = 1;
        ChunkCursor cursor;
        alignas(64) std::atomic<int64_t> done{0};
    };
    const int64_t rowsD = rowGrain(d, threads);
    const int64_t rows4D = rowGrain(4 * d, threads);
    const std::pair<int64_t, int64_t> shapes[kSteps] = {
        {1, 1}, {3 * d, rowsD}, {heads, 1}, {d, rowsD}, {1, 1}, {d, rowsD}, {heads, 1}, {d, rowsD}, {1, 1}, {4 * d, rows4D}, {d, rowsD}};
    const size_t layers = m_model.decoderLayers.size();
    std::vector<Step> steps(layers * kSteps);
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto [items, grain] = shapes[i % kSteps];
        steps[i].items = items;
        steps[i].grain = grain;
        steps[i].chunks = (items + grain - 1) / grain;
    }

    auto rows = [&](const WhisperMatrix& m, const float* in, int64_t lo, int64_t hi, const std::vector<float>* bias,
                    float* out) {
        kernels::matvecRows(m.kind, m.bytes, m.rowBytes(), m.cols, in, 1, int(lo), int(hi - lo),
                            bias ? bias->data() : nullptr, out, 0);
    };
    auto addRows = [&](int64_t lo, int64_t hi) {
        for (int64_t r = lo; r < hi; ++r)
            x[r] += proj[r];
    };

    auto work = [&](size_t l, int kind, int64_t lo, int64_t hi) {
        const auto& w = m_model.decoderLayers[l];
        switch (kind) {
        case attnNorm: layerNormRow(x, d, w.attnLnW.data(), w.attnLnB.data(), h); break;
        case qkv: {
            // Query, key and value as one range of 3·d rows.
            float* cacheK = m_selfK[l].data() + size_t(m_length) * size_t(d);
            float* cacheV = m_selfV[l].data() + size_t(m_length) * size_t(d);
            for (int64_t s = lo; s < hi;) {
                const int64_t part = s / d;
                const int64_t end = std::min<int64_t>(hi, (part + 1) * d);
                const int64_t a = s - part * d, b = end - part * d;
                if (part == 0)
                    rows(w.attn.queryW, h, a, b, &w.attn.queryB, q);
                else if (part == 1)
                    rows(w.attn.keyW, h, a, b, nullptr, cacheK);
                else
                    rows(w.attn.valueW, h, a, b, &w.attn.valueB, cacheV);
                s = end;
            }
            break;
        }
        case selfHeads: {
            const auto* k = reinterpret_cast<const unsigned char*>(m_selfK[l].data());
            const auto* v = reinterpret_cast<const unsigned char*>(m_selfV[l].data());
            for (int64_t hh = lo; hh < hi; ++hh)
                headAttention(Kind::f32, k + hh * dh * 4, v + hh * dh * 4, size_t(d) * 4, tk, q + hh * dh, dh, scale,
                              scores + size_t(hh) * scoreStride, o + hh * dh);
            break;
        }
        case selfOut: rows(w.attn.outW, o, lo, hi, &w.attn.outB, proj); addRows(lo, hi); break;
        case crossNorm: layerNormRow(x, d, w.crossLnW.data(), w.crossLnB.data(), h); break;
        case crossQuery: rows(w.cross.queryW, h, lo, hi, &w.cross.queryB, q); break;
        case crossHeads: {
            const auto* k = reinterpret_cast<const unsigned char*>(m_crossK[l].data());
            const auto* v = reinterpret_cast<const unsigned char*>(m_crossV[l].data());
            const size_t headBytes = size_t(m_ctx) * size_t(dh) * 2;
            for (int64_t hh = lo; hh < hi; ++hh)
                headAttention(Kind::f16, k + size_t(hh) * headBytes, v + size_t(hh) * headBytes, size_t(dh) * 2, m_ctx,
                              q + hh * dh, dh, scale, scores + size_t(hh) * scoreStride, o + hh * dh);
            break;
        }
        case crossOut: rows(w.cross.outW, o, lo, hi, &w.cross.outB, proj); addRows(lo, hi); break;
        case mlpNorm: layerNormRow(x, d, w.mlpLnW.data(), w.mlpLnB.data(), h); break;
        case mlpUp: rows(w.mlp0W, h, lo, hi, &w.mlp0B, hidden); geluRange(hidden + lo, hi - lo); break;
        case mlpDown: rows(w.mlp2W, hidden, lo, hi, &w.mlp2B, proj); addRows(lo, hi); break;
        }
    };

    pool().run(threads, [&](int, int) {
        for (size_t i = 0; i < steps.size(); ++i) {
            if (i > 0)
                awaitCount(steps[i - 1].done, steps[i - 1].chunks);
            Step& step = steps[i];
            step.cursor.each(step.items, step.grain, [&](int64_t lo, int64_t hi) {
                work(i / kSteps, int(i % kSteps), lo, hi);
                step.done.fetch_add(1, std::memory_order_acq_rel);
            });
        }
    });
}

std::vector<float> Decoder::feed(std::span<const int> tokens, std::span<const int> logitRows) {
    const auto& hp = m_model.hparams;
    const int d = hp.nTextState;
    const int t = int(tokens.size());
    if (t == 0)
        return {};
    if (m_length + t > hp.nTextCtx)
        throw WhisperError(QCoreApplication::translate("WhisperRecognizer", "Whisper 디코더의 문맥 길이를 넘었습니다."));
    const size_t n = size_t(t) * size_t(d);

    std::vector<float> x(n);
    for (int i = 0; i < t; ++i) {
        const int token = tokens[size_t(i)];
        if (token < 0 || token >= hp.nVocab)
            throw WhisperError(QCoreApplication::translate("WhisperRecognizer", "알 수 없는 토큰입니다: %1").arg(token));
        float* row = x.data() + size_t(i) * size_t(d);
        m_model.tokenEmbedding.rowsToFloat(token, 1, row);
        const float* pos = m_model.decoderPositions.data() + size_t(m_length + i) * size_t(d);
        for (int c = 0; c < d; ++c)
            row[c] += pos[c];
    }

    if (t == 1) {
        stepOne(x.data());
    } else {
        float* h = m_scratch.buffer(0, n);
        float* q = m_scratch.buffer(1, n);
        float* o = m_scratch.buffer(2, n);
        float* proj = m_scratch.buffer(3, n);
        float* hidden = m_scratch.buffer(4, n * 4);
        float* scores = m_scratch.buffer(5, size_t(t) * size_t(std::max(m_ctx, m_length + t)));
        const size_t crossSize = size_t(m_ctx) * size_t(d);
        float* crossK = m_scratch.buffer(kCrossKSlot, crossSize);
        float* crossV = m_scratch.buffer(kCrossVSlot, crossSize);
        for (size_t l = 0; l < m_model.decoderLayers.size(); ++l) {
            const auto& w = m_model.decoderLayers[l];
            float* cacheK = m_selfK[l].data() + size_t(m_length) * size_t(d);
            float* cacheV = m_selfV[l].data() + size_t(m_length) * size_t(d);

            layerNorm(x.data(), t, d, w.attnLnW, w.attnLnB, h);
            linear(h, t, w.attn.queryW, &w.attn.queryB, q, m_scratch);
            linear(h, t, w.attn.keyW, nullptr, cacheK, m_scratch);
            linear(h, t, w.attn.valueW, &w.attn.valueB, cacheV, m_scratch);
            attention(q, t, m_selfK[l].data(), m_selfV[l].data(), m_length + t, d, hp.nTextHead, m_length, o, scores);
            linear(o, t, w.attn.outW, &w.attn.outB, proj, m_scratch);
            addInPlace(x.data(), proj, n);

            layerNorm(x.data(), t, d, w.crossLnW, w.crossLnB, h);
            linear(h, t, w.cross.queryW, &w.cross.queryB, q, m_scratch);
            const int heads = hp.nTextHead;
            const int dh = d / heads;
            parallelFor(m_ctx, 64, [&](int64_t lo, int64_t hi) {
                for (int64_t j = lo; j < hi; ++j)
                    for (int hh = 0; hh < heads; ++hh) {
                        const size_t from = (size_t(hh) * size_t(m_ctx) + size_t(j)) * size_t(dh);
                        const size_t to = size_t(j) * size_t(d) + size_t(hh) * size_t(dh);
                        kernels::toFloat(Kind::f16, m_crossK[l].data() + from, crossK + to, size_t(dh));
                        kernels::toFloat(Kind::f16, m_crossV[l].data() + from, crossV + to, size_t(dh));
                    }
            });
            attention(q, t, crossK, crossV, m_ctx, d, hp.nTextHead, -1, o, scores);
            linear(o, t, w.cross.outW, &w.cross.outB, proj, m_scratch);
            addInPlace(x.data(), proj, n);

            layerNorm(x.data(), t, d, w.mlpLnW, w.mlpLnB, h);
            linear(h, t, w.mlp0W, &w.mlp0B, hidden, m_scratch);
            gelu(hidden, n * 4);
            linear(hidden, t, w.mlp2W, &w.mlp2B, proj, m_scratch);
            addInPlace(x.data(), proj, n);
            m_check();
        }
    }
    m_length += t;

    const int rows = int(logitRows.size());
    std::vector<float> picked(size_t(rows) * size_t(d)), normed(size_t(rows) * size_t(d));
    for (int r = 0; r < rows; ++r) {
        const int row = logitRows[size_t(r)];
        std::copy_n(x.data() + size_t(row) * size_t(d), d, picked.data() + size_t(r) * size_t(d));
    }
    layerNorm(picked.data(), rows, d, m_model.lnW, m_model.lnB, normed.data());
    std::vector<float> logits(size_t(rows) * size_t(hp.nVocab));
    linear(normed.data(), rows, m_model.tokenEmbedding, nullptr, logits.data(), m_scratch);
    return logits;
}

}  // namespace velunt::whisper
