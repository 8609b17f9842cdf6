#pragma once

// The interface language, decided once at launch before the first window: the stored choice, or
// with "system" the system's own UI languages. It brings the English catalogue (the Korean texts
// of the code are the development language and need none), Qt's own texts for its dialogs and
// standard buttons, and the locale of displayed dates and numbers.

#include "settings/app_language_choice.h"

#include <QLocale>
#include <QString>
#include <QStringList>

namespace velunt {

enum class InterfaceLanguage { korean, english };

// `korean` and `english` as chosen; `system` takes the first of the system's UI languages (BCP 47
// names, most preferred first, as QLocale::uiLanguages() gives them) that the interface has, else
// Korean, the development language.
InterfaceLanguage resolveInterfaceLanguage(AppLanguageChoice choice, const QStringList& systemUILanguages);

// The locale of dates and numbers shown "in the current locale": the interface language with the
// system's region; with the C/POSIX locale, which has none, the language's own region (ko_KR,
// en_US).
QLocale displayLocale(InterfaceLanguage language, const QLocale& system);

// "ko" or "en".
QString languageCode(InterfaceLanguage language);

struct InstalledInterfaceLanguage {
    InterfaceLanguage language = InterfaceLanguage::korean;
    QLocale locale;
    bool catalogueLoaded = false;    // the English catalogue (English only)
    bool qtCatalogueLoaded = false;  // Qt's own texts in the language, from Qt's translations folder
};

// Installs the translators of the language into the application (replacing those of an earlier
// call) and makes `displayLocale` the default QLocale. Needs a QCoreApplication.
InstalledInterfaceLanguage installInterfaceLanguage(AppLanguageChoice choice, const QStringList& systemUILanguages,
                                                    const QLocale& system);
// With the stored choice and the system's locale.
InstalledInterfaceLanguage installInterfaceLanguage();

}  // namespace velunt
