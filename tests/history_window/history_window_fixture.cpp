/*
 * Builds meeting stores on disk for the history window tests. Each FixtureMeeting goes through
 * addMeeting, which inserts the meeting with one segment, stores the counters its translation case
 * calls for, and saves; openThirtyMeetingStore feeds a fixed table through it in the container's
 * main context. Dates are Seoul wall-clock times converted to UTC, so they do not shift with the
 * time zone of the machine that runs the tests.
 */
#include "history_window_fixture.h"

#include "history/meeting.h"
#include "history/meeting_segment.h"
#include "history/model_context.h"

#include <vector>

namespace velunt::test {

QTimeZone seoul() { return QTimeZone("Asia/Seoul"); }

// Seoul is nine hours ahead of UTC: 09:00 on December 15 is stored as 00:00 UTC that day, and
// 08:00 would fall on December 14. Grouping by day therefore has to convert back to Seoul first.
QDateTime seoulTime(int year, int month, int day, int hour, int minute) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute), seoul()).toUTC();
}

// The view tests set their manual clock to this instant, so moving it changes headings, week
// counts and statistics periods together.
QDateTime fixtureNow() { return seoulTime(2026, 12, 15, 14, 0); }

Meeting* addMeeting(ModelContext& context, const FixtureMeeting& fixture) {
    Meeting* meeting = context.insert(Meeting::make(fixture.start, fixture.title, QStringLiteral("whisper"),
                                                    QStringLiteral("mlx"), SpeakerMode::off));
    // The check is on the optional, not the number: 0 seconds would still end the meeting at its
    // start, and only an absent value leaves it open. 30 seconds become 30000 ms.
    if (fixture.seconds) meeting->setEndedAt(fixture.start.addMSecs(static_cast<qint64>(*fixture.seconds * 1000)));
    QStringList words;
    // Three words give "word0 word1 word2". The same number goes into the stored counters below,
    // so text and counters agree.
    for (int i = 0; i < fixture.words; ++i) words << QStringLiteral("word%1").arg(i);
    MeetingSegment::Values values;
    values.originalText = words.join(u' ');
    values.start = 1;
    MeetingSegment* segment = context.insert(MeetingSegment::make(values));
    segment->setMeeting(meeting);
    // True for countersSayNo as well: its segment carries a translation that its counters deny.
    const bool translatedSegment = fixture.translation != FixtureTranslation::none;
    if (translatedSegment) segment->setTranslatedText(QStringLiteral("번역된 문장"));
    // countersSayNo stores the same counters as none, so the two differ only in the segment's
    // translated text.
    switch (fixture.translation) {
    case FixtureTranslation::none:
        meeting->setCachedCounters(MeetingCounters{1, fixture.words, 0, 0});
        break;
    case FixtureTranslation::byCounters:
        meeting->setCachedCounters(MeetingCounters{1, fixture.words, 2, 1});
        break;
    case FixtureTranslation::bySegmentsOnly: break;  // counters unset: the segments decide
    case FixtureTranslation::countersSayNo:
        meeting->setCachedCounters(MeetingCounters{1, fixture.words, 0, 0});
        break;
    }
    // Saved last, so that a window already open on this context learns of the meeting with its
    // segment and counters in place.
    context.save();
    return meeting;
}

// Adds the meetings without looking for earlier ones, so give each call a fresh path.
std::shared_ptr<ModelContainer> openThirtyMeetingStore(const QString& path) {
    auto container = ModelContainer::open(path);
    ModelContext& context = container->mainContext();
    using T = FixtureTranslation;
    // Tests count these rows: ten in 2025, two of them translated; eight from December 9 on;
    // thirteen from November 20 on. Today's rows are listed oldest first, while the window is
    // expected to show the newest first.
    const std::vector<FixtureMeeting> meetings{
        // Today.
        {QStringLiteral("주간 팀 회의"), seoulTime(2026, 12, 15, 9, 0), 45 * 60, T::byCounters, 120},
        {QStringLiteral("Design review"), seoulTime(2026, 12, 15, 10, 30), 30, T::none, 8},
        {QStringLiteral("진행 중인 통화"), seoulTime(2026, 12, 15, 13, 0), std::nullopt, T::none, 5},
        // Yesterday (Monday).
        {QStringLiteral("고객 인터뷰"), seoulTime(2026, 12, 14, 16, 0), 50 * 60, T::bySegmentsOnly, 300},
        {QStringLiteral("Standup"), seoulTime(2026, 12, 14, 9, 30), 15 * 60, T::none, 40},
        // Sunday: this week when weeks start on Sunday, last week when they start on Monday.
        {QStringLiteral("주말 정리"), seoulTime(2026, 12, 13, 20, 0), 20 * 60, T::none, 30},
        // Last week.
        {QStringLiteral("Roadmap sync"), seoulTime(2026, 12, 11, 15, 0), 60 * 60, T::countersSayNo, 200},
        {QStringLiteral("채용 면접"), seoulTime(2026, 12, 9, 11, 0), 40 * 60, T::byCounters, 150},
        // Sunday two weeks back: last week only when weeks start on Sunday.
        {QStringLiteral("Retro"), seoulTime(2026, 12, 6, 18, 0), 25 * 60, T::none, 60},
        // Early December.
        {QStringLiteral("월간 보고"), seoulTime(2026, 12, 3, 14, 0), 35 * 60, T::none, 90},
        {QStringLiteral("Vendor call"), seoulTime(2026, 12, 2, 10, 0), 20 * 60, T::byCounters, 70},
        {QStringLiteral("예산 검토"), seoulTime(2026, 12, 1, 9, 0), 55 * 60, T::none, 110},
        // Earlier months of 2026.
        {QStringLiteral("Offsite planning"), seoulTime(2026, 11, 20, 13, 0), 90 * 60, T::none, 400},
        {QStringLiteral("분기 회고"), seoulTime(2026, 11, 5, 10, 0), 70 * 60, T::byCounters, 250},
        {QStringLiteral("Board prep"), seoulTime(2026, 10, 14, 16, 0), 45 * 60, T::none, 180},
        {QStringLiteral("신규 기능 논의"), seoulTime(2026, 9, 2, 11, 0), 30 * 60, T::none, 120},
        {QStringLiteral("Customer onboarding"), seoulTime(2026, 7, 21, 15, 0), 60 * 60, T::byCounters, 220},
        {QStringLiteral("상반기 결산"), seoulTime(2026, 6, 30, 17, 0), 80 * 60, T::none, 310},
        {QStringLiteral("Hiring sync"), seoulTime(2026, 3, 10, 9, 0), 25 * 60, T::none, 90},
        {QStringLiteral("신년 계획"), seoulTime(2026, 1, 5, 10, 0), 65 * 60, T::none, 260},
        // 2025.
        {QStringLiteral("Year-end review"), seoulTime(2025, 12, 22, 15, 0), 75 * 60, T::byCounters, 280},
        {QStringLiteral("연말 회식 준비"), seoulTime(2025, 12, 10, 18, 0), 10 * 60, T::none, 20},
        {QStringLiteral("Security audit"), seoulTime(2025, 11, 18, 10, 0), 95 * 60, T::none, 420},
        {QStringLiteral("파트너 미팅"), seoulTime(2025, 10, 7, 14, 0), 45 * 60, T::byCounters, 160},
        {QStringLiteral("Launch go/no-go"), seoulTime(2025, 9, 1, 9, 0), 30 * 60, T::none, 100},
        {QStringLiteral("하반기 킥오프"), seoulTime(2025, 7, 1, 10, 0), 50 * 60, T::none, 190},
        {QStringLiteral("Team lunch notes"), seoulTime(2025, 5, 16, 12, 0), 15 * 60, T::none, 35},
        {QStringLiteral("아키텍처 리뷰"), seoulTime(2025, 4, 3, 15, 0), 85 * 60, T::none, 330},
        {QStringLiteral("Intro call"), seoulTime(2025, 2, 12, 11, 0), 20 * 60, T::none, 55},
        {QStringLiteral("첫 회의"), seoulTime(2025, 1, 6, 10, 0), 40 * 60, T::none, 140},
    };
    for (const FixtureMeeting& meeting : meetings) addMeeting(context, meeting);
    return container;
}

}  // namespace velunt::test
