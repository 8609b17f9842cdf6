/*
 * Runs deleteMeetingWithRecording against a real store file and real files in the Recordings
 * folder, then compares the outcome it returns with the rows and files left behind. The meetings
 * come from a HistoryWriter, and finish() has to run before any deletion that is meant to succeed,
 * because the writer's current meeting is refused. Rows are counted through the store's path and
 * not through the context, so the counts show what was really saved.
 */
#include "core/app_paths.h"
#include "history/history_writer.h"
#include "history/meeting.h"
#include "history/meeting_deletion.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "history_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velunt {
namespace {

using Outcome = MeetingDeletionResult::Outcome;
using test::scalar;

class MeetingDeletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(recordings());
        ModelContainer::Options options;
        // A zero wait makes a save that meets another connection's lock fail at once, which the
        // failed-save test relies on.
        options.busyTimeout = std::chrono::milliseconds(0);
        container = ModelContainer::open(path(), options);
        writer = std::make_unique<HistoryWriter>(container->mainContext());
    }
    // The Recordings folder lies under appDataDir() and not in the temporary directory, so it has
    // to be removed separately or files would leak into the next test.
    void TearDown() override { QDir(recordings()).removeRecursively(); }
    QString path() const { return dir.filePath(QStringLiteral("history.store")); }
    static QString recordings() { return appDataDir() + QStringLiteral("/Recordings"); }

    // Leaves the returned meeting as the writer's current one, so callers that want it deletable
    // call finish() next. With createFile false the meeting names a recording that does not exist
    // on disk.
    Meeting* recordedMeeting(const QString& fileName, bool createFile) {
        writer->start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::sourceSeparated);
        writer->attachRecording(fileName, std::nullopt);
        SubtitleSegment segment;
        segment.id = QUuid::createUuid();
        segment.originalText = QStringLiteral("line");
        segment.isFinal = true;
        writer->record(segment);
        if (createFile) {
            QFile file(recordings() + QLatin1Char('/') + fileName);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("audio");
        }
        return writer->currentMeeting();
    }

    // Members are destroyed in reverse order: the writer first, as it works on the container's
    // context, then the container, and the directory holding the store last.
    QTemporaryDir dir;
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<HistoryWriter> writer;
};

TEST_F(MeetingDeletionTest, TheMeetingBeingRecordedIsRefused) {
    Meeting* meeting = recordedMeeting(QStringLiteral("live.m4a"), true);
    // finish() has not been called, so the writer passed in still has this meeting as its current
    // one.
    const auto result = deleteMeetingWithRecording(*meeting, writer.get());
    EXPECT_EQ(result.outcome, Outcome::refusedWhileRecording);
    EXPECT_FALSE(meeting->isDeleted());
    EXPECT_TRUE(QFile::exists(recordings() + QStringLiteral("/live.m4a")));
}

TEST_F(MeetingDeletionTest, DeletesRowsAndRecordingAndToleratesAMissingFile) {
    Meeting* withFile = recordedMeeting(QStringLiteral("a.m4a"), true);
    writer->finish();
    Meeting* withoutFile = recordedMeeting(QStringLiteral("b.m4a"), false);
    writer->finish();
    QFile exported(dir.filePath(QStringLiteral("a.m4a")));  // a copy elsewhere stays
    ASSERT_TRUE(exported.open(QIODevice::WriteOnly));
    exported.close();

    EXPECT_EQ(deleteMeetingWithRecording(*withFile, writer.get()).outcome, Outcome::deleted);
    EXPECT_FALSE(QFile::exists(recordings() + QStringLiteral("/a.m4a")));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("a.m4a"))));
    EXPECT_EQ(deleteMeetingWithRecording(*withoutFile, writer.get()).outcome, Outcome::deleted);
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETING"), 0);
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETINGSEGMENT"), 0);
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETINGPARTICIPANT"), 0);
}

TEST_F(MeetingDeletionTest, AFailedSaveKeepsTheMeetingAndItsRecordingThroughLaterSaves) {
    Meeting* meeting = recordedMeeting(QStringLiteral("c.m4a"), true);
    writer->finish();
    Meeting* other = recordedMeeting(QStringLiteral("o.m4a"), true);
    writer->finish();
    ModelContext& context = container->mainContext();
    // Each of the two meetings has one segment, so the later counts are 2 and 2 while both exist
    // and 1 and 1 once this one is gone.
    ASSERT_EQ(meeting->segments().size(), 1u);
    meeting->setTitle(QStringLiteral("pending title"));  // an unsaved change of the meeting itself
    int listChanges = 0;
    QObject::connect(&context, &ModelContext::meetingsChanged, [&] { ++listChanges; });

    // Another connection holds the write lock: the deletion's save is refused.
    auto blocker = test::rawConnection(path());
    // IMMEDIATE takes the write lock straight away, without needing a write first.
    blocker.exec("BEGIN IMMEDIATE");
    const auto result = deleteMeetingWithRecording(*meeting, writer.get());
    blocker.exec("ROLLBACK");
    EXPECT_EQ(result.outcome, Outcome::saveFailed);
    EXPECT_FALSE(result.errorDescription.isEmpty());

    // The context is as it was before: the meeting is listed, with its segment and its change.
    EXPECT_FALSE(meeting->isDeleted());
    EXPECT_EQ(meeting->modelContext(), &context);
    EXPECT_EQ(meeting->segments().size(), 1u);
    EXPECT_EQ(context.meeting(meeting->persistentModelID()), meeting);
    EXPECT_EQ(context.fetchMeetings().size(), 2u);
    EXPECT_GE(listChanges, 2) << "the list hears of the deletion and of its undoing";

    // A later, unrelated save (a title edit of another meeting) deletes nothing.
    other->setTitle(QStringLiteral("renamed elsewhere"));
    // Were the failed deletion still pending in the context, this save would carry it out and the
    // meeting count would drop to 1.
    context.save();
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETING"), 2);
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETINGSEGMENT"), 2);
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETING WHERE ZTITLE = 'pending title'"), 1)
        << "the meeting's own pending change is saved with it";
    EXPECT_TRUE(QFile::exists(recordings() + QStringLiteral("/c.m4a")));
    auto reopened = ModelContainer::open(path());
    EXPECT_EQ(reopened->mainContext().fetchMeetingCount(), 2);

    // Once the store takes writes again the deletion goes through.
    EXPECT_EQ(deleteMeetingWithRecording(*meeting, writer.get()).outcome, Outcome::deleted);
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETING"), 1);
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETINGSEGMENT"), 1);
    EXPECT_FALSE(QFile::exists(recordings() + QStringLiteral("/c.m4a")));
}

TEST_F(MeetingDeletionTest, ARecordingThatCannotBeRemovedIsReportedAfterTheDeletion) {
    Meeting* meeting = recordedMeeting(QStringLiteral("d.m4a"), false);
    writer->finish();
    // A directory that is not empty stands where the recording should be, so removing it as a file
    // fails. The meeting is made without a file because one of that name would block mkpath.
    QDir().mkpath(recordings() + QStringLiteral("/d.m4a/inside"));
    const auto result = deleteMeetingWithRecording(*meeting, writer.get());
    EXPECT_EQ(result.outcome, Outcome::recordingRemovalFailed);
    EXPECT_FALSE(result.errorDescription.isEmpty());
    // The rows are gone although the outcome reports a failure: only the recording is left over.
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETING"), 0);
}

}  // namespace
}  // namespace velunt
