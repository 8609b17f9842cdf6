// The decoders against the independent numpy reference on tiny random models.

#include "platform/llm/int4_kernels.h"
#include "platform/llm/language_model.h"
#include "support/llm_fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace velunt {
namespace {

using llm::LanguageModel;

// Largest difference relative to the spread of the reference logits.
double relativeError(const std::vector<float>& ours, const std::vector<float>& reference) {
    double maxDiff = 0, maxRef = 1e-9;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        maxDiff = std::max(maxDiff, std::abs(double(ours[i]) - reference[i]));
        maxRef = std::max(maxRef, std::abs(double(reference[i])));
    }
    return maxDiff / maxRef;
}

// Rounding the activations to 8 bits (one scale per 64 values, as the integer kernels do) moves
// every matrix product by a few tenths of a percent, about what rounding them to BF16 would; through
// the layers of these random models that adds up to at most 2.6% of the largest logit (measured:
// 2.0% and 2.6% for the Qwen3 cases, 0.8% for Gemma 3). The kernels' own arithmetic is checked
// exactly in int4_kernels_test.cpp; the F32 path keeps the tight bound.
constexpr double kInt8Tolerance = 3.5e-2;

struct Case {
    const char* name;
    const char* arch;
    QStringList extra;
    int tokens;
    int chunk;  // prefill chunk for the chunked run
    int threads = 1;
};

class ReferenceTest : public ::testing::TestWithParam<Case> {};

TEST_P(ReferenceTest, LogitsMatchTheReferenceStepwiseAndChunked) {
    const Case& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(test::makeLlmModel(dir.path(), QString::fromLatin1(c.arch), c.extra));
    std::vector<int> tokens;
    for (int i = 0; i < c.tokens; ++i) tokens.push_back((i * 37 + 11) % 300);
    const std::vector<float> reference = test::referenceLogits(dir.path(), tokens);
    ASSERT_FALSE(reference.empty());

    // One compute thread unless the case says: the test machine is shared.
    llm::setComputeThreads(c.threads);
    auto model = LanguageModel::load(dir.path());
    const int vocab = int(reference.size() / tokens.size());

    // F32 kernels, and the integer kernels that round activations to 8 bits (the 4-bit layers
    // with groups of 64 only; others stay in F32 either way) at every instruction-set level this
    // processor has.
    struct Path {
        bool precise;
        llm::KernelLevel level;
        const char* name;
    };
    std::vector<Path> paths{{true, llm::supportedKernelLevel(), " F32"}, {false, llm::KernelLevel::portable, " int8 portable"}};
    if (llm::supportedKernelLevel() >= llm::KernelLevel::avx2) paths.push_back({false, llm::KernelLevel::avx2, " int8 AVX2"});
    if (llm::supportedKernelLevel() >= llm::KernelLevel::avx512) paths.push_back({false, llm::KernelLevel::avx512, " int8 AVX-512"});
    for (const Path& run : paths) {
        const bool precise = run.precise;
        llm::setPreciseKernels(precise);
        llm::setKernelLevel(run.level);
        const double tolerance = precise ? 2e-3 : kInt8Tolerance;
        const std::string path = run.name;
        // The whole prompt at once, every position's logits.
        {
            llm::KVCache cache = model->makeCache();
            const std::vector<float> all = model->forward(tokens.data(), int(tokens.size()), cache, true);
            ASSERT_EQ(all.size(), reference.size());
            EXPECT_LT(relativeError(all, reference), tolerance) << c.name << path << " (whole prompt)";
        }
        // One token at a time through the cache.
        {
            llm::KVCache cache = model->makeCache();
            std::vector<float> steps;
            for (int t : tokens) {
                const std::vector<float> l = model->forward(&t, 1, cache);
                ASSERT_EQ(int(l.size()), vocab);
                steps.insert(steps.end(), l.begin(), l.end());
            }
            EXPECT_LT(relativeError(steps, reference), tolerance) << c.name << path << " (token by token)";
        }
        // Chunked prefill: the last logits only.
        {
            model->setMaxChunk(c.chunk);
            llm::KVCache cache = model->makeCache();
            const std::vector<float> last = model->forward(tokens.data(), int(tokens.size()), cache);
            const std::vector<float> refLast(reference.end() - vocab, reference.end());
            EXPECT_LT(relativeError(last, refLast), tolerance) << c.name << path << " (chunked)";
            EXPECT_EQ(cache.length(), int(tokens.size()));
            model->setMaxChunk(512);
        }
    }
    llm::setPreciseKernels(false);
    llm::setKernelLevel(llm::supportedKernelLevel());
}

INSTANTIATE_TEST_SUITE_P(
    Models, ReferenceTest,
    ::testing::Values(Case{"qwen3", "qwen3", {}, 12, 5},
                      Case{"qwen3_threads", "qwen3", {"--seed", "2"}, 9, 4, 3},
                      Case{"qwen3_group128_f16_scales", "qwen3", {"--group-size", "128", "--scale-dtype", "F16"}, 7, 3},
                      Case{"qwen3_group32", "qwen3", {"--group-size", "32"}, 6, 4},
                      Case{"qwen3_8bit", "qwen3", {"--bits", "8"}, 6, 4},
                      Case{"qwen3_dense", "qwen3", {"--dense"}, 6, 4},
                      // Longer than the sliding window (4) in chunks that wrap the ring.
                      Case{"gemma3_sharded", "gemma3", {"--shards", "3"}, 14, 3}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velunt
