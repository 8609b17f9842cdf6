/*
 * Drives the meeting usage statistics from word splitting up to the stored counters. Segments
 * yield counters, counters and durations are grouped into daily summaries by start day in a given
 * zone, and a backfill coroutine writes counters into meetings that have none. The grouping tests
 * work on an in-memory container. The backfill tests use a real store file, so that plain SQL can
 * show what has been saved, and a manual clock, so that its pauses pass only when a test advances
 * it.
 */
#include "history/meeting.h"
#include "history/meeting_segment.h"
#include "history/meeting_usage_statistics.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "history_test_support.h"
#include "support/test_env.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velunt {
namespace {

using test::scalar;

const QTimeZone kSeoul(QByteArrayLiteral("Asia/Seoul"));

// Times are given on the Seoul wall clock, nine hours ahead of UTC on the dates used here, so the
// expected days do not depend on the zone of the machine running the tests.
QDateTime seoul(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), kSeoul);
}

TEST(WordCounting, SplitsAtWhiteSpaceAndPunctuation) {
    struct Case {
        const char* text;
        std::vector<const char*> words;
    };
    // Apostrophes, hyphens, dashes and quotation marks separate words, while symbols such as + = $
    // and emoji belong to them: "real-time" gives two words but "1+1=2" gives one. A run of
    // separators yields no empty word between its neighbours, so text made up of white space alone
    // counts zero.
    const std::vector<Case> cases{
        {"", {}},
        {" \t\r\n\u3000\u2028\u0085 ", {}},
        {"Hello, world!", {"Hello", "world"}},
        {"회의를 시작합니다.", {"회의를", "시작합니다"}},
        {"don't", {"don", "t"}},
        {"real-time", {"real", "time"}},
        {"a\u2014b", {"a", "b"}},
        {"1+1=2", {"1+1=2"}},
        {"$100", {"$100"}},
        {"«quoted»…end", {"quoted", "end"}},
        {"emoji 👍🏽 counts", {"emoji", "👍🏽", "counts"}},
        {"tab\tand\u00a0nbsp", {"tab", "and", "nbsp"}},
    };
    for (const auto& c : cases) {
        QStringList expected;
        for (const char* w : c.words) expected << QString::fromUtf8(w);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(MeetingUsageStatistics::splitWords(text), expected) << c.text;
        // The count is held to the length of the list, so the two ways of asking cannot drift
        // apart.
        EXPECT_EQ(MeetingUsageStatistics::wordCount(text), expected.size()) << c.text;
    }
}

TEST(WordCounting, SegmentContributions) {
    struct Case {
        const char* original;
        std::optional<const char*> translation;
        MeetingCounters expected;
    };
    // The four numbers are segments, original words, translated words and translated segments. A
    // translation of white space alone counts as none, but "?" makes a translated segment with no
    // words, hence {1, 3, 0, 1}. A segment with empty text still counts as a segment.
    const std::vector<Case> cases{
        {"Hello there", " 안녕하세요 ", {1, 2, 1, 1}},
        {"one two three", std::nullopt, {1, 3, 0, 0}},
        {"one two three", "  \n", {1, 3, 0, 0}},
        {"one two three", "?", {1, 3, 0, 1}},
        {"", "", {1, 0, 0, 0}},
    };
    // The segments belong to no context, so this vector keeps them alive while the other one holds
    // plain pointers to them for the sum below.
    std::vector<std::unique_ptr<MeetingSegment>> owned;
    std::vector<MeetingSegment*> all;
    MeetingCounters sum;
    for (const auto& c : cases) {
        MeetingSegment::Values values;
        values.originalText = QString::fromUtf8(c.original);
        auto segment = MeetingSegment::make(values);
        if (c.translation) segment->setTranslatedText(QString::fromUtf8(*c.translation));
        EXPECT_EQ(MeetingUsageStatistics::segmentContribution(*segment), c.expected) << c.original;
        sum += c.expected;
        all.push_back(segment.get());
        owned.push_back(std::move(segment));
    }
    // The total is the plain sum of the contributions, here 5 segments, 11 original words, 1
    // translated word and 2 translated segments.
    EXPECT_EQ(MeetingUsageStatistics::segmentCounters(all), sum);
    EXPECT_EQ(MeetingUsageStatistics::segmentCounters({}), MeetingCounters::zero());
}

// Clearing must reset the four stored fields together, since the counters are read and written as
// one unit.
TEST(CachedCounters, AllFourOrNothing) {
    auto meeting = Meeting::make(seoul(2025, 1, 1, 9, 0), std::nullopt, {}, {}, SpeakerMode::off);
    EXPECT_FALSE(meeting->cachedCounters());
    meeting->setCachedCounters(MeetingCounters{4, 3, 2, 1});
    EXPECT_EQ(meeting->cachedCounters(), (MeetingCounters{4, 3, 2, 1}));
    meeting->setCachedCounters(std::nullopt);
    EXPECT_FALSE(meeting->segmentCount());
    EXPECT_FALSE(meeting->originalWordCount());
    EXPECT_FALSE(meeting->translatedWordCount());
    EXPECT_FALSE(meeting->translatedSegmentCount());
}

class UsageStatisticsTest : public ::testing::Test {
protected:
    // Inserts a meeting whose segment times are seconds from its start; a missing end leaves the
    // segment open. A segment always has two original and three translated words, so expected word
    // counts are multiples of the segment count: three segments give 6 and 9.
    Meeting* addMeeting(const QDateTime& start, std::optional<QDateTime> end,
                        const std::vector<std::pair<double, std::optional<double>>>& times = {},
                        bool withCounters = false) {
        auto* meeting = context().insert(Meeting::make(start, std::nullopt, {}, {}, SpeakerMode::off));
        meeting->setEndedAt(end);
        std::int64_t order = 0;
        for (const auto& [s, e] : times) {
            MeetingSegment::Values values;
            values.start = s;
            values.end = e;
            values.originalText = QStringLiteral("two words");
            values.order = order++;
            auto* segment = context().insert(MeetingSegment::make(values));
            segment->setTranslatedText(QStringLiteral("세 단어 번역"));
            segment->setMeeting(meeting);
        }
        // The counters are taken after the segments were attached to the meeting; taken earlier
        // they would be zero.
        if (withCounters) meeting->setCachedCounters(MeetingUsageStatistics::segmentCounters(meeting->segments()));
        return meeting;
    }
    ModelContext& context() { return container->mainContext(); }
    std::shared_ptr<ModelContainer> container = ModelContainer::openInMemory();
};

TEST_F(UsageStatisticsTest, NoMeetings) {
    MeetingUsageStatistics statistics({}, kSeoul);
    EXPECT_TRUE(statistics.dailySummaries.empty());
    EXPECT_EQ(statistics.totalMeetingCount(), 0);
}

TEST_F(UsageStatisticsTest, GroupsByStartDayNewestFirst) {
    auto* a = addMeeting(seoul(2025, 3, 10, 9, 0), seoul(2025, 3, 10, 9, 30), {{0, 1}, {1, 2}});
    auto* b = addMeeting(seoul(2025, 3, 12, 23, 50), seoul(2025, 3, 13, 0, 30), {{0, 1}}, true);
    auto* c = addMeeting(seoul(2025, 3, 10, 14, 0), seoul(2025, 3, 10, 13, 0));  // ends before it starts
    auto* d = addMeeting(seoul(2025, 3, 11, 8, 0), std::nullopt, {{12, 12.5}, {30, 80}, {95, std::nullopt}});
    // The meetings are passed out of order on purpose, as the summaries must come out newest first
    // whatever the order of the input.
    MeetingUsageStatistics statistics({c, a, d, b}, kSeoul);

    ASSERT_EQ(statistics.dailySummaries.size(), 3u);
    EXPECT_EQ(statistics.totalMeetingCount(), 4);
    const auto& day12 = statistics.dailySummaries[0];
    EXPECT_EQ(day12.date, seoul(2025, 3, 12, 0, 0));
    EXPECT_EQ(day12.meetingCount, 1);
    EXPECT_EQ(day12.durationSeconds, 2400) << "a meeting across midnight counts on its start day";
    EXPECT_EQ(day12.segmentCount, 1);
    const auto& day11 = statistics.dailySummaries[1];
    EXPECT_EQ(day11.durationSeconds, 95) << "an open meeting counts up to its latest segment time";
    EXPECT_EQ(day11.segmentCount, 3);
    EXPECT_EQ(day11.originalWordCount, 6);
    EXPECT_EQ(day11.translatedWordCount, 9);
    const auto& day10 = statistics.dailySummaries[2];
    EXPECT_EQ(day10.date, seoul(2025, 3, 10, 0, 0));
    EXPECT_EQ(day10.meetingCount, 2);
    // The 30 minutes of the first meeting alone: the one that ends an hour before it starts adds
    // 0, not -3600, yet it is still counted as a meeting.
    EXPECT_EQ(day10.durationSeconds, 1800);
    EXPECT_EQ(day10.segmentCount, 2);

    // The same meetings in New York fall on other days.
    MeetingUsageStatistics elsewhere({a, b, c, d}, QTimeZone(QByteArrayLiteral("America/New_York")));
    // The meeting at 23:50 in Seoul starts at 10:50 on the same date in New York, so the newest
    // day is still the 12th, but it must begin at New York's midnight, a different instant from
    // Seoul's.
    EXPECT_EQ(elsewhere.dailySummaries.front().date,
              QDateTime(QDate(2025, 3, 12), QTime(0, 0), QTimeZone(QByteArrayLiteral("America/New_York"))));
}

TEST_F(UsageStatisticsTest, CachedCountersAndSegmentsGiveTheSameFigures) {
    auto* cached = addMeeting(seoul(2025, 3, 10, 9, 0), seoul(2025, 3, 10, 9, 1), {{0, 1}, {2, 3}}, true);
    auto* counted = addMeeting(seoul(2025, 3, 11, 9, 0), seoul(2025, 3, 11, 9, 1), {{0, 1}, {2, 3}}, false);
    MeetingUsageStatistics a({cached}, kSeoul), b({counted}, kSeoul);
    auto dayA = a.dailySummaries.front(), dayB = b.dailySummaries.front();
    // The two meetings lie on neighbouring days, so the date is evened out before all the other
    // figures are compared at once.
    dayA.date = dayB.date;
    EXPECT_EQ(dayA, dayB);
    // Stored counters decide even when they disagree with the segments.
    cached->setCachedCounters(MeetingCounters{7, 7, 7, 7});
    EXPECT_EQ(MeetingUsageStatistics({cached}, kSeoul).dailySummaries.front().segmentCount, 7);
}

TEST_F(UsageStatisticsTest, OpenMeetingDurations) {
    EXPECT_EQ(MeetingUsageStatistics::meetingDuration(*addMeeting(seoul(2025, 1, 1, 0, 0), std::nullopt)), 0);
    // Segment times before the meeting's start cannot make its duration negative; the result stays
    // at 0.
    EXPECT_EQ(MeetingUsageStatistics::meetingDuration(*addMeeting(seoul(2025, 1, 1, 0, 0), std::nullopt, {{-5, -1}})), 0);
    EXPECT_EQ(MeetingUsageStatistics::meetingDuration(
                  *addMeeting(seoul(2025, 1, 1, 0, 0), std::nullopt, {{12, 12.5}, {30, 80}, {95, std::nullopt}})),
              95);
}

TEST(DailyUsage, DurationMinutesRoundsUp) {
    struct Case {
        double seconds;
        std::int64_t minutes;
    };
    // A started minute counts in full: 61 s give 2 minutes and 0.5 s gives 1, while exactly 60 s
    // stay at 1. A negative duration gives 0.
    for (const Case& c : {Case{0, 0}, Case{0.5, 1}, Case{60, 1}, Case{61, 2}, Case{119, 2}, Case{-3, 0}, Case{3600, 60}}) {
        DailyMeetingUsageStatistics day;
        day.durationSeconds = c.seconds;
        EXPECT_EQ(day.durationMinutes(), c.minutes) << c.seconds;
    }
}

// Wraps the backfill so that a test can see it finish. The flag is written through a pointer after
// the backfill returns, so it must outlive the coroutine. The pause between passes is 20 ms on the
// given clock.
QCoro::Task<> runBackfill(std::shared_ptr<ModelContainer> container, std::stop_token stop,
                          std::shared_ptr<Clock> clock, bool* done) {
    co_await MeetingUsageStatistics::backfillCachedCounters(std::move(container), std::chrono::milliseconds(20),
                                                            std::move(stop), std::move(clock));
    *done = true;
}

class BackfillTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("history.store")); }
    // Meeting number i gets i segments of three words, so three meetings hold 0, 3 and 6 words and
    // can be told apart by their counters. The start day is 1 January plus i, which limits the
    // count to 31.
    void storeMeetingsWithoutCounters(int count) {
        auto container = ModelContainer::open(path());
        auto& context = container->mainContext();
        for (int i = 0; i < count; ++i) {
            auto* meeting = context.insert(Meeting::make(seoul(2025, 1, 1 + i, 9, 0), std::nullopt, {}, {}, SpeakerMode::off));
            for (int s = 0; s < i; ++s) {
                MeetingSegment::Values values;
                values.originalText = QStringLiteral("a b c");
                values.order = s;
                context.insert(MeetingSegment::make(values))->setMeeting(meeting);
            }
        }
        context.save();
    }
    // Asks the store file by SQL, so it sees saved rows and not changes that are still in a
    // context's memory.
    std::int64_t unfilled() { return scalar(path(), "SELECT COUNT(*) FROM ZMEETING WHERE ZSEGMENTCOUNT IS NULL"); }

    QTemporaryDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(BackfillTest, FillsOneMeetingPerPassAndEnds) {
    storeMeetingsWithoutCounters(3);
    auto container = ModelContainer::open(path());
    auto& main = container->mainContext();
    // Fetched before the backfill starts, so that the checks at the end show whether its results
    // reach objects the main context already holds.
    const auto meetings = main.fetchMeetings();
    ASSERT_EQ(meetings.size(), 3u);

    bool done = false;
    auto task = runBackfill(container, {}, clock, &done);
    test::drainEvents();
    EXPECT_EQ(unfilled(), 2) << "the first pass runs at once";
    // The clock stops 1 ms short of the pause to show that nothing is filled early, then takes the
    // last step. In pass 1 the unfilled count is 2 after 19 ms and 1 after 20 ms. Events are
    // drained after each step to let the coroutine run before the count is read.
    for (int pass = 1; pass < 3; ++pass) {
        clock->advance(std::chrono::milliseconds(19));
        test::drainEvents();
        EXPECT_EQ(unfilled(), 3 - pass) << "waits the pause";
        clock->advance(std::chrono::milliseconds(1));
        test::drainEvents();
        EXPECT_EQ(unfilled(), 2 - pass);
    }
    // All meetings are filled by now, but the backfill learns this from one more pass after
    // another pause, which finds nothing and ends it.
    EXPECT_FALSE(done);
    clock->advance(std::chrono::milliseconds(20));
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(unfilled(), 0);
    // Counters from the segments; a meeting without segments gets zeros. The main context saw them.
    std::set<std::int64_t> words;
    for (auto* meeting : meetings) {
        ASSERT_TRUE(meeting->cachedCounters());
        EXPECT_EQ(meeting->cachedCounters()->segmentCount * 3, meeting->cachedCounters()->originalWordCount);
        words.insert(meeting->cachedCounters()->originalWordCount);
    }
    // The ratio checked above would also hold if all counters were zero; the three distinct word
    // counts rule that out.
    EXPECT_EQ(words, (std::set<std::int64_t>{0, 3, 6}));
}

TEST_F(BackfillTest, NothingToFillEndsAtOnce) {
    auto container = ModelContainer::open(path());
    bool done = false;
    auto task = runBackfill(container, {}, clock, &done);
    // The clock is never advanced here, so a backfill that paused before noticing that there is no
    // work would not finish.
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(BackfillTest, CancellingDuringThePauseTouchesNoFurtherMeeting) {
    storeMeetingsWithoutCounters(3);
    auto container = ModelContainer::open(path());
    std::stop_source stop;
    bool done = false;
    auto task = runBackfill(container, stop.get_token(), clock, &done);
    test::drainEvents();
    EXPECT_EQ(unfilled(), 2);
    // The first pass is done and the coroutine is waiting on the clock. The stop must end that
    // wait by itself, as the clock has not moved.
    stop.request_stop();
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    // One second is worth fifty pauses, so a pass still scheduled after the stop would show up in
    // the count.
    clock->advance(std::chrono::seconds(1));
    test::drainEvents();
    EXPECT_EQ(unfilled(), 2);
}

TEST_F(BackfillTest, AMeetingWithCountersIsNeverSelected) {
    {
        auto container = ModelContainer::open(path());
        auto& context = container->mainContext();
        auto* meeting = context.insert(Meeting::make(seoul(2025, 1, 1, 9, 0), std::nullopt, {}, {}, SpeakerMode::off));
        // Only the segment count present: selection goes by the segment count alone.
        meeting->setCachedCounters(MeetingCounters{5, 5, 5, 5});
        context.save();
        auto db = test::rawConnection(path());
        // One counter is removed behind the context's back, leaving the segment count in place.
        // The fresh container opened below reads the row as edited.
        db.exec("UPDATE ZMEETING SET ZTRANSLATEDSEGMENTCOUNT = NULL");
    }
    auto container = ModelContainer::open(path());
    bool done = false;
    auto task = runBackfill(container, {}, clock, &done);
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    // The counter is still missing after the backfill, which shows that the row was not selected
    // and rewritten.
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETING WHERE ZTRANSLATEDSEGMENTCOUNT IS NULL"), 1);
}

}  // namespace
}  // namespace velunt
