// Token layout, text of tokens, logit rules and segment splitting, on a hand-made vocabulary.

#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_decoding.h"
#include "platform/whisper/whisper_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace velunt {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// 300 stored tokens (bytes, a Hangul syllable split in two, " hello"), 99 languages.
WhisperModel smallModel(bool englishOnly = false) {
    WhisperModel m;
    for (int b = 0; b < 256; ++b)
        m.vocabulary.emplace_back(1, char(b));
    m.vocabulary.emplace_back("\xec\x95");  // 256: first two bytes of 안
    m.vocabulary.emplace_back("\x88");      // 257: its last byte
    m.vocabulary.emplace_back(" hello");    // 258
    while (m.vocabulary.size() < 299)
        m.vocabulary.emplace_back("x");
    m.vocabulary.emplace_back(englishOnly ? "<|endoftext|>" : "");
    m.hparams.nVocab = englishOnly ? 300 + 1607 : 300 + 99 + 1509;
    m.hparams.nTextCtx = 448;
    m.special = deriveSpecialTokens(m.vocabulary, m.hparams.nVocab, QStringLiteral("test"));
    return m;
}

TEST(WhisperSpecialTokens, PublishedVocabularyLayouts) {
    std::vector<std::string> multilingual(50257, "t"), english(50257, "t");
    multilingual.back() = "";
    english.back() = "<|endoftext|>";
    struct Case {
        const std::vector<std::string>* vocab;
        int nVocab;
        int eot, sot, languages, translate, transcribe, startOfLm, startOfPrev, noSpeech, noTimestamps, tb;
    };
    const Case cases[] = {
        {&english, 51864, 50256, 50257, 0, 50357, 50358, 50359, 50360, 50361, 50362, 50363},
        {&multilingual, 51865, 50257, 50258, 99, 50358, 50359, 50360, 50361, 50362, 50363, 50364},
        {&multilingual, 51866, 50257, 50258, 100, 50359, 50360, 50361, 50362, 50363, 50364, 50365},
    };
    for (const auto& c : cases) {
        const WhisperSpecialTokens s = deriveSpecialTokens(*c.vocab, c.nVocab, QStringLiteral("x"));
        SCOPED_TRACE(c.nVocab);
        EXPECT_EQ(s.multilingual, c.languages > 0);
        EXPECT_EQ(s.eot, c.eot);
        EXPECT_EQ(s.sot, c.sot);
        EXPECT_EQ(s.firstLanguage, c.sot + 1);
        EXPECT_EQ(s.languageCount, c.languages);
        EXPECT_EQ(s.translate, c.translate);
        EXPECT_EQ(s.transcribe, c.transcribe);
        EXPECT_EQ(s.startOfLm, c.startOfLm);
        EXPECT_EQ(s.startOfPrev, c.startOfPrev);
        EXPECT_EQ(s.noSpeech, c.noSpeech);
        EXPECT_EQ(s.noTimestamps, c.noTimestamps);
        EXPECT_EQ(s.timestampBegin, c.tb);
    }
    // Korean is language 5 (<|ko|> = 50264 in the published multilingual models); v3 adds yue.
    EXPECT_EQ(whisperLanguageIndex(QStringLiteral("ko")), 5);
    EXPECT_EQ(whisperLanguageIndex(QStringLiteral("yue")), 99);
    EXPECT_EQ(whisperLanguageIndex(QStringLiteral("jv")), whisperLanguageIndex(QStringLiteral("jw")));
    EXPECT_EQ(whisperLanguageIndex(QStringLiteral("xx")), -1);
    // Too small a vocabulary for the special tokens is refused.
    EXPECT_THROW(deriveSpecialTokens(multilingual, 50257 + 1000, QStringLiteral("x")), WhisperError);
}

TEST(WhisperTokenText, BytesJoinIntoCharactersAndSpecialTokensHaveNames) {
    const WhisperModel m = smallModel();
    const auto& s = m.special;
    const std::vector<int> tokens = {s.timestampBegin, 256, 257, 258, s.timestampBegin + 61, s.eot};
    EXPECT_EQ(whisper::decodeText(m, tokens), QStringLiteral("안 hello"));
    EXPECT_EQ(whisper::decodeText(m, tokens, false), QStringLiteral("<|0.00|>안 hello<|1.22|><|endoftext|>"));
    EXPECT_EQ(QString::fromStdString(m.tokenText(s.firstLanguage + 5)), QStringLiteral("<|ko|>"));
    EXPECT_EQ(QString::fromStdString(m.tokenText(s.noTimestamps)), QStringLiteral("<|notimestamps|>"));
    // A lone fragment of a character becomes replacement characters, never invalid text.
    const std::vector<int> broken = {256, 258};
    const QString text = whisper::decodeText(m, broken);
    EXPECT_TRUE(text.startsWith(QChar(0xFFFD)));
    EXPECT_TRUE(text.endsWith(QStringLiteral(" hello")));
}

TEST(WhisperPrompt, StartSequences) {
    const WhisperModel m = smallModel();
    const auto& s = m.special;
    WhisperDecodingSettings settings;
    int sot = -1;
    EXPECT_EQ(whisper::buildPrompt(m, settings, 5, sot), (std::vector<int>{s.sot, s.firstLanguage + 5, s.transcribe}));
    EXPECT_EQ(sot, 0);
    settings.task = WhisperTask::translate;
    settings.withoutTimestamps = true;
    settings.promptTokens = {258, 258};
    settings.prefixTokens = {258};
    EXPECT_EQ(whisper::buildPrompt(m, settings, 0, sot),
              (std::vector<int>{s.startOfPrev, 258, 258, s.sot, s.firstLanguage, s.translate, s.noTimestamps, 258}));
    EXPECT_EQ(sot, 3);

    const WhisperModel en = smallModel(true);
    EXPECT_EQ(whisper::buildPrompt(en, WhisperDecodingSettings{}, 5, sot), std::vector<int>{en.special.sot});

    settings.prefixTokens = {99999};
    EXPECT_THROW(whisper::buildPrompt(m, settings, 0, sot), WhisperError);
}

// The log-sum-exp behind the log-probabilities and the timestamp rule against a double loop:
// lengths around the vector width and the whole vocabulary, suppressed (−∞) entries, a wide
// spread of values, and nothing finite at all.
TEST(WhisperLogSumExp, MatchesDoubleLoop) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> dist(-40.f, 25.f);
    for (size_t n : {size_t(1), size_t(15), size_t(16), size_t(17), size_t(33), size_t(1501), size_t(51865)}) {
        SCOPED_TRACE(n);
        std::vector<float> v(n + 1);
        for (float& x : v)
            x = dist(rng);
        for (size_t i = 0; i < n; i += 3)
            v[i] = -kInf;
        v[n - 1] = 5.f;       // at least one finite value
        v[n] = 1000.f;        // past the end: never read
        double mx = -kInf;
        for (size_t i = 0; i < n; ++i)
            mx = std::max(mx, double(v[i]));
        double sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += std::exp(double(v[i]) - mx);
        EXPECT_NEAR(whisper::logSumExp(v.data(), n), mx + std::log(sum), 1e-5 * std::max(1.0, std::abs(mx)));
    }
    const std::vector<float> none(40, -kInf);
    EXPECT_EQ(whisper::logSumExp(none.data(), none.size()), -kInf);
    EXPECT_EQ(whisper::logSumExp(none.data(), 0), -kInf);
}

class WhisperLogitRules : public ::testing::Test {
protected:
    WhisperModel m = smallModel();
    int tb = m.special.timestampBegin;
    WhisperDecodingSettings settings = [] {
        WhisperDecodingSettings s;
        s.suppressBlank = false;
        return s;
    }();

    // By default every token is possible and text is likelier than all timestamps together.
    std::vector<float> apply(const std::vector<int>& sampled, std::vector<float> logits = {}) {
        if (logits.empty()) {
            logits.assign(size_t(m.hparams.nVocab), 0.0f);
            std::fill(logits.begin(), logits.begin() + tb, 10.0f);
        }
        whisper::applyLogitRules(m, settings, sampled, logits);
        return logits;
    }
    bool allowed(const std::vector<float>& logits, int token) { return logits[size_t(token)] > -kInf; }
};

TEST_F(WhisperLogitRules, SpecialTokensAreNeverSampled) {
    const auto& s = m.special;
    const auto logits = apply({tb, 5});
    for (int t : {s.sot, s.firstLanguage, s.firstLanguage + 98, s.translate, s.transcribe, s.startOfLm, s.startOfPrev,
                  s.noSpeech, s.noTimestamps})
        EXPECT_FALSE(allowed(logits, t)) << t;
    EXPECT_TRUE(allowed(logits, s.eot));
    EXPECT_TRUE(allowed(logits, 5));
}

TEST_F(WhisperLogitRules, TimestampPairs) {
    struct Case {
        std::vector<int> sampled;
        std::vector<int> allowedTokens, refusedTokens;
    };
    const int eot = m.special.eot;
    const Case cases[] = {
        // A window opens with a timestamp.
        {{}, {tb, tb + 1500}, {5, eot}},
        // After text that follows a timestamp: text, the end, or a later timestamp.
        {{tb + 10, 5}, {5, eot, tb + 11}, {tb + 10, tb + 3}},
        // After text and a timestamp: the closing timestamp again (a new segment starts there), a
        // later one, or the end; no text.
        {{tb + 10, 5, tb + 20}, {tb + 20, tb + 30, eot}, {5, tb + 19}},
        // After a closed pair: text only (or the end).
        {{tb + 10, 5, tb + 20, tb + 20}, {5, eot}, {tb + 20, tb + 21}},
    };
    for (const auto& c : cases) {
        const auto logits = apply(c.sampled);
        for (int t : c.allowedTokens)
            EXPECT_TRUE(allowed(logits, t)) << "token " << t << " after " << c.sampled.size();
        for (int t : c.refusedTokens)
            EXPECT_FALSE(allowed(logits, t)) << "token " << t << " after " << c.sampled.size();
    }
}

TEST_F(WhisperLogitRules, TimestampMassOutweighsTheBestTextToken) {
    // Text token 5 is the single likeliest token, yet the 1501 timestamps together outweigh it.
    std::vector<float> logits(size_t(m.hparams.nVocab), -20.0f);
    logits[5] = 3.0f;
    for (int t = tb; t < m.hparams.nVocab; ++t)
        logits[size_t(t)] = 0.0f;
    const auto out = apply({tb, 7}, logits);
    EXPECT_FALSE(allowed(out, 5));
    EXPECT_TRUE(allowed(out, tb + 5));
    // With a much likelier text token, text stays possible.
    logits[5] = 10.0f;
    EXPECT_TRUE(allowed(apply({tb, 7}, logits), 5));
}

TEST_F(WhisperLogitRules, SettingsThatSuppress) {
    settings.maxInitialTimestamp = 1.0f;
    auto logits = apply({});
    EXPECT_TRUE(allowed(logits, tb + 50));
    EXPECT_FALSE(allowed(logits, tb + 51));
    settings.maxInitialTimestamp.reset();

    settings.withoutTimestamps = true;
    logits = apply({});
    EXPECT_TRUE(allowed(logits, 5));
    EXPECT_FALSE(allowed(logits, tb));
    EXPECT_FALSE(allowed(logits, m.hparams.nVocab - 1));

    settings.suppressBlank = true;
    settings.suppressTokens = {7, -3, 1 << 30};
    logits = apply({});
    EXPECT_FALSE(allowed(logits, ' '));
    EXPECT_FALSE(allowed(logits, m.special.eot));
    EXPECT_FALSE(allowed(logits, 7));
    logits = apply({5});  // blank and end are suppressed only as the first token
    EXPECT_TRUE(allowed(logits, ' '));
    EXPECT_TRUE(allowed(logits, m.special.eot));
}

TEST(WhisperSegments, SplitAtTimestampPairs) {
    const WhisperModel m = smallModel();
    const int tb = m.special.timestampBegin;
    const int a = 'a', b = 'b', c = 'c';
    WhisperDecodingSettings settings;
    struct Expected {
        float start, end;
        const char* text;
    };
    struct Case {
        std::vector<int> tokens;
        bool withoutTimestamps;
        std::vector<Expected> segments;
        int seekAdvance;
    };
    const Case cases[] = {
        // Two closed segments and a final single timestamp: the whole window is done.
        {{tb, a, b, tb + 5, tb + 5, c, tb + 9}, false, {{2.0f, 2.1f, "ab"}, {2.1f, 2.18f, "c"}}, 300},
        // An unfinished last segment is dropped; seeking resumes at its start.
        {{tb, a, tb + 5, tb + 5, b}, false, {{2.0f, 2.1f, "a"}}, 10},
        // No pair: one segment up to the last timestamp.
        {{tb, a, tb + 7}, false, {{2.0f, 2.14f, "a"}}, 300},
        // No timestamp after the first: the segment spans the window's samples.
        {{tb, a, b}, false, {{2.0f, 5.0f, "ab"}}, 300},
        {{a, b}, true, {{2.0f, 5.0f, "ab"}}, 300},
        {{}, true, {{2.0f, 5.0f, ""}}, 300},
    };
    for (const auto& k : cases) {
        settings.withoutTimestamps = k.withoutTimestamps;
        const auto out = whisper::segmentsFromTokens(m, settings, k.tokens, 2.0f, 300);
        ASSERT_EQ(out.segments.size(), k.segments.size());
        for (size_t i = 0; i < k.segments.size(); ++i) {
            EXPECT_NEAR(out.segments[i].start, k.segments[i].start, 1e-5);
            EXPECT_NEAR(out.segments[i].end, k.segments[i].end, 1e-5);
            EXPECT_EQ(out.segments[i].text, QString::fromUtf8(k.segments[i].text));
        }
        EXPECT_EQ(out.seekAdvance, k.seekAdvance);
    }
}

TEST(WhisperCompressionRatio, RepetitionRaisesTheRatio) {
    EXPECT_EQ(whisper::compressionRatio({}), 0.0f);
    EXPECT_GT(whisper::compressionRatio(QByteArray(" the the the the").repeated(20)), 2.4f);
    EXPECT_LT(whisper::compressionRatio(QByteArray("The quick brown fox jumps over the lazy dog.")), 2.4f);
}

}  // namespace
}  // namespace velunt
