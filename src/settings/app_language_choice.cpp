/*
 * Stores the interface language as a one-element list in the settings and reads it back by looking
 * at the first element. The overloads without a store open the standard one and pass it on, so
 * both forms follow the same rules.
 */
#include "settings/app_language_choice.h"

#include "settings/user_defaults.h"

#include <QStringList>
#include <QVariantList>

namespace velunt {

namespace {
const QString kLanguagesKey = QStringLiteral("AppleLanguages");
}

void apply(AppLanguageChoice choice, QSettings& defaults) {
    prepareDefaultsFile(defaults);
    if (choice == AppLanguageChoice::system) defaults.remove(kLanguagesKey);
    else defaults.setValue(kLanguagesKey, QStringList{rawValue(choice)});
    // Written out at once, since the choice is read again only by the next launch.
    defaults.sync();
}

void apply(AppLanguageChoice choice) {
    auto defaults = openStandardDefaults();
    apply(choice, *defaults);
}

AppLanguageChoice currentAppLanguageChoice(const QSettings& defaults) {
    const QVariant value = defaults.value(kLanguagesKey);
    QStringList languages;
    if (value.typeId() == QMetaType::QStringList) {
        languages = value.toStringList();
    } else if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant& element : value.toList()) {
            // One element that is not text rejects the whole list, even when the first is valid.
            if (element.typeId() != QMetaType::QString) return AppLanguageChoice::system;
            languages << element.toString();
        }
    } else {
        return AppLanguageChoice::system;
    }
    if (languages.isEmpty()) return AppLanguageChoice::system;
    // A prefix test also accepts regional codes such as "ko-KR". Later elements are ignored:
    // ["en-US", "ko"] is english.
    if (languages.front().startsWith(QLatin1String("ko"))) return AppLanguageChoice::korean;
    if (languages.front().startsWith(QLatin1String("en"))) return AppLanguageChoice::english;
    return AppLanguageChoice::system;
}

AppLanguageChoice currentAppLanguageChoice() {
    const auto defaults = openStandardDefaults();
    return currentAppLanguageChoice(*defaults);
}

}  // namespace velunt
