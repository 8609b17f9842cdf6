/*
 * Checks how transcript text is cut up for display, from single lines to whole blocks. chunks()
 * packs the sentences of one paragraph into lines, paragraphs() splits a text at its blank lines,
 * and displayBlocks() sets an original beside its optional translation, either sentence by
 * sentence or as one block. The tables write out the expected texts in full, so a change in
 * joining or spacing fails as well as a wrong cut. The tests share no state with one another.
 */
#include "overlay/overlay_transcript_formatter.h"

#include <gtest/gtest.h>

using namespace velunt;
namespace F = velunt::OverlayTranscriptFormatter;

namespace {
// A sentence of exactly `length` characters ending in a full stop.
QString sentenceOf(int length, QChar fill = QLatin1Char('a')) {
    // The full stop is counted: sentenceOf(69, 'b') is 68 letters and the stop. `length` has to be
    // at least 1.
    return QString(length - 1, fill) + QLatin1Char('.');
}
}  // namespace

TEST(OverlayTranscriptFormatter, ChunksHoldAtMostTwoSentencesAnd120Characters) {
    struct Case {
        const char* name;
        QString paragraph;
        QStringList expected;
    };
    // The capital comes on top of sentenceOf's length, 1 + 69 = 70. The joining space counts too:
    // s70 and s60 would make 131, while s60 and s59 make 60 + 1 + 59 = 120, the longest pair that
    // stays together.
    const QString s70 = QStringLiteral("A") + sentenceOf(69, QLatin1Char('b'));
    const QString s60 = QStringLiteral("C") + sentenceOf(59, QLatin1Char('d'));
    const QString s59 = QStringLiteral("E") + sentenceOf(58, QLatin1Char('f'));
    const QString longOne = QStringLiteral("G") + sentenceOf(150, QLatin1Char('h'));
    const Case cases[] = {
        {"70 + 60 is over 120", s70 + QLatin1Char(' ') + s60, {s70, s60}},
        {"60 + 59 is exactly 120", s60 + QLatin1Char(' ') + s59, {s60 + QLatin1Char(' ') + s59}},
        {"three short sentences", QStringLiteral("One. Two. Three."), {QStringLiteral("One. Two."), QStringLiteral("Three.")}},
        {"a long sentence stays whole", longOne + QStringLiteral(" Next."), {longOne, QStringLiteral("Next.")}},
        {"no punctuation, however long", QString(300, QLatin1Char('x')), {QString(300, QLatin1Char('x'))}},
        {"blank paragraph comes back unchanged", QStringLiteral("   "), {QStringLiteral("   ")}},
        {"Korean sentences", QStringLiteral("안녕하세요. 반갑습니다. 회의를 시작합니다."),
         {QStringLiteral("안녕하세요. 반갑습니다."), QStringLiteral("회의를 시작합니다.")}},
    };
    for (const Case& c : cases) EXPECT_EQ(F::chunks(c.paragraph), c.expected) << c.name;
}

TEST(OverlayTranscriptFormatter, CharactersAreGraphemeClusters) {
    // Sixty family emoji (one character each, several code points) plus a 60-character sentence.
    const QString family = QString::fromUtf8("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7");
    QString first;
    for (int i = 0; i < 58; ++i) first += family;
    first = QStringLiteral("A") + first + QStringLiteral(".");  // 60 characters
    const QString second = QStringLiteral("B") + sentenceOf(58, QLatin1Char('c'));
    // Both sentences fit one chunk only if clusters are counted: 60 + 1 + 59 = 120. Each family is
    // five code points and eight UTF-16 units, so by QString::size() the first sentence alone
    // would be 58 * 8 + 2 = 466.
    EXPECT_EQ(F::chunks(first + QLatin1Char(' ') + second).size(), 1);
}

TEST(OverlayTranscriptFormatter, Paragraphs) {
    // The extra parentheses are needed: without them the preprocessor takes the commas inside the
    // braces for macro argument separators.
    EXPECT_EQ(F::paragraphs(QStringLiteral("a\r\n\r\nb\n\nc")), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(F::paragraphs(QStringLiteral("a\n\n   \n\nb")), (QStringList{"a", "b"}));
    EXPECT_EQ(F::paragraphs(QStringLiteral("a\n\n\nb")), (QStringList{"a", "b"}));
    EXPECT_EQ(F::paragraphs(QStringLiteral("line one\nline two")), (QStringList{"line one\nline two"}));
}

TEST(OverlayTranscriptFormatter, DisplayBlocksTable) {
    using Block = F::DisplayBlock;
    struct Case {
        const char* name;
        QString original;
        std::optional<QString> translation;
        // Without a translation a block has no original and its text is the chunked original. With
        // one, equal sentence or paragraph counts above one give numbered pairs, and other counts
        // give a single block 0.
        QList<Block> expected;
    };
    const Case cases[] = {
        {"three short sentences, no translation", QStringLiteral("Hello there. How are you? Fine."), std::nullopt,
         {Block{0, std::nullopt, QStringLiteral("Hello there. How are you?\n\nFine.")}}},
        {"three and three in one paragraph align", QStringLiteral("One. Two. Three."), QStringLiteral("하나. 둘. 셋."),
         {Block{0, QStringLiteral("One."), QStringLiteral("하나.")}, Block{1, QStringLiteral("Two."), QStringLiteral("둘.")},
          Block{2, QStringLiteral("Three."), QStringLiteral("셋.")}}},
        {"one paragraph per sentence aligns", QStringLiteral("One. Two."), QStringLiteral("하나 그리고 둘\n\n둘째"),
         {Block{0, QStringLiteral("One."), QStringLiteral("하나 그리고 둘")}, Block{1, QStringLiteral("Two."), QStringLiteral("둘째")}}},
        {"three and two make one block", QStringLiteral("One. Two. Three."), QStringLiteral("하나. 둘."),
         {Block{0, QStringLiteral("One. Two.\n\nThree."), QStringLiteral("하나. 둘.")}}},
        {"a single sentence is never aligned", QStringLiteral("Only one."), QStringLiteral("하나."),
         {Block{0, QStringLiteral("Only one."), QStringLiteral("하나.")}}},
        {"CRLF splits like LF", QStringLiteral("First.\r\n\r\nSecond."), std::nullopt,
         {Block{0, std::nullopt, QStringLiteral("First.\n\nSecond.")}}},
        {"blank original", QStringLiteral("  \n "), std::nullopt, {Block{0, std::nullopt, QString()}}},
    };
    for (const Case& c : cases) EXPECT_EQ(F::displayBlocks(c.original, c.translation), c.expected) << c.name;
}
