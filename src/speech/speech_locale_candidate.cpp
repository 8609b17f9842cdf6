/*
 * Scores a transcription result in two independent steps: a length-weighted mean of its runs'
 * confidences, then a penalty when the text's language disagrees with the locale.
 */
#include "speech/speech_locale_candidate.h"

#include "core/language.h"
#include "core/text.h"

namespace velunt {

double SpeechLocaleCandidate::weightedConfidence(const std::vector<apple::TranscriptionRun>& runs) {
    double weighted = 0;
    double characters = 0;
    for (const auto& run : runs) {
        // A skipped run counts in neither sum: 4 characters at 0.9 and 1 at 0.4 give (3.6 + 0.4) /
        // 5 = 0.8.
        if (!run.confidence) continue;
        const auto n = static_cast<double>(text::graphemeCount(run.text));
        characters += n;
        weighted += *run.confidence * n;
    }
    // Also keeps the division from being by zero when the runs that have a confidence hold no
    // text.
    if (characters < 1) return kDefaultConfidence;
    return weighted / characters;
}

double SpeechLocaleCandidate::languageAdjustedConfidence(double confidence, const QString& text,
                                                         const QString& localeIdentifier,
                                                         const LanguageRecognizer& recognizer) {
    const auto recognized = recognizer.dominantLanguage(text);
    if (!recognized || recognized->isEmpty() || *recognized == QLatin1String("und")) return confidence;
    // Compared by base language: a recognized "zh-Hans" is the language of a "zh-CN" locale.
    if (baseLanguageCode(*recognized) == baseLanguageCode(localeIdentifier)) return confidence;
    return confidence * kLanguageMismatchFactor;
}

}  // namespace velunt
