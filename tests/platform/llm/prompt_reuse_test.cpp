// Keeping the keys and values of a prompt's start between replies: replies are the same tokens
// as without it, a changed start or another model never takes stale positions, and a cancelled
// reply leaves the next one right.

#include "core/errors.h"
#include "platform/llm/language_model.h"
#include "platform/llm/model_container.h"
#include "support/llm_fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace velunt {
namespace {

using namespace llm;

const QString kTranslate = QStringLiteral(
    "You are a translation engine. Translate the user's text into Korean. Preserve the meaning and tone. Output ONLY "
    "the translation, no quotes, no explanations.");
const QString kSummarize = QStringLiteral("You summarise meetings. Write the decisions first, then the open questions.");

const std::map<QString, bool> kNoThinking{{QStringLiteral("enable_thinking"), false}};

GenerateParameters greedy(int maxTokens, int prefillStep = 512) {
    GenerateParameters p;
    p.maxTokens = maxTokens;
    p.sampling.temperature = 0.f;
    p.prefillStepSize = prefillStep;
    return p;
}

// Random weights often make greedy replies (and even choices at temperature 1) repeat one token
// whatever came before; choices drawn from a flattened distribution (with the same random
// numbers) follow every change of the logits.
GenerateParameters sampled(int maxTokens, int prefillStep = 512) {
    GenerateParameters p = greedy(maxTokens, prefillStep);
    p.sampling.temperature = 5.f;
    return p;
}

using Decoding = GenerateParameters (*)(int, int);

struct Request {
    QString instructions;
    QString text;
    int prefillStep = 512;
};

class PromptReuseTest : public ::testing::TestWithParam<QString> {
protected:
    void SetUp() override {
        setComputeThreads(2);
        ASSERT_TRUE(test::makeLlmModel(m_dir.path(), GetParam()));
    }
    std::shared_ptr<ModelContainer> load(const QString& dir, bool reuse) {
        test::PlainTokenizerLoader loader;
        auto container = loadModelFolder(dir, loader, {QStringLiteral("test/tiny")});
        container->setPromptReuse(reuse);
        return container;
    }
    std::vector<int> prompt(const ModelContainer& c, const Request& r) {
        return c.tokenizer().applyChatTemplate(
            {{ChatMessage::Role::system, r.instructions}, {ChatMessage::Role::user, r.text}}, kNoThinking);
    }
    // The reply of a container that keeps nothing between replies.
    std::vector<int> fresh(const ModelContainer& reference, const Request& r, int maxTokens, Decoding decoding = sampled) {
        return reference.generate(prompt(reference, r), decoding(maxTokens, r.prefillStep), {}, makeRandomSource(1));
    }
    static std::size_t sharedStart(const std::vector<int>& a, const std::vector<int>& b) {
        std::size_t n = 0;
        while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
        return n;
    }
    QTemporaryDir m_dir;
};

// A run of translations and summaries through one container: every reply is exactly the reply
// without reuse, and each prompt computes only what follows the start it shares with the tokens
// of the reply before.
TEST_P(PromptReuseTest, RepliesAreTheSameTokensWithAndWithoutReuse) {
    auto reference = load(m_dir.path(), false);
    const Request requests[] = {
        {kTranslate, QStringLiteral("Good morning, everyone.")},
        {kTranslate, QStringLiteral("Let us look at the budget for the next quarter before lunch.")},
        {kTranslate, QStringLiteral("Let us look at the budget for the next quarter before lunch.")},  // the same again
        {kTranslate, QStringLiteral("Let us look at the plan."), 3},  // shares part of the text; small steps
        {kSummarize, QStringLiteral("Anna: we ship on Friday. Ben: the tests are not ready yet.")},
        {kSummarize, QStringLiteral("Anna: we ship on Monday.")},
        {kTranslate, QStringLiteral("Thank you, see you tomorrow.")},
        {QString(), QStringLiteral("Thank you, see you tomorrow.")},  // empty instructions
    };
    for (const auto& [name, decoding] : {std::pair<const char*, Decoding>{"greedy", greedy}, {"sampled", sampled}}) {
        SCOPED_TRACE(name);
        auto reusing = load(m_dir.path(), true);
        std::vector<int> before;  // the tokens the kept cache holds
        int reusedTotal = 0;
        for (const Request& r : requests) {
            SCOPED_TRACE(r.text.toStdString());
            const std::vector<int> tokens = prompt(*reusing, r);
            PromptStats stats;
            const std::vector<int> reply =
                reusing->generate(tokens, decoding(12, r.prefillStep), {}, makeRandomSource(1), &stats);
            EXPECT_EQ(reply, fresh(*reference, r, 12, decoding));
            EXPECT_EQ(stats.promptTokens, int(tokens.size()));
            EXPECT_EQ(stats.reusedTokens, int(std::min(sharedStart(before, tokens), tokens.size() - 1)));
            reusedTotal += stats.reusedTokens;
            before = tokens;
            // The kept cache holds the reply's tokens too, except a last one chosen at the limit.
            before.insert(before.end(), reply.begin(), reply.size() == 12 ? reply.end() - 1 : reply.end());
        }
        EXPECT_GT(reusedTotal, 100) << "the instructions were computed again";

        // respond() goes the same way.
        const QString text = QStringLiteral("The meeting starts at ten.");
        EXPECT_EQ(reusing->respond(kTranslate, text, decoding(12, 512), kNoThinking, {}, makeRandomSource(1)),
                  reference->respond(kTranslate, text, decoding(12, 512), kNoThinking, {}, makeRandomSource(1)));
    }
}

// A start that changes inside the instructions, a prompt longer than what is kept, and another
// model over the same prompt: no position past the shared start is ever taken.
TEST_P(PromptReuseTest, AChangedStartOrModelTakesNoStalePositions) {
    auto reusing = load(m_dir.path(), true);
    auto reference = load(m_dir.path(), false);
    const QString text = QStringLiteral("Please send me the slides.");
    const QString japanese = QString(kTranslate).replace(QStringLiteral("Korean"), QStringLiteral("Japanese"));
    QString longText;
    while (longText.size() < 6000) longText += QStringLiteral("We went through every open item once more. ");

    const struct {
        const char* name;
        Request request;
        bool reuses;  // whether anything of the previous prompt is taken
    } rows[] = {
        {"first", {kTranslate, text}, false},
        {"other target language", {japanese, text}, true},
        {"back to the first", {kTranslate, text}, true},
        {"a prompt longer than what is kept", {kTranslate, longText}, true},
        {"after the long prompt", {kTranslate, text}, false},
        {"again", {kTranslate, text}, true},
    };
    std::vector<int> before;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<int> tokens = prompt(*reusing, row.request);
        PromptStats stats;
        const std::vector<int> reply = reusing->generate(tokens, sampled(8), {}, makeRandomSource(1), &stats);
        EXPECT_EQ(reply, fresh(*reference, row.request, 8));
        EXPECT_EQ(stats.reusedTokens > 0, row.reuses);
        EXPECT_LE(std::size_t(stats.reusedTokens), sharedStart(before, tokens));
        before = tokens;
    }
    EXPECT_GT(prompt(*reusing, rows[3].request).size(), 1024u) << "the long prompt must be longer than what is kept";

    // Another model (other weights, the same tokenizer) right after: its own container starts
    // empty, and neither model's replies change from the other's use.
    QTemporaryDir otherDir;
    ASSERT_TRUE(test::makeLlmModel(otherDir.path(), GetParam(), {QStringLiteral("--seed"), QStringLiteral("7")}));
    auto other = load(otherDir.path(), true);
    auto otherReference = load(otherDir.path(), false);
    const Request r{kTranslate, text};
    PromptStats stats;
    EXPECT_EQ(other->generate(prompt(*other, r), sampled(8), {}, makeRandomSource(1), &stats), fresh(*otherReference, r, 8));
    EXPECT_EQ(stats.reusedTokens, 0);
    EXPECT_NE(fresh(*otherReference, r, 8), fresh(*reference, r, 8)) << "the two models must differ";
    EXPECT_EQ(reusing->generate(prompt(*reusing, r), sampled(8), {}, makeRandomSource(1), &stats), fresh(*reference, r, 8));
    EXPECT_GT(stats.reusedTokens, 0);
}

// Cancelled before the start, while the prompt is computed and while the reply is chosen: the
// next reply (sharing the instructions) is still exactly the reply without reuse.
TEST_P(PromptReuseTest, ACancelledReplyLeavesTheNextOneRight) {
    auto reusing = load(m_dir.path(), true);
    auto reference = load(m_dir.path(), false);
    QString longText;
    while (longText.size() < 3000) longText += QStringLiteral("Item after item, nobody disagreed. ");
    const Request cancelled{kTranslate, longText, 1};  // one token per step: many points to stop at
    const Request next{kTranslate, QStringLiteral("Nobody disagreed.")};
    const std::vector<int> expected = fresh(*reference, next, 10);

    auto checkNext = [&](const char* when) {
        SCOPED_TRACE(when);
        PromptStats stats;
        EXPECT_EQ(reusing->generate(prompt(*reusing, next), sampled(10), {}, makeRandomSource(1), &stats), expected);
        // Back to a clean start for the next case.
        reusing->generate(prompt(*reusing, {kSummarize, QStringLiteral("x")}), greedy(1), {}, makeRandomSource(1));
    };

    std::stop_source before;
    before.request_stop();
    EXPECT_THROW(reusing->generate(prompt(*reusing, cancelled), greedy(10), before.get_token(), makeRandomSource(1)), Cancelled);
    checkNext("before the start");

    // Stopped from another thread while the prompt's many steps run; wherever the stop lands,
    // the next reply must not differ.
    for (int delayMs : {0, 1, 3, 10}) {
        std::stop_source during;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            during.request_stop();
        });
        try {
            reusing->generate(prompt(*reusing, cancelled), greedy(3, 1), during.get_token(), makeRandomSource(1));
        } catch (const Cancelled&) {
        }
        stopper.join();
        checkNext("while the prompt is computed");
    }

    // Stopped while the third reply token is chosen (random choices, so the stop is exact).
    std::stop_source choosing;
    int draws = 0;
    RandomSource random = [&] {
        if (++draws == 3) choosing.request_stop();
        return 0.5;
    };
    EXPECT_THROW(reusing->generate(prompt(*reusing, next), sampled(20), choosing.get_token(), random), Cancelled);
    EXPECT_EQ(draws, 3);
    checkNext("while the reply is chosen");
}

// Replies running at once over one container: one takes the kept cache, the others work on their
// own; all of them are the replies without reuse.
TEST_P(PromptReuseTest, RepliesAtOnceStayExact) {
    auto reusing = load(m_dir.path(), true);
    auto reference = load(m_dir.path(), false);
    const std::vector<Request> requests = {
        {kTranslate, QStringLiteral("First point of the day.")},
        {kTranslate, QStringLiteral("Second point, about the schedule.")},
        {kSummarize, QStringLiteral("Carla: the room is booked.")},
        {kTranslate, QStringLiteral("Third point: the office move.")},
    };
    std::vector<std::vector<int>> expected;
    for (const Request& r : requests) expected.push_back(fresh(*reference, r, 8));

    std::vector<std::vector<std::vector<int>>> got(3);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (std::size_t i = 0; i < requests.size(); ++i) {
                    const Request& r = requests[(i + t) % requests.size()];
                    got[t].push_back(reusing->generate(prompt(*reusing, r), sampled(8, 4), {}, makeRandomSource(1)));
                }
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t t = 0; t < got.size(); ++t)
        for (std::size_t k = 0; k < got[t].size(); ++k) EXPECT_EQ(got[t][k], expected[(k + t) % requests.size()]) << t << "/" << k;
}

// A reply that starts while another holds the kept cache (here: from inside the other's choice
// of its third token, between two of its steps) copies the shared start from the running cache;
// both replies stay exact, and the next reply reuses the cache of whichever ended last.
TEST_P(PromptReuseTest, AReplyStartingWhileAnotherRunsCopiesItsStart) {
    auto reusing = load(m_dir.path(), true);
    auto reference = load(m_dir.path(), false);
    const Request outer{kTranslate, QStringLiteral("The first speaker is still talking about the budget.")};
    const Request inner{kTranslate, QStringLiteral("Yes.")};
    // A cache for the outer reply's instructions, kept from an earlier reply.
    reusing->generate(prompt(*reusing, {kTranslate, QStringLiteral("Earlier.")}), sampled(2), {}, makeRandomSource(1));

    auto randomWith = [](std::function<void()> atThird) {
        auto base = std::make_shared<RandomSource>(makeRandomSource(3));
        auto draws = std::make_shared<int>(0);
        return RandomSource([=] {
            if (++*draws == 3 && atThird) atThird();
            return (*base)();
        });
    };
    const std::vector<int> outerExpected =
        reference->generate(prompt(*reference, outer), sampled(8), {}, randomWith({}));
    const std::vector<int> innerExpected = fresh(*reference, inner, 8);

    std::vector<int> innerReply;
    PromptStats innerStats, outerStats;
    const std::vector<int> outerReply = reusing->generate(
        prompt(*reusing, outer), sampled(8), {}, randomWith([&] {
            innerReply = reusing->generate(prompt(*reusing, inner), sampled(8), {}, makeRandomSource(1), &innerStats);
        }),
        &outerStats);
    EXPECT_GT(outerStats.reusedTokens, 0);
    EXPECT_EQ(outerReply, outerExpected);
    EXPECT_EQ(innerReply, innerExpected);
    const std::size_t shared = sharedStart(prompt(*reusing, outer), prompt(*reusing, inner));
    EXPECT_EQ(std::size_t(innerStats.reusedTokens), shared) << "the inner reply computed the instructions again";

    // The outer reply ended last: its cache is kept.
    PromptStats again;
    EXPECT_EQ(reusing->generate(prompt(*reusing, outer), sampled(8), {}, randomWith({}), &again), outerExpected);
    EXPECT_EQ(std::size_t(again.reusedTokens), prompt(*reusing, outer).size() - 1);
}

INSTANTIATE_TEST_SUITE_P(Architectures, PromptReuseTest, ::testing::Values(QStringLiteral("qwen3"), QStringLiteral("gemma3")),
                         [](const auto& info) { return info.param.toStdString(); });

// Cutting a cache back, or copying its start into another, and computing on from there gives
// exactly the logits of computing the whole sequence at once, also when a sliding-window layer's
// ring has moved on; a cut the ring can no longer serve is refused and changes nothing.
TEST(KVCacheCut, ContinuingFromACutOrACopiedStartIsExactAndTheRingRefusesWhatItLost) {
    setComputeThreads(2);
    for (const QString& arch : {QStringLiteral("qwen3"), QStringLiteral("gemma3")}) {
        SCOPED_TRACE(arch.toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(test::makeLlmModel(dir.path(), arch));
        std::shared_ptr<LanguageModel> model = LanguageModel::load(dir.path());
        model->setMaxChunk(8);  // the tiny Gemma's window is 4: its rings hold 64 positions (whole key blocks)
        const int vocab = std::min(model->config().vocabSize, 400);
        std::vector<int> history(80), continuation(11);
        for (std::size_t i = 0; i < history.size(); ++i) history[i] = int(i * 37 + 5) % vocab;
        for (std::size_t i = 0; i < continuation.size(); ++i) continuation[i] = int(i * 53 + 11) % vocab;
        KVCache full = model->makeCache();
        model->forward(history.data(), int(history.size()), full);
        const bool gemma = model->config().architecture == Architecture::gemma3;

        for (int cut : {0, 1, 12, 18, 19, 21, 50, 79, 80}) {
            SCOPED_TRACE(cut);
            KVCache cache = full;
            // The ring holds positions 16...79; position `cut` attends to cut-3...cut.
            const bool servable = !gemma || cut == 0 || cut >= 19;
            ASSERT_EQ(cache.truncate(cut), servable);
            if (!servable) {
                EXPECT_EQ(cache.length(), 80);
                continue;
            }
            EXPECT_EQ(cache.length(), cut);
            const std::vector<float> logits = model->forward(continuation.data(), int(continuation.size()), cache, true);

            std::vector<int> whole(history.begin(), history.begin() + cut);
            whole.insert(whole.end(), continuation.begin(), continuation.end());
            KVCache once = model->makeCache();
            const std::vector<float> all = model->forward(whole.data(), int(whole.size()), once, true);
            const std::vector<float> tail(all.end() - std::ptrdiff_t(logits.size()), all.end());
            EXPECT_EQ(logits, tail);
        }
        // A start copied into another cache goes on exactly the same; its rings hold only the
        // window before the copied length, so a later cut further back is refused.
        for (int length : {0, 9, 25, 60}) {
            SCOPED_TRACE(length);
            KVCache copy = model->makeCache();
            const bool servable = !gemma || length == 0 || length >= 19;
            ASSERT_EQ(copy.copyStart(full, length), servable);
            if (!servable) {
                EXPECT_EQ(copy.length(), 0);
                continue;
            }
            if (length == 25) {
                // The rings got positions 22...24 (window 4) and the full cache still holds 16...79.
                KVCache back = copy;
                EXPECT_EQ(back.truncate(23), !gemma);
                EXPECT_EQ(back.length(), gemma ? 25 : 23);
            }
            const std::vector<float> logits = model->forward(continuation.data(), int(continuation.size()), copy, true);
            std::vector<int> whole(history.begin(), history.begin() + length);
            whole.insert(whole.end(), continuation.begin(), continuation.end());
            KVCache once = model->makeCache();
            const std::vector<float> all = model->forward(whole.data(), int(whole.size()), once, true);
            EXPECT_EQ(logits, std::vector<float>(all.end() - std::ptrdiff_t(logits.size()), all.end()));
        }

        KVCache cache = full;
        EXPECT_FALSE(cache.truncate(81));
        EXPECT_FALSE(cache.truncate(-1));
        EXPECT_EQ(cache.length(), 80);
    }
}

// A cache that grows step by step past several capacity steps (its memory moves, new blocks are
// taken as they are reached) holds exactly what one that grew at once holds: the logits of every
// step equal those of the whole sequence in one pass.
TEST(KVCacheGrowth, GrowingStepByStepGivesTheLogitsOfOnePass) {
    setComputeThreads(3);
    QTemporaryDir dir;
    ASSERT_TRUE(test::makeLlmModel(dir.path(), QStringLiteral("qwen3")));
    std::shared_ptr<LanguageModel> model = LanguageModel::load(dir.path());
    const int vocab = std::min(model->config().vocabSize, 400);
    std::vector<int> tokens(1300);
    for (std::size_t i = 0; i < tokens.size(); ++i) tokens[i] = int(i * 29 + 3) % vocab;

    KVCache once = model->makeCache();
    const std::vector<float> all = model->forward(tokens.data(), int(tokens.size()), once, true);
    const std::size_t rowSize = all.size() / tokens.size();

    KVCache grown = model->makeCache();
    // Steps of uneven sizes, single tokens among them, across the 64-slot blocks and the doublings.
    const int steps[] = {1, 63, 1, 200, 7, 1, 300, 1, 1, 500, 225};
    int at = 0;
    for (int n : steps) {
        SCOPED_TRACE(at);
        const std::vector<float> logits = model->forward(tokens.data() + at, n, grown, true);
        ASSERT_EQ(logits.size(), std::size_t(n) * rowSize);
        EXPECT_TRUE(std::equal(logits.begin(), logits.end(), all.begin() + std::ptrdiff_t(std::size_t(at) * rowSize)));
        at += n;
    }
    ASSERT_EQ(at, int(tokens.size()));
    EXPECT_EQ(grown.length(), once.length());
}

}  // namespace
}  // namespace velunt
