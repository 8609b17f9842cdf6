/*
 * Maps variant names to ggml files and back through one fixed table, and builds the folder path
 * that a variant is stored in. These are plain lookups with no disk or network access, so an
 * answer says nothing about whether the file exists.
 */
#include "platform/whisper/whisper_model_hub.h"

#include "platform/whisper/whisper_recognizer.h"

#include <QCoreApplication>
#include <QDir>

#include <array>
#include <utility>

namespace velunt {

namespace {

constexpr const char* kVariantPrefix = "openai_whisper-";

// Variant suffix (after "openai_whisper-") -> ggml file.
constexpr std::array<std::pair<const char*, const char*>, 14> kVariantFiles = {{
    {"tiny", "ggml-tiny.bin"},
    {"tiny.en", "ggml-tiny.en.bin"},
    {"base", "ggml-base.bin"},
    {"base.en", "ggml-base.en.bin"},
    {"small", "ggml-small.bin"},
    {"small.en", "ggml-small.en.bin"},
    {"medium", "ggml-medium.bin"},
    {"medium.en", "ggml-medium.en.bin"},
    {"large-v1", "ggml-large-v1.bin"},
    {"large-v2", "ggml-large-v2.bin"},
    {"large-v3", "ggml-large-v3.bin"},
    {"large-v3-v20240930_626MB", "ggml-large-v3-turbo-q5_0.bin"},
    {"large-v3-v20240930_turbo", "ggml-large-v3-turbo.bin"},
    {"large-v3-v20240930", "ggml-large-v3-turbo.bin"},
}};

}  // namespace

QString whisperModelRepositoryId() {
    return QStringLiteral("%1/%2").arg(QLatin1String(kWhisperModelRepositoryOwner),
                                       QLatin1String(kWhisperModelRepositoryName));
}

std::optional<QString> whisperModelFileName(const QString& variant) {
    if (!variant.startsWith(QLatin1String(kVariantPrefix)))
        return std::nullopt;
    const QString rest = variant.mid(int(qstrlen(kVariantPrefix)));
    // The whole suffix must match, so "openai_whisper-tiny.en" leaves "tiny.en" and is not taken
    // for "tiny".
    for (const auto& [suffix, file] : kVariantFiles)
        if (rest == QLatin1String(suffix))
            return QString::fromLatin1(file);
    return std::nullopt;
}

// Two suffixes share ggml-large-v3-turbo.bin, so a round trip can change the name:
// "openai_whisper-large-v3-v20240930" gives that file, which comes back as the "_turbo" variant.
std::optional<QString> whisperModelVariantForFile(const QString& fileName) {
    // First match wins, so the turbo file maps to the "_turbo" variant.
    for (const auto& [suffix, file] : kVariantFiles)
        if (fileName == QLatin1String(file))
            return QLatin1String(kVariantPrefix) + QLatin1String(suffix);
    return std::nullopt;
}

QString whisperModelFolder(const QString& downloadBase, const QString& variant) {
    // The repository id contains a slash and so adds two folder levels, owner and name.
    return QDir(downloadBase).filePath(QStringLiteral("models/%1/%2").arg(whisperModelRepositoryId(), variant));
}

}  // namespace velunt
