// The vector kernels against plain scalar loops (lengths that do not fill a vector register,
// unaligned half-precision data, every instruction set the machine has), and the threaded
// decoder against itself on one thread.

#include "platform/whisper/ggml_file.h"
#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_fixtures.h"
#include "platform/whisper/whisper_kernels.h"
#include "platform/whisper/whisper_model.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace velunt {
namespace {

namespace k = whisper::kernels;

// Random values rounded to halves, stored at an odd byte offset, with their float values.
struct HalfRows {
    std::vector<unsigned char> storage;
    const unsigned char* bytes = nullptr;
    std::vector<float> values;
};

HalfRows halfRows(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-2.f, 2.f);
    HalfRows h;
    h.storage.resize(2 * n + 1);
    h.bytes = h.storage.data() + 1;
    h.values.resize(n);
    std::vector<float> raw(n);
    for (float& v : raw)
        v = dist(rng);
    k::toHalf(raw.data(), h.storage.data() + 1, n);
    for (size_t i = 0; i < n; ++i)
        h.values[i] = ggml::halfToFloat(uint16_t(h.bytes[2 * i] | (h.bytes[2 * i + 1] << 8)));
    return h;
}

std::vector<float> randomFloats(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}

// Every instruction set the machine can run: "best" is the one the kernels pick themselves.
class WhisperKernels : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const std::string set = GetParam();
        if (!k::forceInstructionSet(set == "best" ? nullptr : set.c_str()))
            GTEST_SKIP() << "this processor cannot run the " << set << " kernels";
    }
    void TearDown() override { k::forceInstructionSet(nullptr); }
};

TEST_P(WhisperKernels, MatrixVectorRowsMatchScalarLoops) {
    struct Case {
        int rows, cols, xRows, first, count;
    };
    const Case cases[] = {
        {1, 1, 1, 0, 1},     {3, 7, 1, 0, 3},     {5, 15, 2, 1, 3},   {9, 17, 1, 0, 9},    {4, 31, 3, 2, 2},
        {7, 33, 1, 0, 7},    {2, 63, 4, 0, 2},    {6, 64, 1, 1, 5},   {3, 65, 2, 0, 3},    {5, 130, 1, 0, 5},
        {11, 257, 3, 4, 7},  {2, 1000, 1, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " rows " << c.xRows);
        const HalfRows w16 = halfRows(size_t(c.rows) * size_t(c.cols), unsigned(c.cols));
        // 32-bit weights at an address that is not a multiple of 4.
        std::vector<unsigned char> f32Storage(w16.values.size() * 4 + 2);
        std::memcpy(f32Storage.data() + 2, w16.values.data(), w16.values.size() * 4);
        const std::vector<float> x = randomFloats(size_t(c.xRows) * size_t(c.cols), 3);
        const std::vector<float> bias = randomFloats(size_t(c.rows), 4);
        for (k::Kind kind : {k::Kind::f16, k::Kind::f32}) {
            const unsigned char* bytes = kind == k::Kind::f16 ? w16.bytes : f32Storage.data() + 2;
            const size_t rowBytes = size_t(c.cols) * (kind == k::Kind::f16 ? 2 : 4);
            std::vector<float> y(size_t(c.xRows) * size_t(c.rows), -99.f);
            k::matvecRows(kind, bytes, rowBytes, c.cols, x.data(), c.xRows, c.first, c.count, bias.data(), y.data(),
                          size_t(c.rows));
            for (int r = 0; r < c.xRows; ++r)
                for (int i = 0; i < c.rows; ++i) {
                    const float got = y[size_t(r) * size_t(c.rows) + size_t(i)];
                    if (i < c.first || i >= c.first + c.count) {
                        EXPECT_EQ(got, -99.f) << "row " << i << " outside the range was written";
                        continue;
                    }
                    double want = bias[size_t(i)];
                    for (int j = 0; j < c.cols; ++j)
                        want += double(w16.values[size_t(i) * size_t(c.cols) + size_t(j)]) *
                                x[size_t(r) * size_t(c.cols) + size_t(j)];
                    EXPECT_NEAR(got, want, 1e-5 * c.cols + 1e-5) << "row " << i << " of x row " << r;
                }
        }
    }
}

// 8-bit blocks read in place: the products and the widening agree with the file reader's own
// dequantization followed by a plain loop.
TEST_P(WhisperKernels, EightBitBlocksMatchDequantizedScalarLoops) {
    struct Case {
        int rows, cols, xRows;
    };
    const Case cases[] = {{1, 32, 1}, {3, 64, 2}, {5, 96, 1}, {7, 256, 3}, {2, 1024, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " rows " << c.xRows);
        const size_t n = size_t(c.rows) * size_t(c.cols);
        const std::vector<float> source = randomFloats(n, unsigned(c.cols) + 1);
        // Blocks at an odd address, quantized as the model files are.
        std::vector<unsigned char> storage(n / 32 * 34 + 1);
        unsigned char* blocks = storage.data() + 1;
        for (size_t b = 0; b < n / 32; ++b) {
            float amax = 0;
            for (int j = 0; j < 32; ++j)
                amax = std::max(amax, std::abs(source[b * 32 + size_t(j)]));
            const float d = amax / 127.f;
            k::toHalf(&d, blocks + b * 34, 1);
            for (int j = 0; j < 32; ++j)
                blocks[b * 34 + 2 + size_t(j)] =
                    static_cast<unsigned char>(int8_t(std::lround(d > 0 ? source[b * 32 + size_t(j)] / d : 0.f)));
        }
        std::vector<float> values(n);
        ggml::dequantize(ggml::TensorType::q8_0, blocks, int64_t(n), values.data());

        std::vector<float> widened(n);
        k::toFloat(k::Kind::q8_0, blocks, widened.data(), n);
        EXPECT_EQ(widened, values);

        const std::vector<float> x = randomFloats(size_t(c.xRows) * size_t(c.cols), 6);
        std::vector<float> y(size_t(c.xRows) * size_t(c.rows));
        k::matvecRows(k::Kind::q8_0, blocks, k::storageBytes(k::Kind::q8_0, size_t(c.cols)), c.cols, x.data(), c.xRows,
                      0, c.rows, nullptr, y.data(), size_t(c.rows));
        for (int r = 0; r < c.xRows; ++r)
            for (int i = 0; i < c.rows; ++i) {
                double want = 0;
                for (int j = 0; j < c.cols; ++j)
                    want += double(values[size_t(i) * size_t(c.cols) + size_t(j)]) * x[size_t(r) * size_t(c.cols) + size_t(j)];
                EXPECT_NEAR(y[size_t(r) * size_t(c.rows) + size_t(i)], want, 1e-5 * c.cols) << "row " << i;
            }
    }
}

// 5-bit blocks read in place: widening gives the file reader's own dequantization exactly, and
// the products agree with it followed by a plain loop. Random bytes cover every pattern of the
// high bits; the blocks sit at an odd address, and rows of several blocks check the stride.
TEST_P(WhisperKernels, FiveBitBlocksMatchDequantizedScalarLoops) {
    struct Case {
        int rows, cols, xRows;
    };
    const Case cases[] = {{1, 32, 1}, {3, 64, 2}, {5, 96, 1}, {9, 160, 1}, {7, 256, 3}, {2, 1024, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " rows " << c.xRows);
        const size_t n = size_t(c.rows) * size_t(c.cols);
        const size_t blockCount = n / 32;
        std::mt19937 rng(unsigned(c.cols) + 7);
        std::vector<unsigned char> storage(blockCount * k::kQ5BlockBytes + 1);
        unsigned char* blocks = storage.data() + 1;
        for (size_t b = 0; b < blockCount; ++b) {
            const float scale = std::uniform_real_distribution<float>(0.001f, 0.1f)(rng) * (b % 3 == 1 ? -1.f : 1.f);
            k::toHalf(&scale, blocks + b * k::kQ5BlockBytes, 1);
            for (int j = 2; j < k::kQ5BlockBytes; ++j)
                blocks[b * k::kQ5BlockBytes + size_t(j)] = static_cast<unsigned char>(rng());
        }
        std::vector<float> values(n);
        ggml::dequantize(ggml::TensorType::q5_0, blocks, int64_t(n), values.data());

        std::vector<float> widened(n + 1, -5.f);
        k::toFloat(k::Kind::q5_0, blocks, widened.data(), n);
        EXPECT_EQ(std::vector<float>(widened.begin(), widened.end() - 1), values);
        EXPECT_EQ(widened[n], -5.f);

        const std::vector<float> x = randomFloats(size_t(c.xRows) * size_t(c.cols), 11);
        const std::vector<float> bias = randomFloats(size_t(c.rows), 12);
        // The whole matrix, then a range starting at row 1 into a fresh output.
        for (int first : {0, 1}) {
            if (first >= c.rows)
                continue;
            std::vector<float> y(size_t(c.xRows) * size_t(c.rows), -99.f);
            k::matvecRows(k::Kind::q5_0, blocks, k::storageBytes(k::Kind::q5_0, size_t(c.cols)), c.cols, x.data(),
                          c.xRows, first, c.rows - first, bias.data(), y.data(), size_t(c.rows));
            for (int r = 0; r < c.xRows; ++r)
                for (int i = 0; i < c.rows; ++i) {
                    const float got = y[size_t(r) * size_t(c.rows) + size_t(i)];
                    if (i < first) {
                        EXPECT_EQ(got, -99.f);
                        continue;
                    }
                    double want = bias[size_t(i)];
                    for (int j = 0; j < c.cols; ++j)
                        want += double(values[size_t(i) * size_t(c.cols) + size_t(j)]) *
                                x[size_t(r) * size_t(c.cols) + size_t(j)];
                    EXPECT_NEAR(got, want, 1e-5 * c.cols + 1e-5) << "row " << i << " of x row " << r;
                }
        }

        // Adding a scaled row goes through the same values.
        std::vector<float> y = randomFloats(size_t(c.cols), 13);
        const std::vector<float> before = y;
        k::axpy(k::Kind::q5_0, -0.5f, blocks, y.data(), size_t(c.cols));
        for (int j = 0; j < c.cols; ++j)
            EXPECT_NEAR(y[size_t(j)], before[size_t(j)] - 0.5f * values[size_t(j)], 1e-6f);
    }
}

TEST_P(WhisperKernels, AxpyAndWideningMatchScalarLoops) {
    for (size_t n : {size_t(1), size_t(7), size_t(8), size_t(9), size_t(15), size_t(16), size_t(17), size_t(64),
                     size_t(100)}) {
        SCOPED_TRACE(n);
        const HalfRows w = halfRows(n, unsigned(n) + 10);
        std::vector<float> widened(n + 1, -7.f);
        k::toFloat(k::Kind::f16, w.bytes, widened.data(), n);
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(widened[i], w.values[i]);
        EXPECT_EQ(widened[n], -7.f);

        // A weighted sum of five rows laid out wider than the columns summed.
        const int count = 5;
        const size_t width = n + 1;
        const HalfRows rowsHalf = halfRows(size_t(count) * (width + 3), unsigned(n) + 20);
        const std::vector<float> weights = randomFloats(size_t(count), 9);
        std::vector<float> sum(width + 1, -3.f);
        k::weightedRows(k::Kind::f16, rowsHalf.bytes, (width + 3) * 2, weights.data(), count, sum.data(), width);
        for (size_t i = 0; i < width; ++i) {
            double want = 0;
            for (int j = 0; j < count; ++j)
                want += double(weights[size_t(j)]) * rowsHalf.values[size_t(j) * (width + 3) + i];
            EXPECT_NEAR(sum[i], want, 1e-5) << "column " << i;
        }
        EXPECT_EQ(sum[width], -3.f);

        std::vector<float> y = randomFloats(n + 1, 5);
        const std::vector<float> before = y;
        k::axpy(k::Kind::f16, 0.75f, w.bytes, y.data(), n);
        for (size_t i = 0; i < n; ++i)
            EXPECT_NEAR(y[i], before[i] + 0.75f * w.values[i], 1e-6f);
        EXPECT_EQ(y[n], before[n]);
    }
}

TEST_P(WhisperKernels, HalfRoundingIsToNearestEven) {
    struct Case {
        float value;
        uint16_t half;
    };
    const Case cases[] = {
        {0.0f, 0x0000},          {-0.0f, 0x8000},        {1.0f, 0x3c00},          {-2.0f, 0xc000},
        {65504.0f, 0x7bff},      {65520.0f, 0x7c00},     {1e9f, 0x7c00},          {-INFINITY, 0xfc00},
        {5.9604645e-8f, 0x0001},  // smallest subnormal
        {2.9802322e-8f, 0x0000},  // half of it: ties to even (zero)
        {8.940697e-8f, 0x0002},   // 1.5 units: ties to even (two)
        {1.0f + 1.0f / 2048, 0x3c00},          // exactly between 1 and the next half: even
        {1.0f + 3.0f / 2048, 0x3c02},          // between 1+1/1024 and 1+2/1024: even
        {6.1035156e-5f, 0x0400},  // smallest normal
    };
    for (const Case& c : cases) {
        unsigned char out[2 * 8] = {};
        const float in[8] = {c.value, c.value, c.value, c.value, c.value, c.value, c.value, c.value};
        k::toHalf(in, out, 8);  // a full vector
        EXPECT_EQ(uint16_t(out[0] | (out[1] << 8)), c.half) << c.value;
        k::toHalf(in, out, 1);  // the scalar tail
        EXPECT_EQ(uint16_t(out[0] | (out[1] << 8)), c.half) << c.value;
    }
    const float nan = NAN;
    unsigned char out[2];
    k::toHalf(&nan, out, 1);
    EXPECT_TRUE(std::isnan(ggml::halfToFloat(uint16_t(out[0] | (out[1] << 8)))));
}

INSTANTIATE_TEST_SUITE_P(InstructionSets, WhisperKernels, ::testing::Values("best", "avx512", "avx2", "baseline"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Token by token on 1, 3 and 7 threads (more threads than some layers have row chunks, and
// counts that do not divide the rows) gives the logits of the whole prompt fed at once on one
// thread: the single-token path splits every product over the workers, the many-token path
// goes through sgemm.
TEST(WhisperThreadedDecoder, TokenByTokenMatchesWholePromptOnAnyThreadCount) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("model.bin"));
    ASSERT_TRUE(test::makeWhisperModel(path, QStringLiteral("f16"),
                                       {QStringLiteral("--state"), QStringLiteral("72"), QStringLiteral("--heads"),
                                        QStringLiteral("3"), QStringLiteral("--audio-ctx"), QStringLiteral("40")}));
    const WhisperModel model = WhisperModel::load(path);
    const int ctx = model.hparams.nAudioCtx;
    const std::vector<float> mel = randomFloats(size_t(2 * ctx) * size_t(model.hparams.nMels), 8);
    whisper::setComputeThreads(1);
    whisper::Scratch scratch;
    const std::vector<float> encoded = whisper::encode(model, mel.data(), ctx, scratch);

    const std::vector<int> tokens = {model.special.sot, model.special.firstLanguage, model.special.transcribe, 11,
                                     200, 37, model.special.timestampBegin + 3};
    std::vector<int> allRows(tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i)
        allRows[i] = int(i);
    whisper::Decoder whole(model, encoded, ctx);
    const std::vector<float> wholeLogits = whole.feed(tokens, allRows);

    std::vector<float> oneThread;
    for (int threads : {1, 3, 7}) {
        SCOPED_TRACE(threads);
        whisper::setComputeThreads(threads);
        whisper::Decoder decoder(model, encoded, ctx);
        std::vector<float> stepped;
        for (int token : tokens) {
            const int one[1] = {token};
            const int row[1] = {0};
            const std::vector<float> logits = decoder.feed(one, row);
            stepped.insert(stepped.end(), logits.begin(), logits.end());
        }
        ASSERT_EQ(stepped.size(), wholeLogits.size());
        float worst = 0;
        for (size_t i = 0; i < stepped.size(); ++i)
            worst = std::max(worst, std::abs(stepped[i] - wholeLogits[i]));
        EXPECT_LT(worst, 2e-3f);
        // Each row is computed whole by one thread, so the thread count changes nothing.
        if (threads == 1)
            oneThread = stepped;
        else
            EXPECT_EQ(stepped, oneThread);
    }
    whisper::setComputeThreads(1);
}

}  // namespace
}  // namespace velunt
