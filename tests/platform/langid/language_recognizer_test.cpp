/*
 * Feeds UTF-8 literals to dominantLanguage and checks the language code it returns, or that it
 * returns none. Full sentences in seven languages come first, then CJK strings where the
 * characters used settle the answer, then inputs with too little to judge. The rows of the first
 * two groups share one table type, and each row's text is printed on failure to tell which one
 * broke.
 */
#include "platform/langid/language_recognizer.h"

#include <gtest/gtest.h>

using namespace velunt;

namespace {

struct Case {
    const char* text;
    const char* expected;  // nullptr: undetermined
};

}  // namespace

TEST(LanguageRecognizer, RecognizesShortSentences) {
    const Case cases[] = {
        {"안녕하세요, 오늘 회의를 시작하겠습니다.", "ko"},
        {"다음 분기 예산은 어떻게 되나요?", "ko"},
        {"今日の会議を始めましょう。", "ja"},
        {"来週の予定を確認してください。", "ja"},
        {"我们今天讨论一下预算。", "zh"},
        {"这个项目什么时候完成？", "zh"},
        {"Let's start today's meeting with the budget review.", "en"},
        {"Could you send me the slides after the call?", "en"},
        {"Wir sollten das Budget für das nächste Quartal besprechen.", "de"},
        {"Können Sie mir die Folien nach dem Gespräch schicken?", "de"},
        {"Nous devons parler du budget pour le prochain trimestre.", "fr"},
        {"Pouvez-vous m'envoyer les diapositives après la réunion?", "fr"},
        {"Tenemos que hablar del presupuesto del próximo trimestre.", "es"},
        {"¿Puedes enviarme las diapositivas después de la reunión?", "es"},
    };
    for (const auto& c : cases) {
        const auto result = dominantLanguage(QString::fromUtf8(c.text));
        // The fatal check has to come first: the next line dereferences the optional, which is
        // undefined when it is empty.
        ASSERT_TRUE(result.has_value()) << c.text;
        EXPECT_EQ(*result, QString::fromLatin1(c.expected)) << c.text;
    }
}

TEST(LanguageRecognizer, ScriptDecidesCjkTexts) {
    const Case cases[] = {
        {"회의", "ko"},                     // too short for statistics, Hangul decides
        {"大韓民國 국회", "ko"},            // Hangul with Han is Korean
        {"ひらがな", "ja"},
        {"東京タワー", "ja"},               // kana with Han is Japanese
        {"会议", "zh"},                     // Han alone
    };
    for (const auto& c : cases) {
        const auto result = dominantLanguage(QString::fromUtf8(c.text));
        ASSERT_TRUE(result.has_value()) << c.text;
        EXPECT_EQ(*result, QString::fromLatin1(c.expected)) << c.text;
    }
}

TEST(LanguageRecognizer, UndeterminedTextsGiveNoLanguage) {
    // "ok" has real letters yet must stay undetermined, while the equally short "회의" above gets an
    // answer from its script.
    for (const char* text : {"", "   ", "12345 67", "?!", "ok"}) {
        EXPECT_FALSE(dominantLanguage(QString::fromUtf8(text)).has_value()) << text;
    }
}
