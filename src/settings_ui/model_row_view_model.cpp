/*
 * Turns the model manager's records and the settings into the values one model row shows, and
 * those values into a state and texts. The two factory functions copy what a row needs into a
 * plain struct, so a later change in the manager reaches the row only when a new struct is built.
 * The state and the texts are then worked out from the struct's own fields.
 */
#include "settings_ui/model_row_view_model.h"

#include "models/model_manager.h"
#include "settings/app_settings.h"

#include <QCoreApplication>

#include <cmath>

namespace velunt {

namespace {
QString tr(const char* text) { return QCoreApplication::translate("WorkspaceModelRow", text); }
}  // namespace

QString formatByteCount(qint64 bytes) {
    if (bytes < 0) bytes = 0;
    if (bytes < 1000) return QStringLiteral("%1 B").arg(bytes);
    struct Unit {
        const char* name;
        double size;
        int decimals;
    };
    static constexpr Unit units[] = {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}};
    const double value = static_cast<double>(bytes);
    const Unit* unit = &units[0];
    for (const Unit& u : units) {
        // The sizes grow, so the last unit that fits wins: 2,350,000,000 passes KB, MB and GB and
        // ends as "2.35 GB".
        if (value >= u.size) unit = &u;
    }
    // Rounding may carry into the next unit ("999.96 MB" → "1000.0 MB"): then write the next one.
    const double scaled = value / unit->size;
    const double factor = std::pow(10.0, unit->decimals);
    const double rounded = std::round(scaled * factor) / factor;
    // 999,600 bytes round to 1000 KB, so the text becomes "1.0 MB". PB has no unit after it and
    // may show 1000 or more.
    if (rounded >= 1000.0 && unit + 1 < std::end(units)) {
        ++unit;
        return QStringLiteral("%1 %2").arg(value / unit->size, 0, 'f', unit->decimals).arg(QLatin1String(unit->name));
    }
    return QStringLiteral("%1 %2").arg(rounded, 0, 'f', unit->decimals).arg(QLatin1String(unit->name));
}

ModelRowState ModelRowViewModel::state() const {
    if (isPrewarming) return ModelRowState::prewarming;
    // Progress wins over isDownloaded, so a model fetched again while a copy is on disk shows the
    // download.
    if (progress) return ModelRowState::downloading;
    if (isDownloaded && isInUse) return ModelRowState::inUse;
    if (isDownloaded) return ModelRowState::downloaded;
    return ModelRowState::notDownloaded;
}

std::optional<QString> ModelRowViewModel::detailText() const {
    QStringList parts;
    if (info.hint) parts << *info.hint;
    // A downloaded model without a known disk usage falls through to the estimate.
    if (isDownloaded && diskUsage) parts << formatByteCount(*diskUsage);
    else if (info.estimatedSize) parts << tr("약 ") + *info.estimatedSize;
    if (info.isEnglishOnly) parts << tr("영어 전용");
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}

QString ModelRowViewModel::percentText() const {
    if (!progress) return {};
    const double clamped = std::clamp(*progress, 0.0, 1.0);
    // 0.999 gives "99%": the full 100% appears only once progress reaches 1.
    return QString::number(static_cast<int>(std::trunc(clamped * 100.0))) + QLatin1Char('%');
}

ModelRowViewModel ModelRowViewModel::whisperRow(const QString& id, const ModelManager& manager,
                                                const AppSettings& settings) {
    ModelRowViewModel row;
    row.info = ModelInfo::whisper(id);
    row.isDownloaded = manager.downloadedWhisperModels().contains(id);
    // The setting may name a model that is not on disk; its row is then not marked as in use.
    row.isInUse = settings.whisperModel() == id && row.isDownloaded;
    // An id without an entry leaves the optional empty, which keeps "unknown" apart from zero
    // bytes.
    if (auto it = manager.whisperDiskUsage().find(id); it != manager.whisperDiskUsage().end()) row.diskUsage = *it;
    if (auto it = manager.downloadProgress().find(id); it != manager.downloadProgress().end()) row.progress = *it;
    row.isPrewarming = manager.prewarmingModels().contains(id);
    if (auto it = manager.lastErrors().find(id); it != manager.lastErrors().end()) row.errorMessage = *it;
    return row;
}

ModelRowViewModel ModelRowViewModel::languageModelRow(const QString& id, const ModelManager& manager,
                                                      const AppSettings& settings) {
    ModelRowViewModel row;
    row.info = ModelInfo::mlx(id);
    row.isDownloaded = manager.downloadedMLXModels().contains(id);
    row.isInUse = settings.mlxModel() == id && row.isDownloaded;
    if (auto it = manager.mlxDiskUsage().find(id); it != manager.mlxDiskUsage().end()) row.diskUsage = *it;
    // Progress and errors are looked up by id in the same records for both kinds of model.
    if (auto it = manager.downloadProgress().find(id); it != manager.downloadProgress().end()) row.progress = *it;
    row.isPrewarming = false;
    if (auto it = manager.lastErrors().find(id); it != manager.lastErrors().end()) row.errorMessage = *it;
    return row;
}

}  // namespace velunt
