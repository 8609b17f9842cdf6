// Meetings left open by a crash are closed at launch at the latest moment they are known to have
// reached, once their recordings were made whole on a worker thread; meetings that ended are left
// alone. Over a real store file, read back through a fresh container.

#include "core/app_paths.h"
#include "history/meeting.h"
#include "history/history_writer.h"
#include "history/meeting_deletion.h"
#include "history/meeting_segment.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "history/open_meeting_repair.h"
#include "history_test_support.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <map>
#include <mutex>

using namespace velunt;

namespace {

const QDateTime t0 = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);

Meeting* addMeeting(ModelContext& context, const QString& title, std::optional<QDateTime> ended,
                    std::optional<QString> recording, std::vector<std::pair<double, std::optional<double>>> segments) {
    Meeting* meeting = context.insert(Meeting::make(t0, title, QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::off));
    meeting->setEndedAt(ended);
    meeting->setRecordingFileName(recording);
    int order = 0;
    for (const auto& [start, end] : segments) {
        MeetingSegment::Values values;
        values.start = start;
        values.end = end;
        values.originalText = QStringLiteral("line %1").arg(order);
        values.order = order++;
        context.insert(MeetingSegment::make(values))->setMeeting(meeting);
    }
    return meeting;
}

// The meetings' ends, by title, as a fresh container reads them.
std::map<QString, std::optional<QDateTime>> storedEnds(const QString& path) {
    auto container = ModelContainer::open(path);
    ModelContext context(container);
    std::map<QString, std::optional<QDateTime>> ends;
    for (Meeting* m : context.fetchMeetings({})) ends[m->title()] = m->endedAt();
    return ends;
}

QString recordingPath(const QString& name) { return appDataDir() + QStringLiteral("/Recordings/") + name; }

}  // namespace

TEST(OpenMeetingRepair, EachOpenMeetingEndsAtItsLastSegmentOrItsRecording) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.store"));
    {
        auto container = ModelContainer::open(path);
        ModelContext context(container);
        addMeeting(context, QStringLiteral("ended"), t0.addSecs(600), QStringLiteral("ended.m4a"), {{1, 2}});
        addMeeting(context, QStringLiteral("segments"), std::nullopt, std::nullopt, {{3.5, 7.25}, {12.0, std::nullopt}, {10, 11}});
        addMeeting(context, QStringLiteral("recording longer"), std::nullopt, QStringLiteral("a.m4a"), {{1, 4}});
        addMeeting(context, QStringLiteral("recording shorter"), std::nullopt, QStringLiteral("b.m4a"), {{1, 30}});
        addMeeting(context, QStringLiteral("unreadable recording"), std::nullopt, QStringLiteral("gone.m4a"), {});
        addMeeting(context, QStringLiteral("nothing"), std::nullopt, std::nullopt, {});
        context.save();
    }
    std::mutex mutex;
    QStringList repaired;
    bool onMainThread = false;
    const RecordingRepair repair = [&](const QString& file, std::stop_token) -> std::optional<double> {
        std::lock_guard lock(mutex);
        repaired << QFileInfo(file).fileName();
        onMainThread = onMainThread || QThread::currentThread() == QCoreApplication::instance()->thread();
        if (file == recordingPath(QStringLiteral("a.m4a"))) return 42.5;
        if (file == recordingPath(QStringLiteral("b.m4a"))) return 20.0;
        return std::nullopt;
    };
    {
        OpenMeetingRepair launch(ModelContainer::open(path), repair);
        ASSERT_TRUE(test::waitUntil([&] { return launch.openMeetings() == 0; }, std::chrono::seconds(30)));
    }
    {
        std::lock_guard lock(mutex);
        repaired.sort();
        EXPECT_EQ(repaired, QStringList({QStringLiteral("a.m4a"), QStringLiteral("b.m4a"), QStringLiteral("gone.m4a")}));
        EXPECT_FALSE(onMainThread) << "the recordings are read on the main thread";
        repaired.clear();
    }

    const std::map<QString, std::optional<QDateTime>> expected{
        {QStringLiteral("ended"), t0.addSecs(600)},
        {QStringLiteral("segments"), t0.addMSecs(12'000)},
        {QStringLiteral("recording longer"), t0.addMSecs(42'500)},
        {QStringLiteral("recording shorter"), t0.addMSecs(30'000)},
        {QStringLiteral("unreadable recording"), t0},
        {QStringLiteral("nothing"), t0},
    };
    EXPECT_EQ(storedEnds(path), expected);

    // A second launch finds nothing left to close.
    OpenMeetingRepair again(ModelContainer::open(path), repair);
    EXPECT_EQ(again.openMeetings(), 0);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(repaired.isEmpty());
}

// The launch goes on while a long recording is repaired; quitting meanwhile stops the repair and
// leaves its meeting open, so that the next launch takes it up again.
TEST(OpenMeetingRepair, AQuitDuringTheRepairLeavesTheMeetingOpenForTheNextLaunch) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.store"));
    {
        auto container = ModelContainer::open(path);
        ModelContext context(container);
        addMeeting(context, QStringLiteral("long"), std::nullopt, QStringLiteral("long.m4a"), {{1, 4}});
        context.save();
    }
    std::atomic<bool> started = false;
    {
        OpenMeetingRepair launch(ModelContainer::open(path), [&](const QString&, std::stop_token stop) -> std::optional<double> {
            started = true;
            while (!stop.stop_requested()) QThread::msleep(1);
            return 3600.0;
        });
        ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));
        EXPECT_EQ(launch.openMeetings(), 1);
    }
    test::drainEvents(5);
    EXPECT_EQ(storedEnds(path).at(QStringLiteral("long")), std::nullopt);

    OpenMeetingRepair next(ModelContainer::open(path), [](const QString&, std::stop_token) -> std::optional<double> { return 7.5; });
    ASSERT_TRUE(test::waitUntil([&] { return next.openMeetings() == 0; }));
    EXPECT_EQ(storedEnds(path).at(QStringLiteral("long")), t0.addMSecs(7'500));
}

// A meeting deleted in the history window while its recording was being repaired: the deletion
// removed the recording, and a repair that finished after it put the file back. It goes again.
TEST(OpenMeetingRepair, AMeetingDeletedDuringItsRepairTakesItsRecordingAlong) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.store"));
    ASSERT_TRUE(QDir().mkpath(appDataDir() + QStringLiteral("/Recordings")));
    const QString file = recordingPath(QStringLiteral("deleted.m4a"));
    {
        QFile recording(file);
        ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
        recording.write("cut");
    }
    {
        auto container = ModelContainer::open(path);
        ModelContext context(container);
        addMeeting(context, QStringLiteral("deleted"), std::nullopt, QStringLiteral("deleted.m4a"), {});
        addMeeting(context, QStringLiteral("kept"), std::nullopt, std::nullopt, {{1, 2}});
        context.save();
    }
    auto container = ModelContainer::open(path);
    std::atomic<bool> started = false, release = false;
    OpenMeetingRepair launch(container, [&](const QString& recording, std::stop_token stop) -> std::optional<double> {
        started = true;
        while (!release && !stop.stop_requested()) QThread::msleep(1);
        QFile repaired(recording);
        if (repaired.open(QIODevice::WriteOnly)) repaired.write("whole");
        return 1.0;
    });
    EXPECT_EQ(launch.openMeetings(), 1);  // the meeting without a recording is closed at once
    ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));
    Meeting* deleted = nullptr;
    for (Meeting* m : container->mainContext().fetchMeetings())
        if (m->title() == QStringLiteral("deleted")) deleted = m;
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleteMeetingWithRecording(*deleted, nullptr).outcome, MeetingDeletionResult::Outcome::deleted);
    EXPECT_FALSE(QFileInfo::exists(file));
    release = true;
    ASSERT_TRUE(test::waitUntil([&] { return launch.openMeetings() == 0; }));
    EXPECT_FALSE(QFileInfo::exists(file));
    const std::map<QString, std::optional<QDateTime>> expected{{QStringLiteral("kept"), t0.addMSecs(2'000)}};
    EXPECT_EQ(storedEnds(path), expected);
}

// A meeting with pauses: its segment times and its recording leave the pauses out, and the meeting
// a crash left open ends where it was last alive, the pauses included, as the writer kept them.
TEST(OpenMeetingRepair, AMeetingWithPausesEndsWhereItWasLastAlive) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.store"));
    struct Case {
        const char* title;
        std::optional<double> paused;  // as the writer kept it
        double recording;
        double lastSegmentEnd;
        qint64 endMs;
    };
    const Case cases[] = {
        {"no pause", std::nullopt, 20.0, 18.0, 20'000},
        {"a pause of 12.5 s", 12.5, 20.0, 18.0, 32'500},
        {"an hour's pause", 3600.0, 20.0, 18.0, 3'620'000},
        {"words after the recording stopped", 12.5, 20.0, 26.0, 38'500},
    };
    {
        auto container = ModelContainer::open(path);
        for (const Case& c : cases) {
            // One writer a meeting: a writer finishes its meeting when it starts the next one.
            HistoryWriter writer(container->mainContext());
            writer.start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::off, t0);
            writer.currentMeeting()->setTitle(QString::fromUtf8(c.title));
            writer.currentMeeting()->setRecordingFileName(QString::fromUtf8(c.title) + QStringLiteral(".m4a"));
            if (c.paused) writer.setPausedSeconds(*c.paused);
            SubtitleSegment segment;
            segment.id = QUuid::createUuid();
            segment.originalText = QStringLiteral("the last words");
            segment.start = c.lastSegmentEnd - 1;
            segment.end = c.lastSegmentEnd;
            segment.isFinal = true;
            writer.record(segment);
            // The writer goes away with its meeting open, as a crash leaves it.
        }
    }
    std::map<QString, double> recordings;
    for (const Case& c : cases) recordings[recordingPath(QString::fromUtf8(c.title) + QStringLiteral(".m4a"))] = c.recording;
    OpenMeetingRepair launch(ModelContainer::open(path), [&](const QString& file, std::stop_token) -> std::optional<double> {
        return recordings.at(file);
    });
    ASSERT_TRUE(test::waitUntil([&] { return launch.openMeetings() == 0; }, std::chrono::seconds(30)));
    const auto ends = storedEnds(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(ends.at(QString::fromUtf8(c.title)), t0.addMSecs(c.endMs));
    }
}

// A recording that cannot be made whole where it lies keeps its meeting open, with the reason for
// the history window, so that a later launch takes it up again; the launch that makes it whole
// closes the meeting and drops the reason. A recording that holds nothing readable closes it.
TEST(OpenMeetingRepair, ARepairThatCannotWriteNowKeepsTheMeetingOpenWithItsReason) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.store"));
    {
        auto container = ModelContainer::open(path);
        ModelContext context(container);
        addMeeting(context, QStringLiteral("read-only"), std::nullopt, QStringLiteral("ro.m4a"), {{1, 4}});
        addMeeting(context, QStringLiteral("nothing recorded"), std::nullopt, QStringLiteral("empty.m4a"), {{1, 4}});
        context.save();
    }
    const auto failNow = [](const QString& file, std::stop_token) -> RepairedRecording {
        if (file.endsWith(QStringLiteral("ro.m4a"))) return RepairedRecording::notNow(QStringLiteral("Read-only file system"));
        return RepairedRecording();
    };
    std::map<QString, std::optional<QString>> reasons;
    const auto storedReasons = [&] {
        reasons.clear();
        auto reader = ModelContainer::open(path);
        for (Meeting* m : reader->mainContext().fetchMeetings()) reasons[m->title()] = m->recordingRepairError();
    };
    {
        OpenMeetingRepair launch(ModelContainer::open(path), failNow);
        ASSERT_TRUE(test::waitUntil([&] { return launch.openMeetings() == 0; }, std::chrono::seconds(30)));
    }
    EXPECT_EQ(storedEnds(path).at(QStringLiteral("read-only")), std::nullopt);
    EXPECT_EQ(storedEnds(path).at(QStringLiteral("nothing recorded")), t0.addMSecs(4'000));
    storedReasons();
    EXPECT_EQ(reasons.at(QStringLiteral("read-only")), QStringLiteral("Read-only file system"));
    EXPECT_EQ(reasons.at(QStringLiteral("nothing recorded")), std::nullopt);

    // The next launch fails again, then one can write.
    {
        OpenMeetingRepair launch(ModelContainer::open(path), failNow);
        EXPECT_EQ(launch.openMeetings(), 1);
        ASSERT_TRUE(test::waitUntil([&] { return launch.openMeetings() == 0; }, std::chrono::seconds(30)));
    }
    EXPECT_EQ(storedEnds(path).at(QStringLiteral("read-only")), std::nullopt);
    {
        OpenMeetingRepair launch(ModelContainer::open(path), [](const QString&, std::stop_token) -> std::optional<double> { return 9.0; });
        ASSERT_TRUE(test::waitUntil([&] { return launch.openMeetings() == 0; }, std::chrono::seconds(30)));
    }
    EXPECT_EQ(storedEnds(path).at(QStringLiteral("read-only")), t0.addMSecs(9'000));
    storedReasons();
    EXPECT_EQ(reasons.at(QStringLiteral("read-only")), std::nullopt);
}

// A store written before meetings kept their pauses and repair failures opens with every meeting,
// and its open meeting is closed as before.
TEST(OpenMeetingRepair, AStoreOfAnEarlierVersionKeepsItsMeetings) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.store"));
    {
        auto container = ModelContainer::open(path);
        ModelContext context(container);
        addMeeting(context, QStringLiteral("ended"), t0.addSecs(600), std::nullopt, {{1, 2}});
        addMeeting(context, QStringLiteral("open"), std::nullopt, std::nullopt, {{3, 7.5}});
        context.save();
    }
    {
        SqliteConnection db = test::rawConnection(path);
        db.exec("ALTER TABLE ZMEETING DROP COLUMN ZPAUSEDSECONDS");
        db.exec("ALTER TABLE ZMEETING DROP COLUMN ZRECORDINGREPAIRERROR");
    }
    {
        OpenMeetingRepair launch(ModelContainer::open(path), [](const QString&, std::stop_token) -> std::optional<double> { return 1.0; });
        EXPECT_EQ(launch.openMeetings(), 0);
    }
    const std::map<QString, std::optional<QDateTime>> expected{{QStringLiteral("ended"), t0.addSecs(600)},
                                                               {QStringLiteral("open"), t0.addMSecs(7'500)}};
    EXPECT_EQ(storedEnds(path), expected);
    auto reader = ModelContainer::open(path);
    for (Meeting* m : reader->mainContext().fetchMeetings()) {
        EXPECT_EQ(m->pausedSeconds(), std::nullopt);
        EXPECT_EQ(m->recordingRepairError(), std::nullopt);
    }
}
