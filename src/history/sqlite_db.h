#pragma once

// A thin RAII layer over the sqlite3 C interface: one connection, prepared statements whose
// values are always bound (never spliced into the SQL text), and typed column reads.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace velunt {

// One stored value: NULL, a 64-bit integer, a 64-bit float, a text or bytes.
using SqlValue = std::variant<std::monostate, std::int64_t, double, QString, QByteArray>;

inline bool isNull(const SqlValue& value) { return std::holds_alternative<std::monostate>(value); }

// A failure of SQLite: the result code and SQLite's own message.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

class SqliteStatement;

class SqliteConnection {
public:
    SqliteConnection() = default;
    // Opens `path` (":memory:" for a private in-memory database) with `flags` (SQLITE_OPEN_*).
    SqliteConnection(const QString& path, int flags);
    ~SqliteConnection();
    SqliteConnection(SqliteConnection&& other) noexcept;
    SqliteConnection& operator=(SqliteConnection&& other) noexcept;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    sqlite3* handle() const { return m_db; }
    bool isOpen() const { return m_db != nullptr; }
    void close();

    // Runs statements that take no values (schema changes, pragmas, transaction control).
    void exec(const char* sql);
    SqliteStatement prepare(const std::string& sql);
    std::string errorMessage() const;
    std::int64_t changes() const;

private:
    sqlite3* m_db = nullptr;
};

class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&&) = delete;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters are numbered from 1.
    SqliteStatement& bind(int index, const SqlValue& value);
    // Binds values to parameters 1, 2, ... in order.
    SqliteStatement& bindAll(const std::vector<SqlValue>& values);
    // True when a row is available, false when the statement is done; throws on error.
    bool step();
    void reset();

    int columnCount() const;
    SqlValue column(int index) const;
    std::optional<std::int64_t> columnInt(int index) const;
    QString columnText(int index) const;

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
};

}  // namespace velunt
