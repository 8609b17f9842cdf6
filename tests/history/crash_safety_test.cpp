/*
 * Runs a separate program that writes segments into a store, kills it after a random number of
 * reported saves and then examines what is left on disk. The reported ids are first looked up over
 * a raw SQLite connection, apart from the model layer, and then the store is opened through
 * ModelContainer. Every round uses a store file of its own.
 */
#include "history/meeting.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "history/store_schema.h"
#include "history_test_support.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace velunt {
namespace {

// The writer's saves survive the process being killed at any moment: the file stays intact and
// every segment reported saved is there.
TEST(CrashSafety, AKilledWriterLosesNothingItReportedSaved) {
    QTemporaryDir dir;
    auto* random = QRandomGenerator::global();
    for (int round = 0; round < 5; ++round) {
        const QString path = dir.filePath(QStringLiteral("crash-%1.store").arg(round));
        QProcess child;
        // Keeps anything the child writes to its error output from mixing with the lines that are
        // counted.
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QStringLiteral(VELUNT_HISTORY_CRASH_CHILD), {path});
        ASSERT_TRUE(child.waitForStarted(30000));

        // The upper bound is exclusive, so the target lies between 1 and 119 saves.
        const int target = static_cast<int>(random->bounded(1, 120));
        QByteArray output;
        while (output.count('\n') < target) {
            ASSERT_TRUE(child.waitForReadyRead(60000)) << "the child stopped reporting";
            output += child.readAllStandardOutput();
        }
        // A pause of up to 4999 microseconds lets the kill fall at different points of a later
        // save, not just after a report.
        QThread::usleep(random->bounded(5000));
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(30000));
        output += child.readAllStandardOutput();

        QStringList saved;
        QList<QByteArray> lines = output.split('\n');
        lines.removeLast();  // empty after the last newline, or a line the kill cut short
        for (const QByteArray& lineBytes : lines)
            if (lineBytes.startsWith("saved ")) saved << QString::fromLatin1(lineBytes.mid(6));
        ASSERT_GE(saved.size(), target);

        auto db = test::rawConnection(path);
        auto check = db.prepare("PRAGMA integrity_check");
        ASSERT_TRUE(check.step());
        EXPECT_EQ(check.columnText(0), QStringLiteral("ok")) << "round " << round;
        auto find = db.prepare("SELECT COUNT(*) FROM ZMEETINGSEGMENT WHERE ZSEGMENTID = ? AND ZMEETING IS NOT NULL");
        int missing = 0;
        for (const QString& id : saved) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            find.reset();
            find.bind(1, uuidToSql(QUuid::fromString(id)));
            ASSERT_TRUE(find.step());
            // Exactly one row is expected, so an id stored twice counts as a failure too.
            if (find.columnInt(0) != 1) ++missing;
        }
        EXPECT_EQ(missing, 0) << "round " << round << " of " << saved.size();
        db.close();

        // The store opens, and the meeting stays open, as it was when the process ended.
        auto container = ModelContainer::open(path);
        const auto meetings = container->mainContext().fetchMeetings();
        ASSERT_EQ(meetings.size(), 1u);
        EXPECT_FALSE(meetings.front()->endedAt());
        // More segments than reports are allowed: the kill can come after a save and before its
        // line was printed.
        EXPECT_GE(static_cast<qsizetype>(meetings.front()->segments().size()), saved.size());
    }
}

}  // namespace
}  // namespace velunt
