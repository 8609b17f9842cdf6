#include "history/history_store.h"

#include "core/app_paths.h"
#include "history/model_container.h"

#include <QCoreApplication>
#include <QDir>
#include <QUuid>

#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace velunt::HistoryStore {

namespace fs = std::filesystem;

namespace {
fs::path toPath(const QString& path) { return fs::path(path.toStdString()); }
fs::path withSuffix(const fs::path& path, const char* suffix) { return fs::path(path.string() + suffix); }
}  // namespace

QString storeLocation() { return appDataDir() + QStringLiteral("/history.store"); }

QString legacyStoreLocation() {
    return QDir::cleanPath(appDataDir() + QStringLiteral("/../default.store"));
}

PreparationOutcome prepare(const QString& storeURL, const QString& legacyStoreURL) {
    const fs::path store = toPath(storeURL);
    const fs::path legacy = toPath(legacyStoreURL);
    const fs::path folder = store.parent_path();

    if (!makePrivateDirs(QString::fromStdString(folder.string())))
        throw fs::filesystem_error("cannot create the store folder", folder,
                                   std::error_code(errno ? errno : EACCES, std::generic_category()));
    if (fs::exists(store)) return PreparationOutcome::storeExists;
    if (!fs::exists(legacy)) return PreparationOutcome::noLegacyStore;

    const QString stagingName =
        QStringLiteral(".history-import-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const fs::path staging = folder / stagingName.toStdString();
    fs::create_directories(staging);
    const QString stagingFolder = QString::fromStdString(staging.string());
    const fs::path staged = staging / store.filename();

    try {
        fs::copy_file(legacy, staged);
        const fs::path legacyLog = withSuffix(legacy, "-wal");
        if (fs::exists(legacyLog)) fs::copy_file(legacyLog, withSuffix(staged, "-wal"));
        if (!validateLegacyStore(QString::fromStdString(staged.string()))) {
            removeStagingFolder(stagingFolder);
            return PreparationOutcome::legacyRejected;
        }
        fs::rename(staged, store);
    } catch (...) {
        removeStagingFolder(stagingFolder);
        throw;
    }
    removeStagingFolder(stagingFolder);
    return PreparationOutcome::imported;
}

bool validateLegacyStore(const QString& stagedStoreURL) {
    const QByteArray path = stagedStoreURL.toUtf8();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QCoreApplication::translate("HistoryStore", "SQLite를 열 수 없음");
        sqlite3_close(db);
        throw PreparationError(message);
    }
    const auto segments = countQuery(db, "SELECT COUNT(*) FROM ZMEETINGSEGMENT WHERE ZORIGINALTEXT IS NULL");
    const auto meetings = countQuery(db,
                                     "SELECT COUNT(*) FROM ZMEETING\n"
                                     "WHERE ZSTARTEDAT IS NOT NULL AND ZTITLE IS NOT NULL AND ZSTTENGINE IS NOT NULL");
    if (!segments || !meetings || *meetings < 1) {
        sqlite3_close(db);
        return false;
    }
    if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        throw PreparationError(message);
    }
    sqlite3_close(db);
    return true;
}

std::optional<std::int64_t> countQuery(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::nullopt;
    }
    std::optional<std::int64_t> result;
    if (sqlite3_step(stmt) == SQLITE_ROW) result = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return result;
}

void removeStagingFolder(const QString& folder) {
    std::error_code ignored;
    fs::remove_all(toPath(folder), ignored);
}

std::shared_ptr<ModelContainer> openForApplication() {
    try {
        if (isUnderTestRunner()) return ModelContainer::openInMemory();
        prepare(storeLocation(), legacyStoreLocation());
        return ModelContainer::open(storeLocation());
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace velunt::HistoryStore
