// Meetings left open by a crash are closed at launch at the latest moment they are known to have
// reached; meetings that ended are left alone. Over a real store file, read back through a
// fresh container.

#include "history/meeting.h"
#include "history/meeting_segment.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "history/open_meeting_repair.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <map>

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

}  // namespace

TEST(OpenMeetingRepair, EachOpenMeetingEndsAtItsLastSegmentOrItsRecording) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.store"));
    {
        auto container = ModelContainer::open(path);
        ModelContext context(container);
        addMeeting(context, QStringLiteral("ended"), t0.addSecs(600), std::nullopt, {{1, 2}});
        addMeeting(context, QStringLiteral("segments"), std::nullopt, std::nullopt, {{3.5, 7.25}, {12.0, std::nullopt}, {10, 11}});
        addMeeting(context, QStringLiteral("recording longer"), std::nullopt, QStringLiteral("a.m4a"), {{1, 4}});
        addMeeting(context, QStringLiteral("recording shorter"), std::nullopt, QStringLiteral("b.m4a"), {{1, 30}});
        addMeeting(context, QStringLiteral("unreadable recording"), std::nullopt, QStringLiteral("gone.m4a"), {});
        addMeeting(context, QStringLiteral("nothing"), std::nullopt, std::nullopt, {});
        context.save();
    }
    QStringList probed;
    const auto probe = [&probed](const QString& name) -> std::optional<double> {
        probed << name;
        if (name == QLatin1String("a.m4a")) return 42.5;
        if (name == QLatin1String("b.m4a")) return 20.0;
        return std::nullopt;
    };
    EXPECT_EQ(closeMeetingsLeftOpen(ModelContainer::open(path), probe), 5);
    probed.sort();
    EXPECT_EQ(probed, QStringList({QStringLiteral("a.m4a"), QStringLiteral("b.m4a"), QStringLiteral("gone.m4a")}));

    auto container = ModelContainer::open(path);
    ModelContext context(container);
    std::map<QString, std::optional<QDateTime>> ends;
    for (Meeting* m : context.fetchMeetings({})) ends[m->title()] = m->endedAt();
    const std::map<QString, std::optional<QDateTime>> expected{
        {QStringLiteral("ended"), t0.addSecs(600)},
        {QStringLiteral("segments"), t0.addMSecs(12'000)},
        {QStringLiteral("recording longer"), t0.addMSecs(42'500)},
        {QStringLiteral("recording shorter"), t0.addMSecs(30'000)},
        {QStringLiteral("unreadable recording"), t0},
        {QStringLiteral("nothing"), t0},
    };
    EXPECT_EQ(ends, expected);

    // A second launch finds nothing left to close.
    EXPECT_EQ(closeMeetingsLeftOpen(container, probe), 0);
}
