/*
 * Checks three text helpers against tables of English, Korean and Japanese input: cutting text
 * into trimmed sentences, telling whether text ends in a sentence terminator, and taking the
 * leading run of finished sentences. Tables hold UTF-8 literals that q and qs turn into QString
 * values before the call. A failing row prints its input text and the loop goes on, so one run
 * reports every bad row.
 */
#include "pipeline/sentence_helpers.h"

#include <gtest/gtest.h>

using namespace velunt;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

QStringList qs(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* s : items) out << q(s);
    return out;
}

}  // namespace

TEST(SentenceHelpers, SplitsIntoTrimmedSentences) {
    struct Case {
        const char* text;
        QStringList expected;
    };
    const Case cases[] = {
        {"", {}},
        {"  \n\t \r\n", {}},
        {"  just one line without end  ", qs({"just one line without end"})},
        {"Hello there. How are you? I", qs({"Hello there.", "How are you?", "I"})},
        {"\n First one.\n\n  Second  one!  ", qs({"First one.", "Second  one!"})},
        {"안녕하세요. 반갑습니다! 오늘 회의는", qs({"안녕하세요.", "반갑습니다!", "오늘 회의는"})},
        {"今日は晴れです。明日は雨でしょうか？たぶん", qs({"今日は晴れです。", "明日は雨でしょうか？", "たぶん"})},
        // A closing quote stays with the sentence it closes.
        {"He said \"stop.\" Then he left.", qs({"He said \"stop.\"", "Then he left."})},
        {"「本当ですか？」と聞いた。", qs({"「本当ですか？」", "と聞いた。"})},
        // An ellipsis does not end a sentence.
        {"Well\u2026 maybe later", qs({"Well\u2026 maybe later"})},
        // A line break is a paragraph end, so it ends a sentence even without a terminator.
        {"one\ntwo", qs({"one", "two"})},
    };
    // Inner blanks survive and only the ends are trimmed, as "Second  one!" with its two blanks
    // shows. Blank input gives an empty list, not a list with one empty string.
    for (const auto& c : cases) EXPECT_EQ(sentences(q(c.text)), c.expected) << c.text;
}

TEST(SentenceHelpers, TerminatorSkipsClosersAndIgnoresEllipsis) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"It is done.", true},
        {"It is done.\")", true},
        {"It is done.)\"'}]", true},
        {"정말요?」", true},
        {"「そうですか？」", true},
        {"終わりました。』】", true},
        {"대박！", true},
        {"It is done.   \n", true},
        {"Wait\u2026", false},
        {"Wait...", true},
        {"\")]}", false},
        {"", false},
        {"   \n ", false},
        {"no terminator", false},
        {"done.) and more", false},
        {"안녕하세요", false},
        // A terminator with a combining mark is another character.
        {"end.\u0301", false},
    };
    for (const auto& c : cases) EXPECT_EQ(endsWithSentenceTerminator(q(c.text)), c.expected) << c.text;
}

// The prefix stops at the first sentence without a terminator and joins the ones before it with
// one blank. "First.\nSecond?\n\nthird" becomes "First. Second?", and Japanese text gains a blank
// that its source lacks. When the very first sentence is unfinished the result is nullopt, not an
// empty string.
TEST(SentenceHelpers, CompletedSentencePrefix) {
    struct Case {
        const char* text;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"First one. Second one! Third", q("First one. Second one!")},
        {"unfinished first. ", q("unfinished first.")},
        {"no end yet, but. Then", q("no end yet, but.")},
        {"Starts without end Then a proper one.", q("Starts without end Then a proper one.")},
        // A line break ends the unfinished first sentence; a later finished one does not count.
        {"Starts without end\nThen a proper one.", std::nullopt},
        {"nothing finished", std::nullopt},
        {"", std::nullopt},
        {"First.\nSecond?\n\nthird", q("First. Second?")},
        {"첫 문장입니다. 두 번째 문장입니다. 세 번째", q("첫 문장입니다. 두 번째 문장입니다.")},
        {"一つ目です。二つ目？三つ", q("一つ目です。 二つ目？")},
        {"「はい。」と答えた。まだ", q("「はい。」 と答えた。")},
        {"Hello there. How a", q("Hello there.")},
    };
    for (const auto& c : cases) EXPECT_EQ(completedSentencePrefix(q(c.text)), c.expected) << c.text;
}
