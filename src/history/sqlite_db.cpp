/*
 * Wraps SQLite connections and prepared statements in owning objects and turns error codes into
 * SqliteError. A connection prepares a statement, values are bound to it, and step is called until
 * it returns false; columns are read between steps. A statement keeps a plain pointer to its
 * connection's handle, used for error messages.
 */
#include "history/sqlite_db.h"

#include <sqlite3.h>

#include <utility>

namespace velunt {

namespace {
// The text is the connection's latest error, so this must run before another call on the same
// handle replaces it. Without a handle the generic text for the code is used.
[[noreturn]] void fail(sqlite3* db, int code) {
    throw SqliteError(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}
}  // namespace

SqliteConnection::SqliteConnection(const QString& path, int flags) {
    const QByteArray utf8 = path.toUtf8();
    const int rc = sqlite3_open_v2(utf8.constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message is copied first,
        // since closing frees it, and the handle is closed here because the destructor does not
        // run for a constructor that throws.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        close();
        throw SqliteError(rc, message);
    }
    sqlite3_extended_result_codes(m_db, 1);
}

SqliteConnection::~SqliteConnection() { close(); }

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
    if (this != &other) {
        close();
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

void SqliteConnection::close() {
    // The member is cleared first, so a second close does nothing. With statements still alive,
    // sqlite3_close_v2 postpones the real close until the last one is finalized.
    if (m_db) sqlite3_close_v2(std::exchange(m_db, nullptr));
}

void SqliteConnection::exec(const char* sql) {
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(m_db, rc);
}

SqliteStatement SqliteConnection::prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        fail(m_db, rc);
    }
    return SqliteStatement(m_db, stmt);
}

std::string SqliteConnection::errorMessage() const { return m_db ? sqlite3_errmsg(m_db) : std::string(); }

std::int64_t SqliteConnection::changes() const { return sqlite3_changes64(m_db); }

SqliteStatement::~SqliteStatement() {
    if (m_stmt) sqlite3_finalize(m_stmt);
}

// The source is left without a statement, so its destructor has nothing to finalize.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_db(other.m_db), m_stmt(std::exchange(other.m_stmt, nullptr)) {}

SqliteStatement& SqliteStatement::bind(int index, const SqlValue& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(m_stmt, index, *i);
    } else if (const auto* d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(m_stmt, index, *d);
    } else if (const auto* s = std::get_if<QString>(&value)) {
        const QByteArray utf8 = s->toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy; the UTF-8 buffer dies at the end of
        // this branch, well before the statement is stepped.
        rc = sqlite3_bind_text64(m_stmt, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* b = std::get_if<QByteArray>(&value)) {
        rc = sqlite3_bind_blob64(m_stmt, index, b->constData(), static_cast<sqlite3_uint64>(b->size()),
                                 SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fail(m_db, rc);
    return *this;
}

SqliteStatement& SqliteStatement::bindAll(const std::vector<SqlValue>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i) + 1, values[i]);
    return *this;
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(m_db, rc);
}

void SqliteStatement::reset() {
    // Resetting alone keeps the old bindings, so they are cleared too and unbound parameters read
    // as NULL in the next run. The code sqlite3_reset returns only repeats the failure of the last
    // step.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int SqliteStatement::columnCount() const { return sqlite3_column_count(m_stmt); }

SqlValue SqliteStatement::column(int index) const {
    switch (sqlite3_column_type(m_stmt, index)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(m_stmt, index));
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_stmt, index);
    case SQLITE_TEXT: {
        // The text is fetched before its length, because fetching may convert the value to UTF-8
        // and the byte count must describe that form.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
        return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, index));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, index));
        return QByteArray(data, sqlite3_column_bytes(m_stmt, index));
    }
    default:
        return std::monostate{};
    }
}

std::optional<std::int64_t> SqliteStatement::columnInt(int index) const {
    if (sqlite3_column_type(m_stmt, index) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(m_stmt, index);
}

QString SqliteStatement::columnText(int index) const {
    // SQLite converts numbers to text here; NULL gives a null pointer and so a null QString.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, index)) : QString();
}

}  // namespace velunt
