#pragma once

// Turns a segment's original text and its translation into the blocks a subtitle row shows:
// sentence by sentence when the two line up, otherwise one block of short chunks (at most two
// sentences, 120 characters) separated by blank lines.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velunt::OverlayTranscriptFormatter {

struct AlignedParagraph {
    int ordinal = 0;
    QString original;
    QString translated;
    bool operator==(const AlignedParagraph&) const = default;
};

struct DisplayBlock {
    int ordinal = 0;
    std::optional<QString> original;  // present only for a translated block
    QString primary;                  // the translation, or the original without one
    bool operator==(const DisplayBlock&) const = default;
};

inline constexpr int maxChunkCharacters = 120;

QStringList paragraphs(const QString& text);
QStringList chunks(const QString& paragraph);
QStringList displayParagraphs(const QString& text);
std::optional<QList<AlignedParagraph>> align(const QString& original, const QString& translated);
QList<DisplayBlock> displayBlocks(const QString& original, const std::optional<QString>& translation);

}  // namespace velunt::OverlayTranscriptFormatter
