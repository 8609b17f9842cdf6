/*
 * Gets the base language from ICU's language tag parser and falls back to splitting the text when
 * that yields none.
 */
#include "core/language.h"

#include <QStringList>

#include <unicode/locid.h>

namespace velunt {

QString baseLanguageCode(const QString& identifier) {
    // Both "en-US" and the underscore form "en_US" are locale identifiers.
    QByteArray tag = identifier.toUtf8();
    tag.replace('_', '-');
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(tag.constData(), status);
    if (U_SUCCESS(status) && !locale.isBogus()) {
        const QString language = QString::fromLatin1(locale.getLanguage());
        // "und" parses without error but has an empty language, so it goes on to the split and
        // comes back as "und".
        if (!language.isEmpty()) return language;
    }
    const QStringList pieces = identifier.split(u'-', Qt::SkipEmptyParts);
    if (!pieces.isEmpty()) return pieces.first();
    return identifier;
}

}  // namespace velunt
