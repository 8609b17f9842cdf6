#pragma once

// The interface-language choice. It lives in the "AppleLanguages" key of the application's own
// settings file (a list of language codes), read once at launch, so a new choice shows from the
// next launch on.

#include "settings/string_enum.h"

#include <QSettings>

#include <array>

namespace velunt {

enum class AppLanguageChoice { system, korean, english };

template <>
struct StringEnum<AppLanguageChoice> {
    static constexpr std::array cases{std::pair{AppLanguageChoice::system, "system"},
                                      std::pair{AppLanguageChoice::korean, "ko"},
                                      std::pair{AppLanguageChoice::english, "en"}};
};

// Writes the choice: `system` removes the key, `korean` stores ["ko"], `english` ["en"].
void apply(AppLanguageChoice choice, QSettings& defaults);
void apply(AppLanguageChoice choice);  // into the application's standard store

// A list of texts whose first element begins with "ko" is `korean`, with "en" `english`;
// anything else (no key, not a list of texts, an empty list, another language) is `system`.
AppLanguageChoice currentAppLanguageChoice(const QSettings& defaults);
AppLanguageChoice currentAppLanguageChoice();  // from the application's standard store

}  // namespace velunt
