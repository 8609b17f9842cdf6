/*
 * Pins down how a bare model id becomes what the user sees: name, size, hint, family and the two
 * flags. Two tables feed ids to ModelInfo::whisper and ModelInfo::mlx and compare the results
 * field by field; a further test takes the naming helpers on their own, and the last one fixes the
 * family texts and the curated ids. The expected values are literal, so a change to a catalogue
 * entry or a naming rule has to be made here as well. No test touches the disk or the network.
 */
#include "models/model_info.h"

#include "settings/app_settings.h"

#include <gtest/gtest.h>

using namespace velunt;

namespace {
// One id with the expected fields of its ModelInfo. A nullptr size or hint means that the field
// must be unset, which is not the same as an empty text.
struct WhisperCase {
    const char* id;
    const char* name;
    const char* size;  // nullptr: none
    const char* hint;  // nullptr: none
    ModelFamily family;
    bool englishOnly;
    bool recommended;
};

// Maps nullptr to nullopt, so a table entry can be compared directly with the optional fields of
// ModelInfo.
std::optional<QString> opt(const char* text) {
    if (!text) return std::nullopt;
    return QString::fromUtf8(text);
}
}  // namespace

TEST(ModelInfo, WhisperCatalogueTable) {
    // The short Korean names belong to the exact ids of tiny, base and small; a suffix switches to
    // the built name, as tiny.en and small_MB show. Built names drop the revision and turn a
    // numeric size piece into a bracket: large-v3-v20240930_626MB becomes "Large v3" plus "(626MB
    // 압축)". Size and hint are found separately, so small_MB keeps the hint of small but has no
    // size.
    const WhisperCase cases[] = {
        {"openai_whisper-tiny", "빠른 모델", "75MB", "제일 빠름 · 가끔 틀릴 수 있음", ModelFamily::openAIWhisper, false, false},
        {"openai_whisper-base", "가벼운 모델", "145MB", "빠름 · 부담 적음", ModelFamily::openAIWhisper, false, false},
        {"openai_whisper-small", "추천 모델", "480MB", "대부분의 실시간 번역에 적당함", ModelFamily::openAIWhisper, false, true},
        {"openai_whisper-large-v3-v20240930_626MB", "Whisper Large v3 (626MB 압축)", "626MB", "가장 잘 알아듣지만 무거움",
         ModelFamily::openAIWhisper, false, false},
        {"openai_whisper-large-v3-v20240930_turbo", "Whisper Large v3 Turbo", "1.6GB",
         "다국어 지원 · Small보다 메모리 사용량이 큼", ModelFamily::openAIWhisper, false, false},
        // A revision without suffix pieces is marked; with one it is not.
        {"openai_whisper-large-v3-v20240930", "Whisper Large v3 (개정판)", "3.1GB", "가장 잘 알아듣지만 무거움",
         ModelFamily::openAIWhisper, false, false},
        {"openai_whisper-tiny.en", "Whisper Tiny (영어)", "75MB", "제일 빠름 · 가끔 틀릴 수 있음", ModelFamily::openAIWhisper, true,
         false},
        {"openai_whisper-medium", "Whisper Medium", "1.5GB", "잘 알아듣지만 느림", ModelFamily::openAIWhisper, false, false},
        {"openai_whisper-large-v2", "Whisper Large v2", "3.1GB", "가장 잘 알아듣지만 무거움", ModelFamily::openAIWhisper, false, false},
        // Two suffix pieces, in order; the size piece is not in the table.
        {"openai_whisper-large-v3_turbo_954MB", "Whisper Large v3 Turbo (954MB 압축)", nullptr,
         "다국어 지원 · Small보다 메모리 사용량이 큼", ModelFamily::openAIWhisper, false, false},
        {"distil-whisper_distil-large-v3", "Distil Large v3", "1.5GB", "영어 전용 · 빠름", ModelFamily::distilWhisper, true, false},
        {"distil-whisper_distil-large-v3_turbo_600MB", "Distil Large v3 Turbo (600MB 압축)", "600MB", "영어 전용 · 빠름",
         ModelFamily::distilWhisper, true, false},
        // "MB" alone, or not numeric before "MB": appended unchanged.
        {"openai_whisper-small_MB", "Whisper Small MB", nullptr, "대부분의 실시간 번역에 적당함", ModelFamily::openAIWhisper, false,
         false},
        {"openai_whisper-small_x1MB", "Whisper Small x1MB", nullptr, "대부분의 실시간 번역에 적당함", ModelFamily::openAIWhisper,
         false, false},
        {"openai_whisper-huge", "Whisper Huge", nullptr, nullptr, ModelFamily::openAIWhisper, false, false},
        // Neither prefix.
        {"my-model", "my-model", nullptr, nullptr, ModelFamily::other, false, false},
        {"custom.en_q5", "custom.en_q5", nullptr, nullptr, ModelFamily::other, true, false},
        {"openai_whisper_small", "openai_whisper_small", nullptr, nullptr, ModelFamily::other, false, false},
    };
    for (const auto& c : cases) {
        const ModelInfo info = ModelInfo::whisper(QString::fromUtf8(c.id));
        SCOPED_TRACE(c.id);
        EXPECT_EQ(info.id, QString::fromUtf8(c.id));
        EXPECT_EQ(info.displayName, QString::fromUtf8(c.name));
        EXPECT_EQ(info.estimatedSize, opt(c.size));
        EXPECT_EQ(info.hint, opt(c.hint));
        EXPECT_EQ(info.family, c.family);
        EXPECT_EQ(info.isEnglishOnly, c.englishOnly);
        EXPECT_EQ(info.isRecommended, c.recommended);
    }
    // Counts over the real built-in list, not the table above: exactly one of its ids may be
    // recommended, and none may be English-only.
    int recommended = 0;
    for (const QString& id : builtInWhisperModelIDs()) {
        const ModelInfo info = ModelInfo::whisper(id);
        recommended += info.isRecommended;
        EXPECT_FALSE(info.isEnglishOnly) << id.toStdString();
    }
    EXPECT_EQ(recommended, 1);
}

TEST(ModelInfo, LanguageModelCatalogueTable) {
    struct Case {
        const char* id;
        const char* name;
        const char* size;
        const char* hint;
        ModelFamily family;
        bool recommended;
    };
    // Size and name ignore the namespace, so x/Qwen3-4B-4bit still shows 2.3GB, but the
    // recommendation needs the full id. Qwen is matched before Gemma and without regard to case,
    // as gemma-qwen-mix and QWEN show. Pieces such as 2bit and 8BIT move into one bracket in lower
    // case, while "bit" and "b" without a number stay words. An id of neither family is shown
    // whole.
    const Case cases[] = {
        {"mlx-community/Qwen3-4B-4bit", "Qwen3 4B (4bit)", "2.3GB", "다국어 번역 균형", ModelFamily::alibabaQwen, true},
        {"mlx-community/gemma-3-4b-it-4bit", "Gemma 3 4B Instruct (4bit)", "2.4GB", "Google 경량 모델", ModelFamily::googleGemma,
         false},
        {"mlx-community/Qwen3-0.6B-8bit", "Qwen3 0.6B (8bit)", nullptr, "다국어 번역 균형", ModelFamily::alibabaQwen, false},
        {"mlx-community/Llama-3.2-3B-Instruct-4bit", "mlx-community/Llama-3.2-3B-Instruct-4bit", nullptr, nullptr,
         ModelFamily::other, false},
        {"someone/gemma-qwen-mix", "Gemma Qwen Mix", nullptr, "다국어 번역 균형", ModelFamily::alibabaQwen, false},
        {"QWEN", "QWEN", nullptr, "다국어 번역 균형", ModelFamily::alibabaQwen, false},
        {"x/Qwen3-4B-4bit", "Qwen3 4B (4bit)", "2.3GB", "다국어 번역 균형", ModelFamily::alibabaQwen, false},
        {"x/qwen-bit-b-2bit-8BIT", "Qwen Bit B (2bit, 8bit)", nullptr, "다국어 번역 균형", ModelFamily::alibabaQwen, false},
    };
    for (const auto& c : cases) {
        const ModelInfo info = ModelInfo::mlx(QString::fromUtf8(c.id));
        SCOPED_TRACE(c.id);
        EXPECT_EQ(info.displayName, QString::fromUtf8(c.name));
        EXPECT_EQ(info.estimatedSize, opt(c.size));
        EXPECT_EQ(info.hint, opt(c.hint));
        EXPECT_EQ(info.family, c.family);
        // Holds for the whole table, so it is no column of Case.
        EXPECT_FALSE(info.isEnglishOnly);
        EXPECT_EQ(info.isRecommended, c.recommended);
    }
}

TEST(ModelInfo, BuildingBlocks) {
    // A revision is "v" with eight digits at the end. Seven digits or another letter leave the
    // text as it is, which protects version pieces such as v3.
    EXPECT_EQ(ModelInfo::strippingRevision(QStringLiteral("large-v3-v20240930")), QStringLiteral("large-v3"));
    EXPECT_EQ(ModelInfo::strippingRevision(QStringLiteral("large-v3-v2024093")), QStringLiteral("large-v3-v2024093"));
    EXPECT_EQ(ModelInfo::strippingRevision(QStringLiteral("large-v3-x20240930")), QStringLiteral("large-v3-x20240930"));
    // A piece like v3 stays in lower case when it follows another word, as model versions are
    // usually written.
    EXPECT_EQ(ModelInfo::titleCasedWords(QStringLiteral("large-v3")), QStringLiteral("Large v3"));
    // A leading version-like piece is capitalised; "v" alone is a word.
    EXPECT_EQ(ModelInfo::titleCasedWords(QStringLiteral("v3-large-v")), QStringLiteral("V3 Large V"));
}

TEST(ModelFamily, RawValuesAndDisplayNames) {
    EXPECT_EQ(rawValue(ModelFamily::openAIWhisper), QStringLiteral("OpenAI Whisper"));
    EXPECT_EQ(rawValue(ModelFamily::distilWhisper), QStringLiteral("Distil-Whisper"));
    EXPECT_EQ(displayName(ModelFamily::alibabaQwen), QStringLiteral("Alibaba Qwen"));
    EXPECT_EQ(displayName(ModelFamily::googleGemma), QStringLiteral("Google Gemma"));
    // The only family here whose stored text differs from the shown one: "other" is the raw value,
    // "기타" the label. Code that saves or parses must use the raw value.
    EXPECT_EQ(rawValue(ModelFamily::other), QStringLiteral("other"));
    EXPECT_EQ(displayName(ModelFamily::other), QStringLiteral("기타"));
    EXPECT_EQ(fromRawValue<ModelFamily>(u"Alibaba Qwen"), ModelFamily::alibabaQwen);
    // An unknown raw value yields an empty optional and does not fall back to other, so the caller
    // has to choose the fallback.
    EXPECT_FALSE(fromRawValue<ModelFamily>(u"Meta Llama"));
    EXPECT_EQ(allCases<ModelFamily>().size(), 5u);
    // The order counts as well, because it is the order in which the model manager offers them.
    EXPECT_EQ(curatedMLXModelIDs(),
              (QStringList{"mlx-community/Qwen3-4B-4bit", "mlx-community/gemma-3-4b-it-4bit"}));
}
