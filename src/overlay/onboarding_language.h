#pragma once

// The fixed list of languages the onboarding and the overlay's language menus offer.

#include <QList>
#include <QString>

namespace velunt {

struct OnboardingLanguage {
    QString code;
    QString displayName;  // shown verbatim, never translated

    // en, ko, ja, zh, es, fr, de, in this order.
    static const QList<OnboardingLanguage>& all();
};

}  // namespace velunt
