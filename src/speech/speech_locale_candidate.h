#pragma once

#include "platform/apple/speech_framework.h"
#include "platform/langid/language_recognizer.h"

#include <QString>

#include <vector>

namespace velunt {

// One non-empty transcription result of one locale's transcriber, as the automatic locale
// selection weighs it.
struct SpeechLocaleCandidate {
    static constexpr double kDefaultConfidence = 0.5;
    static constexpr double kLanguageMismatchFactor = 0.1;

    QString localeIdentifier;  // the transcriber's configured identifier
    double start = 0;
    double end = 0;
    double confidence = 0;  // weighted, after the language check
    bool isFinal = false;

    bool operator==(const SpeechLocaleCandidate&) const = default;

    // The result's confidence: the runs' confidences weighted by their character counts (runs
    // without a confidence are left out); 0.5 when no run carries one.
    static double weightedConfidence(const std::vector<apple::TranscriptionRun>& runs);

    // `confidence`, or a tenth of it when the text is recognized as another language than the
    // locale's (compared by base language code); unchanged when the language is undetermined.
    static double languageAdjustedConfidence(double confidence, const QString& text, const QString& localeIdentifier,
                                             const LanguageRecognizer& recognizer = LanguageRecognizer::shared());
};

}  // namespace velunt
