/*
 * Opens the history database, importing a legacy one first when no store file exists yet. The
 * application entry point picks an in-memory container under a test runner and otherwise goes
 * through openStore, which must run prepare before opening the container. The import works on a
 * copy in a staging folder: the copy is validated, its log folded in, and the finished file
 * renamed into place, while the legacy file is only read. Failures travel as exceptions up to
 * openStore, which turns them into a null result and a message for the user.
 */
#include "history/history_store.h"

#include "core/app_paths.h"
#include "core/system_error_text.h"
#include "history/history_store_error.h"
#include "history/model_container.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace velunt::HistoryStore {

namespace fs = std::filesystem;

namespace {
fs::path toPath(const QString& path) { return fs::path(path.toStdString()); }
// Appends to the full file name, as SQLite names its log: "default.store" gives
// "default.store-wal".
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

    // The folder is made before the existence tests, so it is there for the container even when
    // nothing is imported. EACCES stands in when errno is 0, because a zero code would read as
    // success.
    if (!makePrivateDirs(QString::fromStdString(folder.string())))
        throw fs::filesystem_error("cannot create the store folder", folder,
                                   std::error_code(errno ? errno : EACCES, std::generic_category()));
    // An existing store wins, so an import cannot overwrite recorded history.
    if (fs::exists(store)) return PreparationOutcome::storeExists;
    if (!fs::exists(legacy)) return PreparationOutcome::noLegacyStore;

    const QString stagingName =
        QStringLiteral(".history-import-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Staging lies inside the store's own folder so that the final rename stays within one
    // directory tree and needs no second copy; the UUID keeps it apart from leftovers of an
    // interrupted run.
    const fs::path staging = folder / stagingName.toStdString();
    fs::create_directories(staging);
    const QString stagingFolder = QString::fromStdString(staging.string());
    const fs::path staged = staging / store.filename();

    try {
        fs::copy_file(legacy, staged);
        // Recent commits may exist only in the write-ahead log. It is copied under the staged
        // file's name, where SQLite looks for it on opening.
        const fs::path legacyLog = withSuffix(legacy, "-wal");
        if (fs::exists(legacyLog)) fs::copy_file(legacyLog, withSuffix(staged, "-wal"));
        if (!validateLegacyStore(QString::fromStdString(staged.string()))) {
            removeStagingFolder(stagingFolder);
            return PreparationOutcome::legacyRejected;
        }
        // Moving the main file alone is enough, because validation has already emptied the log
        // into it.
        fs::rename(staged, store);
    } catch (...) {
        // Cleanup swallows its own errors, so the rethrow keeps the original exception and its
        // type, by which openStore chooses the message.
        removeStagingFolder(stagingFolder);
        throw;
    }
    removeStagingFolder(stagingFolder);
    return PreparationOutcome::imported;
}

// False means the database lacks the expected tables or columns or holds no complete meeting;
// failing to open or checkpoint it throws instead. Error text is read before closing, since it
// belongs to the handle.
bool validateLegacyStore(const QString& stagedStoreURL) {
    const QByteArray path = stagedStoreURL.toUtf8();
    sqlite3* db = nullptr;
    // Write access is needed for the checkpoint below. Without the CREATE flag a missing file is
    // an error, not a new empty database.
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QCoreApplication::translate("HistoryStore", "SQLite를 열 수 없음");
        sqlite3_close(db);
        throw PreparationError(message);
    }
    // This query serves as a schema probe: a missing table or column gives nullopt and rejects the
    // store, while the count itself is not used.
    const auto segments = countQuery(db, "SELECT COUNT(*) FROM ZMEETINGSEGMENT WHERE ZORIGINALTEXT IS NULL");
    const auto meetings = countQuery(db,
                                     "SELECT COUNT(*) FROM ZMEETING\n"
                                     "WHERE ZSTARTEDAT IS NOT NULL AND ZTITLE IS NOT NULL AND ZSTTENGINE IS NOT NULL");
    if (!segments || !meetings || *meetings < 1) {
        sqlite3_close(db);
        return false;
    }
    // TRUNCATE writes the log's content into the main file and cuts the log to zero bytes. Without
    // it, prepare would leave those commits behind in the staging folder.
    if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        throw PreparationError(message);
    }
    sqlite3_close(db);
    return true;
}

// Zero is a real count; nullopt means that the statement did not compile or gave no row.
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

namespace {

// Whether SQLite finds the file at `path` not to be a database, or a damaged one.
bool isDamagedDatabase(const QString& path) {
    if (!QFileInfo::exists(path)) return false;
    const QByteArray file = path.toUtf8();
    sqlite3* db = nullptr;
    // Opening alone proves little, as SQLite reads the file's header lazily; a file that is no
    // database often shows up only at the prepare or step below.
    int rc = sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW) {
                const auto* first = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                // quick_check reports damage as rows of text while the step itself succeeds, so
                // anything but "ok" is mapped to an error code here.
                rc = first && std::string_view(first) == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    // Extended codes carry detail in the higher bits: 267 (SQLITE_CORRUPT_VTAB) becomes 11,
    // SQLITE_CORRUPT.
    rc &= 0xff;  // the primary result code
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

// The advice to move the file away is given only when the failing path is the store itself, so a
// legacy problem never leads the user to remove a good store.
QString storeProblem(const QString& storeURL, const QString& path, const QString& reason) {
    if (path == storeURL && isDamagedDatabase(storeURL))
        return QCoreApplication::translate("HistoryStore",
                                           "회의 기록 저장소 파일이 손상되어 열 수 없습니다: %1 (%2). "
                                           "이 파일을 다른 곳으로 옮기고 앱을 다시 시작하면 빈 저장소가 새로 만들어집니다.")
            .arg(QDir::toNativeSeparators(path), reason);
    // One arg call fills both places at once, so a "%2" inside the path is not mistaken for a
    // placeholder.
    return QCoreApplication::translate("HistoryStore", "회의 기록 저장소를 열 수 없습니다: %1 (%2)")
        .arg(QDir::toNativeSeparators(path), reason);
}

}  // namespace

std::shared_ptr<ModelContainer> openStore(const QString& storeURL, const QString& legacyStoreURL, QString* problem) {
    const auto fail = [&](const QString& path, const QString& reason) -> std::shared_ptr<ModelContainer> {
        if (problem) *problem = storeProblem(storeURL, path, reason);
        return nullptr;
    };
    try {
        prepare(storeURL, legacyStoreURL);
        return ModelContainer::open(storeURL);
    } catch (const fs::filesystem_error& e) {
        // For a failed copy path1 is the source, so the message names the legacy file or its log.
        const QString path = e.path1().empty() ? storeURL : QString::fromStdString(e.path1().string());
        return fail(path, systemErrorText(e.code().value()));
    } catch (const PreparationError& e) {
        return fail(legacyStoreURL, e.message());
    } catch (const HistoryStoreError& e) {
        return fail(storeURL, QString::fromStdString(e.storeMessage()));
    } catch (const std::exception& e) {
        return fail(storeURL, QString::fromUtf8(e.what()));
    }
}

std::shared_ptr<ModelContainer> openForApplication(QString* problem) {
    try {
        if (isUnderTestRunner()) return ModelContainer::openInMemory();
    } catch (const std::exception& e) {
        if (problem) *problem = storeProblem(QString(), QStringLiteral(":memory:"), QString::fromUtf8(e.what()));
        return nullptr;
    }
    return openStore(storeLocation(), legacyStoreLocation(), problem);
}

}  // namespace velunt::HistoryStore
