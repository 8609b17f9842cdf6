// The float kernels of every instruction-set level and several thread counts against plain loops
// in double: attention over odd head sizes, partial key blocks, ring caches and windows; norms,
// rotary embedding, sums and gated activations over lengths with vector tails.

#include "platform/llm/compute_pool.h"
#include "platform/llm/int4_kernels.h"
#include "platform/llm/vector_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace velunt {
namespace {

using llm::KernelLevel;

std::vector<KernelLevel> levels() {
    std::vector<KernelLevel> out{KernelLevel::portable};
    if (llm::supportedKernelLevel() >= KernelLevel::avx2) out.push_back(KernelLevel::avx2);
    if (llm::supportedKernelLevel() >= KernelLevel::avx512) out.push_back(KernelLevel::avx512);
    return out;
}

// Restores the kernel level and the thread count the other tests expect.
class VectorKernels : public ::testing::Test {
protected:
    void TearDown() override {
        llm::setKernelLevel(llm::supportedKernelLevel());
        llm::setComputeThreads(0);
    }
};

std::vector<float> randomVector(std::size_t n, std::mt19937& rng, float sd = 1.f) {
    std::normal_distribution<float> normal(0.f, sd);
    std::vector<float> v(n);
    for (auto& x : v) x = normal(rng);
    return v;
}

struct AttentionCase {
    int heads, kvHeads, headDim, startPos, rows, window, capacity;  // capacity > 0: a ring
};

std::vector<double> referenceAttention(const AttentionCase& c, const std::vector<float>& q, const std::vector<float>& keys,
                                       const std::vector<float>& values, float scale) {
    const int group = c.heads / c.kvHeads;
    const std::size_t stride = std::size_t(c.kvHeads) * c.headDim;
    std::vector<double> out(std::size_t(c.rows) * c.heads * c.headDim);
    for (int r = 0; r < c.rows; ++r)
        for (int h = 0; h < c.heads; ++h) {
            const int pos = c.startPos + r;
            const int first = c.window > 0 ? std::max(0, pos - c.window + 1) : 0;
            const int kvh = h / group;
            const float* qv = q.data() + (std::size_t(r) * c.heads + h) * c.headDim;
            std::vector<double> s;
            for (int p = first; p <= pos; ++p) {
                const int slot = c.capacity > 0 ? p % c.capacity : p;
                const float* kv = keys.data() + std::size_t(slot) * stride + std::size_t(kvh) * c.headDim;
                double dot = 0;
                for (int i = 0; i < c.headDim; ++i) dot += double(qv[i]) * kv[i];
                s.push_back(dot * scale);
            }
            const double mx = *std::max_element(s.begin(), s.end());
            double sum = 0;
            for (double& v : s) sum += (v = std::exp(v - mx));
            double* o = out.data() + (std::size_t(r) * c.heads + h) * c.headDim;
            for (int p = first; p <= pos; ++p) {
                const int slot = c.capacity > 0 ? p % c.capacity : p;
                const float* vv = values.data() + std::size_t(slot) * stride + std::size_t(kvh) * c.headDim;
                for (int i = 0; i < c.headDim; ++i) o[i] += s[std::size_t(p - first)] / sum * vv[i];
            }
        }
    return out;
}

TEST_F(VectorKernels, AttentionMatchesPlainSoftmaxAtEveryLevelAndThreadCount) {
    // Head sizes below, at and between vector widths; key counts that end inside a key block;
    // one row (generation) and many (prefill, several row blocks per head); grouped heads; a
    // window; a ring whose positions wrap around.
    const AttentionCase cases[] = {
        {1, 1, 4, 0, 1, 0, 0},      {2, 1, 6, 0, 3, 0, 0},      {4, 2, 16, 5, 1, 0, 0},   {8, 2, 36, 0, 70, 0, 0},
        {4, 4, 128, 100, 33, 0, 0}, {6, 2, 20, 130, 1, 0, 0},   {4, 1, 64, 0, 90, 17, 0}, {4, 2, 24, 90, 20, 40, 64},
        {2, 2, 8, 0, 200, 0, 0},    {32, 8, 128, 0, 24, 0, 0},
    };
    std::mt19937 rng(11);
    for (const AttentionCase& c : cases) {
        const int positions = c.startPos + c.rows;
        const int slots = c.capacity > 0 ? c.capacity : (positions + llm::kKeySlotBlock - 1) / llm::kKeySlotBlock * llm::kKeySlotBlock;
        const std::size_t stride = std::size_t(c.kvHeads) * c.headDim;
        const auto q = randomVector(std::size_t(c.rows) * c.heads * c.headDim, rng, 2.f);
        const auto keys = randomVector(std::size_t(slots) * stride, rng);
        const auto values = randomVector(std::size_t(slots) * stride, rng);
        // The cache keeps keys and values in its own blocked layout; slots past the last position
        // of a growing cache hold garbage the kernel must never let through.
        std::vector<float> keyCache(keys.size(), std::nanf("")), valueCache(values.size(), std::nanf(""));
        for (int slot = 0; slot < (c.capacity > 0 ? slots : positions); ++slot) {
            llm::storeKey(keyCache.data(), slot, c.kvHeads, c.headDim, keys.data() + std::size_t(slot) * stride);
            llm::storeValue(valueCache.data(), slot, c.kvHeads, c.headDim, values.data() + std::size_t(slot) * stride);
        }
        const float scale = 1.f / std::sqrt(float(c.headDim));
        const std::vector<double> ref = referenceAttention(c, q, keys, values, scale);
        for (const KernelLevel level : levels())
            for (const int threads : {1, 3}) {
                llm::setKernelLevel(level);
                llm::setComputeThreads(threads);
                std::vector<float> out(ref.size(), -7.f);
                llm::AttentionArgs a;
                a.q = q.data();
                a.out = out.data();
                a.rows = c.rows;
                a.heads = c.heads;
                a.kvHeads = c.kvHeads;
                a.headDim = c.headDim;
                a.startPos = c.startPos;
                a.window = c.window;
                a.scale = scale;
                a.keys = keyCache.data();
                a.values = valueCache.data();
                a.ring = c.capacity > 0;
                a.capacity = c.capacity;
                llm::attentionForward(a);
                for (std::size_t i = 0; i < out.size(); ++i)
                    ASSERT_NEAR(out[i], ref[i], 2e-5)
                        << "heads " << c.heads << "/" << c.kvHeads << " d " << c.headDim << " start " << c.startPos << " rows "
                        << c.rows << " window " << c.window << " ring " << c.capacity << " level " << int(level) << " threads "
                        << threads << " at " << i;
            }
    }
}

TEST_F(VectorKernels, RowKernelsMatchPlainLoopsAtEveryLevel) {
    std::mt19937 rng(5);
    struct Shape {
        int rows, dim;
    };
    // Dims with vector tails; enough rows of a large dim to be split over the threads.
    const Shape shapes[] = {{1, 3}, {2, 7}, {3, 40}, {5, 100}, {40, 2560}, {9, 128}};
    for (const Shape& s : shapes) {
        const std::size_t n = std::size_t(s.rows) * s.dim;
        const auto x = randomVector(n, rng, 3.f);
        const auto y = randomVector(n, rng, 3.f);
        const auto weight = randomVector(std::size_t(s.dim), rng);
        // The rotary table of `rows` rows for one head of size dim (even dims only).
        const int headDim = s.dim & ~1;
        std::vector<float> table(std::size_t(s.rows) * headDim);
        for (int r = 0; r < s.rows; ++r)
            for (int i = 0; i < headDim / 2; ++i) {
                const double angle = (r + 3) * std::pow(100.0, -2.0 * i / headDim);
                table[std::size_t(r) * headDim + i] = float(std::cos(angle));
                table[std::size_t(r) * headDim + headDim / 2 + i] = float(std::sin(angle));
            }
        for (const KernelLevel level : levels())
            for (const int threads : {1, 4}) {
                llm::setKernelLevel(level);
                llm::setComputeThreads(threads);
                const std::string where = "rows " + std::to_string(s.rows) + " dim " + std::to_string(s.dim) + " level " +
                                          std::to_string(int(level)) + " threads " + std::to_string(threads);

                std::vector<float> v = x;
                llm::rmsNormForward(v.data(), s.rows, s.dim, weight.data(), 1e-6f);
                for (int r = 0; r < s.rows; ++r) {
                    double ss = 0;
                    for (int i = 0; i < s.dim; ++i) ss += double(x[std::size_t(r) * s.dim + i]) * x[std::size_t(r) * s.dim + i];
                    const double inv = 1.0 / std::sqrt(ss / s.dim + 1e-6);
                    for (int i = 0; i < s.dim; ++i) {
                        const std::size_t k = std::size_t(r) * s.dim + i;
                        ASSERT_NEAR(v[k], x[k] * inv * weight[std::size_t(i)], 1e-5 * (1 + std::abs(x[k] * inv * weight[std::size_t(i)])))
                            << "norm " << where << " at " << k;
                    }
                }

                if (headDim > 0) {
                    std::vector<float> h(std::size_t(s.rows) * headDim), ref;
                    std::copy(x.begin(), x.begin() + std::ptrdiff_t(h.size()), h.begin());
                    ref = h;
                    llm::ropeForward(h.data(), s.rows, 1, headDim, table.data());
                    for (int r = 0; r < s.rows; ++r)
                        for (int i = 0; i < headDim / 2; ++i) {
                            const std::size_t k = std::size_t(r) * headDim;
                            const double c = table[k + i], sn = table[k + headDim / 2 + i];
                            const double a = ref[k + i], b = ref[k + headDim / 2 + i];
                            ASSERT_NEAR(h[k + i], a * c - b * sn, 1e-5) << "rope " << where;
                            ASSERT_NEAR(h[k + headDim / 2 + i], b * c + a * sn, 1e-5) << "rope " << where;
                        }
                }

                v = x;
                llm::addForward(v.data(), y.data(), n);
                for (std::size_t k = 0; k < n; ++k) ASSERT_FLOAT_EQ(v[k], x[k] + y[k]) << "add " << where;

                v = x;
                llm::siluMultiply(v.data(), y.data(), n);
                for (std::size_t k = 0; k < n; ++k) {
                    const double e = double(x[k]) / (1 + std::exp(-double(x[k]))) * y[k];
                    ASSERT_NEAR(v[k], e, 1e-5 * (1 + std::abs(e))) << "silu " << where;
                }
                v = x;
                llm::geluTanhMultiply(v.data(), y.data(), n);
                for (std::size_t k = 0; k < n; ++k) {
                    const double z = double(x[k]);
                    const double e = 0.5 * z * (1 + std::tanh(0.7978845608028654 * (z + 0.044715 * z * z * z))) * y[k];
                    ASSERT_NEAR(v[k], e, 1e-5 * (1 + std::abs(e))) << "gelu " << where;
                }
            }
    }
}

TEST_F(VectorKernels, ActivationsStayFiniteAtTheEndsOfTheRange) {
    // Far beyond where e^x over- or underflows in float.
    const std::vector<float> x{-1000.f, -100.f, -88.5f, -20.f, 0.f, 20.f, 88.5f, 100.f, 1000.f, -3.f, 3.f, 0.5f};
    const std::vector<float> ones(x.size(), 1.f);
    for (const KernelLevel level : levels()) {
        llm::setKernelLevel(level);
        std::vector<float> s = x, g = x;
        llm::siluMultiply(s.data(), ones.data(), s.size());
        llm::geluTanhMultiply(g.data(), ones.data(), g.size());
        for (std::size_t k = 0; k < x.size(); ++k) {
            const double z = x[k];
            ASSERT_NEAR(s[k], z / (1 + std::exp(-z)), 1e-5 * (1 + std::abs(z))) << "silu of " << z << " level " << int(level);
            ASSERT_NEAR(g[k], 0.5 * z * (1 + std::tanh(0.7978845608028654 * (z + 0.044715 * z * z * z))), 1e-5 * (1 + std::abs(z)))
                << "gelu of " << z << " level " << int(level);
        }
    }
}

}  // namespace
}  // namespace velunt
