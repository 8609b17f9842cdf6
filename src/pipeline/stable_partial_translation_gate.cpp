#include "pipeline/stable_partial_translation_gate.h"

#include "core/text.h"
#include "pipeline/sentence_helpers.h"

namespace velunt {

namespace {

bool sameCharacter(const QString& a, const QString& b) {
    return a == b || text::normalizedNFC(a) == text::normalizedNFC(b);
}

bool isWhitespaceCharacter(const QString& character) {
    const auto cps = text::codePoints(character);
    return !cps.empty() && text::isWhitespaceOrNewline(cps.front());
}

// Whether `longer` starts with every character of `prefix` and has more; its next character.
std::optional<QString> characterAfterPrefix(const QStringList& longer, const QStringList& prefix) {
    if (longer.size() <= prefix.size()) return std::nullopt;
    for (qsizetype i = 0; i < prefix.size(); ++i)
        if (!sameCharacter(longer[i], prefix[i])) return std::nullopt;
    return longer[prefix.size()];
}

bool endsAtWord(const QString& next) { return isWhitespaceCharacter(next) || StablePartialTranslationGate::isWordBoundary(next); }

}  // namespace

PartialTranslationPolicy partialTranslationPolicy(STTEngineKind engine) {
    return engine == STTEngineKind::appleSpeech ? PartialTranslationPolicy::stableDraft
                                                : PartialTranslationPolicy::completedSentences;
}

QString StablePartialTranslationGate::commonPrefix(const QString& a, const QString& b) {
    const QStringList ca = text::graphemes(a);
    const QStringList cb = text::graphemes(b);
    qsizetype n = 0;
    while (n < ca.size() && n < cb.size() && sameCharacter(ca[n], cb[n])) ++n;
    return ca.mid(0, n).join(QString());
}

bool StablePartialTranslationGate::isWordBoundary(const QString& character) {
    for (char32_t c : text::codePoints(character))
        if (!text::isAlphanumeric(c)) return true;
    return false;
}

QString StablePartialTranslationGate::stableDraftCandidate(const QString& common, const QString& previous,
                                                           const QString& current) {
    const QString s = text::trimmed(common);
    if (s.isEmpty()) return {};
    const QStringList commonCharacters = text::graphemes(common);
    if (!commonCharacters.isEmpty() && isWhitespaceCharacter(commonCharacters.last())) return s;

    const QStringList p = text::graphemes(previous);
    const QStringList t = text::graphemes(current);
    if (s == previous) {
        if (auto next = characterAfterPrefix(t, p); next && endsAtWord(*next)) return s;
    }
    if (s == current) {
        if (auto next = characterAfterPrefix(p, t); next && endsAtWord(*next)) return s;
    }
    if (previous == current) return s;

    const QStringList sc = text::graphemes(s);
    for (qsizetype i = sc.size() - 1; i >= 0; --i)
        if (isWhitespaceCharacter(sc[i])) return text::trimmed(sc.mid(0, i).join(QString()));
    return {};
}

std::optional<QString> StablePartialTranslationGate::evaluate(const QString& input) {
    lastRejectedRegression.reset();
    const QString current = text::trimmed(input);
    if (current.isEmpty()) return std::nullopt;
    if (!previousText) {
        previousText = current;
        return std::nullopt;
    }
    const QString common = commonPrefix(*previousText, current);

    QString candidate;
    if (policy == PartialTranslationPolicy::completedSentences) {
        const auto prefix = completedSentencePrefix(common);
        if (!prefix) {
            previousText = current;
            return std::nullopt;
        }
        candidate = *prefix;
    } else {
        candidate = stableDraftCandidate(common, *previousText, current);
        if (text::graphemeCount(candidate) < minimumDraftCharacters) {
            previousText = current;
            return std::nullopt;
        }
    }

    if (acceptedText) {
        const qsizetype candidateCount = text::graphemeCount(candidate);
        const qsizetype acceptedCount = text::graphemeCount(*acceptedText);
        if (candidateCount < acceptedCount) {
            lastRejectedRegression = Regression{candidateCount, acceptedCount};
            previousText = current;
            return std::nullopt;
        }
        if (candidate == *acceptedText ||
            (policy == PartialTranslationPolicy::stableDraft && candidateCount <= acceptedCount + 11)) {
            previousText = current;
            return std::nullopt;
        }
    }
    acceptedText = candidate;
    previousText = current;
    return candidate;
}

}  // namespace velunt
