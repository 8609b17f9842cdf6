#pragma once

// Sentence helpers of the live pipeline. Pure functions, safe on any thread.

#include <QString>
#include <QStringList>

#include <optional>

namespace velunt {

// The sentences of a text at Unicode sentence boundaries, each trimmed, blank ones dropped. A
// blank text gives an empty list; when no sentence survives, the trimmed text is the only one.
QStringList sentences(const QString& text);

// Whether the trimmed text ends with . ! ? 。 ！ or ？, once any closing quotes and brackets at
// its end are skipped. The horizontal ellipsis is not a terminator.
bool endsWithSentenceTerminator(const QString& text);

// The leading finished sentences of a growing text, joined with one space; none when the first
// sentence is unfinished.
std::optional<QString> completedSentencePrefix(const QString& text);

// Whether a single user-perceived character is one of the closing quotes and brackets, or one
// of the sentence terminators.
bool isClosingCharacter(const QString& character);
bool isSentenceTerminator(const QString& character);

}  // namespace velunt
