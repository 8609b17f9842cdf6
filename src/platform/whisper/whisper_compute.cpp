#include "platform/whisper/whisper_compute.h"

#include "platform/whisper/whisper_recognizer.h"

#include <cblas.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <numbers>
#include <thread>

namespace velunt::whisper {

namespace {

std::atomic<int> g_threads{1};

// Workers for element-wise loops. They sleep on a condition variable between jobs, so they
// never compete with OpenBLAS's own threads while a matrix product runs.
class WorkerPool {
public:
    ~WorkerPool() { resize(0); }

    // Runs fn(i) for i in [0, tasks) on up to `threads` threads (the caller included).
    void run(int tasks, int threads, const std::function<void(int)>& fn) {
        if (tasks <= 0)
            return;
        threads = std::min(threads, tasks);
        if (threads <= 1) {
            for (int i = 0; i < tasks; ++i)
                fn(i);
            return;
        }
        std::lock_guard runLock(m_runMutex);  // one job at a time
        resize(threads - 1);
        {
            std::lock_guard lock(m_mutex);
            m_next = tasks;  // stale workers find nothing while the job is set up
            m_fn = &fn;
            m_tasks = tasks;
            m_next = 0;
            m_pending = tasks;
            ++m_generation;
        }
        m_wake.notify_all();
        work();
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_pending == 0; });
        m_fn = nullptr;
    }

private:
    void work() {
        for (;;) {
            const int i = m_next.fetch_add(1);
            if (i >= m_tasks.load())
                return;
            (*m_fn.load())(i);
            if (m_pendingAtomicDecrement() == 0) {
                std::lock_guard lock(m_mutex);
                m_done.notify_all();
            }
        }
    }
    int m_pendingAtomicDecrement() {
        std::lock_guard lock(m_mutex);
        return --m_pending;
    }

    void resize(int workers) {
        if (int(m_workers.size()) == workers)
            return;
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            ++m_generation;
        }
        m_wake.notify_all();
        for (auto& t : m_workers)
            t.join();
        m_workers.clear();
        m_stop = false;
        for (int i = 0; i < workers; ++i)
            m_workers.emplace_back([this] {
                uint64_t seen = 0;
                for (;;) {
                    {
                        std::unique_lock lock(m_mutex);
                        m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
                        if (m_stop)
                            return;
                        seen = m_generation;
                        if (!m_fn)
                            continue;
                    }
                    work();
                }
            });
    }

    std::mutex m_runMutex;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::vector<std::thread> m_workers;
    std::atomic<const std::function<void(int)>*> m_fn{nullptr};
    std::atomic<int> m_next{0};
    std::atomic<int> m_tasks{0};
    int m_pending = 0;
    uint64_t m_generation = 0;
    bool m_stop = false;
};

WorkerPool& pool() {
    static WorkerPool p;
    return p;
}

// fn(lo, hi) over [0, n) in chunks of at least `grain` items, spread over the compute threads.
void parallelFor(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& fn) {
    const int threads = computeThreads();
    const int64_t chunks = std::min<int64_t>(int64_t(threads) * 4, std::max<int64_t>(1, n / std::max<int64_t>(1, grain)));
    if (chunks <= 1 || threads <= 1) {
        fn(0, n);
        return;
    }
    const int64_t step = (n + chunks - 1) / chunks;
    pool().run(int(chunks), threads, [&](int c) {
        const int64_t lo = int64_t(c) * step;
        const int64_t hi = std::min(n, lo + step);
        if (lo < hi)
            fn(lo, hi);
    });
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

}  // namespace

// Reusable uninitialised buffers: the large activations of a window are not allocated (and
// paged in) again for every layer and every call.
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

// y[rows][out] = x[rows][in] · W[out][in]ᵀ (+ b)
void linear(const float* x, int rows, int in, const std::vector<float>& w, const std::vector<float>* b, int out,
            float* y) {
    if (rows == 1)
        cblas_sgemv(CblasRowMajor, CblasNoTrans, out, in, 1.0f, w.data(), in, x, 1, 0.0f, y, 1);
    else
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, out, in, 1.0f, x, in, w.data(), in, 0.0f, y, out);
    if (b) {
        const float* bias = b->data();
        parallelFor(rows, std::max(1, 32768 / out), [&](int64_t lo, int64_t hi) {
            for (int64_t r = lo; r < hi; ++r) {
                float* row = y + size_t(r) * size_t(out);
                for (int i = 0; i < out; ++i)
                    row[i] += bias[i];
            }
        });
    }
}

void layerNorm(const float* x, int rows, int d, const std::vector<float>& w, const std::vector<float>& b, float* y) {
    parallelFor(rows, std::max(1, 32768 / d), [&](int64_t lo, int64_t hi) {
    for (int64_t r = lo; r < hi; ++r) {
        const float* in = x + size_t(r) * size_t(d);
        float* out = y + size_t(r) * size_t(d);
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
            out[i] = (in[i] - m) * inv * w[size_t(i)] + b[size_t(i)];
    }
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

// x += Attn(LN(x)), then x += MLP(LN(x)) (encoder).
void encoderLayer(const WhisperLayerWeights& w, float* x, int t, int d, int heads, Scratch& scratch) {
    const size_t n = size_t(t) * size_t(d);
    float* h = scratch.buffer(0, n);
    float* q = scratch.buffer(1, n);
    float* k = scratch.buffer(2, n);
    float* v = scratch.buffer(3, n);
    float* o = scratch.buffer(4, n);
    float* proj = scratch.buffer(5, n);
    float* scores = scratch.buffer(6, size_t(t) * size_t(t));
    layerNorm(x, t, d, w.attnLnW, w.attnLnB, h);
    linear(h, t, d, w.attn.queryW, &w.attn.queryB, d, q);
    linear(h, t, d, w.attn.keyW, nullptr, d, k);
    linear(h, t, d, w.attn.valueW, &w.attn.valueB, d, v);
    attention(q, t, k, v, t, d, heads, -1, o, scores);
    linear(o, t, d, w.attn.outW, &w.attn.outB, d, proj);
    addInPlace(x, proj, n);

    float* hidden = scratch.buffer(7, n * 4);
    layerNorm(x, t, d, w.mlpLnW, w.mlpLnB, h);
    linear(h, t, d, w.mlp0W, &w.mlp0B, 4 * d, hidden);
    gelu(hidden, n * 4);
    linear(hidden, t, 4 * d, w.mlp2W, &w.mlp2B, d, proj);
    addInPlace(x, proj, n);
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

std::vector<float> encode(const WhisperModel& model, const float* mel, int ctx) {
    const auto& hp = model.hparams;
    const int d = hp.nAudioState;
    const int nMels = hp.nMels;
    const int frames = 2 * ctx;

    // conv1: kernel 3, padding 1, through an im2col matrix [frames][nMels·3].
    std::vector<float> cols(size_t(frames) * size_t(nMels) * 3);
    parallelFor(frames, 64, [&](int64_t lo, int64_t hi) {
    for (int64_t t = lo; t < hi; ++t) {
        float* row = cols.data() + size_t(t) * size_t(nMels) * 3;
        for (int c = 0; c < nMels; ++c)
            for (int k = 0; k < 3; ++k) {
                const int64_t src = t + k - 1;
                row[c * 3 + k] = (src >= 0 && src < frames) ? mel[size_t(src) * size_t(nMels) + size_t(c)] : 0.0f;
            }
    }
    });
    std::vector<float> conv1(size_t(frames) * size_t(d));
    linear(cols.data(), frames, nMels * 3, model.conv1W, &model.conv1B, d, conv1.data());
    gelu(conv1.data(), conv1.size());

    // conv2: kernel 3, padding 1, stride 2.
    cols.assign(size_t(ctx) * size_t(d) * 3, 0.0f);
    parallelFor(ctx, 32, [&](int64_t lo, int64_t hi) {
    for (int64_t t = lo; t < hi; ++t) {
        float* row = cols.data() + size_t(t) * size_t(d) * 3;
        for (int k = 0; k < 3; ++k) {
            const int64_t src = 2 * t + k - 1;
            if (src < 0 || src >= frames)
                continue;
            const float* in = conv1.data() + size_t(src) * size_t(d);
            for (int c = 0; c < d; ++c)
                row[c * 3 + k] = in[c];
        }
    }
    });
    std::vector<float> x(size_t(ctx) * size_t(d));
    linear(cols.data(), ctx, d * 3, model.conv2W, &model.conv2B, d, x.data());
    gelu(x.data(), x.size());
    addInPlace(x.data(), model.encoderPositions.data(), x.size());

    {
        static std::mutex scratchMutex;
        static Scratch scratch;
        std::lock_guard lock(scratchMutex);
        for (const auto& layer : model.encoderLayers)
            encoderLayer(layer, x.data(), ctx, d, hp.nAudioHead, scratch);
    }

    std::vector<float> out(x.size());
    layerNorm(x.data(), ctx, d, model.lnPostW, model.lnPostB, out.data());
    return out;
}

Decoder::Decoder(const WhisperModel& model, const std::vector<float>& encoded, int ctx) : m_model(model), m_ctx(ctx) {
    const auto& hp = model.hparams;
    const int d = hp.nTextState;
    for (const auto& layer : model.decoderLayers) {
        std::vector<float> k(size_t(ctx) * size_t(d)), v(size_t(ctx) * size_t(d));
        linear(encoded.data(), ctx, d, layer.cross.keyW, nullptr, d, k.data());
        linear(encoded.data(), ctx, d, layer.cross.valueW, &layer.cross.valueB, d, v.data());
        m_crossK.push_back(std::move(k));
        m_crossV.push_back(std::move(v));
        m_selfK.emplace_back(size_t(hp.nTextCtx) * size_t(d));
        m_selfV.emplace_back(size_t(hp.nTextCtx) * size_t(d));
    }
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
        const float* emb = m_model.tokenEmbedding.data() + size_t(token) * size_t(d);
        const float* pos = m_model.decoderPositions.data() + size_t(m_length + i) * size_t(d);
        for (int c = 0; c < d; ++c)
            x[size_t(i) * size_t(d) + size_t(c)] = emb[c] + pos[c];
    }

    // One token at a time, the layers' products are too small to repay waking the matrix
    // threads for each of them; only the logits over the whole vocabulary use them.
    const int threads = computeThreads();
    const bool singleThreadedLayers = t == 1 && threads > 1;
    if (singleThreadedLayers)
        openblas_set_num_threads(1);

    float* h = m_scratch.buffer(0, n);
    float* q = m_scratch.buffer(1, n);
    float* o = m_scratch.buffer(2, n);
    float* proj = m_scratch.buffer(3, n);
    float* hidden = m_scratch.buffer(4, n * 4);
    float* scores = m_scratch.buffer(5, size_t(t) * size_t(std::max(m_ctx, m_length + t)));
    for (size_t l = 0; l < m_model.decoderLayers.size(); ++l) {
        const auto& w = m_model.decoderLayers[l];
        float* cacheK = m_selfK[l].data() + size_t(m_length) * size_t(d);
        float* cacheV = m_selfV[l].data() + size_t(m_length) * size_t(d);

        layerNorm(x.data(), t, d, w.attnLnW, w.attnLnB, h);
        linear(h, t, d, w.attn.queryW, &w.attn.queryB, d, q);
        linear(h, t, d, w.attn.keyW, nullptr, d, cacheK);
        linear(h, t, d, w.attn.valueW, &w.attn.valueB, d, cacheV);
        attention(q, t, m_selfK[l].data(), m_selfV[l].data(), m_length + t, d, hp.nTextHead, m_length, o, scores);
        linear(o, t, d, w.attn.outW, &w.attn.outB, d, proj);
        addInPlace(x.data(), proj, n);

        layerNorm(x.data(), t, d, w.crossLnW, w.crossLnB, h);
        linear(h, t, d, w.cross.queryW, &w.cross.queryB, d, q);
        attention(q, t, m_crossK[l].data(), m_crossV[l].data(), m_ctx, d, hp.nTextHead, -1, o, scores);
        linear(o, t, d, w.cross.outW, &w.cross.outB, d, proj);
        addInPlace(x.data(), proj, n);

        layerNorm(x.data(), t, d, w.mlpLnW, w.mlpLnB, h);
        linear(h, t, d, w.mlp0W, &w.mlp0B, 4 * d, hidden);
        gelu(hidden, n * 4);
        linear(hidden, t, 4 * d, w.mlp2W, &w.mlp2B, d, proj);
        addInPlace(x.data(), proj, n);
    }
    m_length += t;
    if (singleThreadedLayers)
        openblas_set_num_threads(threads);

    const int rows = int(logitRows.size());
    std::vector<float> picked(size_t(rows) * size_t(d)), normed(size_t(rows) * size_t(d));
    for (int r = 0; r < rows; ++r) {
        const int row = logitRows[size_t(r)];
        std::copy_n(x.data() + size_t(row) * size_t(d), d, picked.data() + size_t(r) * size_t(d));
    }
    layerNorm(picked.data(), rows, d, m_model.lnW, m_model.lnB, normed.data());
    std::vector<float> logits(size_t(rows) * size_t(hp.nVocab));
    linear(normed.data(), rows, d, m_model.tokenEmbedding, nullptr, hp.nVocab, logits.data());
    return logits;
}

}  // namespace velunt::whisper
