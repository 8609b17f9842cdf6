#pragma once

#include <QString>

namespace velunt {

// A language identifier's language code ("zh-Hans" -> "zh"); empty when it names none.
QString languageCodeOf(const QString& language);
// The shortest identifier that still names the language ("en-US" -> "en", "zh-Hant" stays).
QString minimalLanguageIdentifier(const QString& language);
// The language's English name from its language code alone ("ko" -> "Korean", "zh-Hant" ->
// "Chinese"); the code itself when no name is known.
QString englishLanguageName(const QString& language);
// The system instruction the language-model translation engines share.
QString translationInstruction(const QString& targetLanguage);

}  // namespace velunt
