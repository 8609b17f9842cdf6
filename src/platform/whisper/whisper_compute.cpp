#include "platform/whisper/whisper_compute.h"

#include "platform/whisper/whisper_recognizer.h"

#include <cblas.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>

namespace velunt::whisper {

namespace {

std::atomic<int> g_threads{1};

constexpr float kLnEps = 1e-5f;

// y[rows][out] = x[rows][in] · W[out][in]ᵀ (+ b)
void linear(const float* x, int rows, int in, const std::vector<float>& w, const std::vector<float>* b, int out,
            float* y) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, out, in, 1.0f, x, in, w.data(), in, 0.0f, y, out);
    if (b) {
        const float* bias = b->data();
#pragma omp parallel for num_threads(computeThreads()) if (int64_t(rows) * out > 65536)
        for (int r = 0; r < rows; ++r) {
            float* row = y + size_t(r) * size_t(out);
            for (int i = 0; i < out; ++i)
                row[i] += bias[i];
        }
    }
}

void layerNorm(const float* x, int rows, int d, const std::vector<float>& w, const std::vector<float>& b, float* y) {
#pragma omp parallel for num_threads(computeThreads()) if (rows > 16)
    for (int r = 0; r < rows; ++r) {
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
}

void gelu(float* x, size_t n) {
    constexpr float kInvSqrt2 = 0.70710678118654752f;
#pragma omp parallel for num_threads(computeThreads()) if (n > 65536)
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * kInvSqrt2));
}

void addInPlace(float* x, const float* y, size_t n) {
#pragma omp parallel for num_threads(computeThreads()) if (n > 65536)
    for (size_t i = 0; i < n; ++i)
        x[i] += y[i];
}

// Multi-head attention. q: [tq][d], k, v: [tk][d], out: [tq][d]. With `causalStart` ≥ 0, query i
// sees keys 0 … causalStart + i.
void attention(const float* q, int tq, const float* k, const float* v, int tk, int d, int heads, int causalStart,
               float* out) {
    const int dh = d / heads;
    const float scale = 1.0f / std::sqrt(float(dh));
    std::vector<float> scores(size_t(tq) * size_t(tk));
    for (int h = 0; h < heads; ++h) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, tq, tk, dh, scale, q + h * dh, d, k + h * dh, d, 0.0f,
                    scores.data(), tk);
#pragma omp parallel for num_threads(computeThreads()) if (int64_t(tq) * tk > 16384)
        for (int i = 0; i < tq; ++i) {
            float* row = scores.data() + size_t(i) * size_t(tk);
            const int visible = causalStart >= 0 ? std::min(tk, causalStart + i + 1) : tk;
            float mx = -std::numeric_limits<float>::infinity();
            for (int j = 0; j < visible; ++j)
                mx = std::max(mx, row[j]);
            float sum = 0;
            for (int j = 0; j < visible; ++j) {
                row[j] = std::exp(row[j] - mx);
                sum += row[j];
            }
            const float inv = 1.0f / sum;
            for (int j = 0; j < visible; ++j)
                row[j] *= inv;
            for (int j = visible; j < tk; ++j)
                row[j] = 0;
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, tq, dh, tk, 1.0f, scores.data(), tk, v + h * dh, d,
                    0.0f, out + h * dh, d);
    }
}

// x += Attn(LN(x)) with the layer's self-attention over x itself (encoder).
void encoderLayer(const WhisperLayerWeights& w, float* x, int t, int d, int heads) {
    const size_t n = size_t(t) * size_t(d);
    std::vector<float> h(n), q(n), k(n), v(n), o(n), proj(n);
    layerNorm(x, t, d, w.attnLnW, w.attnLnB, h.data());
    linear(h.data(), t, d, w.attn.queryW, &w.attn.queryB, d, q.data());
    linear(h.data(), t, d, w.attn.keyW, nullptr, d, k.data());
    linear(h.data(), t, d, w.attn.valueW, &w.attn.valueB, d, v.data());
    attention(q.data(), t, k.data(), v.data(), t, d, heads, -1, o.data());
    linear(o.data(), t, d, w.attn.outW, &w.attn.outB, d, proj.data());
    addInPlace(x, proj.data(), n);

    layerNorm(x, t, d, w.mlpLnW, w.mlpLnB, h.data());
    std::vector<float> hidden(n * 4);
    linear(h.data(), t, d, w.mlp0W, &w.mlp0B, 4 * d, hidden.data());
    gelu(hidden.data(), hidden.size());
    linear(hidden.data(), t, 4 * d, w.mlp2W, &w.mlp2B, d, proj.data());
    addInPlace(x, proj.data(), n);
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
    std::copy(samples.begin(), samples.end(), padded.begin() + pad);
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
#pragma omp parallel for num_threads(computeThreads())
    for (int t = 0; t < frames; ++t) {
        float* row = cols.data() + size_t(t) * size_t(nMels) * 3;
        for (int c = 0; c < nMels; ++c)
            for (int k = 0; k < 3; ++k) {
                const int src = t + k - 1;
                row[c * 3 + k] = (src >= 0 && src < frames) ? mel[size_t(src) * size_t(nMels) + size_t(c)] : 0.0f;
            }
    }
    std::vector<float> conv1(size_t(frames) * size_t(d));
    linear(cols.data(), frames, nMels * 3, model.conv1W, &model.conv1B, d, conv1.data());
    gelu(conv1.data(), conv1.size());

    // conv2: kernel 3, padding 1, stride 2.
    cols.assign(size_t(ctx) * size_t(d) * 3, 0.0f);
#pragma omp parallel for num_threads(computeThreads())
    for (int t = 0; t < ctx; ++t) {
        float* row = cols.data() + size_t(t) * size_t(d) * 3;
        for (int k = 0; k < 3; ++k) {
            const int src = 2 * t + k - 1;
            if (src < 0 || src >= frames)
                continue;
            const float* in = conv1.data() + size_t(src) * size_t(d);
            for (int c = 0; c < d; ++c)
                row[c * 3 + k] = in[c];
        }
    }
    std::vector<float> x(size_t(ctx) * size_t(d));
    linear(cols.data(), ctx, d * 3, model.conv2W, &model.conv2B, d, x.data());
    gelu(x.data(), x.size());
    addInPlace(x.data(), model.encoderPositions.data(), x.size());

    for (const auto& layer : model.encoderLayers)
        encoderLayer(layer, x.data(), ctx, d, hp.nAudioHead);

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

    std::vector<float> h(n), q(n), o(n), proj(n);
    for (size_t l = 0; l < m_model.decoderLayers.size(); ++l) {
        const auto& w = m_model.decoderLayers[l];
        float* cacheK = m_selfK[l].data() + size_t(m_length) * size_t(d);
        float* cacheV = m_selfV[l].data() + size_t(m_length) * size_t(d);

        layerNorm(x.data(), t, d, w.attnLnW, w.attnLnB, h.data());
        linear(h.data(), t, d, w.attn.queryW, &w.attn.queryB, d, q.data());
        linear(h.data(), t, d, w.attn.keyW, nullptr, d, cacheK);
        linear(h.data(), t, d, w.attn.valueW, &w.attn.valueB, d, cacheV);
        attention(q.data(), t, m_selfK[l].data(), m_selfV[l].data(), m_length + t, d, hp.nTextHead, m_length,
                  o.data());
        linear(o.data(), t, d, w.attn.outW, &w.attn.outB, d, proj.data());
        addInPlace(x.data(), proj.data(), n);

        layerNorm(x.data(), t, d, w.crossLnW, w.crossLnB, h.data());
        linear(h.data(), t, d, w.cross.queryW, &w.cross.queryB, d, q.data());
        attention(q.data(), t, m_crossK[l].data(), m_crossV[l].data(), m_ctx, d, hp.nTextHead, -1, o.data());
        linear(o.data(), t, d, w.cross.outW, &w.cross.outB, d, proj.data());
        addInPlace(x.data(), proj.data(), n);

        layerNorm(x.data(), t, d, w.mlpLnW, w.mlpLnB, h.data());
        std::vector<float> hidden(n * 4);
        linear(h.data(), t, d, w.mlp0W, &w.mlp0B, 4 * d, hidden.data());
        gelu(hidden.data(), hidden.size());
        linear(hidden.data(), t, 4 * d, w.mlp2W, &w.mlp2B, d, proj.data());
        addInPlace(x.data(), proj.data(), n);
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
    linear(normed.data(), rows, d, m_model.tokenEmbedding, nullptr, hp.nVocab, logits.data());
    return logits;
}

}  // namespace velunt::whisper
