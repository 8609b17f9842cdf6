#pragma once

// The catalogue of local models: Whisper speech-recognition variants and quantized language
// models from the model hub. Pure: every entry is computed from its identifier and the fixed
// tables each time it is asked for.

#include "settings/string_enum.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace velunt {

enum class ModelFamily { openAIWhisper, distilWhisper, alibabaQwen, googleGemma, other };

template <>
struct StringEnum<ModelFamily> {
    static constexpr std::array cases{std::pair{ModelFamily::openAIWhisper, "OpenAI Whisper"},
                                      std::pair{ModelFamily::distilWhisper, "Distil-Whisper"},
                                      std::pair{ModelFamily::alibabaQwen, "Alibaba Qwen"},
                                      std::pair{ModelFamily::googleGemma, "Google Gemma"},
                                      std::pair{ModelFamily::other, "other"}};
};

// The raw value, except "기타" (translated) for `other`.
QString displayName(ModelFamily family);

// The language-model repositories the manager tracks, in order.
const QStringList& curatedMLXModelIDs();
// (The five built-in Whisper variants are builtInWhisperModelIDs() of settings/app_settings.h.)

struct ModelInfo {
    QString id;
    QString displayName;
    ModelFamily family = ModelFamily::other;
    std::optional<QString> estimatedSize;
    std::optional<QString> hint;
    bool isEnglishOnly = false;
    bool isRecommended = false;

    friend bool operator==(const ModelInfo&, const ModelInfo&) = default;

    // The entry of a Whisper variant ("openai_whisper-small").
    static ModelInfo whisper(const QString& identifier);
    // The entry of a language-model repository ("mlx-community/Qwen3-4B-4bit").
    static ModelInfo mlx(const QString& repositoryID);

    // Building blocks of the two builders.
    static QString whisperDisplayName(const QString& variantRest, ModelFamily family);
    static QString strippingRevision(const QString& base);
    static QString titleCasedWords(const QString& base);
    static std::optional<QString> whisperHint(const QString& variantRest, ModelFamily family);
    static QString languageModelDisplayName(const QString& namePart);
};

}  // namespace velunt
