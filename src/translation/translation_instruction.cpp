/*
 * Builds the translation engines' system instruction from a language identifier with the help of
 * ICU. The identifier is parsed into a locale and reduced to its language code, whose English name
 * goes into the prompt. An identifier that cannot be parsed becomes the root locale, whose empty
 * language code makes the later steps fall back to the text they were given.
 */
#include "translation/translation_instruction.h"

#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <string>

namespace velunt {

namespace {

icu::Locale localeFor(const QString& language) {
    QByteArray tag = language.toUtf8();
    // Language tags are separated by hyphens, so "zh_Hans" is read as "zh-Hans".
    tag.replace('_', '-');
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(tag.constData(), status);
    if (U_FAILURE(status)) return icu::Locale::getRoot();
    return locale;
}

QString toLanguageTag(const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::string tag = locale.toLanguageTag<std::string>(status);
    return U_FAILURE(status) ? QString() : QString::fromStdString(tag);
}

}  // namespace

QString languageCodeOf(const QString& language) {
    const icu::Locale locale = localeFor(language);
    return QString::fromLatin1(locale.getLanguage());
}

QString minimalLanguageIdentifier(const QString& language) {
    icu::Locale locale = localeFor(language);
    if (locale.isBogus() || QString::fromLatin1(locale.getLanguage()).isEmpty()) return language;
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale minimal(locale);
    // Drops the subtags that ICU's likely-subtag data would add back: "ko-Kore-KR" becomes "ko".
    minimal.minimizeSubtags(status);
    const QString tag = U_FAILURE(status) ? QString() : toLanguageTag(minimal);
    return tag.isEmpty() ? language : tag;
}

QString englishLanguageName(const QString& language) {
    QString code = languageCodeOf(language);
    // Without a language code this call returns its argument unchanged, so the given identifier
    // itself stands in for the code.
    if (code.isEmpty()) code = minimalLanguageIdentifier(language);
    const icu::Locale locale(code.toLatin1().constData());
    icu::UnicodeString name;
    locale.getDisplayLanguage(icu::Locale("en_US"), name);
    // ICU's buffer is UTF-16 but need not be null-terminated, hence the explicit length.
    const QString display(reinterpret_cast<const QChar*>(name.getBuffer()), name.length());
    // ICU answers an unknown code with the code itself; an empty answer means no name at all.
    return display.isEmpty() ? code : display;
}

QString translationInstruction(const QString& targetLanguage) {
    return QStringLiteral("You are a translation engine. Translate the user's text into ") +
           englishLanguageName(targetLanguage) +
           QString::fromUtf8(". Preserve the meaning and tone. Output ONLY the translation \u2014 no quotes, no explanations.");
}

}  // namespace velunt
