/*
 * Splits text into paragraphs, sentences and chunks, and pairs an original with its translation by
 * position. The display path tries the pairing first and gives one block for each pair. If the
 * counts differ or there is at most one sentence, each text is chunked on its own and both go into
 * a single block.
 */
#include "overlay/overlay_transcript_formatter.h"

#include "core/text.h"
#include "pipeline/sentence_helpers.h"

namespace velunt::OverlayTranscriptFormatter {

using velunt::sentences;

QStringList paragraphs(const QString& input) {
    QString normalized = input;
    // Done before the split, so that "\r\n\r\n" counts as a blank line too.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList out;
    for (const QString& piece : normalized.split(QStringLiteral("\n\n"))) {
        const QString p = text::trimmed(piece);
        if (!p.isEmpty()) out.push_back(p);
    }
    return out;
}

QStringList chunks(const QString& paragraph) {
    const QStringList all = sentences(paragraph);
    // Text in which no sentence is found is kept as one chunk instead of being lost.
    if (all.isEmpty()) return {paragraph};
    QStringList out;
    QStringList group;
    qsizetype length = 0;
    for (const QString& sentence : all) {
        const qsizetype count = text::graphemeCount(sentence);
        const qsizetype projected = group.isEmpty() ? count : length + 1 + count;
        // A group stays open just while it holds one sentence and the next fits with a space.
        // Lengths 50 and 60 give 50 + 1 + 60 = 111 and are joined; 70 and 60 give 131, so the
        // second starts a new chunk. A single sentence longer than the limit stays whole.
        if (!group.isEmpty() && !(group.size() == 1 && projected <= maxChunkCharacters)) {
            out.push_back(group.join(QLatin1Char(' ')));
            group.clear();
            length = 0;
        }
        length += count + (group.isEmpty() ? 0 : 1);
        group.push_back(sentence);
    }
    if (!group.isEmpty()) out.push_back(group.join(QLatin1Char(' ')));
    return out;
}

QStringList displayParagraphs(const QString& input) {
    const QString trimmedText = text::trimmed(input);
    if (trimmedText.isEmpty()) return {};
    QStringList out;
    for (const QString& p : paragraphs(trimmedText)) out += chunks(p);
    return out;
}

std::optional<QList<AlignedParagraph>> align(const QString& original, const QString& translated) {
    const QStringList o = sentences(original);
    QStringList t = paragraphs(translated);
    if (t.size() < 2) t = sentences(translated);
    // Pairs are made by index, so unequal counts would put a translation beside the wrong
    // sentence.
    if (o.size() <= 1 || o.size() != t.size()) return std::nullopt;
    QList<AlignedParagraph> out;
    for (int i = 0; i < o.size(); ++i) out.push_back({i, o[i], t[i]});
    return out;
}

QList<DisplayBlock> displayBlocks(const QString& original, const std::optional<QString>& translation) {
    if (translation) {
        if (auto aligned = align(original, *translation)) {
            QList<DisplayBlock> out;
            for (const AlignedParagraph& pair : *aligned) out.push_back({pair.ordinal, pair.original, pair.translated});
            return out;
        }
    }
    const QString blankLine = QStringLiteral("\n\n");
    const QString p = displayParagraphs(original).join(blankLine);
    if (translation) return {DisplayBlock{0, p, displayParagraphs(*translation).join(blankLine)}};
    return {DisplayBlock{0, std::nullopt, p}};
}

}  // namespace velunt::OverlayTranscriptFormatter
