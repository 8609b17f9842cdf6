/*
 * Splits text into sentences and decides which of them are finished. completedSentencePrefix()
 * takes the pieces from sentences() and tests each with endsWithSentenceTerminator(), which in
 * turn relies on the two character tests. Characters are handled as whole graphemes, not UTF-16
 * units, and looked up in sets built on first use.
 */
#include "pipeline/sentence_helpers.h"

#include "core/text.h"

#include <array>

namespace velunt {

namespace {

// Built once; members are whole characters compared as characters (canonically equivalent).
const QStringList& closingCharacters() {
    static const QStringList set = [] {
        QStringList s;
        for (char32_t c : std::array<char32_t, 10>{U'\u0022', U'\u0027', U'\u201D', U'\u2019', U'\u0029', U'\u005D',
                                                   U'\u007D', U'\u300D', U'\u300F', U'\u3011'})
            s << text::fromCodePoints(std::u32string(1, c));
        return s;
    }();
    return set;
}

const QStringList& sentenceTerminators() {
    static const QStringList set = [] {
        QStringList s;
        for (char32_t c : std::array<char32_t, 6>{U'\u002E', U'\u0021', U'\u003F', U'\u3002', U'\uFF01', U'\uFF1F'})
            s << text::fromCodePoints(std::u32string(1, c));
        return s;
    }();
    return set;
}

bool isMember(const QStringList& set, const QString& character) {
    // The members are single code points that are their own canonical form, so comparing the
    // NFC form of the character finds every canonically equivalent spelling.
    return set.contains(text::normalizedNFC(character));
}

}  // namespace

bool isClosingCharacter(const QString& character) { return isMember(closingCharacters(), character); }
bool isSentenceTerminator(const QString& character) { return isMember(sentenceTerminators(), character); }

QStringList sentences(const QString& input) {
    const QString whole = text::trimmed(input);
    if (whole.isEmpty()) return {};
    QStringList out;
    for (const QString& piece : text::sentenceBreaks(whole)) {
        const QString sentence = text::trimmed(piece);
        if (!sentence.isEmpty()) out << sentence;
    }
    if (out.isEmpty()) out << whole;
    return out;
}

bool endsWithSentenceTerminator(const QString& input) {
    // Closers are peeled off one at a time: for `Done.")` the bracket goes, then the quote, and
    // the full stop decides. Text made only of closers runs empty and counts as unfinished.
    QStringList characters = text::graphemes(text::trimmed(input));
    while (!characters.isEmpty() && isClosingCharacter(characters.last())) characters.removeLast();
    if (characters.isEmpty()) return false;
    return isSentenceTerminator(characters.last());
}

std::optional<QString> completedSentencePrefix(const QString& text) {
    QStringList done;
    for (const QString& sentence : sentences(text)) {
        // Stops at the first unfinished sentence, even if finished ones follow: "One. Two? Thr"
        // gives "One. Two?".
        if (!endsWithSentenceTerminator(sentence)) break;
        done << sentence;
    }
    if (done.isEmpty()) return std::nullopt;
    // The pieces were trimmed, so the original spacing between them is replaced by one space; the
    // result may therefore differ from the literal start of the text.
    return done.join(QLatin1Char(' '));
}

}  // namespace velunt
