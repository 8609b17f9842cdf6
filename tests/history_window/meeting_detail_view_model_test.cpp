/*
 * Checks what the detail pane shows for a stored meeting, without creating a widget. The tests put
 * a meeting in a temporary store, set the fields under test, build a view model from it and
 * compare the resulting texts, flags and lists. Most are tables of cases whose names appear in a
 * failure message. The locale, time zone and summary parser are passed in, so the expected strings
 * do not depend on the machine or on the application's own summary format.
 */
#include "history_window/meeting_detail_view_model.h"

#include "history_window/meeting_index.h"
#include "meeting_detail_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velunt {
namespace {

using test::DetailStore;
using test::SegmentSeed;

// Fixes US English and UTC, which the expected date strings rely on. Tests that look at summary
// sections pass parseSections; the others leave the parser empty.
MeetingDetailViewModel::Environment env(MeetingSummaryParser parser = {}) {
    return {QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc(), std::move(parser)};
}

// A parser for these tests: "# name" lines open a section, "- " lines are its items, other lines
// of the first section are the overview.
MeetingSummarySections parseSections(const QString& text) {
    MeetingSummarySections s;
    // Text before the first heading belongs to the overview, so a summary without headings is all
    // overview.
    QString section = QStringLiteral("overview");
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("# "))) {
            section = line.mid(2).trimmed();
        } else if (line.startsWith(QStringLiteral("- "))) {
            // An item under the overview or under an unknown heading matches none of the names
            // below and is dropped.
            const QString item = line.mid(2);
            if (section == QLatin1String("discussions")) s.discussions << item;
            if (section == QLatin1String("decisions")) s.decisions << item;
            if (section == QLatin1String("actions")) s.actions << item;
            if (section == QLatin1String("questions")) s.questions << item;
        } else if (section == QLatin1String("overview") && !line.trimmed().isEmpty()) {
            // Overview lines are joined without a separator: "a" and "b" on two lines give "ab".
            s.overview += line.trimmed();
        }
    }
    return s;
}

// Joins each chip's icon name and text, as in "globe|번역 없음", so that one list comparison checks
// icons, wording, number and order together.
QStringList chipTexts(const MeetingDetailViewModel& model) {
    QStringList texts;
    for (const auto& chip : model.chips()) texts << chip.systemImage + QStringLiteral("|") + chip.text;
    return texts;
}

TEST(MeetingDetailViewModel, ChipsFollowSpeakerModeAndTranslations) {
    struct Case {
        const char* name;
        SpeakerMode mode;
        QString translationEngine;
        std::optional<QString> translation;  // of the meeting's one segment
        QStringList expected;                // after the date chip
        // The engines the meeting kept; none for a meeting stored before they were kept.
        std::optional<std::vector<MeetingEngineUse>> sttUses = std::nullopt;
        // No value and an empty list mean different things. With openAI configured and no
        // translation stored, no value still names OpenAI, since the texts may have been sent,
        // while an empty list gives "번역 없음". With mlx and no value, a missing translation gives
        // "번역 없음" as well.
        std::optional<std::vector<MeetingEngineUse>> translationUses = std::nullopt;
    };
    const MeetingEngineUse whisper{QStringLiteral("whisper"), {}};
    const MeetingEngineUse mlx{QStringLiteral("mlx"), {}};
    // The second value does not reach the chip: the expected text is "OpenAI (클라우드)", without the
    // host.
    const MeetingEngineUse online{QStringLiteral("openAI"), QStringLiteral("llm.example.test")};
    using Uses = std::vector<MeetingEngineUse>;
    // The 9:00 to 9:45 UTC that addMeeting stores, formatted by env(). It is the same in every
    // case, so the table leaves it out.
    const QString date = QStringLiteral("calendar|Mar 14, 2025 9:00 AM ~ 9:45 AM");
    const std::vector<Case> cases = {
        {"off, no translation", SpeakerMode::off, QStringLiteral("mlx"), std::nullopt,
         {QStringLiteral("waveform|Whisper (로컬)"), QStringLiteral("globe|번역 없음"), QStringLiteral("lock.fill|로컬에 저장됨")}},
        {"blank translation counts as none", SpeakerMode::off, QStringLiteral("mlx"), QStringLiteral("  \n"),
         {QStringLiteral("waveform|Whisper (로컬)"), QStringLiteral("globe|번역 없음"), QStringLiteral("lock.fill|로컬에 저장됨")}},
        {"translated", SpeakerMode::off, QStringLiteral("mlx"), QStringLiteral("안녕"),
         {QStringLiteral("waveform|Whisper (로컬)"), QStringLiteral("globe|AI 모델 번역 (로컬)"), QStringLiteral("lock.fill|로컬에 저장됨")}},
        {"unknown stored engine shown as stored", SpeakerMode::off, QStringLiteral("someEngine"), QStringLiteral("hi"),
         {QStringLiteral("waveform|Whisper (로컬)"), QStringLiteral("globe|someEngine"), QStringLiteral("lock.fill|로컬에 저장됨")}},
        {"source separated adds the person chip fourth", SpeakerMode::sourceSeparated, QStringLiteral("mlx"), std::nullopt,
         {QStringLiteral("waveform|Whisper (로컬)"), QStringLiteral("globe|번역 없음"), QStringLiteral("person.2|나와 상대방"),
          QStringLiteral("lock.fill|로컬에 저장됨")}},
        {"detailed", SpeakerMode::detailed, QStringLiteral("mlx"), std::nullopt,
         {QStringLiteral("waveform|Whisper (로컬)"), QStringLiteral("globe|번역 없음"), QStringLiteral("person.2|참석자별 분석"),
          QStringLiteral("lock.fill|로컬에 저장됨")}},
        // The chips name every engine that served the meeting, as the processing card does.
        {"engines switched at a resume", SpeakerMode::off, QStringLiteral("mlx"), QStringLiteral("안녕"),
         {QStringLiteral("waveform|Whisper (로컬), OpenAI (클라우드)"), QStringLiteral("globe|AI 모델 번역 (로컬), OpenAI (클라우드)"),
          QStringLiteral("lock.fill|로컬에 저장됨")},
         Uses{whisper, online}, Uses{mlx, online}},
        {"texts sent for translation, none came back", SpeakerMode::off, QStringLiteral("openAI"), std::nullopt,
         {QStringLiteral("waveform|Whisper (로컬)"), QStringLiteral("globe|OpenAI (클라우드)"), QStringLiteral("lock.fill|로컬에 저장됨")},
         Uses{whisper}, Uses{online}},
        {"no text given to the configured online engine", SpeakerMode::off, QStringLiteral("openAI"), std::nullopt,
         {QStringLiteral("waveform|Whisper (로컬)"), QStringLiteral("globe|번역 없음"), QStringLiteral("lock.fill|로컬에 저장됨")},
         Uses{whisper}, Uses{}},
        {"an older meeting whose online engine may have had its texts", SpeakerMode::off, QStringLiteral("openAI"), std::nullopt,
         {QStringLiteral("waveform|Whisper (로컬)"), QStringLiteral("globe|OpenAI (클라우드)"), QStringLiteral("lock.fill|로컬에 저장됨")}},
        {"translations written back before any engine was kept", SpeakerMode::off, QStringLiteral("mlx"), QStringLiteral("안녕"),
         {QStringLiteral("waveform|Whisper (로컬)"), QStringLiteral("globe|AI 모델 번역 (로컬)"), QStringLiteral("lock.fill|로컬에 저장됨")},
         Uses{}, Uses{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetailStore store;
        Meeting* meeting = store.addMeeting(QStringLiteral("m"), c.mode, QStringLiteral("whisper"), c.translationEngine);
        // An absent translation leaves the segment's field unset, whereas the blank one is really
        // stored. Both must lead to "번역 없음" when no engine uses are kept and the engine is mlx.
        store.addSegment(meeting, {QStringLiteral("hello"), 1, c.translation});
        // Set even when the case has no value, so each case states outright what the meeting kept.
        meeting->setSttEngineUses(c.sttUses);
        meeting->setTranslationEngineUses(c.translationUses);
        const MeetingDetailViewModel model(*meeting, env());
        QStringList expected{date};
        expected << c.expected;
        EXPECT_EQ(chipTexts(model), expected);
        // The date, speech and translation chips have fixed places at 0, 1 and 2. The person chip,
        // when there is one, comes fourth and pushes the storage chip along, so that one is
        // reached from the back.
        const auto chips = model.chips();
        EXPECT_EQ(chips[1].helpText, QStringLiteral("음성 인식 엔진"));
        EXPECT_EQ(chips[2].helpText, QStringLiteral("번역 엔진"));
        EXPECT_EQ(chips.back().tint, QColor(103, 201, 143));
        EXPECT_EQ(chips.front().tint, QColor(114, 120, 132));
    }
}

TEST(MeetingDetailViewModel, DateChipUsesTheAbbreviatedDateAndShortTimeAsTheIndexDoes) {
    struct Case {
        QLocale locale;
        QTimeZone zone;
        QString open;
        QString ended;
    };
    // The meeting starts at 9:00 UTC, which is 18:00 in Seoul, and ends at 1:05 UTC, which is
    // 10:05 there. The two locales also differ in date order and in where the AM or PM mark
    // stands.
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc(), QStringLiteral("Mar 14, 2025 9:00 AM ~ 진행 중"),
         QStringLiteral("Mar 14, 2025 9:00 AM ~ 1:05 AM")},
        {QLocale(QLocale::Korean, QLocale::SouthKorea), QTimeZone("Asia/Seoul"),
         QStringLiteral("2025년 3월 14일 오후 6:00 ~ 진행 중"), QStringLiteral("2025년 3월 14일 오후 6:00 ~ 오전 10:05")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        DetailStore store;
        Meeting* meeting = store.addMeeting(QStringLiteral("m"));
        // addMeeting stores an end time, so it has to be removed to get a meeting still in
        // progress.
        meeting->setEndedAt(std::nullopt);
        const MeetingDetailViewModel::Environment environment{c.locale, c.zone, {}};
        EXPECT_EQ(MeetingDetailViewModel(*meeting, environment).dateText(), c.open);
        // The end is on the next day on purpose: the chip then reads "9:00 AM ~ 1:05 AM", which
        // shows that the end's date is left out even when it differs from the start's.
        meeting->setEndedAt(QDateTime(QDate(2025, 3, 15), QTime(1, 5), Qt::UTC));
        const QString ended = MeetingDetailViewModel(*meeting, environment).dateText();
        EXPECT_EQ(ended, c.ended) << "the end time goes without its date";
        // The same start text the index shows and searches.
        const MeetingIndex index(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC), c.zone, c.locale);
        // Including the separator makes the whole start text match, not just a beginning of it. If
        // the two formats drifted apart, a search for the date seen in the pane could miss the
        // meeting.
        EXPECT_TRUE(ended.startsWith(index.searchableStartText(meeting->startedAt()) + QStringLiteral(" ~ ")));
    }
}

TEST(MeetingDetailViewModel, CountsComeFromStoredCountersWheneverTheyAreStored) {
    struct Case {
        const char* name;
        std::optional<MeetingCounters> cached;
        int segments;
        bool translatedSegment;
        std::int64_t expectedCount;
        bool expectedTranslation;
        QString expectedText;
    };
    // In the second case the stored 7 wins over two real segments, and the text loses "원문과 번역"
    // although one of them is translated. Count and translation flag thus come from the same
    // source and are not mixed.
    const std::vector<Case> cases = {
        {"no counters: counted", std::nullopt, 3, true, 3, true, QStringLiteral("3개 구간 · 원문과 번역")},
        {"stored counters win", MeetingCounters{7, 20, 0, 0}, 2, true, 7, false, QStringLiteral("7개 구간")},
        {"stored zero wins over segments", MeetingCounters{0, 0, 0, 0}, 2, true, 0, false, QStringLiteral("0개 구간")},
        {"stored zero and no segments", MeetingCounters{0, 0, 0, 0}, 0, false, 0, false, QStringLiteral("0개 구간")},
        {"no translation", std::nullopt, 1, false, 1, false, QStringLiteral("1개 구간")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetailStore store;
        Meeting* meeting = store.addMeeting(QStringLiteral("m"));
        // At most the first segment is translated, so the case with three segments shows that one
        // translation is enough for the flag.
        for (int i = 0; i < c.segments; ++i)
            store.addSegment(meeting, {QStringLiteral("line %1").arg(i), double(i),
                                       c.translatedSegment && i == 0 ? std::optional<QString>(QStringLiteral("번역")) : std::nullopt});
        // Skipped when the case has no counters, which leaves the model to count the segments
        // itself.
        if (c.cached) meeting->setCachedCounters(c.cached);
        const MeetingDetailViewModel model(*meeting, env());
        EXPECT_EQ(model.segmentCount(), c.expectedCount);
        EXPECT_EQ(model.hasTranslation(), c.expectedTranslation);
        EXPECT_EQ(model.countText(), c.expectedText);
        // With a stored zero and two segments, both flags are false: the transcript and the
        // summary button go by the count shown, not by the segments that exist.
        EXPECT_EQ(model.hasSegments(), c.expectedCount > 0) << "the transcript follows the count";
        EXPECT_EQ(model.canSummarize(), c.expectedCount > 0);
    }
}

TEST(MeetingDetailViewModel, AHugeStoredSummaryIsShownCut) {
    DetailStore store;
    struct Case {
        const char* name;
        QString summary;
    };
    // One endless line, and endless lists: what a tool that never stops printing leaves behind.
    QString items = QStringLiteral("overview line\n# actions\n");
    while (items.size() < 3'000'000) items += QStringLiteral("- do it\n");
    // The first case is a single overview line with no items and strains the length limit. The
    // second has nearly 375,000 items of eight characters each and strains the item limit.
    const Case cases[] = {
        {"one line", QString(8'000'000, QLatin1Char('x'))},
        {"many items", items},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Meeting* meeting = store.addMeeting(QStringLiteral("m"));
        meeting->setSummary(c.summary);
        const MeetingDetailViewModel model(*meeting, env(parseSections));
        // Stops the test here if there are no sections, because they are dereferenced below.
        ASSERT_TRUE(model.summarySections());
        EXPECT_TRUE(model.summaryIsCut());
        const auto& sections = *model.summarySections();
        EXPECT_LE(sections.overview.size(), MeetingDetailViewModel::kShownSummaryLimit);
        for (const QStringList* list : {&sections.discussions, &sections.decisions, &sections.actions, &sections.questions})
            EXPECT_LE(list->size(), MeetingDetailViewModel::kShownSummaryItemLimit);
        // Cutting affects what is shown; the meeting still counts as having a summary, so the
        // button offers to make it again.
        EXPECT_EQ(model.summaryButtonTitle(), QStringLiteral("요약 다시 만들기"));
    }
    // The counterpart: an ordinary summary must not be marked as cut, or the checks above would
    // also pass for a flag that is constantly true.
    Meeting* small = store.addMeeting(QStringLiteral("small"));
    small->setSummary(QStringLiteral("A normal summary.\n# actions\n- one\n- two"));
    EXPECT_FALSE(MeetingDetailViewModel(*small, env(parseSections)).summaryIsCut());
}

TEST(MeetingDetailViewModel, SummarySectionsAndButtonTitle) {
    struct Case {
        const char* name;
        std::optional<QString> summary;
        bool hasSections;
        QString buttonTitle;
        std::vector<MeetingInsightKind> kinds;
    };
    // The layout and the button judge a blank summary differently: it gives no sections, yet the
    // button says "요약 다시 만들기" because something is stored. A lone heading is not blank, so it
    // gives sections, but with no items it shows no insight kinds.
    const std::vector<Case> cases = {
        {"none", std::nullopt, false, QStringLiteral("요약 만들기"), {}},
        {"blank counts as none for the layout", QStringLiteral("  \n\t "), false, QStringLiteral("요약 다시 만들기"), {}},
        {"only questions", QStringLiteral("Short.\n# questions\n- Who pays?"), true, QStringLiteral("요약 다시 만들기"),
         {MeetingInsightKind::questions}},
        {"board order is fixed", QStringLiteral("# questions\n- q\n# decisions\n- d\n# actions\n- a"), true,
         QStringLiteral("요약 다시 만들기"),
         {MeetingInsightKind::actions, MeetingInsightKind::decisions, MeetingInsightKind::questions}},
        {"empty parse", QStringLiteral("# discussions"), true, QStringLiteral("요약 다시 만들기"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetailStore store;
        Meeting* meeting = store.addMeeting(QStringLiteral("m"));
        meeting->setSummary(c.summary);
        const MeetingDetailViewModel model(*meeting, env(parseSections));
        // The model and the case must agree before the sections are dereferenced below.
        ASSERT_EQ(model.summarySections().has_value(), c.hasSections);
        EXPECT_EQ(model.summaryButtonTitle(), c.buttonTitle);
        if (c.hasSections) {
            // Only kinds with items are listed, in the board's order: questions, decisions,
            // actions in the text come out as actions, decisions, questions.
            EXPECT_EQ(visibleInsightKinds(*model.summarySections()), c.kinds);
        }
    }
    EXPECT_EQ(title(MeetingInsightKind::actions), QStringLiteral("액션 아이템"));
    EXPECT_EQ(title(MeetingInsightKind::decisions), QStringLiteral("결정 사항"));
    EXPECT_EQ(title(MeetingInsightKind::questions), QStringLiteral("미해결 질문"));
    EXPECT_EQ(fromRawValue<MeetingInsightKind>(u"questions"), MeetingInsightKind::questions);
    // "overview" is a section name in the parser above but not an insight kind, so the lookup
    // gives no value.
    EXPECT_EQ(fromRawValue<MeetingInsightKind>(u"overview"), std::nullopt);
}

TEST(MeetingDetailViewModel, TimestampsTruncateAndNeverWrapMinutes) {
    // Fractions are cut off and minutes run past 59 without an hours field: 3725.9 becomes 3725
    // seconds, which is 62 minutes and 5 seconds, "62:05". Negative, NaN and infinite values give
    // "00:00"; converting the last two to an integer is undefined in C++, so they have to be
    // caught first.
    const std::vector<std::pair<double, QString>> cases = {
        {-1, QStringLiteral("00:00")},        {0, QStringLiteral("00:00")},        {59.99, QStringLiteral("00:59")},
        {125.9, QStringLiteral("02:05")},     {3660, QStringLiteral("61:00")},     {3725.9, QStringLiteral("62:05")},
        {6000, QStringLiteral("100:00")},     {std::nan(""), QStringLiteral("00:00")},
        {std::numeric_limits<double>::infinity(), QStringLiteral("00:00")},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(MeetingDetailViewModel::timestamp(seconds), text) << seconds;
}

TEST(MeetingDetailViewModel, TranscriptLinesInReadingOrderWithSpeakerFallbacks) {
    DetailStore store;
    Meeting* meeting = store.addMeeting(QStringLiteral("m"), SpeakerMode::detailed);
    auto* alice = store.addParticipant(meeting, QStringLiteral("Alice"), QStringLiteral("remote"));
    // The segments are added out of time order, so their order numbers disagree with their starts
    // and the expected list holds only if the lines are sorted by start. This one has an unknown
    // role and no speaker, which gives the label "화자", and its blank translation is dropped.
    store.addSegment(meeting, {QStringLiteral("third"), 3725.9, QStringLiteral("  "), TranscriptSpeakerRole::unknown});
    // A negative start sorts before the others but is shown as "00:00". The translation keeps its
    // leading space: blanks matter for deciding whether there is a translation, not for its text.
    store.addSegment(meeting, {QStringLiteral("first"), -1, QStringLiteral(" leading spaces kept"), TranscriptSpeakerRole::me});
    // The speaker ID matches a participant, so her name replaces the role's label.
    store.addSegment(meeting, {QStringLiteral("second"), 10, std::nullopt, TranscriptSpeakerRole::remote, alice->id()});
    // This ID belongs to no participant, so the line falls back to the remote role's label, "상대방".
    // Its start of 4000 seconds is 66 minutes and 40 seconds.
    store.addSegment(meeting, {QStringLiteral("fourth"), 4000, QStringLiteral("\n"), TranscriptSpeakerRole::remote,
                               QUuid::createUuid()});
    store.save();

    const MeetingDetailViewModel model(*meeting, env());
    const std::vector<TranscriptLine> expected = {
        {QStringLiteral("나"), true, QStringLiteral("00:00"), QStringLiteral("first"), QStringLiteral(" leading spaces kept")},
        {QStringLiteral("Alice"), false, QStringLiteral("00:10"), QStringLiteral("second"), std::nullopt},
        {QStringLiteral("화자"), false, QStringLiteral("62:05"), QStringLiteral("third"), std::nullopt},
        {QStringLiteral("상대방"), false, QStringLiteral("66:40"), QStringLiteral("fourth"), std::nullopt},
    };
    // Compares whole lines, so speaker, own-line flag, time, original and translation are all
    // checked along with the order.
    EXPECT_EQ(model.transcriptLines(), expected);
}

TEST(MeetingDetailViewModel, RecordingCardFollowsFileNameOrError) {
    DetailStore store;
    Meeting* meeting = store.addMeeting(QStringLiteral("m"));
    EXPECT_FALSE(MeetingDetailViewModel(*meeting, env()).showsRecordingCard());
    meeting->setRecordingError(QStringLiteral("disk full"));
    EXPECT_TRUE(MeetingDetailViewModel(*meeting, env()).showsRecordingCard());
    // Clearing the error first makes the file name the only possible reason for the card in the
    // last check.
    meeting->setRecordingError(std::nullopt);
    meeting->setRecordingFileName(QStringLiteral("x.m4a"));
    // No file of that name is created here, so the stored name alone is enough to show the card.
    EXPECT_TRUE(MeetingDetailViewModel(*meeting, env()).showsRecordingCard());
}

}  // namespace
}  // namespace velunt
