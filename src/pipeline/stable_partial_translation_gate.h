#pragma once

// Picks, from the successive partial texts of one live segment, the part that two successive
// partials agree on: whole finished sentences (completedSentences) or a stable draft of at least
// 12 characters cut at a word end (stableDraft). A candidate is handed out only when it changed
// (and, for drafts, grew by at least 12 characters).

#include "settings/shared_enums.h"

#include <QString>

#include <optional>

namespace velunt {

enum class PartialTranslationPolicy { completedSentences, stableDraft };

// The policy for a recognition engine: drafts for the Speech framework engine, finished
// sentences for every other engine.
PartialTranslationPolicy partialTranslationPolicy(STTEngineKind engine);

struct StablePartialTranslationGate {
    struct Regression {
        qsizetype candidateCharacters = 0;
        qsizetype acceptedCharacters = 0;
        bool operator==(const Regression&) const = default;
    };

    static constexpr qsizetype minimumDraftCharacters = 12;

    std::optional<QString> previousText;
    std::optional<QString> acceptedText;
    std::optional<Regression> lastRejectedRegression;
    PartialTranslationPolicy policy = PartialTranslationPolicy::completedSentences;

    StablePartialTranslationGate() = default;
    explicit StablePartialTranslationGate(PartialTranslationPolicy p) : policy(p) {}

    // The full text of a new partial in; a candidate to translate, or nothing.
    std::optional<QString> evaluate(const QString& text);

    // The characters both texts start with (taken from the first).
    static QString commonPrefix(const QString& a, const QString& b);
    static QString stableDraftCandidate(const QString& common, const QString& previous, const QString& current);
    // A character with a code point outside letters, marks and numbers.
    static bool isWordBoundary(const QString& character);
};

}  // namespace velunt
