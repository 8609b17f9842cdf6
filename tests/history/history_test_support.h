#pragma once

// Helpers of the history tests: raw SQLite access beside the store's own, a legacy store built
// in the layout that earlier versions of the application wrote, and a fixed local time zone.

#include "history/sqlite_db.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <vector>

namespace velunt::test {

// A connection of its own to a store file (as another process would have).
SqliteConnection rawConnection(const QString& path);
std::int64_t scalar(SqliteConnection& db, const std::string& sql);
std::int64_t scalar(const QString& path, const std::string& sql);

// Sets the process's local time zone (TZ) while alive.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const QByteArray& zone);
    ~ScopedTimeZone();

private:
    QByteArray m_previous;
    bool m_hadPrevious;
};

// A legacy store file in the layout of the earlier application: the tables without foreign
// keys, the bookkeeping tables Z_PRIMARYKEY and Z_METADATA, dates as seconds since 2001, UUIDs as 16 bytes.
struct LegacyMeetingRow {
    std::int64_t primaryKey;
    std::optional<QDateTime> startedAt;
    std::optional<QString> title;
    std::optional<QString> sttEngine;
};

class LegacyStoreBuilder {
public:
    explicit LegacyStoreBuilder(const QString& path, bool walMode);
    ~LegacyStoreBuilder();

    void addMeeting(const LegacyMeetingRow& row);
    void addSegment(std::int64_t primaryKey, std::int64_t meeting, const QString& text, double start,
                    std::int64_t order);
    // Writes everything into the main file and closes the connection.
    void finish();
    // Leaves the rows added from now on only in the write-ahead log: call before adding them, then
    // `copyWhileOpen` to copy the file and its log as they stand, then `finish`.
    void keepNextRowsInLog();
    void copyWhileOpen(const QString& targetPath);

private:
    QString m_path;
    SqliteConnection m_db;
};

}  // namespace velunt::test
