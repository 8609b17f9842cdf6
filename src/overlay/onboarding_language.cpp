/*
 * Builds the language list once, on the first call, and hands out that same list by reference
 * afterwards, so calling it repeatedly, as for each menu, costs no new strings.
 */
#include "overlay/onboarding_language.h"

namespace velunt {

const QList<OnboardingLanguage>& OnboardingLanguage::all() {
    static const QList<OnboardingLanguage> list = {
        {QStringLiteral("en"), QStringLiteral("English")}, {QStringLiteral("ko"), QStringLiteral("한국어")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},  {QStringLiteral("zh"), QStringLiteral("中文")},
        {QStringLiteral("es"), QStringLiteral("Español")}, {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
    };
    return list;
}

}  // namespace velunt
