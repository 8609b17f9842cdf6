#pragma once

// The history store file and the one-time import of a legacy store ("default.store" directly in
// the data folder). The legacy file is never used in place: it is copied into a staging folder
// beside the store, checked and consolidated there, and only then moved into place. The legacy
// file itself is never changed.

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

struct sqlite3;

namespace velunt {

class ModelContainer;

namespace HistoryStore {

enum class PreparationOutcome { storeExists, noLegacyStore, legacyRejected, imported };

// The staged copy could not be opened or consolidated. `message` is SQLite's message, or
// "SQLite를 열 수 없음" when SQLite gave no connection to ask. There is no text for people: start-up
// only treats any failure as the history being unavailable.
class PreparationError : public std::runtime_error {
public:
    enum class Kind { stagingStoreUnavailable };
    explicit PreparationError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    Kind kind() const noexcept { return Kind::stagingStoreUnavailable; }
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// $XDG_DATA_HOME/Velunt/history.store and $XDG_DATA_HOME/default.store.
QString storeLocation();
QString legacyStoreLocation();

// Makes sure the store's folder exists and, when there is no store file yet, imports a legacy
// store. File-system failures come as std::filesystem::filesystem_error, unchanged; a staged copy
// that cannot be opened or consolidated as PreparationError.
PreparationOutcome prepare(const QString& storeURL, const QString& legacyStoreURL);
// True when the staged copy may become the store (it has the tables and at least one meeting with
// a start time, title and speech engine; its write-ahead log is folded into it).
bool validateLegacyStore(const QString& stagedStoreURL);
// The integer in the first column of the statement's first row; nothing when the statement
// cannot be prepared or yields no row.
std::optional<std::int64_t> countQuery(sqlite3* db, const char* sql);
// Removes the folder with everything in it; failures are ignored.
void removeStagingFolder(const QString& folder);

// Prepares the store file and opens it. None when that fails; `problem` (when given) then says,
// in the user's words, what is wrong and where: a damaged store file is told apart from a store
// that cannot be opened for another reason (its folder, permissions, a full disk).
std::shared_ptr<ModelContainer> openStore(const QString& storeURL, const QString& legacyStoreURL,
                                          QString* problem = nullptr);
// What application start-up does: under the test runner an in-memory store; otherwise `openStore`
// on the standard locations. None when that fails (the history is then unavailable for this run).
std::shared_ptr<ModelContainer> openForApplication(QString* problem = nullptr);

}  // namespace HistoryStore

}  // namespace velunt
