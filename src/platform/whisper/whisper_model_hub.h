#pragma once

// The recognizer's model support on the model hub: which ggml file holds each model variant,
// listing the variants a hub repository offers, and downloading one variant into
// <downloadBase>/models/<owner>/<name>/<variant>/.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stop_token>

namespace velunt {

// The hub repository of the recognizer's Whisper models, as owner and name.
inline constexpr const char* kWhisperModelRepositoryOwner = "ggerganov";
inline constexpr const char* kWhisperModelRepositoryName = "whisper.cpp";
QString whisperModelRepositoryId();  // "ggerganov/whisper.cpp"

// The ggml file of a model variant: "openai_whisper-small" -> "ggml-small.bin",
// "openai_whisper-tiny.en" -> "ggml-tiny.en.bin", "openai_whisper-large-v3-v20240930_626MB" ->
// "ggml-large-v3-turbo-q5_0.bin", "openai_whisper-large-v3-v20240930_turbo" ->
// "ggml-large-v3-turbo.bin". None for a variant that has no ggml file.
std::optional<QString> whisperModelFileName(const QString& variant);
// The variant whose file this is (the inverse of whisperModelFileName), none for other files.
std::optional<QString> whisperModelVariantForFile(const QString& fileName);
// <downloadBase>/models/ggerganov/whisper.cpp/<variant> (computed only, nothing is created).
QString whisperModelFolder(const QString& downloadBase, const QString& variant);

// Called with the completed fraction (0 … 1) as a download advances, on the main thread.
using WhisperDownloadProgress = std::function<void(double fraction)>;

// The variants that the repository offers (those of its files that map to a variant), in the
// repository's order. Runs on the main thread. Throws an Error when the hub cannot be reached or
// answers badly.
QCoro::Task<QStringList> listWhisperModelVariants(QString repositoryId = whisperModelRepositoryId(),
                                                  std::stop_token stop = {});

// Downloads the variant's file into whisperModelFolder(downloadBase, variant) and returns that
// folder; an older folder of the variant is replaced only once the new file is complete. Runs on
// the main thread. Throws WhisperError for a variant without a ggml file, the hub client's error
// when the transfer fails, Cancelled when `stop` is requested (nothing partial is left then).
QCoro::Task<QString> downloadWhisperModel(QString variant, QString downloadBase,
                                          WhisperDownloadProgress progress = {},
                                          std::stop_token stop = {},
                                          QString repositoryId = whisperModelRepositoryId());

}  // namespace velunt
