#pragma once

// The physical layout of the history store. It is the layout of the legacy store files that are
// moved into place unchanged: a table "Z" + entity name in capitals per entity, a column "Z" +
// attribute name in capitals per attribute, the bookkeeping columns Z_PK (row id), Z_ENT (entity
// number) and Z_OPT (row version), dates as seconds since 2001-01-01 00:00:00 UTC, UUIDs as 16
// bytes, to-one links as the Z_PK of the target. On top of that layout our own stores declare the
// to-one links as foreign keys with cascading deletes; `ensureStoreSchema` brings an older or
// legacy file to that form without losing any row.

#include "history/sqlite_db.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace velunt {

class SqliteConnection;

enum class EntityKind { meeting = 0, segment = 1, participant = 2 };
inline constexpr std::size_t kEntityKindCount = 3;

namespace MeetingColumn {
enum : int {
    startedAt,
    endedAt,
    title,
    sttEngine,
    translationEngine,
    summary,
    recordingFileName,
    recordingError,
    markdownFileName,
    speakerModeRawValue,
    expectedSpeakerCount,
    diarizationStateRawValue,
    analysisTemplateID,
    temporaryAudioStateRawValue,
    segmentCount,
    originalWordCount,
    translatedWordCount,
    translatedSegmentCount,
    sttEngines,
    translationEngines,
    summaryEngine,
    pausedSeconds,
    recordingRepairError,
    count
};
}

namespace SegmentColumn {
enum : int {
    segmentID,
    start,
    end,
    originalText,
    translatedText,
    order,
    audioSourceRawValue,
    speakerRoleRawValue,
    speakerID,
    languageCode,
    speakerConfidence,
    diarizationRevision,
    meeting,
    count
};
}

namespace ParticipantColumn {
enum : int { id, displayName, kindRawValue, colorIndex, diarizationLabel, isUserRenamed, meeting, count };
}

struct ColumnInfo {
    const char* name;
    const char* sqlType;
};

struct EntityInfo {
    EntityKind kind;
    const char* entityName;  // "Meeting", "MeetingSegment", "MeetingParticipant"
    const char* table;       // "ZMEETING", ...
    std::vector<ColumnInfo> columns;
    int meetingColumn;  // the to-one link to the owning meeting; -1 for meetings
};

const EntityInfo& entityInfo(EntityKind kind);

// What opening a store learns about it.
struct StoreLayout {
    QString storeIdentifier;                           // Z_METADATA.Z_UUID
    std::array<std::int64_t, kEntityKindCount> entityNumbers{};  // Z_ENT per entity
    std::array<std::int64_t, kEntityKindCount> maxPrimaryKeys{};  // highest Z_PK ever handed out
};

// Creates the tables of an empty store, or brings an existing one (a legacy file or one written
// by an earlier version) to the current form: missing tables and columns are added, and the
// child tables are rebuilt with foreign keys when they lack them. Runs in one transaction; on
// failure nothing changes. Leaves foreign key enforcement on.
StoreLayout ensureStoreSchema(SqliteConnection& db);

// Stored forms.
SqlValue dateToSql(const QDateTime& date);
std::optional<QDateTime> dateFromSql(const SqlValue& value);
SqlValue optionalDateToSql(const std::optional<QDateTime>& date);
SqlValue uuidToSql(const QUuid& id);
SqlValue optionalUuidToSql(const std::optional<QUuid>& id);
std::optional<QUuid> uuidFromSql(const SqlValue& value);
SqlValue textToSql(const QString& text);
SqlValue optionalTextToSql(const std::optional<QString>& text);
std::optional<QString> textFromSql(const SqlValue& value);
SqlValue optionalIntToSql(const std::optional<std::int64_t>& value);
std::optional<std::int64_t> intFromSql(const SqlValue& value);
SqlValue optionalRealToSql(const std::optional<double>& value);
std::optional<double> realFromSql(const SqlValue& value);

}  // namespace velunt
