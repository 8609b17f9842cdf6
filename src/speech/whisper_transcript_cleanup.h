#pragma once

// Clean-up of recognized text: bracketed noise tags (a note of music, laughter, silence and the
// like that the model writes instead of speech) are removed and white space is collapsed.

#include <QSet>
#include <QString>

namespace velunt {

// The noise tags, lower case; a bracketed span whose normalized inner text is one of them is
// removed.
const QSet<QString>& whisperNoiseTags();

// Every bracket pair's noise tags removed, then white space collapsed to single spaces and
// trimmed.
QString cleanTranscript(const QString& text);

// One left-to-right pass for one bracket pair: each span from `open` to the first `close` after
// it whose inner text (white space collapsed, lower-cased) is a noise tag becomes one space.
// Brackets do not nest; an unclosed `open` keeps the rest of the text.
QString removeNoiseBrackets(const QString& text, const QString& open, const QString& close);

// The text split at white space, empty pieces dropped, joined with one space.
QString collapseWhitespace(const QString& text);

}  // namespace velunt
