/*
 * Works out which languages a lane is recognized in and how a language setting is shown. Both
 * compare base codes, so variants of one language count as the same. Nothing is kept between calls
 * except the fixed option table, built on first use.
 */
#include "app/session_languages.h"

#include "core/language.h"
#include "translation/translation_instruction.h"

#include <QCoreApplication>

namespace velunt {

// The texts here are the session controller's own and keep its translation context.

const QList<LanguageOption>& languageOptions() {
    static const QList<LanguageOption> options = {
        {QStringLiteral("en"), QStringLiteral("English")}, {QStringLiteral("ko"), QStringLiteral("한국어")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},  {QStringLiteral("zh"), QStringLiteral("中文")},
        {QStringLiteral("es"), QStringLiteral("Español")}, {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
    };
    return options;
}

QStringList recognitionLanguageCandidates(MeetingAudioLane lane, const QString& sourceLanguage,
                                          const QString& microphoneLanguage, const QString& targetLanguage) {
    // The microphone setting matters only for the microphone lane; the mixed and system lanes use
    // the source language.
    if (lane == MeetingAudioLane::microphone && microphoneLanguage != QLatin1String("source")) {
        if (microphoneLanguage == QLatin1String("auto")) {
            QStringList result;
            QStringList bases;
            // The source comes first and wins when the bases match: source en with target ko gives
            // both, source ko with target ko gives only the source.
            for (const QString& candidate : {sourceLanguage, minimalLanguageIdentifier(targetLanguage)}) {
                const QString base = baseLanguageCode(candidate);
                if (bases.contains(base)) continue;
                bases << base;
                result << candidate;
            }
            return result;
        }
        return {microphoneLanguage};
    }
    return {sourceLanguage};
}

QString languageSettingLabel(const QString& value) {
    // The two special values are handled before the base code lookup, as they are not language
    // codes.
    if (value == QLatin1String("auto")) return QCoreApplication::translate("velunt::AppState", "자동");
    if (value == QLatin1String("source")) return QCoreApplication::translate("velunt::AppState", "원문과 같음");
    const QString base = baseLanguageCode(value);
    for (const auto& option : languageOptions())
        if (baseLanguageCode(option.identifier) == base) return option.label;
    // A language outside the table is shown as its raw identifier.
    return value;
}

}  // namespace velunt
