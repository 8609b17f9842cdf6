/*
 * Pins the system prompt byte for byte and the reduction of language tags on which language naming
 * and identifiers rest, so a change of wording or mapping shows up here.
 */
#include "translation/translation_instruction.h"

#include <gtest/gtest.h>

using namespace velunt;

TEST(TranslationInstruction, ExactBytes) {
    const QByteArray prefix = "You are a translation engine. Translate the user's text into ";
    // The three escaped bytes are an em dash in UTF-8.
    const QByteArray suffix = ". Preserve the meaning and tone. Output ONLY the translation \xE2\x80\x94 no quotes, no explanations.";
    // Script and region do not affect the name, and an unknown code stands for itself.
    const std::vector<std::pair<QString, QByteArray>> cases{
        {"ko", "Korean"}, {"zh-Hans", "Chinese"}, {"zh-Hant", "Chinese"}, {"en-US", "English"}, {"qq", "qq"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(translationInstruction(code).toUtf8(), prefix + name + suffix) << code.toStdString();
}

TEST(TranslationInstruction, LanguageIdentifiers) {
    EXPECT_EQ(minimalLanguageIdentifier("en-US"), "en");
    EXPECT_EQ(minimalLanguageIdentifier("zh-Hans"), "zh");
    EXPECT_EQ(minimalLanguageIdentifier("zh-Hant"), "zh-TW");
    EXPECT_EQ(minimalLanguageIdentifier("ko"), "ko");
    EXPECT_EQ(languageCodeOf("zh-Hant-TW"), "zh");
}
