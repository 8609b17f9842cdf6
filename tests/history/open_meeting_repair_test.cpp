// Meetings left open by a crash are closed at launch at the latest moment they are known to have
// reached, once their recordings were made whole on a worker thread; meetings that ended are left
// alone. Over a real store file, read back through a fresh container.

#include "core/app_paths.h"
#include "history/meeting.h"
#include "history/meeting_deletion.h"
#include "history/meeting_segment.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "history/open_meeting_repair.h"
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
