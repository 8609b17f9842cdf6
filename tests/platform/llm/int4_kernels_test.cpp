// The integer kernels of every instruction-set level against a plain reference of the same
// arithmetic (4-bit affine weights times activations rounded to int8 per block of 64).

#include "platform/llm/int4_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace velunt {
namespace {

using llm::Int4Matrix;
using llm::KernelLevel;
using llm::QuantizedActivations;

std::uint16_t toBf16(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return std::uint16_t((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16);
}

float fromBf16(std::uint16_t h) {
    const std::uint32_t bits = std::uint32_t(h) << 16;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

struct Matrix {
    int in, out;
    std::vector<std::uint8_t> q;  // [out][in], 0...15
    std::vector<std::uint32_t> packed;
    std::vector<std::uint16_t> scales16, biases16;
    std::vector<float> scales32, biases32;

    Matrix(int inDim, int outDim, std::mt19937& rng) : in(inDim), out(outDim) {
        std::uniform_int_distribution<int> nibble(0, 15);
        std::uniform_real_distribution<float> scale(0.001f, 0.02f), bias(-0.15f, 0.05f);
        q.resize(std::size_t(in) * out);
        for (auto& v : q) v = std::uint8_t(nibble(rng));
        packed.assign(std::size_t(in) * out / 8, 0);
        for (std::size_t i = 0; i < q.size(); ++i) packed[i / 8] |= std::uint32_t(q[i]) << (4 * (i % 8));
        const std::size_t groups = std::size_t(in / 64) * out;
        for (std::size_t g = 0; g < groups; ++g) {
            scales16.push_back(toBf16(scale(rng)));
            biases16.push_back(toBf16(bias(rng)));
            scales32.push_back(fromBf16(scales16.back()) * 1.0001f);
            biases32.push_back(fromBf16(biases16.back()) * 0.9999f);
        }
    }

    // The kernels' layout, written in pieces of whole panels as the loader's threads do.
    std::vector<std::uint8_t> panels(bool bf16) const {
        std::vector<std::uint8_t> p(llm::int4PanelBytes(in, out, bf16), 0xEE);
        const void* s = bf16 ? static_cast<const void*>(scales16.data()) : scales32.data();
        const void* b = bf16 ? static_cast<const void*>(biases16.data()) : biases32.data();
        for (int o = 0; o < out; o += 2 * llm::kInt4PanelRows)
            llm::int4Repack(packed.data(), s, b, bf16, in, out, p.data(), o, std::min(out, o + 2 * llm::kInt4PanelRows));
        return p;
    }

    static Int4Matrix view(const std::vector<std::uint8_t>& panels, bool bf16, int in, int out) {
        Int4Matrix m;
        m.panels = panels.data();
        m.bf16 = bf16;
        m.in = in;
        m.out = out;
        return m;
    }

    // y = sum over blocks (scale * q) * xq * dx + bias * sum(x) + 8 * scale * (sum(x) - dx * sum(xq)),
    // in double.
    std::vector<double> reference(const std::vector<float>& x, int rows, bool bf16) const {
        std::vector<double> y(std::size_t(rows) * out);
        const int blocks = in / 64;
        for (int t = 0; t < rows; ++t)
            for (int o = 0; o < out; ++o) {
                double acc = 0;
                for (int b = 0; b < blocks; ++b) {
                    const float* xb = x.data() + std::size_t(t) * in + b * 64;
                    float amax = 0, sum = 0;
                    for (int i = 0; i < 64; ++i) {
                        amax = std::max(amax, std::abs(xb[i]));
                        sum += xb[i];
                    }
                    const float dx = amax / 127.f;
                    const std::size_t g = std::size_t(o) * blocks + b;
                    const double s = bf16 ? fromBf16(scales16[g]) : scales32[g];
                    const double bias = bf16 ? fromBf16(biases16[g]) : biases32[g];
                    long dot = 0, qsum = 0;
                    for (int i = 0; i < 64; ++i) {
                        const long xq = amax > 0 ? std::lrint(xb[i] * (127.f / amax)) : 0;
                        dot += long(q[std::size_t(o) * in + b * 64 + i]) * xq;
                        qsum += xq;
                    }
                    acc += s * dx * double(dot) + bias * sum + 8 * s * (double(sum) - double(dx) * double(qsum));
                }
                y[std::size_t(t) * out + o] = acc;
            }
        return y;
    }
};

std::vector<KernelLevel> levels() {
    std::vector<KernelLevel> out{KernelLevel::portable};
    if (llm::supportedKernelLevel() >= KernelLevel::avx2) out.push_back(KernelLevel::avx2);
    if (llm::supportedKernelLevel() >= KernelLevel::avx512) out.push_back(KernelLevel::avx512);
    return out;
}

TEST(Int4Kernels, EveryLevelMatchesTheReference) {
    std::mt19937 rng(7);
    std::normal_distribution<float> normal(0.f, 1.f);
    // Input sizes with an odd number of blocks, with whole runs of sixteen blocks and with a
    // partial last run (of one to fifteen blocks, more and fewer than eight); output counts that do
    // not fill the kernels' row tiles; 1 to 9 activation rows (whole tiles of four and a rest).
    struct Shape {
        int in, out, rows;
    };
    const Shape shapes[] = {{64, 5, 1},   {128, 8, 2},   {192, 7, 3},  {576, 12, 5}, {1088, 9, 1}, {512, 4, 6},
                            {704, 21, 1}, {2560, 11, 1}, {640, 13, 4}, {1600, 9, 9}, {2048, 8, 8}};
    for (const Shape& shape : shapes) {
        const Matrix m(shape.in, shape.out, rng);
        std::vector<float> x(std::size_t(shape.rows) * shape.in);
        for (auto& v : x) v = normal(rng);
        x[3] = 40.f;  // an outlier, as hidden states have
        if (shape.in >= 128) std::fill(x.begin() + 64, x.begin() + 128, 0.f);  // an all-zero block
        for (const bool bf16 : {true, false}) {
            const std::vector<double> ref = m.reference(x, shape.rows, bf16);
            double spread = 1e-9;
            for (double v : ref) spread = std::max(spread, std::abs(v));
            for (const KernelLevel level : levels()) {
                QuantizedActivations qa;
                qa.quantize(x.data(), shape.rows, shape.in, level);
                std::vector<float> y(ref.size(), -1.f);
                // In parts, as the parallel loop splits the work (a part may start inside a panel).
                const std::vector<std::uint8_t> panels = m.panels(bf16);
                const Int4Matrix w = Matrix::view(panels, bf16, shape.in, shape.out);
                const int mid = shape.out / 2;
                llm::int4Matmul(w, qa, y.data(), shape.out, 0, mid, 0, shape.rows);
                llm::int4Matmul(w, qa, y.data(), shape.out, mid, shape.out, 0, shape.rows);
                for (std::size_t i = 0; i < y.size(); ++i)
                    ASSERT_NEAR(y[i], ref[i], 2e-5 * spread)
                        << "in " << shape.in << " out " << shape.out << " rows " << shape.rows << " level " << int(level)
                        << (bf16 ? " bf16" : " f32") << " at " << i;
            }
        }
    }
}

// The embedding lookup reads rows back out of the kernels' layout: every value scale * q + bias,
// for rows in full and partial panels and chunks.
TEST(Int4Kernels, RowsReadBackFromTheKernelLayout) {
    std::mt19937 rng(11);
    for (const int in : {704, 1600}) {
        const Matrix m(in, 7, rng);
        for (const bool bf16 : {true, false}) {
            const std::vector<std::uint8_t> panels = m.panels(bf16);
            const Int4Matrix w = Matrix::view(panels, bf16, m.in, m.out);
            std::vector<float> row(std::size_t(m.in));
            for (int o = 0; o < m.out; ++o) {
                llm::int4Row(w, o, row.data());
                for (int i = 0; i < m.in; ++i) {
                    const std::size_t g = std::size_t(o) * (m.in / 64) + std::size_t(i / 64);
                    const float s = bf16 ? fromBf16(m.scales16[g]) : m.scales32[g];
                    const float b = bf16 ? fromBf16(m.biases16[g]) : m.biases32[g];
                    ASSERT_EQ(row[std::size_t(i)], s * float(m.q[std::size_t(o) * m.in + i]) + b)
                        << "in " << in << " row " << o << " at " << i << (bf16 ? " bf16" : " f32");
                }
            }
        }
    }
}

}  // namespace
}  // namespace velunt
