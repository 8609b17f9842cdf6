/*
 * Brings a store's tables to the form the program expects and converts values between Qt types and
 * SQLite columns. ensureStoreSchema does its table work in one transaction: it settles the entity
 * numbers, creates, extends or rebuilds each entity table, adds the indexes, reads or creates the
 * store's identity and finds the highest row number used. One static table of entities drives both
 * the SQL built here and the column positions that records use. The conversion functions write one
 * form but accept several when reading, and yield nothing for a value they cannot interpret.
 */
#include "history/store_schema.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <cmath>
#include <string>

namespace velunt {

namespace {

// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr double kReferenceDateOffset = 978307200.0;

// entityInfo indexes this array by the numeric value of EntityKind, so the entries must stay in
// that order. Records address their values by position in the column list, so moving a column
// means changing its position constant as well. The last field is the position of the link to a
// meeting, or -1 when there is none. Meetings come first, which the rebuild of the child tables
// relies on.
const std::array<EntityInfo, kEntityKindCount>& entities() {
    static const std::array<EntityInfo, kEntityKindCount> all{
        EntityInfo{EntityKind::meeting,
                   "Meeting",
                   "ZMEETING",
                   {{"ZSTARTEDAT", "TIMESTAMP"},
                    {"ZENDEDAT", "TIMESTAMP"},
                    {"ZTITLE", "VARCHAR"},
                    {"ZSTTENGINE", "VARCHAR"},
                    {"ZTRANSLATIONENGINE", "VARCHAR"},
                    {"ZSUMMARY", "VARCHAR"},
                    {"ZRECORDINGFILENAME", "VARCHAR"},
                    {"ZRECORDINGERROR", "VARCHAR"},
                    {"ZMARKDOWNFILENAME", "VARCHAR"},
                    {"ZSPEAKERMODERAWVALUE", "VARCHAR"},
                    {"ZEXPECTEDSPEAKERCOUNT", "INTEGER"},
                    {"ZDIARIZATIONSTATERAWVALUE", "VARCHAR"},
                    {"ZANALYSISTEMPLATEID", "BLOB"},
                    {"ZTEMPORARYAUDIOSTATERAWVALUE", "VARCHAR"},
                    {"ZSEGMENTCOUNT", "INTEGER"},
                    {"ZORIGINALWORDCOUNT", "INTEGER"},
                    {"ZTRANSLATEDWORDCOUNT", "INTEGER"},
                    {"ZTRANSLATEDSEGMENTCOUNT", "INTEGER"},
                    // Added later: older stores get them empty (nothing known of those meetings).
                    {"ZSTTENGINES", "VARCHAR"},
                    {"ZTRANSLATIONENGINES", "VARCHAR"},
                    {"ZSUMMARYENGINE", "VARCHAR"},
                    // Where an open meeting stands against the clock, and why its recording could
                    // not be made whole after a crash. A store of an earlier version gets both
                    // columns added, empty, with every meeting kept.
                    {"ZPAUSEDSECONDS", "FLOAT"},
                    {"ZRECORDINGREPAIRERROR", "VARCHAR"}},
                   -1},
        EntityInfo{EntityKind::segment,
                   "MeetingSegment",
                   "ZMEETINGSEGMENT",
                   {{"ZSEGMENTID", "BLOB"},
                    {"ZSTART", "FLOAT"},
                    {"ZEND", "FLOAT"},
                    {"ZORIGINALTEXT", "VARCHAR"},
                    {"ZTRANSLATEDTEXT", "VARCHAR"},
                    {"ZORDER", "INTEGER"},
                    {"ZAUDIOSOURCERAWVALUE", "VARCHAR"},
                    {"ZSPEAKERROLERAWVALUE", "VARCHAR"},
                    {"ZSPEAKERID", "BLOB"},
                    {"ZLANGUAGECODE", "VARCHAR"},
                    {"ZSPEAKERCONFIDENCE", "FLOAT"},
                    {"ZDIARIZATIONREVISION", "INTEGER"},
                    {"ZMEETING", "INTEGER"}},
                   SegmentColumn::meeting},
        EntityInfo{EntityKind::participant,
                   "MeetingParticipant",
                   "ZMEETINGPARTICIPANT",
                   {{"ZID", "BLOB"},
                    {"ZDISPLAYNAME", "VARCHAR"},
                    {"ZKINDRAWVALUE", "VARCHAR"},
                    {"ZCOLORINDEX", "INTEGER"},
                    {"ZDIARIZATIONLABEL", "VARCHAR"},
                    {"ZISUSERRENAMED", "INTEGER"},
                    {"ZMEETING", "INTEGER"}},
                   ParticipantColumn::meeting},
    };
    return all;
}

// The entity numbers a fresh store uses (entities numbered in the order of their names).
constexpr std::array<std::int64_t, kEntityKindCount> kDefaultEntityNumbers{1, 3, 2};

// For column names found in the store, which may hold any character. Inner quotes are doubled: a"b
// becomes "a""b" with the outer quotes.
std::string quoted(const QString& identifier) {
    QString escaped = identifier;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return "\"" + escaped.toStdString() + "\"";
}

// The column affinity SQLite derives from a declared type; only the affinity of a foreign
// column is carried over when a table is rebuilt, never its declared text.
const char* affinityOf(const QString& declaredType) {
    // The order of the tests matters, as it does in SQLite: "FLOATING POINT" contains INT and so
    // becomes INTEGER before FLOA is looked at. VARCHAR(255) gives TEXT, no type at all gives
    // BLOB, and DECIMAL(10,2) matches nothing and ends as NUMERIC.
    const QString t = declaredType.toUpper();
    if (t.contains(QLatin1String("INT"))) return "INTEGER";
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) || t.contains(QLatin1String("TEXT")))
        return "TEXT";
    if (t.isEmpty() || t.contains(QLatin1String("BLOB"))) return "BLOB";
    if (t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA")) || t.contains(QLatin1String("DOUB")))
        return "REAL";
    return "NUMERIC";
}

struct ExistingColumn {
    QString name;
    QString type;
    bool primaryKey = false;
};

std::vector<ExistingColumn> tableColumns(SqliteConnection& db, const char* table) {
    std::vector<ExistingColumn> columns;
    auto stmt = db.prepare(std::string("PRAGMA table_info(") + table + ")");
    while (stmt.step())
        columns.push_back({stmt.columnText(1), stmt.columnText(2), stmt.columnInt(5).value_or(0) != 0});
    return columns;
}

// Ignores case, as SQLite does for column names. The result points into the given vector and is
// valid only while that vector lives unchanged.
const ExistingColumn* findColumn(const std::vector<ExistingColumn>& columns, const char* name) {
    for (const auto& c : columns)
        if (c.name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return &c;
    return nullptr;
}

// A column is an alias of SQLite's rowid only when it is the sole key column and its declared type
// is exactly INTEGER; INT would not do. With a key of two columns the count is 2 and the answer is
// no.
bool hasRowIdPrimaryKey(const std::vector<ExistingColumn>& columns) {
    int primaryKeys = 0;
    for (const auto& c : columns) primaryKeys += c.primaryKey ? 1 : 0;
    const auto* pk = findColumn(columns, "Z_PK");
    return pk && pk->primaryKey && primaryKeys == 1 && pk->type.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
}

// Fields 2, 3, 4 and 6 of foreign_key_list are the parent table, the child column, the parent
// column and the delete action. The parent column is empty when the declaration names none, which
// means the parent's primary key, so that counts as a match.
bool hasCascadingMeetingLink(SqliteConnection& db, const char* table) {
    auto stmt = db.prepare(std::string("PRAGMA foreign_key_list(") + table + ")");
    while (stmt.step()) {
        const QString target = stmt.columnText(2);
        const QString from = stmt.columnText(3);
        const QString to = stmt.columnText(4);
        const QString onDelete = stmt.columnText(6);
        if (target.compare(QLatin1String("ZMEETING"), Qt::CaseInsensitive) == 0 &&
            from.compare(QLatin1String("ZMEETING"), Qt::CaseInsensitive) == 0 &&
            (to.isEmpty() || to.compare(QLatin1String("Z_PK"), Qt::CaseInsensitive) == 0) &&
            onDelete.compare(QLatin1String("CASCADE"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool tableExists(SqliteConnection& db, const char* table) {
    auto stmt = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    stmt.bind(1, QString::fromLatin1(table));
    return stmt.step();
}

// Shared by new and rebuilt tables so that both get the same form. The meeting link carries its
// foreign key here; a meetingColumn of -1 matches no index, so such an entity gets none. Unknown
// columns come last, with a name and an affinity but without their former constraints or defaults.
std::string columnDefinitions(const EntityInfo& info, const std::vector<ExistingColumn>& extra) {
    std::string sql = "Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER";
    for (int i = 0; i < static_cast<int>(info.columns.size()); ++i) {
        sql += std::string(", ") + info.columns[i].name + " " + info.columns[i].sqlType;
        if (i == info.meetingColumn) sql += " REFERENCES ZMEETING (Z_PK) ON DELETE CASCADE";
    }
    for (const auto& c : extra) sql += ", " + quoted(c.name) + " " + affinityOf(c.type);
    return sql;
}

void createTable(SqliteConnection& db, const EntityInfo& info) {
    db.exec(("CREATE TABLE " + std::string(info.table) + " ( " + columnDefinitions(info, {}) + " )").c_str());
}

// Copies every row into a new table of the current form, keeping columns we do not know.
void rebuildTable(SqliteConnection& db, const EntityInfo& info, std::int64_t entityNumber) {
    const auto existing = tableColumns(db, info.table);
    std::vector<ExistingColumn> extra;
    for (const auto& c : existing) {
        bool known = c.name.compare(QLatin1String("Z_PK"), Qt::CaseInsensitive) == 0 ||
                     c.name.compare(QLatin1String("Z_ENT"), Qt::CaseInsensitive) == 0 ||
                     c.name.compare(QLatin1String("Z_OPT"), Qt::CaseInsensitive) == 0;
        for (const auto& ours : info.columns) known = known || c.name.compare(QLatin1String(ours.name), Qt::CaseInsensitive) == 0;
        if (!known) extra.push_back(c);
    }
    const std::string fresh = std::string(info.table) + "_REBUILT";
    // Clears away a table of this name if there is one, since the CREATE that follows would fail
    // on it.
    db.exec(("DROP TABLE IF EXISTS " + fresh).c_str());
    db.exec(("CREATE TABLE " + fresh + " ( " + columnDefinitions(info, extra) + " )").c_str());

    // Targets and sources grow in step, and the n-th source fills the n-th target. Where the old
    // table lacks a column, a constant stands in: the entity number for Z_ENT, 1 for Z_OPT, NULL
    // for the rest. Without a Z_PK column the rowid becomes the key, so rows keep a distinct
    // number.
    std::string targets = "Z_PK, Z_ENT, Z_OPT";
    std::string sources = findColumn(existing, "Z_PK") ? "Z_PK" : "rowid";
    sources += findColumn(existing, "Z_ENT") ? ", Z_ENT" : ", " + std::to_string(entityNumber);
    sources += findColumn(existing, "Z_OPT") ? ", Z_OPT" : ", 1";
    for (int i = 0; i < static_cast<int>(info.columns.size()); ++i) {
        const char* name = info.columns[i].name;
        targets += std::string(", ") + name;
        if (!findColumn(existing, name)) {
            sources += ", NULL";
        } else if (i == info.meetingColumn) {
            // A link to a meeting that no longer exists would break the foreign key: the row is
            // kept, without its dangling link.
            sources += ", CASE WHEN ZMEETING IN (SELECT Z_PK FROM ZMEETING) THEN ZMEETING END";
        } else {
            sources += std::string(", ") + name;
        }
    }
    for (const auto& c : extra) {
        targets += ", " + quoted(c.name);
        sources += ", " + quoted(c.name);
    }
    db.exec(("INSERT INTO " + fresh + " (" + targets + ") SELECT " + sources + " FROM " + info.table).c_str());
    // Needs foreign key enforcement off: with it on, dropping ZMEETING would first delete its rows
    // and cascade to the segments and participants. The drop also removes the table's indexes,
    // which is why ensureStoreSchema creates them after this step.
    db.exec(("DROP TABLE " + std::string(info.table)).c_str());
    db.exec(("ALTER TABLE " + fresh + " RENAME TO " + info.table).c_str());
}

// Columns added this way are NULL in existing rows. The meeting link is never among them, because
// a table without it has already been sent to rebuildTable.
void addMissingColumns(SqliteConnection& db, const EntityInfo& info) {
    const auto existing = tableColumns(db, info.table);
    for (const char* bookkeeping : {"Z_ENT", "Z_OPT"})
        if (!findColumn(existing, bookkeeping))
            db.exec(("ALTER TABLE " + std::string(info.table) + " ADD COLUMN " + bookkeeping + " INTEGER").c_str());
    for (const auto& c : info.columns)
        if (!findColumn(existing, c.name))
            db.exec(("ALTER TABLE " + std::string(info.table) + " ADD COLUMN " + c.name + " " + c.sqlType).c_str());
}

void ensureEntityTable(SqliteConnection& db, const EntityInfo& info, std::int64_t entityNumber) {
    if (!tableExists(db, info.table)) {
        createTable(db, info);
        return;
    }
    const auto existing = tableColumns(db, info.table);
    // ALTER TABLE can add a column but cannot change the primary key or put a foreign key on an
    // existing column, so either defect calls for a full copy. Anything else is settled by adding
    // columns.
    const bool needsRebuild = !hasRowIdPrimaryKey(existing) ||
                              (info.meetingColumn >= 0 && !hasCascadingMeetingLink(db, info.table));
    if (needsRebuild) rebuildTable(db, info, entityNumber);
    else addMissingColumns(db, info);
}

std::array<std::int64_t, kEntityKindCount> ensurePrimaryKeyTable(SqliteConnection& db) {
    db.exec("CREATE TABLE IF NOT EXISTS Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER)");
    std::array<std::int64_t, kEntityKindCount> numbers{};
    for (std::size_t k = 0; k < kEntityKindCount; ++k) {
        const auto& info = entities()[k];
        // An entity already registered keeps its number, found by name; with duplicate names the
        // lowest number wins.
        auto find = db.prepare("SELECT Z_ENT FROM Z_PRIMARYKEY WHERE Z_NAME = ? ORDER BY Z_ENT LIMIT 1");
        find.bind(1, QString::fromLatin1(info.entityName));
        if (find.step() && find.columnInt(0)) {
            numbers[k] = *find.columnInt(0);
            continue;
        }
        std::int64_t number = kDefaultEntityNumbers[k];
        auto taken = db.prepare("SELECT 1 FROM Z_PRIMARYKEY WHERE Z_ENT = ?");
        taken.bind(1, number);
        // The preferred number may belong to another entity. If 1 is taken and the highest number
        // is 5, Meeting is registered as 6.
        if (taken.step()) {
            auto max = db.prepare("SELECT COALESCE(MAX(Z_ENT), 0) + 1 FROM Z_PRIMARYKEY");
            max.step();
            number = *max.columnInt(0);
        }
        auto insert = db.prepare("INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX) VALUES (?, ?, 0, 0)");
        insert.bindAll({number, QString::fromLatin1(info.entityName)});
        insert.step();
        numbers[k] = number;
    }
    return numbers;
}

// Returns the identifier of the store, taken from the row with the lowest version. An existing one
// is returned unchanged, so it stays the same each time the store is opened; a new UUID is written
// only when the row is absent or its identifier is empty.
QString ensureMetadata(SqliteConnection& db) {
    db.exec("CREATE TABLE IF NOT EXISTS Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB)");
    auto read = db.prepare("SELECT Z_VERSION, Z_UUID FROM Z_METADATA ORDER BY Z_VERSION LIMIT 1");
    if (read.step()) {
        const QString uuid = read.columnText(1);
        if (!uuid.isEmpty()) return uuid;
        const auto version = read.columnInt(0).value_or(1);
        const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        auto update = db.prepare("UPDATE Z_METADATA SET Z_UUID = ? WHERE Z_VERSION = ?");
        update.bindAll({fresh, version});
        update.step();
        return fresh;
    }
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    auto insert = db.prepare("INSERT INTO Z_METADATA (Z_VERSION, Z_UUID, Z_PLIST) VALUES (1, ?, NULL)");
    insert.bind(1, fresh);
    insert.step();
    return fresh;
}

}  // namespace

const EntityInfo& entityInfo(EntityKind kind) { return entities()[static_cast<std::size_t>(kind)]; }

StoreLayout ensureStoreSchema(SqliteConnection& db) {
    // Tables can only be rebuilt with enforcement off; it is switched on again below.
    db.exec("PRAGMA foreign_keys = OFF");
    StoreLayout layout;
    db.exec("BEGIN IMMEDIATE");
    try {
        layout.entityNumbers = ensurePrimaryKeyTable(db);
        for (std::size_t k = 0; k < kEntityKindCount; ++k)
            ensureEntityTable(db, entities()[k], layout.entityNumbers[k]);
        db.exec("CREATE INDEX IF NOT EXISTS ZMEETINGSEGMENT_ZMEETING_INDEX ON ZMEETINGSEGMENT (ZMEETING)");
        db.exec("CREATE INDEX IF NOT EXISTS ZMEETINGPARTICIPANT_ZMEETING_INDEX ON ZMEETINGPARTICIPANT (ZMEETING)");
        layout.storeIdentifier = ensureMetadata(db);
        for (std::size_t k = 0; k < kEntityKindCount; ++k) {
            const auto& info = entities()[k];
            // Takes the larger of the highest row present and the recorded maximum. With rows up
            // to 7 and a recorded 9, the result is 9, so the numbers of deleted rows 8 and 9 still
            // count as used. The inner COALESCE calls are needed because the two-argument MAX
            // returns NULL if either side is NULL, as for an empty table.
            auto max = db.prepare(std::string("SELECT MAX(COALESCE((SELECT MAX(Z_PK) FROM ") + info.table +
                                  "), 0), COALESCE((SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_ENT = ?), 0))");
            max.bind(1, layout.entityNumbers[k]);
            max.step();
            layout.maxPrimaryKeys[k] = max.columnInt(0).value_or(0);
        }
        if (db.prepare("PRAGMA foreign_key_check").step())
            throw SqliteError(787, "the store holds links that its foreign keys reject");
        db.exec("COMMIT");
    } catch (...) {
        // Failures while cleaning up are swallowed so that the final rethrow passes on the error
        // that caused the rollback.
        try {
            db.exec("ROLLBACK");
        } catch (...) {
        }
        try {
            db.exec("PRAGMA foreign_keys = ON");
        } catch (...) {
        }
        throw;
    }
    db.exec("PRAGMA foreign_keys = ON");
    return layout;
}

// Dates are stored as seconds since the start of 2001, with milliseconds as the fraction:
// 978307201500 ms becomes 978307201.5 and then 1.5.
SqlValue dateToSql(const QDateTime& date) {
    return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset;
}

// The integer case does occur for dates written by dateToSql: TIMESTAMP columns have NUMERIC
// affinity, and SQLite stores a whole number such as 5.0 there as an integer. Text is tried as a
// number of seconds first and as an ISO date only if that fails.
std::optional<QDateTime> dateFromSql(const SqlValue& value) {
    double seconds = 0;
    if (const auto* d = std::get_if<double>(&value)) seconds = *d;
    else if (const auto* i = std::get_if<std::int64_t>(&value)) seconds = static_cast<double>(*i);
    else if (const auto* s = std::get_if<QString>(&value)) {
        bool ok = false;
        seconds = s->toDouble(&ok);
        if (!ok) {
            const QDateTime parsed = QDateTime::fromString(*s, Qt::ISODateWithMs);
            if (parsed.isValid()) return parsed.toUTC();
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    // Text such as "inf" or "nan" parses as a number, and rounding it to an integer would have no
    // meaningful result.
    if (!std::isfinite(seconds)) return std::nullopt;
    // Reverses dateToSql: 1.5 becomes 978307201500 ms. Rounding matters because most millisecond
    // fractions are inexact in binary, and truncating could lose a millisecond.
    return QDateTime::fromMSecsSinceEpoch(std::llround((seconds + kReferenceDateOffset) * 1000.0), Qt::UTC);
}

SqlValue optionalDateToSql(const std::optional<QDateTime>& date) {
    return date ? dateToSql(*date) : SqlValue{};
}

SqlValue uuidToSql(const QUuid& id) { return id.toRfc4122(); }

SqlValue optionalUuidToSql(const std::optional<QUuid>& id) { return id ? uuidToSql(*id) : SqlValue{}; }

// Sixteen bytes are the raw form uuidToSql writes; a blob of another length is read as the UUID's
// text. QUuid::fromString reports failure through a null id, so a null result from text counts as
// no value.
std::optional<QUuid> uuidFromSql(const SqlValue& value) {
    if (const auto* b = std::get_if<QByteArray>(&value)) {
        if (b->size() == 16) return QUuid::fromRfc4122(*b);
        const QUuid parsed = QUuid::fromString(QString::fromLatin1(*b));
        if (!parsed.isNull() || *b == QByteArray(16, '\0')) return parsed;
        return std::nullopt;
    }
    if (const auto* s = std::get_if<QString>(&value)) {
        const QUuid parsed = QUuid::fromString(*s);
        if (!parsed.isNull()) return parsed;
    }
    return std::nullopt;
}

// A null QString is stored as empty text, not as NULL. In optionalTextToSql only an absent
// optional becomes NULL, which keeps "no value" apart from "empty".
SqlValue textToSql(const QString& text) { return text.isNull() ? QString(QLatin1String("")) : text; }

SqlValue optionalTextToSql(const std::optional<QString>& text) { return text ? textToSql(*text) : SqlValue{}; }

// Numbers are formatted, 42 as "42"; doubles keep six significant digits, so 3.14159265 gives
// "3.14159". Only NULL yields nothing.
std::optional<QString> textFromSql(const SqlValue& value) {
    if (const auto* s = std::get_if<QString>(&value)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&value)) return QString::number(*i);
    if (const auto* d = std::get_if<double>(&value)) return QString::number(*d);
    if (const auto* b = std::get_if<QByteArray>(&value)) return QString::fromUtf8(*b);
    return std::nullopt;
}

SqlValue optionalIntToSql(const std::optional<std::int64_t>& value) { return value ? SqlValue{*value} : SqlValue{}; }

// A double loses its fraction, 7.9 giving 7, while the text "7.9" is not a whole number and yields
// nothing. NULL and blobs yield nothing as well, which is how an unset meeting link reads as
// absent.
std::optional<std::int64_t> intFromSql(const SqlValue& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
    if (const auto* d = std::get_if<double>(&value))
        if (std::isfinite(*d)) return static_cast<std::int64_t>(*d);
    if (const auto* s = std::get_if<QString>(&value)) {
        bool ok = false;
        const auto v = s->toLongLong(&ok);
        if (ok) return v;
    }
    return std::nullopt;
}

SqlValue optionalRealToSql(const std::optional<double>& value) { return value ? SqlValue{*value} : SqlValue{}; }

std::optional<double> realFromSql(const SqlValue& value) {
    if (const auto* d = std::get_if<double>(&value)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    if (const auto* s = std::get_if<QString>(&value)) {
        bool ok = false;
        const double v = s->toDouble(&ok);
        if (ok) return v;
    }
    return std::nullopt;
}

}  // namespace velunt
