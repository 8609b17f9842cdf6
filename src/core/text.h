#pragma once

// Text helpers over ICU. Lengths are counted in user-perceived characters (extended grapheme
// clusters) unless a name says otherwise.

#include <QString>
#include <QStringList>

namespace velunt::text {

// Number of extended grapheme clusters.
qsizetype graphemeCount(const QString& text);
// The text split into extended grapheme clusters.
QStringList graphemes(const QString& text);
// The first `count` grapheme clusters of the text (the whole text when it has fewer).
QString graphemePrefix(const QString& text, qsizetype count);
// The last `count` grapheme clusters of the text.
QString graphemeSuffix(const QString& text, qsizetype count);

// White space and line breaks: general category Z, U+0009 to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t c);
// Leading and trailing white space and line breaks removed.
QString trimmed(const QString& text);
bool isBlank(const QString& text);

// Character classes by Unicode general category.
bool isLetter(char32_t c);            // L, M
bool isLowercaseLetter(char32_t c);   // Ll
bool isAlphanumeric(char32_t c);      // L, M, N
bool isPunctuation(char32_t c);       // P
bool isSymbol(char32_t c);            // S
bool isControl(char32_t c);           // Cc: C0, DEL and C1

// The code points of a text, in order.
std::u32string codePoints(const QString& text);
QString fromCodePoints(const std::u32string& codePoints);

// Locale-independent case mapping and folding; Unicode normalisation.
QString toLower(const QString& text);
QString toUpper(const QString& text);
QString foldCase(const QString& text);
QString normalizedNFC(const QString& text);
QString normalizedNFKC(const QString& text);

// The text split at Unicode sentence boundaries (root locale), pieces returned exactly as they
// stand (with their surrounding blanks); empty text gives an empty list.
QStringList sentenceBreaks(const QString& text);

// Words counted by splitting at white space and line breaks.
qsizetype whitespaceWordCount(const QString& text);

}  // namespace velunt::text
