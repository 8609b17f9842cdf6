/*
 * Bridges Qt strings and ICU to split, classify, convert and count text. Splitting goes through
 * boundaries(), whose UTF-16 offsets index the QString directly, because QString and
 * icu::UnicodeString share the same code units. Class tests work on one code point and go through
 * category(), while trimming and word counting first decode the text with codePoints(). When ICU
 * reports an error, splitting treats the text as one piece and normalisation returns it unchanged,
 * so callers get no error signal.
 */
#include "core/text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace velunt::text {

namespace {

icu::UnicodeString toIcu(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString fromIcu(const icu::UnicodeString& text) {
    // The ICU buffer need not end in a NUL, so the length is passed explicitly; QString makes its
    // own copy, which outlives the argument.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Boundaries (UTF-16 offsets, starting with 0 and ending with the length) of a break iterator.
template <class Make>
std::vector<int32_t> boundaries(const QString& text, Make make) {
    std::vector<int32_t> result;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(make(status));
    // Without an iterator the whole text counts as a single piece: callers still get a start and
    // an end.
    if (U_FAILURE(status) || !it) return {0, static_cast<int32_t>(text.size())};
    // Kept in a named local because the iterator reads this string during the loop instead of
    // copying it.
    icu::UnicodeString source = toIcu(text);
    it->setText(source);
    for (int32_t pos = it->first(); pos != icu::BreakIterator::DONE; pos = it->next()) result.push_back(pos);
    // Callers subtract one from the size and index from 0, so the list must hold at least the
    // leading 0.
    if (result.empty() || result.front() != 0) result.insert(result.begin(), 0);
    return result;
}

std::vector<int32_t> graphemeBoundaries(const QString& text) {
    return boundaries(text, [](UErrorCode& status) {
        return icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status);
    });
}

int8_t category(char32_t c) { return static_cast<int8_t>(u_charType(static_cast<UChar32>(c))); }

}  // namespace

qsizetype graphemeCount(const QString& text) {
    if (text.isEmpty()) return 0;
    // Boundaries enclose the clusters, so there is one more of them: "ab" gives 0, 1, 2 and hence
    // 2 clusters.
    return static_cast<qsizetype>(graphemeBoundaries(text).size()) - 1;
}

QStringList graphemes(const QString& text) {
    QStringList out;
    if (text.isEmpty()) return out;
    const auto b = graphemeBoundaries(text);
    for (std::size_t i = 0; i + 1 < b.size(); ++i) out << text.mid(b[i], b[i + 1] - b[i]);
    return out;
}

QString graphemePrefix(const QString& text, qsizetype count) {
    if (count <= 0) return {};
    const auto b = graphemeBoundaries(text);
    // Also keeps the index below in range. For "e" + U+0301 + "x" the boundaries are 0, 2, 3:
    // count 1 takes the left 2 units, count 2 returns the whole text.
    if (count + 1 >= static_cast<qsizetype>(b.size())) return text;
    return text.left(b[static_cast<std::size_t>(count)]);
}

QString graphemeSuffix(const QString& text, qsizetype count) {
    if (count <= 0) return {};
    const auto b = graphemeBoundaries(text);
    const auto n = static_cast<qsizetype>(b.size()) - 1;
    if (count >= n) return text;
    // Counts back from the end: with boundaries 0, 2, 3 and count 1, n is 2 and the suffix starts
    // at offset 2.
    return text.mid(b[static_cast<std::size_t>(n - count)]);
}

bool isWhitespaceOrNewline(char32_t c) {
    // These are control characters (Cc) by category, so the separator test below would miss them.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const auto cat = category(c);
    return cat == U_SPACE_SEPARATOR || cat == U_LINE_SEPARATOR || cat == U_PARAGRAPH_SEPARATOR;
}

QString trimmed(const QString& text) {
    const auto cps = codePoints(text);
    std::size_t begin = 0, end = cps.size();
    while (begin < end && isWhitespaceOrNewline(cps[begin])) ++begin;
    while (end > begin && isWhitespaceOrNewline(cps[end - 1])) --end;
    if (begin == 0 && end == cps.size()) return text;
    // For all-blank text begin has reached end, so this yields an empty string.
    return fromCodePoints(cps.substr(begin, end - begin));
}

bool isBlank(const QString& text) {
    for (char32_t c : codePoints(text))
        if (!isWhitespaceOrNewline(c)) return false;
    // Empty text counts as blank too.
    return true;
}

bool isLetter(char32_t c) {
    const auto mask = U_MASK(category(c));
    // Marks are included so that a combining accent does not break up a word.
    return (mask & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}
bool isLowercaseLetter(char32_t c) { return category(c) == U_LOWERCASE_LETTER; }
bool isAlphanumeric(char32_t c) {
    const auto mask = U_MASK(category(c));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}
bool isPunctuation(char32_t c) { return (U_MASK(category(c)) & U_GC_P_MASK) != 0; }
bool isSymbol(char32_t c) { return (U_MASK(category(c)) & U_GC_S_MASK) != 0; }
bool isControl(char32_t c) { return (U_MASK(category(c)) & U_GC_CC_MASK) != 0; }

std::u32string codePoints(const QString& text) {
    std::u32string out;
    // An upper bound: a surrogate pair takes two units but becomes one code point.
    out.reserve(static_cast<std::size_t>(text.size()));
    for (char32_t c : text.toUcs4()) out.push_back(c);
    return out;
}

// Built by hand: QString::fromUcs4 drops a leading U+FEFF.
QString fromCodePoints(const std::u32string& cps) {
    QString out;
    out.reserve(static_cast<qsizetype>(cps.size()));
    for (char32_t c : cps) {
        if (QChar::requiresSurrogates(c)) {
            out.append(QChar(QChar::highSurrogate(c)));
            out.append(QChar(QChar::lowSurrogate(c)));
        } else {
            out.append(QChar(char16_t(c)));
        }
    }
    return out;
}

// Case mapping can change the length ("ß" uppercases to "SS"), so offsets into the original do not
// carry over to the result.
QString toLower(const QString& text) { return fromIcu(toIcu(text).toLower(icu::Locale::getRoot())); }
QString toUpper(const QString& text) { return fromIcu(toIcu(text).toUpper(icu::Locale::getRoot())); }
QString foldCase(const QString& text) { return fromIcu(toIcu(text).foldCase()); }

static QString normalize(const QString& text, const icu::Normalizer2* (*get)(UErrorCode&)) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance; it must not be deleted.
    const icu::Normalizer2* n = get(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString out = n->normalize(toIcu(text), status);
    return U_FAILURE(status) ? text : fromIcu(out);
}
QString normalizedNFC(const QString& text) { return normalize(text, &icu::Normalizer2::getNFCInstance); }
QString normalizedNFKC(const QString& text) { return normalize(text, &icu::Normalizer2::getNFKCInstance); }

QStringList sentenceBreaks(const QString& text) {
    QStringList out;
    if (text.isEmpty()) return out;
    const auto b = boundaries(text, [](UErrorCode& status) {
        return icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status);
    });
    // The pieces are adjacent, so joining them gives back the text.
    for (std::size_t i = 0; i + 1 < b.size(); ++i) out << text.mid(b[i], b[i + 1] - b[i]);
    return out;
}

qsizetype whitespaceWordCount(const QString& text) {
    qsizetype count = 0;
    bool inWord = false;
    for (char32_t c : codePoints(text)) {
        if (isWhitespaceOrNewline(c)) inWord = false;
        else if (!inWord) {
            // Counts only the step from blank to non-blank, so runs of blanks add nothing: "  a  b
            // " gives 2.
            inWord = true;
            ++count;
        }
    }
    return count;
}

}  // namespace velunt::text
