#pragma once

// Recognition of the dominant language of a short text.
//
// Texts written in Hangul, kana or Han alone are decided by their script (Hangul gives "ko",
// kana "ja", Han without either "zh"); everything else goes to CLD2. An answer CLD2 itself
// marks unreliable counts as unknown.

#include <QString>

#include <optional>

namespace velunt {

class LanguageRecognizer {
public:
    virtual ~LanguageRecognizer() = default;

    // The language code (ISO 639-1 where there is one, "ko", "en", "zh", "zh-Hant", ...) of the
    // text's dominant language; none when it cannot be determined.
    virtual std::optional<QString> dominantLanguage(const QString& text) const = 0;

    // The process-wide recognizer (script check, then CLD2). Thread-safe.
    static const LanguageRecognizer& shared();
};

// Shorthand for LanguageRecognizer::shared().dominantLanguage(text).
std::optional<QString> dominantLanguage(const QString& text);

}  // namespace velunt
