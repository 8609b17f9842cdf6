// The meeting index's rules over a 30-meeting store file: date headings for a fixed date with
// weeks starting on Sunday and on Monday and across a daylight-saving change, grouping, search,
// the filter chips and the translation mark.

#include "history/meeting.h"
#include "history/model_context.h"
#include "history_window/meeting_index.h"
#include "history_window_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velunt {
namespace {

using test::seoulTime;

// Decodes the literal as UTF-8, so Korean text can stand in the tables as plain char strings.
QString q(const char* s) { return QString::fromUtf8(s); }

// Holds a store written to a temporary file and the same store opened a second time; the tests
// read the meetings of the second one, so what they see has been through the file.
class MeetingIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        container = test::openThirtyMeetingStore(dir.filePath(QStringLiteral("history.store")));
        // Read back from the file, as the window does.
        reopened = ModelContainer::open(dir.filePath(QStringLiteral("history.store")));
        // The list comes newest first, and the grouping, search and filter expectations below all
        // rest on that order.
        meetings = reopened->mainContext().fetchMeetings();
    }

    QStringList titles(const std::vector<Meeting*>& list) {
        QStringList result;
        for (Meeting* meeting : list) result << meeting->title();
        return result;
    }

    // Declared first and therefore destroyed last: both containers are let go before the directory
    // and the store file in it are removed.
    QTemporaryDir dir;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<ModelContainer> reopened;
    // Borrowed pointers, fetched from the main context of `reopened`; the fixture never deletes
    // them.
    std::vector<Meeting*> meetings;
};

// The tests below use these two locales to stand for the two week starts. If Qt's locale data ever
// disagreed, this fails and explains the failures there.
TEST(MeetingIndexLocale, WeeksStartWhereTheLocaleSays) {
    EXPECT_EQ(QLocale(QStringLiteral("ko_KR")).firstDayOfWeek(), Qt::Sunday);
    EXPECT_EQ(QLocale(QStringLiteral("de_DE")).firstDayOfWeek(), Qt::Monday);
}

TEST(MeetingIndexHeadings, FixedDateTableForSundayAndMondayFirstWeeks) {
    const QLocale sundayFirst(QStringLiteral("ko_KR"));
    const QLocale mondayFirst(QStringLiteral("de_DE"));
    // Both indexes share the clock and the time zone, so a row whose two headings differ can
    // differ only because of the locale's first weekday.
    const MeetingIndex sunday(test::fixtureNow(), test::seoul(), sundayFirst);
    const MeetingIndex monday(test::fixtureNow(), test::seoul(), mondayFirst);
    struct Case {
        QDateTime start;
        const char* sundayHeading;
        const char* mondayHeading;
    };
    // Today is Tuesday 15 December 2026. Weeks from Sunday make this week 13 to 19 and last week 6
    // to 12; weeks from Monday make them 14 to 20 and 7 to 13. So the 13th, the 6th and the 20th
    // change heading between the columns. Days outside both weeks get their month, with the year
    // added when it is not the current one.
    const Case cases[] = {
        {seoulTime(2026, 12, 15, 0, 0), "오늘", "오늘"},
        {seoulTime(2026, 12, 15, 23, 59), "오늘", "오늘"},  // the last minute of today
        {seoulTime(2026, 12, 14, 23, 59), "어제", "어제"},
        {seoulTime(2026, 12, 14, 0, 0), "어제", "어제"},
        {seoulTime(2026, 12, 13, 20, 0), "이번 주", "지난주"},  // Sunday
        {seoulTime(2026, 12, 12, 10, 0), "지난주", "지난주"},
        {seoulTime(2026, 12, 7, 10, 0), "지난주", "지난주"},    // Monday of last week
        {seoulTime(2026, 12, 6, 18, 0), "지난주", "12월"},      // Sunday two weeks back
        {seoulTime(2026, 12, 1, 9, 0), "12월", "12월"},
        {seoulTime(2026, 1, 1, 0, 0), "1월", "1월"},
        {seoulTime(2025, 12, 31, 23, 0), "2025년 12월", "2025년 12월"},
        {seoulTime(2019, 3, 4, 8, 0), "2019년 3월", "2019년 3월"},
        {seoulTime(2026, 12, 20, 8, 0), "12월", "이번 주"},     // a future Sunday
    };
    for (const Case& c : cases) {
        // Names the failing row by its Seoul time, the way the table writes it.
        SCOPED_TRACE(c.start.toTimeZone(test::seoul()).toString(Qt::ISODate).toStdString());
        EXPECT_EQ(sunday.groupTitle(c.start), q(c.sundayHeading));
        EXPECT_EQ(monday.groupTitle(c.start), q(c.mondayHeading));
    }
}

TEST(MeetingIndexHeadings, YesterdayInThePreviousWeekIsYesterday) {
    // Monday morning with weeks from Monday: Sunday lies in last week but is yesterday.
    const MeetingIndex index(seoulTime(2026, 12, 14, 8, 0), test::seoul(), QLocale(QStringLiteral("de_DE")));
    EXPECT_EQ(index.groupTitle(seoulTime(2026, 12, 13, 22, 0)), q("어제"));
    // Saturday is two days back, so the yesterday rule no longer applies and the week of 7 to 13
    // December decides.
    EXPECT_EQ(index.groupTitle(seoulTime(2026, 12, 12, 22, 0)), q("지난주"));
}

TEST(MeetingIndexHeadings, DaysFollowTheCalendarAcrossADaylightSavingChange) {
    // New York left daylight saving time on Sunday 2026-11-01 (that day has 25 hours).
    const QTimeZone newYork("America/New_York");
    // Takes New York wall-clock time but hands over UTC, so the index has to find the calendar day
    // through its own time zone.
    auto at = [&](int month, int day, int hour, int minute) {
        return QDateTime(QDate(2026, month, day), QTime(hour, minute), newYork).toUTC();
    };
    // Now is half past midnight on a Monday. With weeks from Sunday, this week began on 1 November
    // and last week ran from 25 to 31 October. The headings stay Korean under an English locale,
    // which only sets the week start here.
    const MeetingIndex index(at(11, 2, 0, 30), newYork, QLocale(QStringLiteral("en_US")));
    EXPECT_EQ(index.groupTitle(at(11, 2, 0, 5)), q("오늘"));
    EXPECT_EQ(index.groupTitle(at(11, 1, 0, 10)), q("어제"));  // 25.3 hours earlier, still yesterday
    // Only 40 minutes before now, yet yesterday: midnight separates the days, not the hours
    // elapsed.
    EXPECT_EQ(index.groupTitle(at(11, 1, 23, 50)), q("어제"));
    EXPECT_EQ(index.groupTitle(at(10, 31, 23, 50)), q("지난주"));  // Saturday before the Sunday week
    EXPECT_EQ(index.groupTitle(at(10, 25, 0, 10)), q("지난주"));
    // Twenty minutes before the previous case, but on the other side of the midnight that begins
    // last week, so the month heading takes over.
    EXPECT_EQ(index.groupTitle(at(10, 24, 23, 50)), q("10월"));
    // The week filter uses the same calendar days.
    const auto week = index.weekInterval(index.day(at(11, 2, 0, 30)));
    ASSERT_TRUE(week.has_value());
    EXPECT_EQ(week->first, QDate(2026, 11, 1));
    // The end is exclusive: 8 November is the first day of the next week, and the interval covers
    // the seven days from the 1st to the 7th.
    EXPECT_EQ(week->second, QDate(2026, 11, 8));
}

TEST_F(MeetingIndexTest, ThirtyMeetingsGroupUnderEachHeadingOnce) {
    // Has to stop the test when it fails, since meetings[29] is read further down.
    ASSERT_EQ(meetings.size(), 30u);
    const MeetingIndex index(test::fixtureNow(), test::seoul(), QLocale(QStringLiteral("ko_KR")));
    const auto groups = index.groups(meetings);
    QStringList headings;
    std::vector<std::size_t> sizes;
    for (const auto& group : groups) {
        headings << group.title;
        sizes.push_back(group.meetings.size());
    }
    EXPECT_EQ(headings, (QStringList{q("오늘"), q("어제"), q("이번 주"), q("지난주"), q("12월"), q("11월"), q("10월"),
                                     q("9월"), q("7월"), q("6월"), q("3월"), q("1월"), q("2025년 12월"), q("2025년 11월"),
                                     q("2025년 10월"), q("2025년 9월"), q("2025년 7월"), q("2025년 5월"),
                                     q("2025년 4월"), q("2025년 2월"), q("2025년 1월")}));
    // One size for each heading above, adding up to the 30 meetings. The first three, 3 + 2 + 1,
    // are the six meetings the week filter finds with Sunday-first weeks.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 2, 1, 3, 3, 2, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1}));
    // Only neighbours join: an out-of-order list repeats a heading.
    std::vector<Meeting*> shuffled{meetings[0], meetings[29], meetings[1]};
    // Meetings 0 and 1 are both from today, but the oldest one, from January 2025, stands between
    // them: today, January 2025, today again.
    EXPECT_EQ(index.groups(shuffled).size(), 3u);
    EXPECT_TRUE(index.groups({}).empty());
}

TEST_F(MeetingIndexTest, SearchMatchesTitlesAndFormattedStartsAndKeepsOrder) {
    const MeetingIndex index(test::fixtureNow(), test::seoul(), QLocale(QStringLiteral("ko_KR")));
    // Fixes the chip to `all`, so the results show the effect of the query alone.
    auto search = [&](const QString& query) { return titles(index.filteredMeetings(meetings, query, MeetingIndexFilter::all)); };
    EXPECT_EQ(search(QString()).size(), 30);
    EXPECT_EQ(search(QStringLiteral("  \n\t ")).size(), 30);  // blank queries remove nothing
    // Case is ignored, and the next query shows that surrounding white space is trimmed and that a
    // match may lie anywhere in the title.
    EXPECT_EQ(search(QStringLiteral("DESIGN")), QStringList{QStringLiteral("Design review")});
    EXPECT_EQ(search(QStringLiteral("  review \n")), (QStringList{QStringLiteral("Design review"), QStringLiteral("Year-end review")}));
    EXPECT_EQ(search(q("회의")), (QStringList{q("주간 팀 회의"), q("첫 회의")}));
    // No title holds the year: the formatted start date does.
    EXPECT_EQ(search(QStringLiteral("2025")).size(), 10);
    // Filtering keeps the newest-first order, so the front is the latest match of 2025.
    EXPECT_EQ(index.filteredMeetings(meetings, QStringLiteral("2025"), MeetingIndexFilter::all).front()->title(),
              QStringLiteral("Year-end review"));
    EXPECT_TRUE(search(QStringLiteral("zzz")).isEmpty());
    // In English the month is matched as written there.
    const MeetingIndex english(test::fixtureNow(), test::seoul(), QLocale(QStringLiteral("en_US")));
    // The lower-case query finds "Jul" in the formatted start. July 2026 and July 2025 hold one
    // meeting each, and neither title contains the letters.
    EXPECT_EQ(titles(english.filteredMeetings(meetings, QStringLiteral("jul"), MeetingIndexFilter::all)),
              (QStringList{QStringLiteral("Customer onboarding"), q("하반기 킥오프")}));
}

TEST_F(MeetingIndexTest, FilterChipsForThisWeekAndTranslations) {
    const MeetingIndex sunday(test::fixtureNow(), test::seoul(), QLocale(QStringLiteral("ko_KR")));
    const MeetingIndex monday(test::fixtureNow(), test::seoul(), QLocale(QStringLiteral("de_DE")));
    EXPECT_EQ(titles(sunday.filteredMeetings(meetings, {}, MeetingIndexFilter::week)),
              (QStringList{q("진행 중인 통화"), QStringLiteral("Design review"), q("주간 팀 회의"), q("고객 인터뷰"),
                           QStringLiteral("Standup"), q("주말 정리")}));
    // Weeks from Monday begin on 14 December, which drops the meeting of Sunday the 13th and
    // leaves five of the six.
    EXPECT_EQ(monday.filteredMeetings(meetings, {}, MeetingIndexFilter::week).size(), 5u);
    // Stored counters decide, segments only while counters are unset; a stored zero wins over a
    // translated segment.
    EXPECT_EQ(titles(sunday.filteredMeetings(meetings, {}, MeetingIndexFilter::translated)),
              (QStringList{q("주간 팀 회의"), q("고객 인터뷰"), q("채용 면접"), QStringLiteral("Vendor call"), q("분기 회고"),
                           QStringLiteral("Customer onboarding"), QStringLiteral("Year-end review"), q("파트너 미팅")}));
    // Search and chip together.
    EXPECT_EQ(titles(sunday.filteredMeetings(meetings, QStringLiteral("2025"), MeetingIndexFilter::translated)),
              (QStringList{QStringLiteral("Year-end review"), q("파트너 미팅")}));
    // Each filter must survive the trip through its raw value; a raw value that belongs to no
    // filter gives nullopt instead of a default.
    for (MeetingIndexFilter filter : allMeetingIndexFilters())
        EXPECT_EQ(meetingIndexFilterFromRawValue(meetingIndexFilterRawValue(filter)), filter);
    EXPECT_EQ(meetingIndexFilterFromRawValue(QStringLiteral("month")), std::nullopt);
}

TEST_F(MeetingIndexTest, RowTextsTimesMinutesAndAccessibility) {
    const MeetingIndex index(test::fixtureNow(), test::seoul(), QLocale(QStringLiteral("ko_KR")));
    // Throws when no title matches, because a reference cannot be null and gtest's ASSERT macros
    // cannot be used in a lambda that returns a value. The first match wins, so the titles looked
    // up here need to be unique.
    auto find = [&](const QString& title) -> Meeting& {
        for (Meeting* meeting : meetings)
            if (meeting->title() == title) return *meeting;
        throw std::runtime_error("missing");
    };
    Meeting& today = find(q("주간 팀 회의"));
    Meeting& open = find(q("진행 중인 통화"));
    Meeting& short_ = find(QStringLiteral("Design review"));
    Meeting& older = find(QStringLiteral("Roadmap sync"));
    // Today: the time alone; other days: month, day and time.
    EXPECT_EQ(index.timeText(today), QLocale(QStringLiteral("ko_KR")).toString(QTime(9, 0), QLocale::ShortFormat));
    EXPECT_EQ(index.timeText(older), q("12월 11일 ") + QLocale(QStringLiteral("ko_KR")).toString(QTime(15, 0), QLocale::ShortFormat));
    EXPECT_EQ(MeetingIndex::durationText(today), q("45분"));
    EXPECT_EQ(MeetingIndex::durationText(short_), q("0분"));  // under a minute
    EXPECT_EQ(MeetingIndex::durationText(open), QString());    // still open
    EXPECT_FALSE(MeetingIndex::hasTranslation(older));        // stored zero, translated segment
    EXPECT_EQ(index.accessibilityText(today), q("주간 팀 회의, ") + index.timeText(today) + q(", 번역 있음, 45분"));
    // An open meeting has no duration and this one no translation; both parts are left out
    // together with their commas.
    EXPECT_EQ(index.accessibilityText(open), q("진행 중인 통화, ") + index.timeText(open));
    const MeetingIndex english(test::fixtureNow(), test::seoul(), QLocale(QStringLiteral("en_US")));
    EXPECT_EQ(english.timeText(older), QStringLiteral("Dec 11 ") + QLocale(QStringLiteral("en_US")).toString(QTime(15, 0), QLocale::ShortFormat));
}

}  // namespace
}  // namespace velunt
