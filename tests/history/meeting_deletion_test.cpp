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
        options.busyTimeout = std::chrono::milliseconds(0);
        container = ModelContainer::open(path(), options);
        writer = std::make_unique<HistoryWriter>(container->mainContext());
    }
    void TearDown() override { QDir(recordings()).removeRecursively(); }
    QString path() const { return dir.filePath(QStringLiteral("history.store")); }
    static QString recordings() { return appDataDir() + QStringLiteral("/Recordings"); }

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

    QTemporaryDir dir;
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<HistoryWriter> writer;
};

TEST_F(MeetingDeletionTest, TheMeetingBeingRecordedIsRefused) {
    Meeting* meeting = recordedMeeting(QStringLiteral("live.m4a"), true);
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

TEST_F(MeetingDeletionTest, AFailedSaveKeepsTheRecording) {
    Meeting* meeting = recordedMeeting(QStringLiteral("c.m4a"), true);
    writer->finish();
    auto blocker = test::rawConnection(path());
    blocker.exec("BEGIN IMMEDIATE");
    const auto result = deleteMeetingWithRecording(*meeting, writer.get());
    blocker.exec("ROLLBACK");
    EXPECT_EQ(result.outcome, Outcome::saveFailed);
    EXPECT_FALSE(result.errorDescription.isEmpty());
    EXPECT_TRUE(QFile::exists(recordings() + QStringLiteral("/c.m4a")));
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETING"), 1);
    container->mainContext().save();
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETING"), 0) << "the deletion is written by the next save";
}

TEST_F(MeetingDeletionTest, ARecordingThatCannotBeRemovedIsReportedAfterTheDeletion) {
    Meeting* meeting = recordedMeeting(QStringLiteral("d.m4a"), false);
    writer->finish();
    QDir().mkpath(recordings() + QStringLiteral("/d.m4a/inside"));
    const auto result = deleteMeetingWithRecording(*meeting, writer.get());
    EXPECT_EQ(result.outcome, Outcome::recordingRemovalFailed);
    EXPECT_FALSE(result.errorDescription.isEmpty());
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETING"), 0);
}

}  // namespace
}  // namespace velunt
