/*
 * Strips bracketed noise tags from recognized text. cleanTranscript() runs removeNoiseBrackets()
 * once per bracket pair, each pass working on the result of the one before, and collapses white
 * space last. Inner text is normalized by the same collapse plus lower-casing before it is looked
 * up in the tag set.
 */
#include "speech/whisper_transcript_cleanup.h"

#include "core/text.h"

#include <QStringList>

#include <array>
#include <utility>

namespace velunt {

namespace {

// Works on whole code points, so a character stored as a surrogate pair is tested and copied in
// one piece.
QStringList splitAtWhitespace(const QString& text) {
    QStringList pieces;
    QString current;
    for (char32_t c : text.toStdU32String()) {
        if (text::isWhitespaceOrNewline(c)) {
            if (!current.isEmpty()) pieces.append(std::exchange(current, QString()));
        } else {
            current += QString::fromUcs4(&c, 1);
        }
    }
    // The last piece may have no white space after it to close it.
    if (!current.isEmpty()) pieces.append(current);
    return pieces;
}

}  // namespace

const QSet<QString>& whisperNoiseTags() {
    // Built once, on first use. Lookups compare exactly, so an entry must be lower case, trimmed
    // and single-spaced: "[Blank  Audio]" is found as "blank audio".
    static const QSet<QString> tags = [] {
        QSet<QString> set{
            QString(),
            QStringLiteral("끝"), QStringLiteral("음악"), QStringLiteral("박수"), QStringLiteral("웃음"),
            QStringLiteral("웃음소리"), QStringLiteral("노래"), QStringLiteral("노래 소리"), QStringLiteral("침묵"),
            QStringLiteral("배경음"), QStringLiteral("효과음"), QStringLiteral("기침"), QStringLiteral("두 번째 요리"),
            QStringLiteral("blank_audio"), QStringLiteral("blank audio"), QStringLiteral("music"),
            QStringLiteral("applause"), QStringLiteral("laughter"), QStringLiteral("laughing"),
            QStringLiteral("silence"), QStringLiteral("inaudible"), QStringLiteral("noise"),
            QStringLiteral("background noise"), QStringLiteral("breathing"),
        };
        // Six more, put together from their parts: five Korean and one English.
        const QString sound = QStringLiteral("소리");
        set.insert(QStringLiteral("박수 ") + sound);
        set.insert(QStringLiteral("음악 ") + sound);
        set.insert(QStringLiteral("잡음"));
        set.insert(QStringLiteral("한숨"));
        set.insert(QStringLiteral("무음"));
        set.insert(QStringLiteral("no ") + QStringLiteral("speech"));
        return set;
    }();
    return tags;
}

QString collapseWhitespace(const QString& text) { return splitAtWhitespace(text).join(QLatin1Char(' ')); }

QString removeNoiseBrackets(const QString& text, const QString& open, const QString& close) {
    QString result;
    qsizetype cursor = 0;
    while (cursor < text.size()) {
        const qsizetype openAt = text.indexOf(open, cursor);
        if (openAt < 0) break;
        const qsizetype closeAt = text.indexOf(close, openAt + open.size());
        if (closeAt < 0) break;
        result += text.mid(cursor, openAt - cursor);
        const QString inner = text.mid(openAt + open.size(), closeAt - openAt - open.size());
        const QString normalized = text::toLower(collapseWhitespace(inner));
        // A space rather than nothing keeps the neighbours apart: "hi[music]there" becomes "hi
        // there".
        if (whisperNoiseTags().contains(normalized)) result += QLatin1Char(' ');
        else result += text.mid(openAt, closeAt + close.size() - openAt);
        // The search goes on behind the closing bracket, so in "[a [music]" the inner text is "a
        // [music", which is no tag, and the whole span stays.
        cursor = closeAt + close.size();
    }
    if (cursor < text.size()) result += text.mid(cursor);
    return result;
}

QString cleanTranscript(const QString& text) {
    static const std::array<std::pair<QString, QString>, 7> pairs{{
        {QStringLiteral("("), QStringLiteral(")")},
        {QStringLiteral("["), QStringLiteral("]")},
        {QStringLiteral("\uFF08"), QStringLiteral("\uFF09")},
        {QStringLiteral("\uFF3B"), QStringLiteral("\uFF3D")},
        {QStringLiteral("\u3010"), QStringLiteral("\u3011")},
        {QStringLiteral("\u3008"), QStringLiteral("\u3009")},
        {QStringLiteral("\u300A"), QStringLiteral("\u300B")},
    }};
    QString cleaned = text;
    for (const auto& [open, close] : pairs) cleaned = removeNoiseBrackets(cleaned, open, close);
    // Removal leaves extra spaces: "a [music] b" has three between a and b before this step.
    return collapseWhitespace(cleaned);
}

}  // namespace velunt
