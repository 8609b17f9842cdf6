/*
 * Gives the history tests raw SQLite access, a switchable process time zone and store files in the
 * legacy layout. The LegacyStoreBuilder constructor creates the tables; addMeeting and addSegment
 * then insert rows and raise the matching Z_MAX, all through one connection that lives until
 * finish or destruction. For a copy whose newest rows sit in the log, build in WAL mode, call
 * keepNextRowsInLog, add rows, then call copyWhileOpen before finish.
 */
#include "history_test_support.h"

#include "history/store_schema.h"

#include <QFile>
#include <QUuid>

#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace velunt::test {

SqliteConnection rawConnection(const QString& path) {
    SqliteConnection db(path, SQLITE_OPEN_READWRITE);
    sqlite3_busy_timeout(db.handle(), 5000);
    return db;
}

std::int64_t scalar(SqliteConnection& db, const std::string& sql) {
    auto stmt = db.prepare(sql);
    // COUNT(*) yields a row even over an empty table, so this throws for queries that select
    // nothing; a column without a value reads as 0.
    if (!stmt.step()) throw std::runtime_error("no row: " + sql);
    return stmt.columnInt(0).value_or(0);
}

std::int64_t scalar(const QString& path, const std::string& sql) {
    auto db = rawConnection(path);
    return scalar(db, sql);
}

ScopedTimeZone::ScopedTimeZone(const QByteArray& zone)
    : m_previous(qgetenv("TZ")), m_hadPrevious(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", zone);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    // A TZ that was unset is removed again, not left as an empty string, which the C library may
    // read as UTC instead of the system zone.
    if (m_hadPrevious) qputenv("TZ", m_previous);
    else qunsetenv("TZ");
    tzset();
}

LegacyStoreBuilder::LegacyStoreBuilder(const QString& path, bool walMode)
    : m_path(path), m_db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    if (walMode) m_db.exec("PRAGMA journal_mode = WAL");
    m_db.exec(
        "CREATE TABLE ZMEETING ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZEXPECTEDSPEAKERCOUNT INTEGER,"
        " ZSTARTEDAT TIMESTAMP, ZENDEDAT TIMESTAMP, ZTITLE VARCHAR, ZSTTENGINE VARCHAR, ZTRANSLATIONENGINE VARCHAR,"
        " ZSUMMARY VARCHAR, ZRECORDINGFILENAME VARCHAR, ZMARKDOWNFILENAME VARCHAR, ZSPEAKERMODERAWVALUE VARCHAR,"
        " ZLEGACYNOTE VARCHAR, ZANALYSISTEMPLATEID BLOB )");
    m_db.exec(
        "CREATE TABLE ZMEETINGSEGMENT ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZORDER INTEGER,"
        " ZMEETING INTEGER, ZSTART FLOAT, ZEND FLOAT, ZORIGINALTEXT VARCHAR, ZTRANSLATEDTEXT VARCHAR,"
        " ZSPEAKERROLERAWVALUE VARCHAR, ZSEGMENTID BLOB )");
    m_db.exec("CREATE INDEX ZMEETINGSEGMENT_ZMEETING_INDEX ON ZMEETINGSEGMENT (ZMEETING)");
    m_db.exec("CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER)");
    m_db.exec("INSERT INTO Z_PRIMARYKEY VALUES (1, 'Meeting', 0, 0), (2, 'MeetingSegment', 0, 0)");
    m_db.exec("CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB)");
    m_db.exec("INSERT INTO Z_METADATA VALUES (1, 'A6C0D7E2-1111-4222-8333-944455556666', NULL)");
    m_db.exec("CREATE TABLE Z_MODELCACHE (Z_CONTENT BLOB)");
}

LegacyStoreBuilder::~LegacyStoreBuilder() = default;

void LegacyStoreBuilder::addMeeting(const LegacyMeetingRow& row) {
    auto stmt = m_db.prepare(
        "INSERT INTO ZMEETING (Z_PK, Z_ENT, Z_OPT, ZSTARTEDAT, ZTITLE, ZSTTENGINE, ZTRANSLATIONENGINE, ZLEGACYNOTE)"
        " VALUES (?, 1, 1, ?, ?, ?, 'mlx', 'kept')");
    stmt.bindAll({row.primaryKey, optionalDateToSql(row.startedAt), optionalTextToSql(row.title),
                  optionalTextToSql(row.sttEngine)});
    stmt.step();
    // Takes the larger of the old maximum and the new key, so keys may arrive in any order: 7 and
    // then 3 leave 7.
    auto max = m_db.prepare("UPDATE Z_PRIMARYKEY SET Z_MAX = MAX(Z_MAX, ?) WHERE Z_ENT = 1");
    max.bind(1, row.primaryKey);
    max.step();
}

void LegacyStoreBuilder::addSegment(std::int64_t primaryKey, std::int64_t meeting, const QString& text, double start,
                                    std::int64_t order) {
    auto stmt = m_db.prepare(
        "INSERT INTO ZMEETINGSEGMENT (Z_PK, Z_ENT, Z_OPT, ZORDER, ZMEETING, ZSTART, ZORIGINALTEXT, ZSPEAKERROLERAWVALUE,"
        " ZSEGMENTID) VALUES (?, 2, 1, ?, ?, ?, ?, 'me', ?)");
    // Follows the column list, where ZORDER precedes ZMEETING, not the order of the parameters.
    stmt.bindAll({primaryKey, order, meeting, start, text, uuidToSql(QUuid::createUuid())});
    stmt.step();
    auto max = m_db.prepare("UPDATE Z_PRIMARYKEY SET Z_MAX = MAX(Z_MAX, ?) WHERE Z_ENT = 2");
    max.bind(1, primaryKey);
    max.step();
}

void LegacyStoreBuilder::keepNextRowsInLog() {
    // Empties the log into the main file first; with automatic checkpoints off, later commits then
    // stay in the log.
    m_db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    m_db.exec("PRAGMA wal_autocheckpoint = 0");
}

void LegacyStoreBuilder::copyWhileOpen(const QString& targetPath) {
    // QFile::copy does not overwrite, and a stale log must not remain beside the new main file.
    QFile::remove(targetPath);
    QFile::remove(targetPath + QStringLiteral("-wal"));
    if (!QFile::copy(m_path, targetPath)) throw std::runtime_error("copy failed");
    if (QFile::exists(m_path + QStringLiteral("-wal")) && !QFile::copy(m_path + QStringLiteral("-wal"), targetPath + QStringLiteral("-wal")))
        throw std::runtime_error("copy of the log failed");
}

void LegacyStoreBuilder::finish() { m_db.close(); }

}  // namespace velunt::test
