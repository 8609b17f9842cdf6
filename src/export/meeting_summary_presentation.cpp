/*
 * Turns summary text into five parts in one pass over its lines. A line is trimmed, compared as a
 * heading, and otherwise stripped of its bullet and added to the part that the last heading
 * opened. That current section is the sole parsing state, so the order of the lines decides where
 * an item lands. The overview is gathered as a list like the others and joined at the end.
 */
#include "export/meeting_summary_presentation.h"

#include "core/text.h"

#include <array>
#include <optional>

namespace velunt {

namespace {

enum class Section { overview, discussions, decisions, actions, questions };

// 0x0A to 0x0D takes in vertical tab and form feed besides LF and CR. All these characters are
// single UTF-16 units, so testing unit by unit is enough.
bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Every line-break character ends a line on its own ("\r\n" gives an empty line between).
QStringList splitLines(const QString& text) {
    QStringList lines;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text.at(i))) continue;
        lines << text.mid(begin, i - begin);
        begin = i + 1;
    }
    lines << text.mid(begin);
    return lines;
}

bool isHeadingDecoration(char32_t c) { return c == U'#' || c == U'[' || c == U']' || c == U' '; }

// Works inward from both ends: "## [핵심 논의]" becomes "핵심 논의", its inner space kept. A line of
// nothing but decoration gives an empty string, which matches no heading.
QString stripHeadingDecoration(const QString& line) {
    const auto cps = text::codePoints(line);
    std::size_t begin = 0, end = cps.size();
    while (begin < end && isHeadingDecoration(cps[begin])) ++begin;
    while (end > begin && isHeadingDecoration(cps[end - 1])) --end;
    return text::fromCodePoints(cps.substr(begin, end - begin));
}

// Headings and "없음" are compared under canonical equivalence (decomposed Hangul matches).
bool sameText(const QString& a, const QString& b) { return text::normalizedNFC(a) == text::normalizedNFC(b); }

std::optional<Section> headingSection(const QString& word) {
    static const std::array<std::pair<const char*, Section>, 6> headings{{
        {"개요", Section::overview},
        {"요약", Section::overview},
        {"핵심 논의", Section::discussions},
        {"결정 사항", Section::decisions},
        {"액션 아이템", Section::actions},
        {"미해결 질문", Section::questions},
    }};
    // The table entries are compared as written, without normalization, so a new entry must be in
    // composed form (NFC) to match.
    const QString normalized = text::normalizedNFC(word);
    for (const auto& [heading, section] : headings)
        if (normalized == QString::fromUtf8(heading)) return section;
    return std::nullopt;
}

}  // namespace

QString MeetingSummaryPresentation::cleanedItem(const QString& line) {
    QString item = text::trimmed(line);
    // A marker with nothing after it ("- " before trimming) is an empty item.
    if (item == QStringLiteral("-") || item == QString(QChar(0x2022)) || item == QStringLiteral("*")) return {};
    // Markers are compared per user-perceived character, so a marker whose space carries a
    // combining mark is no marker.
    const QStringList characters = text::graphemes(item.left(8));
    // Marker and space are one UTF-16 unit each, so mid(2) removes exactly these two. It runs
    // once: "- - a" gives "- a", while "-5" stays whole.
    if (characters.size() >= 2 && characters.at(1) == QStringLiteral(" ")) {
        const QString marker = characters.at(0);
        if (marker == QStringLiteral("-") || marker == QString(QChar(0x2022)) || marker == QStringLiteral("*"))
            item = item.mid(2);
    }
    return text::trimmed(item);
}

MeetingSummaryPresentation::MeetingSummaryPresentation(const QString& summaryText) {
    Section current = Section::overview;
    QStringList overviewLines;
    const QString none = QStringLiteral("없음");
    for (const QString& raw : splitLines(summaryText)) {
        const QString line = text::trimmed(raw);
        if (line.isEmpty()) continue;
        // The whole line must be the heading: "결정 사항: 없음" is kept as an item. A repeated heading
        // reopens its section and appends to it.
        if (const auto section = headingSection(stripHeadingDecoration(line))) {
            current = *section;
            continue;
        }
        const QString item = cleanedItem(line);
        if (item.isEmpty() || sameText(item, none)) continue;
        switch (current) {
            case Section::overview: overviewLines << item; break;
            case Section::discussions: discussions << item; break;
            case Section::decisions: decisions << item; break;
            case Section::actions: actions << item; break;
            case Section::questions: questions << item; break;
        }
    }
    overview = overviewLines.join(QLatin1Char('\n'));
}

}  // namespace velunt
