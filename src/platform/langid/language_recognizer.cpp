/*
 * Decides a text's language in two stages: its letters are counted by script, and only when the
 * scripts settle nothing does the text go to CLD2. Either stage returns nullopt for "cannot tell";
 * from the script stage that hands over to CLD2, from CLD2 it is the final answer. A text without
 * letters gets nullopt before CLD2 is asked.
 */
#include "platform/langid/language_recognizer.h"

#include <cstdio>  // CLD2's header needs it

#include <cld2/public/compact_lang_det.h>

#include <unicode/uchar.h>
#include <unicode/uscript.h>

namespace velunt {

namespace {

struct ScriptCounts {
    int letters = 0;
    int hangul = 0;
    int kana = 0;
    int han = 0;
};

ScriptCounts countScripts(const QString& text) {
    ScriptCounts counts;
    // Goes by code points, not UTF-16 units, so a Han character outside the BMP counts as one
    // letter instead of two surrogates.
    for (char32_t c : text.toStdU32String()) {
        if (!u_isalpha(static_cast<UChar32>(c))) continue;
        ++counts.letters;
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
        if (U_FAILURE(status)) continue;
        switch (script) {
        case USCRIPT_HANGUL: ++counts.hangul; break;
        case USCRIPT_HIRAGANA:
        case USCRIPT_KATAKANA:
        case USCRIPT_KATAKANA_OR_HIRAGANA: ++counts.kana; break;
        case USCRIPT_HAN: ++counts.han; break;
        default: break;
        }
    }
    return counts;
}

// Hangul, kana and Han say more about a short text than statistics do: when they make up at
// least half of its letters they decide.
std::optional<QString> languageByScript(const ScriptCounts& counts) {
    const int cjk = counts.hangul + counts.kana + counts.han;
    // With 5 letters, 2 Hangul give 4 < 5 and no decision, while 3 give 6 and decide.
    if (cjk == 0 || cjk * 2 < counts.letters) return std::nullopt;
    if (counts.hangul > 0 && counts.hangul >= counts.kana) return QStringLiteral("ko");
    // Tested before Han because Japanese mixes the two: 1 kana among 9 Han is still "ja".
    if (counts.kana > 0) return QStringLiteral("ja");
    // One letter of another script is enough to leave a Han text to CLD2.
    if (counts.han == counts.letters) return QStringLiteral("zh");
    return std::nullopt;
}

std::optional<QString> languageByStatistics(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    bool reliable = false;
    int validPrefix = 0;
    // The `true` declares plain text, so CLD2 does not treat the input as HTML.
    const CLD2::Language language =
        CLD2::DetectLanguageCheckUTF8(utf8.constData(), static_cast<int>(utf8.size()), true, &reliable, &validPrefix);
    if (!reliable || language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE) return std::nullopt;
    const char* code = CLD2::LanguageCode(language);
    if (!code || !*code) return std::nullopt;
    const QString result = QString::fromLatin1(code);
    if (result == QLatin1String("un") || result == QLatin1String("xxx")) return std::nullopt;
    return result;
}

class ScriptThenStatisticsRecognizer final : public LanguageRecognizer {
public:
    std::optional<QString> dominantLanguage(const QString& text) const override {
        const ScriptCounts counts = countScripts(text);
        if (counts.letters == 0) return std::nullopt;
        if (auto byScript = languageByScript(counts)) return byScript;
        return languageByStatistics(text);
    }
};

}  // namespace

const LanguageRecognizer& LanguageRecognizer::shared() {
    static const ScriptThenStatisticsRecognizer recognizer;
    return recognizer;
}

std::optional<QString> dominantLanguage(const QString& text) { return LanguageRecognizer::shared().dominantLanguage(text); }

}  // namespace velunt
