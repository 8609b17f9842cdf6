/*
 * Checks the naming rules that connect variants, model files and folders, comparing plain strings
 * with no server or model file involved. Variant names are mapped to file names and back, and
 * names outside the mapping must give no value. The folder test then fixes where a variant is
 * stored below a base directory.
 */
#include "platform/whisper/whisper_model_hub.h"

#include <gtest/gtest.h>

namespace velunt {
namespace {

TEST(WhisperModelHub, VariantFileTable) {
    struct Case {
        const char* variant;
        const char* file;
    };
    const Case cases[] = {
        {"openai_whisper-tiny", "ggml-tiny.bin"},
        {"openai_whisper-tiny.en", "ggml-tiny.en.bin"},
        {"openai_whisper-base", "ggml-base.bin"},
        {"openai_whisper-small", "ggml-small.bin"},
        {"openai_whisper-large-v3-v20240930_626MB", "ggml-large-v3-turbo-q5_0.bin"},
        {"openai_whisper-large-v3-v20240930_turbo", "ggml-large-v3-turbo.bin"},
    };
    for (const auto& c : cases) {
        // Both directions are checked for each pair, so no two variants here may share a file.
        EXPECT_EQ(whisperModelFileName(QString::fromUtf8(c.variant)), QString::fromUtf8(c.file)) << c.variant;
        EXPECT_EQ(whisperModelVariantForFile(QString::fromUtf8(c.file)), QString::fromUtf8(c.variant)) << c.file;
    }
    EXPECT_FALSE(whisperModelFileName(QStringLiteral("distil-whisper_distil-large-v3")));
    // The right prefix is not enough: the rest must be a known variant, so path parts never turn
    // into a file name.
    EXPECT_FALSE(whisperModelFileName(QStringLiteral("openai_whisper-../../etc")));
    EXPECT_FALSE(whisperModelFileName(QStringLiteral("tiny")));
    EXPECT_FALSE(whisperModelVariantForFile(QStringLiteral("README.md")));
}

TEST(WhisperModelHub, ModelFolderLayout) {
    EXPECT_EQ(whisperModelRepositoryId(), QStringLiteral("ggerganov/whisper.cpp"));
    // The slash in the repository id makes two folder levels between "models" and the variant.
    EXPECT_EQ(whisperModelFolder(QStringLiteral("/data/Velunt"), QStringLiteral("openai_whisper-small")),
              QStringLiteral("/data/Velunt/models/ggerganov/whisper.cpp/openai_whisper-small"));
}

}  // namespace
}  // namespace velunt
