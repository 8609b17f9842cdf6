/*
 * Settles which language the interface speaks, derives the locale of dates and numbers from it,
 * and installs the matching translators in the application. The call without arguments reads the
 * stored choice and the system locale and hands them to the three-argument form, which resolves
 * the language first because the locale, the language code and the choice of catalogues all follow
 * from it. The installed translators sit in one list that outlives each call, so a later call can
 * take the earlier ones out.
 */
#include "settings/interface_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>
#include <vector>

namespace velunt {

namespace {

// The English catalogue is built with every text in this one context (see
// cmake/flatten_catalogue.cmake): a text is found by its Korean source and disambiguation,
// whichever class or helper asks for it.
constexpr const char* kCatalogueContext = "Velunt";
const QString kCataloguePath = QStringLiteral(":/velunt/i18n/velunt_en.qm");

// Swaps the caller's context for the catalogue's single one, so a lookup from any class reaches
// the same entries. A text without an entry comes back null, and the application goes on to the
// next translator.
class InterfaceCatalogue final : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString translate(const char* /*context*/, const char* sourceText, const char* disambiguation,
                      int n) const override {
        return QTranslator::translate(kCatalogueContext, sourceText, disambiguation, n);
    }
};

// Owns the translators: the application keeps bare pointers to them, so each must stay alive while
// it is installed.
std::vector<std::unique_ptr<QTranslator>>& installedTranslators() {
    static std::vector<std::unique_ptr<QTranslator>> translators;
    return translators;
}

std::optional<InterfaceLanguage> languageOf(const QString& uiLanguage) {
    // Keeps what stands before the first hyphen or underscore, in lower case: "en-US", "en_GB" and
    // "EN" all give "en", while "fr-FR" gives "fr" and matches neither language.
    const QString language = uiLanguage.section(u'-', 0, 0).section(u'_', 0, 0).toLower();
    if (language == QLatin1String("ko")) return InterfaceLanguage::korean;
    if (language == QLatin1String("en")) return InterfaceLanguage::english;
    return std::nullopt;
}

}  // namespace

InterfaceLanguage resolveInterfaceLanguage(AppLanguageChoice choice, const QStringList& systemUILanguages) {
    switch (choice) {
    case AppLanguageChoice::korean: return InterfaceLanguage::korean;
    case AppLanguageChoice::english: return InterfaceLanguage::english;
    case AppLanguageChoice::system: break;
    }
    // The order of the list decides: {"fr-FR", "en-US", "ko-KR"} skips French and returns English,
    // although Korean is there too.
    for (const QString& uiLanguage : systemUILanguages)
        if (const auto language = languageOf(uiLanguage)) return *language;
    return InterfaceLanguage::korean;
}

QLocale displayLocale(InterfaceLanguage language, const QLocale& system) {
    const QLocale::Language qtLanguage = language == InterfaceLanguage::english ? QLocale::English : QLocale::Korean;
    const QLocale::Territory own = language == InterfaceLanguage::english ? QLocale::UnitedStates : QLocale::SouthKorea;
    if (system.language() == QLocale::C || system.territory() == QLocale::AnyTerritory) return QLocale(qtLanguage, own);
    // A pair the locale data lack (Korean in Germany, English in Korea) gives the language's own
    // region.
    const QLocale combined(qtLanguage, QLocale::AnyScript, system.territory());
    // Qt may answer an unknown pair with a locale of another language, so the result counts only
    // if the language survived. English on a Canadian system stays en_CA.
    if (combined.language() != qtLanguage) return QLocale(qtLanguage, own);
    return combined;
}

QString languageCode(InterfaceLanguage language) {
    return language == InterfaceLanguage::english ? QStringLiteral("en") : QStringLiteral("ko");
}

InstalledInterfaceLanguage installInterfaceLanguage(AppLanguageChoice choice, const QStringList& systemUILanguages,
                                                    const QLocale& system) {
    auto& translators = installedTranslators();
    for (const auto& translator : translators) QCoreApplication::removeTranslator(translator.get());
    translators.clear();

    InstalledInterfaceLanguage installed;
    installed.language = resolveInterfaceLanguage(choice, systemUILanguages);
    installed.locale = displayLocale(installed.language, system);
    QLocale::setDefault(installed.locale);

    const QString code = languageCode(installed.language);
    // Qt's own texts ("qt_" brings the base, multimedia and the other modules' catalogues).
    auto qt = std::make_unique<QTranslator>();
    // A failed load is not an error: the translator is dropped, the flag stays false and Qt's
    // texts remain untranslated.
    if (qt->load(QLocale(code), QStringLiteral("qt"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt.get());
        translators.push_back(std::move(qt));
        installed.qtCatalogueLoaded = true;
    }
    if (installed.language == InterfaceLanguage::english) {
        auto catalogue = std::make_unique<InterfaceCatalogue>();
        if (catalogue->load(kCataloguePath)) {
            // Qt asks the translator installed last first, so this catalogue is consulted before
            // Qt's own texts.
            QCoreApplication::installTranslator(catalogue.get());
            translators.push_back(std::move(catalogue));
            installed.catalogueLoaded = true;
        }
    }
    return installed;
}

InstalledInterfaceLanguage installInterfaceLanguage() {
    const QLocale system = QLocale::system();
    return installInterfaceLanguage(currentAppLanguageChoice(), system.uiLanguages(), system);
}

}  // namespace velunt
