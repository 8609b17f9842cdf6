/*
 * Pins the Unicode behaviour of the text helpers and the reduction of language tags to their base
 * code. Lengths and cuts are measured in user-perceived characters, not in UTF-16 units or code
 * points. Trimming, classes, case, normalisation and sentence breaks are checked with Korean,
 * Japanese and combining sequences, where ASCII rules would give other answers.
 */
#include "core/language.h"
#include "core/text.h"

#include <gtest/gtest.h>

using namespace velunt;

TEST(Text, GraphemesCountUserPerceivedCharacters) {
    EXPECT_EQ(text::graphemeCount(QString()), 0);
    EXPECT_EQ(text::graphemeCount(QStringLiteral("안녕하세요")), 5);
    // Decomposed Hangul (conjoining jamo) is one character per syllable.
    EXPECT_EQ(text::graphemeCount(QString::fromUtf8("\u1100\u1161\u11A8")), 1);
    // Six UTF-16 units make two characters: the thumb with its skin tone is one, and "e" with its
    // combining accent is the other.
    EXPECT_EQ(text::graphemeCount(QString::fromUtf8("👍🏽e\u0301")), 2);
    EXPECT_EQ(text::graphemePrefix(QString::fromUtf8("👍🏽abc"), 2), QString::fromUtf8("👍🏽a"));
    EXPECT_EQ(text::graphemeSuffix(QString::fromUtf8("ab👍🏽"), 1), QString::fromUtf8("👍🏽"));
}

TEST(Text, TrimmedRemovesSpaceSeparatorsAndLineBreaks) {
    // Only the ends are trimmed, so the no-break space between the words stays.
    EXPECT_EQ(text::trimmed(QString::fromUtf8("\u3000 \n\t안녕\u00A0하세요\u2028\r\u0085")), QString::fromUtf8("안녕\u00A0하세요"));
    EXPECT_TRUE(text::isBlank(QString::fromUtf8(" \n\u3000")));
    EXPECT_FALSE(text::isBlank(QStringLiteral(" a ")));
}

// A leading U+FEFF is a character like any other (not white space, never dropped).
TEST(Text, ALeadingByteOrderMarkIsKept) {
    const QString bom = QString(QChar(0xFEFF));
    // Trimming stops at U+FEFF, but the ideographic space at the end still goes.
    EXPECT_EQ(text::trimmed(QStringLiteral(u" \uFEFFab \u3000")), bom + QStringLiteral("ab"));
    EXPECT_EQ(text::trimmed(bom + QStringLiteral(" x")), bom + QStringLiteral(" x"));
    // U+1F600 needs a surrogate pair, so three code points become four UTF-16 units.
    EXPECT_EQ(text::fromCodePoints(std::u32string{0xFEFF, U'a', 0x1F600}), bom + QStringLiteral(u"a\U0001F600"));
    EXPECT_EQ(text::fromCodePoints(text::codePoints(bom)), bom);
}

TEST(Text, CharacterClasses) {
    EXPECT_TRUE(text::isLetter(U'가'));
    EXPECT_TRUE(text::isLetter(0x0301));  // combining mark counts as a letter class
    EXPECT_FALSE(text::isLetter(U'1'));
    EXPECT_TRUE(text::isAlphanumeric(U'1'));
    EXPECT_TRUE(text::isLowercaseLetter(U'a'));
    // Hangul has no case, so a letter need not be lowercase or uppercase.
    EXPECT_FALSE(text::isLowercaseLetter(U'가'));
    EXPECT_TRUE(text::isPunctuation(U'。'));
    EXPECT_TRUE(text::isPunctuation(U'…'));
    // Unicode classes "+" as a mathematical symbol, not as punctuation.
    EXPECT_FALSE(text::isPunctuation(U'+'));
}

TEST(Text, CaseMappingAndNormalisation) {
    EXPECT_EQ(text::toLower(QStringLiteral("HELLO Ä")), QStringLiteral("hello ä"));
    EXPECT_EQ(text::normalizedNFC(QString::fromUtf8("e\u0301")), QString::fromUtf8("\u00E9"));
    // The compatibility form turns halfwidth katakana into the ordinary letter; NFC would leave it
    // as it is.
    EXPECT_EQ(text::normalizedNFKC(QString::fromUtf8("ｱ")), QString::fromUtf8("ア"));
}

TEST(Text, SentenceBreaksFollowUnicodeRules) {
    // The blank after a sentence stays with that sentence, so the pieces joined together give the
    // input back.
    EXPECT_EQ(text::sentenceBreaks(QStringLiteral("Hi there. How are you?")),
              (QStringList{QStringLiteral("Hi there. "), QStringLiteral("How are you?")}));
    // A break after the ideographic full stop needs no space.
    EXPECT_EQ(text::sentenceBreaks(QStringLiteral("今日は。明日も。")).size(), 2);
    EXPECT_TRUE(text::sentenceBreaks(QString()).isEmpty());
}

TEST(Text, WhitespaceWordCount) {
    EXPECT_EQ(text::whitespaceWordCount(QStringLiteral("  one two\nthree\t")), 3);
    EXPECT_EQ(text::whitespaceWordCount(QStringLiteral("   ")), 0);
}

TEST(Language, BaseLanguageCode) {
    // Empty parts are skipped, so "-x-" gives "x". With no part left, as in "---", the input is
    // returned whole.
    const std::vector<std::pair<QString, QString>> cases{
        {"en-US", "en"}, {"ko-KR", "ko"}, {"zh-Hans-CN", "zh"}, {"ja", "ja"},
        {"en_GB", "en"}, {"-x-", "x"},   {"", ""},              {"---", "---"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(baseLanguageCode(in), out) << in.toStdString();
}
