/*
 * Runs HistoryStore against a temporary folder laid out like the application's data folder.
 * prepare decides what happens before the store is opened: an existing store is kept, a fit legacy
 * file is brought in by way of a staging folder, an unfit one is rejected, and without either file
 * the folder alone is made. ModelContainer::open then creates the store or brings an imported one
 * to the current form. The tests compare the legacy file byte for byte around these calls, and
 * further ones cover openStore's messages, the helper queries, the locations and the file
 * permissions.
 */
#include "history/history_store.h"
#include "history/meeting.h"
#include "history/meeting_segment.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "history_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <QFileInfo>

#include <filesystem>
#include <functional>

namespace velunt {
namespace {

using test::LegacyMeetingRow;
using test::LegacyStoreBuilder;
using test::scalar;
using Outcome = HistoryStore::PreparationOutcome;

QDateTime utc(int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC); }

QByteArray contents(const QString& path) {
    QFile file(path);
    // A path that cannot be read gives empty bytes. The cases below that put a folder in the
    // store's place rely on this: their contents compare as empty before and after.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// At the start of a test the temporary folder is empty, and each test builds what it needs. The
// legacy file lies directly in the support folder and the store one level deeper, so a test can
// have the first without the second.
class HistoryStoreTest : public ::testing::Test {
protected:
    QString support() const { return dir.filePath(QStringLiteral("Application Support")); }
    QString store() const { return support() + QStringLiteral("/Velunt/history.store"); }
    QString legacy() const { return support() + QStringLiteral("/default.store"); }
    QString scratch(const QString& name) const { return dir.filePath(name); }
    QStringList stagingFolders() const {
        // The names begin with a dot, so without the Hidden filter the list would be empty even
        // when folders were left behind.
        return QDir(support() + QStringLiteral("/Velunt"))
            .entryList({QStringLiteral(".history-import-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    void makeSupportFolder() const { QDir().mkpath(support()); }

    QTemporaryDir dir;
};

TEST_F(HistoryStoreTest, NoStoresCreatesTheFolderThenTheStoreExists) {
    EXPECT_EQ(HistoryStore::prepare(store(), legacy()), Outcome::noLegacyStore);
    EXPECT_TRUE(QDir(support() + QStringLiteral("/Velunt")).exists());
    // prepare makes the folder but not the file. The container opened next is released at once and
    // leaves its file behind, which is what the second prepare finds.
    EXPECT_FALSE(QFile::exists(store()));
    ModelContainer::open(store());
    EXPECT_EQ(HistoryStore::prepare(store(), legacy()), Outcome::storeExists);
}

TEST_F(HistoryStoreTest, AnExistingStoreWinsAndTheLegacyFileIsLeftAlone) {
    makeSupportFolder();
    LegacyStoreBuilder builder(legacy(), false);
    builder.addMeeting({1, utc(2024, 5, 1, 9, 0), QStringLiteral("legacy"), QStringLiteral("whisper")});
    builder.finish();
    QDir().mkpath(support() + QStringLiteral("/Velunt"));
    ModelContainer::open(store());
    const QByteArray before = contents(legacy());
    EXPECT_EQ(HistoryStore::prepare(store(), legacy()), Outcome::storeExists);
    EXPECT_EQ(contents(legacy()), before);
    // The legacy file holds one meeting, so a count of 0 shows that its rows were not merged into
    // the existing store.
    EXPECT_EQ(scalar(store(), "SELECT COUNT(*) FROM ZMEETING"), 0);
}

TEST_F(HistoryStoreTest, RowsOnlyInTheLegacyLogAreImported) {
    makeSupportFolder();
    {
        LegacyStoreBuilder builder(scratch(QStringLiteral("source.store")), true);
        builder.addMeeting({1, utc(2024, 5, 1, 9, 0), QStringLiteral("in the file"), QStringLiteral("whisper")});
        builder.addSegment(1, 1, QStringLiteral("first line"), 0.5, 0);
        // Meeting 1 and its segment are in the main file by now; the rows added from here on stay
        // in the write-ahead log.
        builder.keepNextRowsInLog();
        builder.addMeeting({2, utc(2024, 5, 2, 9, 0), QStringLiteral("only in the log"), QStringLiteral("openAI")});
        builder.addSegment(2, 2, QStringLiteral("logged line"), 1.0, 0);
        builder.addSegment(3, 2, QStringLiteral("another logged line"), 2.0, 1);
        // The copy has to be taken while the builder's connection is open: when the last
        // connection closes, SQLite normally moves the log into the main file and deletes it.
        builder.copyWhileOpen(legacy());
        builder.finish();
    }
    ASSERT_TRUE(QFile::exists(legacy() + QStringLiteral("-wal")));
    // Without its log, the legacy file holds only the first meeting.
    QFile::copy(legacy(), scratch(QStringLiteral("alone.store")));
    EXPECT_EQ(scalar(scratch(QStringLiteral("alone.store")), "SELECT COUNT(*) FROM ZMEETING"), 1);

    const QByteArray legacyBefore = contents(legacy());
    const QByteArray logBefore = contents(legacy() + QStringLiteral("-wal"));
    EXPECT_EQ(HistoryStore::prepare(store(), legacy()), Outcome::imported);
    EXPECT_EQ(contents(legacy()), legacyBefore);
    EXPECT_EQ(contents(legacy() + QStringLiteral("-wal")), logBefore);
    EXPECT_TRUE(stagingFolders().isEmpty());
    // The rows of the log are part of the main file now, so the store does not depend on a second
    // file beside it.
    EXPECT_FALSE(QFile::exists(store() + QStringLiteral("-wal")));

    // Opening brings the imported file to the current form without losing a row.
    auto container = ModelContainer::open(store());
    auto& context = container->mainContext();
    const auto meetings = context.fetchMeetings();
    ASSERT_EQ(meetings.size(), 2u);
    // Meetings come newest first: the one of 2 May, found just in the log, stands before the one
    // of 1 May.
    EXPECT_EQ(meetings[0]->title(), QStringLiteral("only in the log"));
    EXPECT_EQ(meetings[0]->startedAt(), utc(2024, 5, 2, 9, 0));
    EXPECT_EQ(meetings[0]->sttEngine(), QStringLiteral("openAI"));
    EXPECT_FALSE(meetings[0]->cachedCounters()) << "counters are left to the backfill";
    EXPECT_EQ(meetings[0]->orderedSegments().size(), 2u);
    EXPECT_EQ(meetings[0]->orderedSegments()[1]->originalText(), QStringLiteral("another logged line"));
    EXPECT_EQ(meetings[0]->orderedSegments()[1]->diarizationRevision(), 0);
    EXPECT_EQ(meetings[1]->segments().size(), 1u);
    EXPECT_EQ(container->storeIdentifier(), QStringLiteral("A6C0D7E2-1111-4222-8333-944455556666"));
    auto& db = container->connection();
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM pragma_foreign_key_list('ZMEETINGSEGMENT') WHERE \"on_delete\" = 'CASCADE'"), 1);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM ZMEETING WHERE ZLEGACYNOTE = 'kept'"), 2) << "unknown columns are kept";

    context.deleteModel(meetings[0]);
    auto* fresh = context.insert(Meeting::make(utc(2025, 1, 1, 0, 0), std::nullopt, {}, {}, SpeakerMode::off));
    context.save();
    // Three segments were imported, two of them under the deleted meeting, so one is left.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM ZMEETINGSEGMENT"), 1) << "the cascade reaches imported rows";
    // The imported meetings had the keys 1 and 2. The new key must lie above both, even though key
    // 2 is deleted in the same save; otherwise an id kept from the old meeting would point to the
    // new one.
    EXPECT_GT(fresh->persistentModelID().primaryKey, 2);

    EXPECT_EQ(HistoryStore::prepare(store(), legacy()), Outcome::storeExists) << "never imported twice";
}

TEST_F(HistoryStoreTest, ALegacyStoreWithoutALogIsImported) {
    makeSupportFolder();
    LegacyStoreBuilder builder(legacy(), false);
    builder.addMeeting({7, utc(2024, 5, 1, 9, 0), QStringLiteral("t"), QStringLiteral("whisper")});
    builder.addSegment(1, 7, QStringLiteral("line"), 0, 0);
    builder.finish();
    ASSERT_FALSE(QFile::exists(legacy() + QStringLiteral("-wal")));
    const QByteArray before = contents(legacy());
    EXPECT_EQ(HistoryStore::prepare(store(), legacy()), Outcome::imported);
    EXPECT_EQ(contents(legacy()), before);
    // With no log to merge, the staged copy equals the legacy file. Bringing it to the current
    // form is left to ModelContainer::open, so it is not expected here.
    EXPECT_EQ(contents(store()), before) << "moved into place unchanged";
    EXPECT_TRUE(stagingFolders().isEmpty());
}

TEST_F(HistoryStoreTest, UnfitLegacyFilesAreRejected) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
    };
    const std::vector<Case> cases{
        {"empty meeting table", [](const QString& p) { LegacyStoreBuilder(p, true).finish(); }},
        {"meetings without titles",
         [](const QString& p) {
             // Each row lacks something else: the first has a start but no title, the second a
             // title but no start. Two such rows do not add up to one usable meeting.
             LegacyStoreBuilder b(p, false);
             b.addMeeting({1, utc(2024, 1, 1, 0, 0), std::nullopt, QStringLiteral("whisper")});
             b.addMeeting({2, std::nullopt, QStringLiteral("no start"), QStringLiteral("whisper")});
             b.finish();
         }},
        {"no segment table",
         [](const QString& p) {
             SqliteConnection db(p, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
             // The meeting row is complete here, so the missing segment table is the reason for
             // the rejection.
             db.exec("CREATE TABLE ZMEETING (Z_PK INTEGER PRIMARY KEY, ZSTARTEDAT TIMESTAMP, ZTITLE VARCHAR, ZSTTENGINE VARCHAR)");
             db.exec("INSERT INTO ZMEETING VALUES (1, 1.0, 't', 'whisper')");
         }},
        {"a text file",
         [](const QString& p) {
             QFile file(p);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("these are meeting notes, not a database\n");
         }},
        {"an empty file",
         [](const QString& p) {
             // Opening for writing leaves a file of zero bytes. SQLite accepts that as an empty
             // database, so an open that succeeds is not enough to take the file as a history.
             QFile file(p);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         }},
    };
    for (const auto& c : cases) {
        // The round before ended with a store in place, which would make prepare answer
        // storeExists without looking at the legacy file.
        QDir(support()).removeRecursively();
        makeSupportFolder();
        c.make(legacy());
        const QByteArray before = contents(legacy());
        // Unfit content is an outcome, not an exception: the legacy file stays as it was, and
        // neither a store nor a staging folder is left.
        EXPECT_EQ(HistoryStore::prepare(store(), legacy()), Outcome::legacyRejected) << c.name;
        EXPECT_EQ(contents(legacy()), before) << c.name;
        EXPECT_FALSE(QFile::exists(store())) << c.name;
        EXPECT_TRUE(stagingFolders().isEmpty()) << c.name;
        // The fresh empty store opened in between makes the next launch keep it.
        ModelContainer::open(store());
        EXPECT_EQ(HistoryStore::prepare(store(), legacy()), Outcome::storeExists) << c.name;
    }
}

TEST_F(HistoryStoreTest, AnUnreadableLegacyFileEndsThePreparationWithTheCopyError) {
    QDir().mkpath(legacy());  // a folder where the file should be: it cannot be copied
    // A copy that fails is thrown, unlike unfit content, which is returned as legacyRejected. No
    // store has been made by then, so the next call takes the same way and fails again.
    EXPECT_THROW(HistoryStore::prepare(store(), legacy()), std::filesystem::filesystem_error);
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_FALSE(QFile::exists(store()));
    EXPECT_THROW(HistoryStore::prepare(store(), legacy()), std::filesystem::filesystem_error) << "tried again next time";
}

TEST_F(HistoryStoreTest, AStoreFolderThatCannotBeCreatedIsAnError) {
    makeSupportFolder();
    // A plain file takes the name of the store's folder, so the folder cannot be created.
    QFile blocker(support() + QStringLiteral("/Velunt"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(HistoryStore::prepare(store(), legacy()), std::filesystem::filesystem_error);
}

TEST_F(HistoryStoreTest, AStoreThatCannotBeOpenedSaysWhatIsWrongAndWhere) {
    // The two openings tell the user different things: the first says that the store file is
    // damaged, the second that the store cannot be opened.
    const QString damaged = QStringLiteral("회의 기록 저장소 파일이 손상되어");
    const QString unopened = QStringLiteral("회의 기록 저장소를 열 수 없습니다");
    const auto writeFile = [](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // arrange builds the broken state, and where gives the path that the message must name. That
    // is mostly the store file, but when a file takes the place of its folder, the folder's path
    // is expected.
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString expectedStart;  // empty: the store opens
        std::function<QString()> where;
    } cases[] = {
        {"garbage bytes in the store file",
         [&] { writeFile(store(), QByteArray(8192, '\x5a')); },
         damaged, [&] { return store(); }},
        {"a store whose pages were overwritten",
         [&] {
             QDir().mkpath(QFileInfo(store()).path());
             {
                 // The inner block closes the container before the raw connection opens the file,
                 // so nothing held by the container can write over the damage done below.
                 auto container = ModelContainer::open(store());
                 container->mainContext().insert(Meeting::make(utc(2025, 1, 2, 3, 4), std::nullopt, "whisper", "mlx",
                                                               SpeakerMode::off));
                 container->mainContext().save();
             }
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(store().toUtf8().constData(), &db), SQLITE_OK);
             // Moves what the log still holds into the main file and cuts the log to zero length.
             // Pages left in the log could otherwise stand in for the overwritten ones and hide
             // the damage.
             sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
             QFile file(store());
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             const qint64 size = file.size();
             ASSERT_GT(size, 4096);
             file.seek(4096);  // every page after the first, the schema page
             // The length stays the same and just the content changes: for a file of 20480 bytes,
             // 16384 bytes are written from offset 4096 on.
             file.write(QByteArray(static_cast<int>(size - 4096), '\xff'));
         },
         damaged, [&] { return store(); }},
        {"a folder where the store file should be",
         [&] { QDir().mkpath(store()); },
         unopened, [&] { return store(); }},
        {"a file where the store folder should be",
         [&] { writeFile(support() + QStringLiteral("/Velunt"), "x"); },
         unopened, [&] { return support() + QStringLiteral("/Velunt"); }},
        {"an empty store file becomes a new store", [&] { writeFile(store(), QByteArray()); }, QString(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(support()).removeRecursively();
        c.arrange();
        // Read after arrange and before the open, so the comparison at the end covers what
        // openStore itself does to the file.
        const QByteArray before = contents(store());
        QString problem;
        // openStore reports through its result and the text: a null container comes with a message
        // in problem, and a store that opens leaves problem empty.
        auto container = HistoryStore::openStore(store(), legacy(), &problem);
        if (c.expectedStart.isEmpty()) {
            EXPECT_NE(container, nullptr);
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
            continue;
        }
        EXPECT_EQ(container, nullptr);
        EXPECT_TRUE(problem.startsWith(c.expectedStart)) << problem.toStdString();
        // The message shows paths in the platform's own notation, so the expected path is
        // converted before the search.
        EXPECT_TRUE(problem.contains(QDir::toNativeSeparators(c.where()))) << problem.toStdString();
        EXPECT_TRUE(problem.contains(QLatin1Char('(')) && problem.contains(QLatin1Char(')'))) << "the cause follows";
        EXPECT_EQ(contents(store()), before) << "a damaged store is left as it was";
    }
}

TEST_F(HistoryStoreTest, StagingFoldersOfEarlierAttemptsStay) {
    makeSupportFolder();
    const QString leftover = support() + QStringLiteral("/Velunt/.history-import-0B0E4D6C-0000-4000-8000-000000000000");
    QDir().mkpath(leftover);
    LegacyStoreBuilder builder(legacy(), false);
    builder.addMeeting({1, utc(2024, 5, 1, 9, 0), QStringLiteral("t"), QStringLiteral("whisper")});
    builder.finish();
    EXPECT_EQ(HistoryStore::prepare(store(), legacy()), Outcome::imported);
    // The staging folder of this import is gone, and the one from before is still there. prepare
    // clears up its own folder and does not touch others, which might belong to an attempt still
    // running.
    EXPECT_EQ(stagingFolders(), QStringList{QFileInfo(leftover).fileName()});
}

TEST_F(HistoryStoreTest, ValidationAndCountQueryDetails) {
    try {
        // The file does not exist. Validation must report that and not create an empty database
        // under the name, as a plain SQLite open would.
        HistoryStore::validateLegacyStore(scratch(QStringLiteral("missing.store")));
        FAIL() << "a missing staged copy cannot be opened";
    } catch (const HistoryStore::PreparationError& e) {
        EXPECT_EQ(e.kind(), HistoryStore::PreparationError::Kind::stagingStoreUnavailable);
        EXPECT_FALSE(e.message().isEmpty());
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    EXPECT_EQ(HistoryStore::countQuery(db, "SELECT 42"), 42);
    // A query without a row and one that does not compile both give no value, which keeps them
    // apart from a count of 0.
    EXPECT_FALSE(HistoryStore::countQuery(db, "SELECT 1 WHERE 0"));
    EXPECT_FALSE(HistoryStore::countQuery(db, "SELECT FROM nowhere"));
    // sqlite3_close answers SQLITE_BUSY while a statement is still open, so this also covers the
    // query that returned no row.
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK) << "every statement was finalized";
}

TEST(HistoryStoreLocations, FollowTheDataFolder) {
    EXPECT_TRUE(HistoryStore::storeLocation().endsWith(QStringLiteral("/Velunt/history.store")));
    // The legacy file lies beside the store's folder, not in it: for a store at
    // X/Velunt/history.store the legacy file's folder is X.
    EXPECT_EQ(QFileInfo(HistoryStore::legacyStoreLocation()).dir(),
              QFileInfo(QFileInfo(HistoryStore::storeLocation()).path()).dir());
    // Under the test runner the application's store lives in memory.
    auto container = HistoryStore::openForApplication();
    ASSERT_NE(container, nullptr);
    // An empty path marks a store in memory, and the next check makes sure that no file was
    // created at the real location.
    EXPECT_TRUE(container->path().isEmpty());
    EXPECT_FALSE(QFile::exists(HistoryStore::storeLocation()));
}

TEST_F(HistoryStoreTest, ANewStoreAndItsFolderArePrivateAndAUsersChoiceIsKept) {
    ASSERT_EQ(HistoryStore::prepare(store(), legacy()), Outcome::noLegacyStore);
    // Just the bits for the group and for others are masked out and compared, so the test does not
    // prescribe the owner's rights.
    const auto groupOrOther = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                              QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFile::permissions(support() + QStringLiteral("/Velunt")) & groupOrOther, QFileDevice::Permissions{});
    {
        // The container stays open during the checks, because SQLite removes the -wal and -shm
        // files when the last connection closes. The saved meeting makes sure that something has
        // been written to the log.
        auto container = ModelContainer::open(store());
        container->mainContext().insert(Meeting::make(utc(2025, 1, 2, 3, 4), std::nullopt, "whisper", "mlx",
                                                      SpeakerMode::off));
        container->mainContext().save();
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const QString file = store() + QLatin1String(suffix);
            ASSERT_TRUE(QFile::exists(file)) << suffix;
            EXPECT_EQ(QFile::permissions(file) & groupOrOther, QFileDevice::Permissions{}) << suffix;
        }
    }
    // A store the user shared on purpose keeps its permissions when it is opened again.
    const auto chosen = QFile::permissions(store()) | QFile::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(store(), chosen));
    auto again = ModelContainer::open(store());
    EXPECT_EQ(QFile::permissions(store()), chosen);
}

}  // namespace
}  // namespace velunt
