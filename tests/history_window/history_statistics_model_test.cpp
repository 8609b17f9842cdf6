// The statistics screen's figures over hand-made daily summaries with a fixed today and zone:
// minute sums per day, the hours display, the periods, the chart's 14 days and scale, the
// busiest day and the highlighted bars.

#include "history_window/history_statistics_model.h"
#include "history_window_fixture.h"

#include <gtest/gtest.h>

namespace velunt {
namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

QDateTime dayStart(int month, int day, int year = 2026) { return QDate(year, month, day).startOfDay(test::seoul()); }

// Builds one day's summary in 2026 with small default counts. The segment count is a fixed 99 that
// none of the expected figures below is built from.
DailyMeetingUsageStatistics day(int month, int dayOfMonth, double seconds, std::int64_t meetings = 1,
                                std::int64_t original = 10, std::int64_t translated = 4) {
    DailyMeetingUsageStatistics d;
    d.date = dayStart(month, dayOfMonth);
    d.meetingCount = meetings;
    d.segmentCount = 99;
    d.originalWordCount = original;
    d.translatedWordCount = translated;
    d.durationSeconds = seconds;
    return d;
}

// Starts from no meetings and puts the days in directly. Nothing is sorted here, so callers list
// them newest first, the order in which real summaries come.
MeetingUsageStatistics statistics(std::vector<DailyMeetingUsageStatistics> days) {
    MeetingUsageStatistics s({});
    s.dailySummaries = std::move(days);
    return s;
}

// Fixes now, zone and locale, so results do not change with the machine or the date. Today is 15
// December 2026 in these tests. Several callers pass a temporary and use the model afterwards, so
// the model must not depend on the statistics outliving this call.
HistoryStatisticsModel model(const MeetingUsageStatistics& s, StatisticsRange range = StatisticsRange::thirtyDays,
                             QLocale locale = QLocale(QStringLiteral("ko_KR"))) {
    return HistoryStatisticsModel(s, range, test::fixtureNow(), test::seoul(), locale);
}

TEST(HistoryStatisticsModel, RecordedTimeTable) {
    struct Case {
        const char* what;
        std::vector<double> seconds;
        std::int64_t minutes;
        const char* value;
        const char* unit;
    };
    // Seconds are rounded up to minutes per day and summed afterwards: 3541 s and 30 s give 60 + 1
    // = 61 minutes, where the 3571 s taken together would give 60. From 60 minutes on the display
    // changes to hours with one decimal, so 61 minutes read 1.0.
    const Case cases[] = {
        {"two days of 30 s count one minute each", {30, 30}, 2, "2", "분"},
        {"one second is a minute", {1}, 1, "1", "분"},
        {"61 seconds are two", {61}, 2, "2", "분"},
        {"59 minutes", {59 * 60}, 59, "59", "분"},
        {"60 minutes are an hour", {60 * 60}, 60, "1.0", "시간"},
        {"90 minutes", {90 * 60}, 90, "1.5", "시간"},
        {"sums of rounded days, not of seconds", {59 * 60 + 1, 30}, 61, "1.0", "시간"},
        {"a day without seconds counts nothing", {0}, 0, "0", "분"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DailyMeetingUsageStatistics> days;
        int d = 15;
        // Days run backwards from today, which keeps them newest first and inside the thirty-day
        // period.
        for (double s : c.seconds) days.push_back(day(12, d--, s));
        const auto figures = model(statistics(days));
        EXPECT_EQ(figures.totalRecordedMinutes(), c.minutes);
        EXPECT_EQ(figures.recordedTimeDisplay(), std::pair(q(c.value), q(c.unit)));
    }
    // The decimal follows the locale.
    const auto german = model(statistics({day(12, 15, 90 * 60)}), StatisticsRange::thirtyDays, QLocale(QStringLiteral("de_DE")));
    EXPECT_EQ(german.recordedTimeDisplay().first, QStringLiteral("1,5"));
}

TEST(HistoryStatisticsModel, PeriodsTotalsAndMetrics) {
    // Newest first: today, 6 days ago (in 7 days), 7 days ago (not), 29 days ago, 30 days ago,
    // and a day after today (a clock change).
    const auto s = statistics({day(12, 17, 120, 1, 5, 1), day(12, 15, 600, 2, 100, 40), day(12, 9, 300, 1, 50, 0),
                               day(12, 8, 60, 1, 20, 10), day(11, 16, 60, 3, 1000, 500), day(11, 15, 60, 1, 7, 7)});
    const auto seven = model(s, StatisticsRange::sevenDays);
    // Today is one of the seven days, so the period starts six days back, on the 9th; the thirty
    // days likewise start on 16 November.
    EXPECT_EQ(seven.rangeStartDate(), std::optional(dayStart(12, 9)));
    // The day after today is in the period as well: it has a start but no upper limit. The three
    // summaries are the 17th, the 15th and the 9th, with 1 + 2 + 1 meetings.
    EXPECT_EQ(seven.summariesInRange().size(), 3u);
    EXPECT_EQ(seven.totalMeetings(), 4);
    const auto thirty = model(s, StatisticsRange::thirtyDays);
    EXPECT_EQ(thirty.rangeStartDate(), std::optional(dayStart(11, 16)));
    EXPECT_EQ(thirty.totalMeetings(), 8);
    EXPECT_EQ(thirty.totalOriginalWords(), 1175);
    EXPECT_EQ(thirty.totalTranslatedWords(), 551);
    EXPECT_EQ(thirty.totalRecordedMinutes(), 2 + 10 + 5 + 1 + 1);
    // Order, labels and units are part of what is checked, as is the locale's grouping in 1,175.
    // The recorded time is the 19 minutes summed above.
    EXPECT_EQ(thirty.metrics(), (std::vector<StatisticsMetric>{{q("미팅"), q("8"), q("건")},
                                                              {q("기록 시간"), q("19"), q("분")},
                                                              {q("원문 단어"), q("1,175"), q("개")},
                                                              {q("번역 단어"), q("551"), q("개")}}));
    const auto all = model(s, StatisticsRange::all);
    // The whole history has no start date, which lets in 15 November too, the day just outside the
    // thirty.
    EXPECT_EQ(all.rangeStartDate(), std::nullopt);
    EXPECT_EQ(all.totalMeetings(), 9);
    // The recent rows: newest six of the period.
    EXPECT_EQ(all.recentRows().size(), 6u);
    EXPECT_EQ(seven.recentRows().size(), 3u);
    EXPECT_EQ(model(s).recentDateText(dayStart(12, 3)), q("12월 3일 목요일"));
    // Each range must survive the trip to its raw value and back, while an unknown raw value gives
    // no range instead of a default.
    for (StatisticsRange range : allStatisticsRanges())
        EXPECT_EQ(statisticsRangeFromRawValue(statisticsRangeRawValue(range)), range);
    EXPECT_EQ(statisticsRangeFromRawValue(QStringLiteral("year")), std::nullopt);
}

TEST(HistoryStatisticsModel, ChartDaysScaleBarsAndTooltips) {
    // 8 days ago has meetings; with seven days it lies outside the period and shows 0.
    const auto s = statistics({day(12, 17, 3600), day(12, 15, 0), day(12, 14, 30 * 60), day(12, 7, 45 * 60),
                               day(11, 1, 600)});
    const auto thirty = model(s, StatisticsRange::thirtyDays);
    const auto days = thirty.chartDays();
    // The chart spans 14 days ending today, so position 0 is 2 December and position 5 is the 7th.
    // Days without a summary are filled in with 0 minutes.
    ASSERT_EQ(days.size(), 14u);
    EXPECT_EQ(days.front().date, dayStart(12, 2));
    EXPECT_EQ(days.back().date, dayStart(12, 15));
    std::vector<std::int64_t> minutes;
    for (const auto& d : days) minutes.push_back(d.minutes);
    // The future day has no bar; today has 0 minutes.
    EXPECT_EQ(minutes, (std::vector<std::int64_t>{0, 0, 0, 0, 0, 45, 0, 0, 0, 0, 0, 0, 30, 0}));
    // The scale is the highest bar in the chart. The 60 minutes of the 17th lie outside it and do
    // not count, which leaves the 45 of the 7th.
    EXPECT_EQ(thirty.chartScale(), 45);
    EXPECT_DOUBLE_EQ(HistoryStatisticsModel::barHeight(45, 45), 129.0);
    // Heights are proportional to the scale, with 129 for a full bar: 30 of 45 minutes give 86.
    // The floor is 3, which keeps empty and tiny days visible; 1 of 1000 would otherwise come to
    // about 0.13.
    EXPECT_DOUBLE_EQ(HistoryStatisticsModel::barHeight(30, 45), 30.0 * 129.0 / 45.0);
    EXPECT_DOUBLE_EQ(HistoryStatisticsModel::barHeight(0, 45), 3.0);
    EXPECT_DOUBLE_EQ(HistoryStatisticsModel::barHeight(1, 1000), 3.0);
    EXPECT_EQ(thirty.barTooltip(days[5]), q("12월 7일 · 45분"));
    EXPECT_EQ(thirty.barTooltip(days[13]), q("12월 15일 · 기록 없음"));
    EXPECT_EQ(thirty.dayLabel(days[5].date), q("7일"));

    const auto seven = model(s, StatisticsRange::sevenDays);
    std::vector<std::int64_t> sevenMinutes;
    for (const auto& d : seven.chartDays()) sevenMinutes.push_back(d.minutes);
    // A shorter period blanks days without shortening the chart: there are still 14 values, but
    // the 45 minutes of the 7th are gone because the period starts on the 9th.
    EXPECT_EQ(sevenMinutes, (std::vector<std::int64_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 30, 0}));

    // Nothing in the chart: scale 1, every bar 3 pt and none highlighted.
    const auto none = model(statistics({day(10, 1, 600)}), StatisticsRange::all);
    // The scale never drops to 0, since bar heights are fractions of it. At 1 it also differs from
    // the 0 minutes of the empty days, so none of them matches it and is highlighted.
    EXPECT_EQ(none.chartScale(), 1);
    for (const auto& d : none.chartDays()) EXPECT_NE(d.minutes, none.chartScale());
}

TEST(HistoryStatisticsModel, BusiestDayTiesGoToTheNewestAndTiedBarsAllHighlight) {
    const auto s = statistics({day(12, 15, 10), day(12, 14, 20 * 60), day(12, 12, 20 * 60), day(12, 10, 5 * 60),
                               day(11, 1, 90 * 60)});
    const auto thirty = model(s, StatisticsRange::thirtyDays);
    ASSERT_TRUE(thirty.busiestDay().has_value());
    // The 14th and the 12th tie at 20 minutes and the newer one wins. The 90 minutes of 1 November
    // do not compete, as the thirty days start on the 16th.
    EXPECT_EQ(thirty.busiestDay()->date, dayStart(12, 14));
    EXPECT_EQ(thirty.busiestDayText(), q("가장 많이 기록한 날 · 12월 14일, 20분"));
    int highlighted = 0;
    // A bar is highlighted when its minutes equal the scale, a test that knows nothing of the
    // busiest day. Both tied days pass it, although the text names just one.
    for (const auto& d : thirty.chartDays()) highlighted += d.minutes == thirty.chartScale();
    EXPECT_EQ(highlighted, 2);
    // With the whole history the busiest day lies outside the chart.
    EXPECT_EQ(model(s, StatisticsRange::all).busiestDay()->date, dayStart(11, 1));
    // All days at zero: the newest is the busiest, with 0 minutes.
    const auto zeros = model(statistics({day(12, 13, 0), day(12, 12, 0)}));
    EXPECT_EQ(zeros.busiestDay()->date, dayStart(12, 13));
    EXPECT_EQ(zeros.busiestDayText(), q("가장 많이 기록한 날 · 12월 13일, 0분"));
    // Nothing in the period: no busiest day, zero totals.
    const auto outside = model(statistics({day(10, 1, 600)}), StatisticsRange::sevenDays);
    EXPECT_FALSE(outside.busiestDay().has_value());
    EXPECT_EQ(outside.busiestDayText(), QString());
    EXPECT_EQ(outside.recordedTimeDisplay(), std::pair(q("0"), q("분")));
    // Emptiness is judged over the whole history, not the chosen period: one day in October is
    // enough to make it false, even though the seven days have nothing to show.
    EXPECT_FALSE(outside.isEmpty());
    EXPECT_TRUE(model(statistics({})).isEmpty());
}

}  // namespace
}  // namespace velunt
