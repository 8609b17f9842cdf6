/*
 * Checks how one locale is picked from several transcribers working on the same audio. A
 * run-weighted confidence, lowered when the text looks like another language, makes up a
 * candidate's score; the selector locks onto the first convincing locale and groups its candidates
 * into segments; the gate adds the text and decides what is emitted. Selector and gate carry state
 * from call to call, so the order of the candidates within a test matters.
 */
#include "speech/automatic_speech_locale_selection_gate.h"
#include "speech/speech_locale_candidate.h"

#include <gtest/gtest.h>

using namespace velunt;

namespace {

// Takes an absolute end time, not a duration.
SpeechLocaleCandidate candidate(const char* locale, double start, double end, double confidence, bool isFinal = false) {
    return SpeechLocaleCandidate{QString::fromLatin1(locale), start, end, confidence, isFinal};
}

class FixedRecognizer : public LanguageRecognizer {
public:
    explicit FixedRecognizer(std::optional<QString> answer) : m_answer(std::move(answer)) {}
    std::optional<QString> dominantLanguage(const QString&) const override { return m_answer; }

private:
    std::optional<QString> m_answer;
};

}  // namespace

// The score is the mean over the runs that have a confidence, weighted by their length in
// characters, and 0.5 when there is none to average.
TEST(SpeechLocaleCandidate, WeightedConfidence) {
    using apple::TranscriptionRun;
    EXPECT_DOUBLE_EQ(SpeechLocaleCandidate::weightedConfidence({}), 0.5);
    EXPECT_DOUBLE_EQ(SpeechLocaleCandidate::weightedConfidence({{QStringLiteral("abc"), std::nullopt}}), 0.5);
    // Three characters at 0.9 and one at 0.5 give (2.7 + 0.5) / 4 = 0.8, where a plain mean of the
    // two runs would give 0.7.
    EXPECT_DOUBLE_EQ(SpeechLocaleCandidate::weightedConfidence({{QStringLiteral("abc"), 0.9}, {QStringLiteral("d"), 0.5}}), 0.8);
    // Runs without a confidence add no weight; spaces inside a run count; characters are graphemes.
    EXPECT_DOUBLE_EQ(SpeechLocaleCandidate::weightedConfidence(
                         {{QStringLiteral("a b"), 0.6}, {QStringLiteral("zzzz"), std::nullopt}, {QStringLiteral("한"), 0.2}}),
                     (0.6 * 3 + 0.2) / 4);
}

// A mismatch between recognized and expected language multiplies the confidence by 0.1; a match or
// no answer leaves it alone.
TEST(SpeechLocaleCandidate, LanguageCheck) {
    struct Case {
        std::optional<QString> recognized;
        const char* locale;
        double expected;
    };
    // Scripts and regions do not count as a mismatch: zh-Hans against zh-CN compares zh with zh
    // and stays at 0.9, while ko against en-US drops to 0.09.
    const Case cases[] = {
        {QStringLiteral("ko"), "en-US", 0.9 * 0.1},    // another language
        {std::nullopt, "en-US", 0.9},                  // undetermined keeps it
        {QStringLiteral("en"), "en-US", 0.9},
        {QStringLiteral("zh-Hans"), "zh-CN", 0.9},     // compared by base language
        {QStringLiteral("zh"), "zh-Hant-TW", 0.9},
        {QStringLiteral("ja"), "xx-YY", 0.9 * 0.1},     // unknown language: the part before "-"
        {QStringLiteral("xx"), "xx-YY", 0.9},
    };
    for (const auto& c : cases) {
        // The text passed below does not matter, because this recognizer gives its fixed answer
        // for any input.
        const FixedRecognizer recognizer(c.recognized);
        EXPECT_DOUBLE_EQ(SpeechLocaleCandidate::languageAdjustedConfidence(0.9, QStringLiteral("text"),
                                                                           QString::fromLatin1(c.locale), recognizer),
                         c.expected)
            << c.locale;
    }
    // With the real recognizer: Korean text under an English locale is lowered.
    EXPECT_NEAR(SpeechLocaleCandidate::languageAdjustedConfidence(0.8, QStringLiteral("안녕하세요 반갑습니다"),
                                                                  QStringLiteral("en-US")),
                0.08, 1e-12);
    // The counterpart of the Korean case: Chinese text under a Chinese locale must not be
    // penalized.
    EXPECT_DOUBLE_EQ(SpeechLocaleCandidate::languageAdjustedConfidence(0.8, QStringLiteral("你好，我们开始开会吧。"),
                                                                       QStringLiteral("zh-CN")),
                     0.8);
}

// A refused candidate leaves the selector unlocked, so the first one accepted decides the locale,
// even if a later one from elsewhere scores higher.
TEST(AutomaticSpeechLocaleSelector, LockOnFirstConvincingCandidate) {
    AutomaticSpeechLocaleSelector selector;
    EXPECT_FALSE(selector.accept(candidate("ko-KR", 0.0, 1.0, 0.15)));  // too unsure
    const auto first = selector.accept(candidate("en-US", 0.0, 1.0, 0.6));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->localeIdentifier, QStringLiteral("en-US"));
    EXPECT_EQ(selector.lockedLocaleIdentifier(), QStringLiteral("en-US"));
    EXPECT_FALSE(selector.accept(candidate("ko-KR", 0.0, 1.2, 0.9)));  // another locale after the lock
    // Overlaps the open segment, so it returns an equal selection, segment id included, instead of
    // opening a new segment.
    EXPECT_EQ(selector.accept(candidate("en-US", 0.2, 1.4, 0.7)), first);  // merges
}

// Candidates of the locked locale join the open segment if they start at most 0.75 s after its
// end; a later start opens a new one.
TEST(AutomaticSpeechLocaleSelector, Segments) {
    // Open segment 2.0 to 4.0.
    AutomaticSpeechLocaleSelector selector;
    const auto open = selector.accept(candidate("en-US", 2.0, 4.0, 0.9));
    ASSERT_TRUE(open);
    EXPECT_EQ(selector.accept(candidate("en-US", 4.6, 5.0, 0.5)), open);  // 4.6 <= 4.75
    // Merging widens the segment to cover both: 2.0 to 4.0 and 4.6 to 5.0 become 2.0 to 5.0.
    EXPECT_DOUBLE_EQ(selector.active()->start, 2.0);
    EXPECT_DOUBLE_EQ(selector.active()->end, 5.0);
    EXPECT_FALSE(selector.accept(candidate("en-US", 0.1, 1.2, 0.9)));  // wholly before the segment
    // The gap is measured from the merged end: 5.0 + 0.75 = 5.75, which 5.8 passes.
    const auto next = selector.accept(candidate("en-US", 5.8, 6.0, 0.9));  // more than 0.75 after its end
    ASSERT_TRUE(next);
    EXPECT_NE(next->segmentID, open->segmentID);

    // A final merging candidate closes the segment at the merged end.
    AutomaticSpeechLocaleSelector closing;
    const auto seg = closing.accept(candidate("en-US", 2.0, 5.0, 0.9));
    EXPECT_EQ(closing.accept(candidate("en-US", 3.0, 5.4, 0.9, true)), seg);
    // A closed segment is no longer active; what remains of it is the time up to which audio
    // counts as finalized.
    EXPECT_FALSE(closing.active());
    EXPECT_DOUBLE_EQ(closing.finalizedThrough(), 5.4);

    // After a final ending at 10.0: 9.5-10.2 repeats finalized audio, 9.5-10.4 opens a new segment.
    AutomaticSpeechLocaleSelector finalized;
    const auto f = finalized.accept(candidate("en-US", 8.0, 10.0, 0.9, true));
    ASSERT_TRUE(f);
    EXPECT_FALSE(finalized.active());  // the very first candidate, final: closed at once
    EXPECT_DOUBLE_EQ(finalized.finalizedThrough(), 10.0);
    // Reaches just 0.2 s past the finalized audio and is taken for a repeat. The next candidate
    // reaches 0.4 s past it and counts as new speech, although it also starts at 9.5.
    EXPECT_FALSE(finalized.accept(candidate("en-US", 9.5, 10.2, 0.9)));
    const auto g = finalized.accept(candidate("en-US", 9.5, 10.4, 0.9));
    ASSERT_TRUE(g);
    EXPECT_NE(g->segmentID, f->segmentID);
}

// The gate remembers the last partial it emitted until a final replaces it or takePending hands it
// out, so a caller can still finish text whose final never came.
TEST(AutomaticSpeechLocaleSelectionGate, PendingAndEmissions) {
    AutomaticSpeechLocaleSelectionGate gate;
    EXPECT_TRUE(gate.process(candidate("ko-KR", 0, 1, 0.1), QStringLiteral("x")).empty());
    auto e1 = gate.process(candidate("en-US", 2.0, 5.0, 0.9), QStringLiteral("hello"));
    ASSERT_EQ(e1.size(), 1u);
    EXPECT_FALSE(e1[0].isFinal);
    // The selector refuses another locale after the lock, and a refused candidate must not
    // overwrite the pending text.
    EXPECT_TRUE(gate.process(candidate("ko-KR", 2.0, 5.0, 0.9), QStringLiteral("x")).empty());  // pending unchanged
    auto e2 = gate.process(candidate("en-US", 3.0, 5.4, 0.9, true), QStringLiteral("hello there"));
    ASSERT_EQ(e2.size(), 1u);
    EXPECT_TRUE(e2[0].isFinal);
    EXPECT_DOUBLE_EQ(e2[0].start, 3.0);  // the candidate's own times
    EXPECT_DOUBLE_EQ(e2[0].end, 5.4);
    // The partial and its final carry the same selection, which lets a consumer match them up,
    // although the merged segment starts at 2.0 and this emission at 3.0.
    EXPECT_EQ(e2[0].selection, e1[0].selection);
    EXPECT_FALSE(gate.takePending());  // a final emission cleared it

    auto e3 = gate.process(candidate("en-US", 7.0, 8.0, 0.9), QStringLiteral("next"));
    ASSERT_EQ(e3.size(), 1u);
    const auto pending = gate.takePending();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->text, QStringLiteral("next"));
    EXPECT_FALSE(gate.takePending());  // once
}

// A segment replaced by fresh audio before its final is finished with its last text, so that its
// partial does not stay on screen.
TEST(AutomaticSpeechLocaleSelectionGate, ReplacedSegmentIsFinishedFirst) {
    AutomaticSpeechLocaleSelectionGate gate;
    const auto first = gate.process(candidate("en-US", 1.0, 2.0, 0.9), QStringLiteral("half a sentence"));
    ASSERT_EQ(first.size(), 1u);
    // Starts 1.5 s after the previous end, beyond the 0.75 s allowed for joining, so the old
    // segment is given up and a single call returns two emissions.
    const auto emissions = gate.process(candidate("en-US", 3.5, 4.0, 0.9), QStringLiteral("new one"));
    ASSERT_EQ(emissions.size(), 2u);
    // The old segment's final has to come before the new partial, or the two utterances would
    // reach the consumer out of order.
    EXPECT_TRUE(emissions[0].isFinal);
    EXPECT_EQ(emissions[0].selection.segmentID, first[0].selection.segmentID);
    EXPECT_EQ(emissions[0].text, QStringLiteral("half a sentence"));
    // The final keeps the old segment's own end and is not stretched to the start of the new one.
    EXPECT_DOUBLE_EQ(emissions[0].end, 2.0);
    EXPECT_FALSE(emissions[1].isFinal);
    EXPECT_NE(emissions[1].selection.segmentID, first[0].selection.segmentID);
    // The finished text must not stay pending as well, or it would be emitted twice.
    EXPECT_EQ(gate.takePending()->text, QStringLiteral("new one"));
}
