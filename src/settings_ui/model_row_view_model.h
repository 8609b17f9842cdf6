#pragma once

// What one row of the models tab shows: a model's catalogue entry, whether it is on disk, chosen,
// downloading or loading, its size and last error, and from these the row's state and texts.
// Pure values: filled from the model manager and the settings, then read by the row widget.

#include "models/model_info.h"

#include <QString>

#include <optional>

namespace velunt {

class AppSettings;
class ModelManager;

// The byte count in SI units as a file size is written: "0 B", "980 B", "12 KB", "1.2 MB",
// "2.35 GB" (1 KB = 1000 bytes).
QString formatByteCount(qint64 bytes);

enum class ModelRowState { prewarming, downloading, inUse, downloaded, notDownloaded };

struct ModelRowViewModel {
    ModelInfo info;
    bool isDownloaded = false;
    bool isInUse = false;             // chosen in the settings and on disk
    std::optional<qint64> diskUsage;  // bytes of the local copy
    std::optional<double> progress;   // 0 … 1 while a download runs
    bool isPrewarming = false;        // loaded once after its download
    std::optional<QString> errorMessage;

    // Precedence: loading, then downloading, then in use, downloaded, not downloaded.
    ModelRowState state() const;
    // "hint · size · 영어 전용" with the parts that exist; none when there is none.
    std::optional<QString> detailText() const;
    // The download percentage, truncated toward zero: "45%"; empty without progress.
    QString percentText() const;

    static ModelRowViewModel whisperRow(const QString& id, const ModelManager& manager, const AppSettings& settings);
    static ModelRowViewModel languageModelRow(const QString& id, const ModelManager& manager,
                                              const AppSettings& settings);

    friend bool operator==(const ModelRowViewModel&, const ModelRowViewModel&) = default;
};

}  // namespace velunt
