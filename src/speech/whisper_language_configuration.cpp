/*
 * Reduces locale identifiers to a fixed or automatic language choice and gives access to whichever
 * alternative is held.
 */
#include "speech/whisper_language_configuration.h"

#include "core/language.h"

namespace velunt {

WhisperLanguageConfiguration WhisperLanguageConfiguration::from(const QStringList& localeIdentifiers) {
    QStringList codes;
    for (const QString& identifier : localeIdentifiers) {
        const QString code = baseLanguageCode(identifier);
        // The order of first appearance is kept; "en-US" and "en-GB" leave one "en", which then
        // counts as fixed.
        if (code.isEmpty() || codes.contains(code)) continue;
        codes.append(code);
    }
    if (codes.size() == 1) return fixed(codes.first());
    return automatic(codes);
}

// Points into this object, so it must not outlive it.
const QString* WhisperLanguageConfiguration::fixedCode() const {
    const auto* fixedValue = std::get_if<Fixed>(&m_value);
    return fixedValue ? &fixedValue->code : nullptr;
}

const QStringList* WhisperLanguageConfiguration::candidates() const {
    const auto* automaticValue = std::get_if<Automatic>(&m_value);
    return automaticValue ? &automaticValue->candidates : nullptr;
}

}  // namespace velunt
