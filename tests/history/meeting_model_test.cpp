/*
 * Checks the meeting model and its store from plain value rules up to several contexts on one
 * file. Objects are made with make(), handed to a context by insert(), linked with setMeeting()
 * and written by save(). The results are then read back through a reopened container, a second
 * ModelContext or raw SQL, so that a value still held in memory cannot pass for a stored one. Raw
 * connections also play the part of another program that locks the store or edits its rows.
 */
#include "history/history_store_error.h"
#include "history/meeting.h"
#include "history/meeting_participant.h"
#include "history/meeting_segment.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "core/app_paths.h"
#include "history_test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velunt {
namespace {

using test::scalar;

// Builds times in explicit UTC, so expected values do not shift with the zone of the machine
// running the tests.
QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Gives every test its own store file. Containers are locals of the test bodies, so they are
// released before the directory is deleted with the fixture.
class MeetingModelTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("history.store")); }
};

TEST(MeetingDefaultTitle, UsesTheKoreanPatternInTheLocalZone) {
    // Seoul is nine hours ahead of UTC, so 00:05 becomes 09:05 and 12:30 becomes 21:30 on the same
    // day.
    test::ScopedTimeZone zone("Asia/Seoul");
    EXPECT_EQ(Meeting::defaultTitle(utc(2025, 3, 14, 0, 5)), QStringLiteral("회의 2025-03-14 09:05"));
    EXPECT_EQ(Meeting::defaultTitle(utc(2025, 3, 14, 12, 30)), QStringLiteral("회의 2025-03-14 21:30"));
    // New York is on daylight time on this date, four hours behind UTC, so 12:30 becomes 08:30.
    // The second call to defaultTitle has to follow the zone change and not keep the earlier zone.
    test::ScopedTimeZone other("America/New_York");
    EXPECT_EQ(Meeting::defaultTitle(utc(2025, 3, 14, 12, 30)), QStringLiteral("회의 2025-03-14 08:30"));
}

TEST(MeetingCreation, SetsTheValuesAtCreation) {
    struct Case {
        SpeakerMode mode;
        const char* raw;
        const char* diarization;
    };
    // Only the detailed mode starts with diarization pending; the other two modes start with none.
    for (const Case& c : {Case{SpeakerMode::off, "off", "none"}, Case{SpeakerMode::sourceSeparated, "sourceSeparated", "none"},
                          Case{SpeakerMode::detailed, "detailed", "pending"}}) {
        auto meeting = Meeting::make(utc(2025, 1, 2, 3, 4), std::nullopt, QStringLiteral("whisper"), QStringLiteral("mlx"), c.mode);
        EXPECT_EQ(meeting->speakerModeRawValue(), QString::fromLatin1(c.raw));
        EXPECT_EQ(meeting->speakerMode(), c.mode);
        EXPECT_EQ(meeting->diarizationStateRawValue(), QString::fromLatin1(c.diarization));
        EXPECT_EQ(meeting->temporaryAudioStateRawValue(), QStringLiteral("none"));
        EXPECT_FALSE(meeting->expectedSpeakerCount());
        EXPECT_FALSE(meeting->analysisTemplateID());
        EXPECT_FALSE(meeting->endedAt());
        EXPECT_FALSE(meeting->cachedCounters());
        EXPECT_EQ(meeting->sttEngine(), QStringLiteral("whisper"));
        EXPECT_EQ(meeting->translationEngine(), QStringLiteral("mlx"));
        EXPECT_EQ(meeting->title(), Meeting::defaultTitle(utc(2025, 1, 2, 3, 4)));
    }
    // A null QString still fills the optional, so it counts as a given title. Only std::nullopt,
    // as used in the loop above, brings in the default title.
    auto titled = Meeting::make(utc(2025, 1, 2, 3, 4), QString(), QStringLiteral("w"), QStringLiteral("t"), SpeakerMode::off);
    EXPECT_EQ(titled->title(), QString()) << "an empty given title is kept";
}

TEST(MeetingComputedValues, DurationMinutes) {
    struct Case {
        std::optional<qint64> endOffsetMs;
        std::optional<std::int64_t> minutes;
    };
    // Whole minutes are counted and the rest is dropped: 59,000 ms gives 0 and 119,900 ms gives 1,
    // not 2. An end 30 seconds before the start gives 0, and a meeting without an end has no
    // duration at all, which is different from 0.
    for (const Case& c : {Case{std::nullopt, std::nullopt}, Case{59'000, 0}, Case{60'000, 1}, Case{119'900, 1},
                          Case{-30'000, 0}, Case{3'600'000, 60}}) {
        auto meeting = Meeting::make(utc(2025, 1, 1, 10, 0), std::nullopt, {}, {}, SpeakerMode::off);
        if (c.endOffsetMs) meeting->setEndedAt(utc(2025, 1, 1, 10, 0).addMSecs(*c.endOffsetMs));
        // The -1 appears only in the failure message, standing for the case without an end.
        EXPECT_EQ(meeting->durationMinutes(), c.minutes) << (c.endOffsetMs ? *c.endOffsetMs : -1);
    }
}

TEST(MeetingComputedValues, RecordingURLOnlyForBareM4aNames) {
    const QString folder = appDataDir() + QStringLiteral("/Recordings/");
    struct Case {
        std::optional<QString> name;
        bool valid;
    };
    const QString uuidName = QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".m4a");
    // The name may take 255 bytes in UTF-8, extension included: 251 letters plus the 4 of ".m4a"
    // just fit, and 252 do not. The Korean case has only 88 characters but 84 * 3 + 4 = 256 bytes,
    // so a check on character count would wrongly let it through. Two dots in a row are refused
    // even inside a name, and the extension has to be in lower case.
    for (const Case& c : {Case{std::nullopt, false}, Case{QString(), false}, Case{QStringLiteral("a/b.m4a"), false},
                          Case{QStringLiteral("../x.m4a"), false}, Case{QStringLiteral("a..b.m4a"), false},
                          Case{QStringLiteral("x.M4A"), false}, Case{QStringLiteral("x.m4a.txt"), false},
                          Case{QStringLiteral("/abs.m4a"), false}, Case{uuidName, true},
                          Case{QString(251, QLatin1Char('a')) + QStringLiteral(".m4a"), true},
                          Case{QString(252, QLatin1Char('a')) + QStringLiteral(".m4a"), false},
                          Case{QString(84, QChar(u'가')) + QStringLiteral(".m4a"), false},  // 256 bytes in UTF-8
                          Case{QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b.m4a"), false}}) {
        auto meeting = Meeting::make(utc(2025, 1, 1, 10, 0), std::nullopt, {}, {}, SpeakerMode::off);
        meeting->setRecordingFileName(c.name);
        // No recording is created here, so a valid result speaks for the name alone and does not
        // mean that the file exists.
        const auto url = meeting->recordingURL();
        EXPECT_EQ(url.has_value(), c.valid) << c.name.value_or(QStringLiteral("<none>")).toStdString();
        if (c.valid) {
            EXPECT_EQ(url->toLocalFile(), folder + *c.name);
        }
    }
}

// Writes one meeting with a participant and two segments, closes the container, then reads
// everything back through a new one. One segment has its optional fields filled and the other
// leaves them unset, so both stored values and stored absences are covered.
TEST_F(MeetingModelTest, ReopenedStoreGivesBackEveryField) {
    const QUuid segmentID = QUuid::createUuid();
    const QUuid speaker = QUuid::createUuid();
    PersistentIdentifier id;
    QUuid participantID;
    {
        auto container = ModelContainer::open(path());
        auto& context = container->mainContext();
        auto* meeting = context.insert(Meeting::make(utc(2025, 3, 14, 0, 5, 7, 250), QStringLiteral("주간 회의"),
                                                     QStringLiteral("whisper"), QStringLiteral("openAI"),
                                                     SpeakerMode::sourceSeparated));
        meeting->setEndedAt(utc(2025, 3, 14, 1, 0, 0, 500));
        meeting->setSummary(QStringLiteral("요약"));
        meeting->setRecordingFileName(QStringLiteral("a.m4a"));
        meeting->setCachedCounters(MeetingCounters{2, 5, 0, 0});
        auto* participant = context.insert(MeetingParticipant::make(QStringLiteral("나"), QStringLiteral("me"), 0));
        participant->setMeeting(meeting);
        participantID = participant->id();

        MeetingSegment::Values full;
        full.segmentID = segmentID;
        full.start = 1.25;
        full.end = 3.5;
        full.originalText = QStringLiteral("안녕하세요 여러분");
        full.order = 0;
        full.audioSource = TranscriptAudioSource::microphone;
        full.speakerRole = TranscriptSpeakerRole::me;
        full.speakerID = speaker;
        full.languageCode = QStringLiteral("ko");
        full.speakerConfidence = 0.75;
        auto* first = context.insert(MeetingSegment::make(full));
        first->setMeeting(meeting);
        first->setTranslatedText(QStringLiteral("Hello everyone"));

        // Only start, text and order are set. The checks on the second segment below show what the
        // rest comes back as: absent optionals, the audio source "mixed" and the role unknown.
        MeetingSegment::Values sparse;
        sparse.start = 4;
        sparse.originalText = QStringLiteral("x");
        sparse.order = 1;
        auto* second = context.insert(MeetingSegment::make(sparse));
        second->setMeeting(meeting);
        context.save();
        // Kept outside the block because the meeting pointer must not be used once its container
        // is gone; the identifier is what carries over to the next container.
        id = meeting->persistentModelID();
    }
    auto container = ModelContainer::open(path());
    auto& context = container->mainContext();
    auto meetings = context.fetchMeetings();
    ASSERT_EQ(meetings.size(), 1u);
    Meeting* meeting = meetings.front();
    EXPECT_EQ(meeting->persistentModelID(), id);
    // Lookup by identifier returns the very object that the fetch returned, so a context keeps one
    // object per row.
    EXPECT_EQ(context.meeting(id), meeting);
    EXPECT_EQ(meeting->startedAt(), utc(2025, 3, 14, 0, 5, 7, 250));
    EXPECT_EQ(meeting->endedAt(), utc(2025, 3, 14, 1, 0, 0, 500));
    EXPECT_EQ(meeting->title(), QStringLiteral("주간 회의"));
    EXPECT_EQ(meeting->sttEngine(), QStringLiteral("whisper"));
    EXPECT_EQ(meeting->translationEngine(), QStringLiteral("openAI"));
    EXPECT_EQ(meeting->summary(), QStringLiteral("요약"));
    EXPECT_EQ(meeting->recordingFileName(), QStringLiteral("a.m4a"));
    EXPECT_FALSE(meeting->recordingError());
    EXPECT_FALSE(meeting->markdownFileName());
    EXPECT_EQ(meeting->speakerMode(), SpeakerMode::sourceSeparated);
    EXPECT_EQ(meeting->diarizationStateRawValue(), QStringLiteral("none"));
    EXPECT_EQ(meeting->temporaryAudioStateRawValue(), QStringLiteral("none"));
    EXPECT_FALSE(meeting->expectedSpeakerCount());
    EXPECT_FALSE(meeting->analysisTemplateID());
    EXPECT_EQ(meeting->cachedCounters(), (MeetingCounters{2, 5, 0, 0}));
    // From 00:05:07.250 to 01:00:00.500 is 54 minutes and 53.25 seconds, which counts as 54.
    EXPECT_EQ(meeting->durationMinutes(), 54);

    ASSERT_EQ(meeting->participants().size(), 1u);
    auto* participant = meeting->participants().front();
    EXPECT_EQ(participant->id(), participantID);
    EXPECT_EQ(participant->displayName(), QStringLiteral("나"));
    EXPECT_EQ(participant->kindRawValue(), QStringLiteral("me"));
    EXPECT_EQ(participant->colorIndex(), 0);
    EXPECT_FALSE(participant->diarizationLabel());
    EXPECT_FALSE(participant->isUserRenamed());
    EXPECT_EQ(participant->meeting(), meeting);

    // Asks for the ordered list because the checks below rely on position: the full segment has
    // order 0 and the sparse one order 1.
    const auto segments = meeting->orderedSegments();
    ASSERT_EQ(segments.size(), 2u);
    const auto* first = segments[0];
    EXPECT_EQ(first->segmentID(), segmentID);
    EXPECT_EQ(first->start(), 1.25);
    EXPECT_EQ(first->end(), 3.5);
    EXPECT_EQ(first->originalText(), QStringLiteral("안녕하세요 여러분"));
    EXPECT_EQ(first->translatedText(), QStringLiteral("Hello everyone"));
    EXPECT_EQ(first->order(), 0);
    EXPECT_EQ(first->audioSourceRawValue(), QStringLiteral("microphone"));
    EXPECT_EQ(first->speakerRole(), TranscriptSpeakerRole::me);
    EXPECT_EQ(first->speakerID(), speaker);
    EXPECT_EQ(first->languageCode(), QStringLiteral("ko"));
    EXPECT_EQ(first->speakerConfidence(), 0.75);
    EXPECT_EQ(first->diarizationRevision(), 0);
    EXPECT_EQ(first->meeting(), meeting);
    const auto* second = segments[1];
    EXPECT_FALSE(second->segmentID());
    EXPECT_FALSE(second->end());
    EXPECT_FALSE(second->translatedText());
    EXPECT_FALSE(second->speakerID());
    EXPECT_FALSE(second->languageCode());
    EXPECT_FALSE(second->speakerConfidence());
    EXPECT_EQ(second->audioSourceRawValue(), QStringLiteral("mixed"));
    EXPECT_EQ(second->speakerRole(), TranscriptSpeakerRole::unknown);

    // Stored forms: UUIDs as 16 bytes, dates as seconds since 2001.
    EXPECT_EQ(scalar(path(), "SELECT length(ZSEGMENTID) FROM ZMEETINGSEGMENT WHERE ZSEGMENTID IS NOT NULL"), 16);
    // 978307200 is the Unix time of the start of 2001 in UTC, so subtracting it turns Unix seconds
    // into the stored scale. The cast drops the quarter second of the start time, which is why the
    // expected value is built without milliseconds.
    EXPECT_EQ(scalar(path(), "SELECT CAST(ZSTARTEDAT AS INTEGER) FROM ZMEETING"),
              utc(2025, 3, 14, 0, 5, 7).toSecsSinceEpoch() - 978307200);
}

// Unknown text in the mode and role columns must not make a meeting unreadable. Values are put in
// with raw SQL, since the typed setters could not produce them, and each is read through a freshly
// opened container.
TEST_F(MeetingModelTest, StoredStringsAreReadLeniently) {
    {
        auto container = ModelContainer::open(path());
        auto& context = container->mainContext();
        // Starting from detailed makes the first case meaningful: reading off afterwards shows
        // that the NULL was taken from the file and the old mode did not survive.
        auto* meeting = context.insert(Meeting::make(utc(2025, 1, 1, 0, 0), std::nullopt, {}, {}, SpeakerMode::detailed));
        MeetingSegment::Values values;
        values.originalText = QStringLiteral("a");
        context.insert(MeetingSegment::make(values))->setMeeting(meeting);
        context.save();
    }
    struct Case {
        const char* mode;  // nullptr: NULL
        const char* role;
        SpeakerMode expectedMode;
        TranscriptSpeakerRole expectedRole;
    };
    // NULL, empty text and a wrong capital letter all fall back to off and unknown. Matching is
    // case-sensitive, so "SourceSeparated" is not recognised while "sourceSeparated" is.
    for (const Case& c : {Case{nullptr, nullptr, SpeakerMode::off, TranscriptSpeakerRole::unknown},
                          Case{"", "", SpeakerMode::off, TranscriptSpeakerRole::unknown},
                          Case{"SourceSeparated", "Me", SpeakerMode::off, TranscriptSpeakerRole::unknown},
                          Case{"sourceSeparated", "remote", SpeakerMode::sourceSeparated, TranscriptSpeakerRole::remote}}) {
        {
            // The inner block closes the raw connection and its statements before the container
            // opens the same file.
            auto db = test::rawConnection(path());
            auto a = db.prepare("UPDATE ZMEETING SET ZSPEAKERMODERAWVALUE = ?");
            a.bind(1, c.mode ? SqlValue{QString::fromLatin1(c.mode)} : SqlValue{});
            a.step();
            auto b = db.prepare("UPDATE ZMEETINGSEGMENT SET ZSPEAKERROLERAWVALUE = ?");
            b.bind(1, c.role ? SqlValue{QString::fromLatin1(c.role)} : SqlValue{});
            b.step();
        }
        auto container = ModelContainer::open(path());
        auto* meeting = container->mainContext().fetchMeetings().front();
        EXPECT_EQ(meeting->speakerMode(), c.expectedMode);
        EXPECT_EQ(meeting->segments().front()->speakerRole(), c.expectedRole);
    }
}

// Starts with two meetings of three segments and one participant each. Deleting one segment takes
// the total from 6 to 5; deleting the meeting that lost it removes its other two and leaves 3,
// along with the single participant of the meeting that stays.
TEST_F(MeetingModelTest, DeletingAMeetingTakesItsRecordsDeletingASegmentKeepsTheMeeting) {
    auto container = ModelContainer::open(path());
    auto& context = container->mainContext();
    std::vector<Meeting*> meetings;
    for (int m = 0; m < 2; ++m) {
        // The start dates differ by a day so that the newest-first order of fetchMeetings is
        // certain, which the check on fetched.front() below depends on.
        auto* meeting = context.insert(Meeting::make(utc(2025, 1, 1 + m, 0, 0), std::nullopt, {}, {}, SpeakerMode::off));
        context.insert(MeetingParticipant::make(QStringLiteral("나"), QStringLiteral("me"), 0))->setMeeting(meeting);
        for (int s = 0; s < 3; ++s) {
            MeetingSegment::Values values;
            values.originalText = QStringLiteral("segment %1").arg(s);
            values.order = s;
            context.insert(MeetingSegment::make(values))->setMeeting(meeting);
        }
        meetings.push_back(meeting);
    }
    context.save();

    // A second connection, as another reader would see the file.
    auto* segment = meetings[1]->segments()[1];
    QSignalSpy segmentsChanged(meetings[1], &Meeting::segmentsChanged);
    context.deleteModel(segment);
    // The signal and the isDeleted() flag come with deleteModel itself, before anything is saved.
    EXPECT_EQ(segmentsChanged.count(), 1);
    EXPECT_TRUE(segment->isDeleted());
    context.save();
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETING"), 2);
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETINGSEGMENT"), 5);
    EXPECT_EQ(meetings[1]->segments().size(), 2u);

    // Fresh context: the deletion of a meeting whose records were never loaded still takes them.
    ModelContext other(container);
    QSignalSpy listChanged(&context, &ModelContext::meetingsChanged);
    auto fetched = other.fetchMeetings();
    ASSERT_EQ(fetched.size(), 2u);
    Meeting* newest = fetched.front();
    EXPECT_EQ(newest->persistentModelID(), meetings[1]->persistentModelID());
    other.deleteModel(newest);
    other.save();
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETING"), 1);
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETINGSEGMENT"), 3);
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETINGPARTICIPANT"), 1);
    // Records have to be removed with their meeting, not left behind with their link cleared.
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETINGSEGMENT WHERE ZMEETING IS NULL"), 0);
    // The main context learned of it.
    EXPECT_GE(listChanged.count(), 1);
    // The deletion went through the other context's object, yet this context's own object for the
    // same row is marked too. The pointer can still be asked after the deletion, while fetches and
    // lookups no longer return it.
    EXPECT_TRUE(meetings[1]->isDeleted());
    EXPECT_EQ(context.fetchMeetings().size(), 1u);
    EXPECT_EQ(context.meeting(meetings[1]->persistentModelID()), nullptr);
}

// A refused save must lose nothing. Both kinds of change are pending when the lock is met, an edit
// of a stored row and a new row, and the next save has to write the two of them.
TEST_F(MeetingModelTest, ASaveBlockedByAnotherConnectionIsWrittenByTheNextSave) {
    ModelContainer::Options options;
    // Without this the blocked save would wait for a lock that this same thread releases only
    // later.
    options.busyTimeout = std::chrono::milliseconds(0);
    auto container = ModelContainer::open(path(), options);
    auto& context = container->mainContext();
    auto* meeting = context.insert(Meeting::make(utc(2025, 1, 1, 0, 0), std::nullopt, {}, {}, SpeakerMode::off));
    context.save();

    auto blocker = test::rawConnection(path());
    blocker.exec("BEGIN IMMEDIATE");
    meeting->setTitle(QStringLiteral("새 제목"));
    MeetingSegment::Values values;
    values.originalText = QStringLiteral("hello");
    context.insert(MeetingSegment::make(values))->setMeeting(meeting);
    EXPECT_THROW(context.save(), HistoryStoreError);
    // The changes stay pending after the exception, so the caller can simply save again without
    // repeating the edits.
    EXPECT_TRUE(context.hasChanges());
    blocker.exec("ROLLBACK");

    context.save();
    EXPECT_FALSE(context.hasChanges());
    auto db = test::rawConnection(path());
    auto stmt = db.prepare("SELECT ZTITLE FROM ZMEETING");
    ASSERT_TRUE(stmt.step());
    EXPECT_EQ(stmt.columnText(0), QStringLiteral("새 제목"));
    // Exactly one row shows that the failed attempt left no half-written segment that the second
    // save would have doubled. The condition also proves that the link to the meeting was written.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM ZMEETINGSEGMENT WHERE ZMEETING IS NOT NULL"), 1);
    auto check = db.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.columnText(0), QStringLiteral("ok"));
}

// Two writers can edit different columns of one row without undoing each other, because a save
// leaves alone the columns its context did not change.
TEST_F(MeetingModelTest, ASaveWritesOnlyTheColumnsThatChanged) {
    auto container = ModelContainer::open(path());
    auto& context = container->mainContext();
    auto* meeting = context.insert(Meeting::make(utc(2025, 1, 1, 0, 0), QStringLiteral("first"), {}, {}, SpeakerMode::off));
    context.save();
    EXPECT_EQ(scalar(path(), "SELECT Z_OPT FROM ZMEETING"), 1);

    // Someone else writes the summary; this context still holds the old (absent) one.
    {
        auto db = test::rawConnection(path());
        // This update leaves Z_OPT as it is, so the value 2 expected below comes from the
        // context's own two saves: 1 on insert, then 2 on the title change.
        db.exec("UPDATE ZMEETING SET ZSUMMARY = 'written elsewhere'");
    }
    meeting->setTitle(QStringLiteral("second"));
    // Writing the full row here would replace the new summary with the absent one this context
    // still holds.
    context.save();
    auto db = test::rawConnection(path());
    auto stmt = db.prepare("SELECT ZTITLE, ZSUMMARY, Z_OPT FROM ZMEETING");
    ASSERT_TRUE(stmt.step());
    EXPECT_EQ(stmt.columnText(0), QStringLiteral("second"));
    EXPECT_EQ(stmt.columnText(1), QStringLiteral("written elsewhere"));
    EXPECT_EQ(stmt.columnInt(2), 2);

    // Setting a value equal to the stored one changes nothing.
    QSignalSpy changed(meeting, &Meeting::changed);
    // The setter compares before it records anything, so repeating a value sends no signal and
    // leaves nothing to save.
    meeting->setTitle(QStringLiteral("second"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(context.hasChanges());
}

// When another context saves, its values reach the objects loaded here, except for a property with
// an unsaved edit of its own. Both contexts change the title, so that is where the two rules meet;
// the counters and the new segment are changed on one side only.
TEST_F(MeetingModelTest, OtherContextsSeeSavedChangesButKeepTheirOwnUnsavedOnes) {
    auto container = ModelContainer::open(path());
    auto& main = container->mainContext();
    auto* meeting = main.insert(Meeting::make(utc(2025, 1, 1, 0, 0), QStringLiteral("t"), {}, {}, SpeakerMode::off));
    main.save();
    meeting->setTitle(QStringLiteral("edited, not saved"));
    QSignalSpy changed(meeting, &Meeting::changed);
    QSignalSpy segmentsChanged(meeting, &Meeting::segmentsChanged);
    // Reading the list now has it loaded while still empty, so the later check shows that a loaded
    // list is refreshed and not merely read for the first time.
    ASSERT_TRUE(meeting->segments().empty());
    {
        // The second context is gone before the checks start, so whatever the main context shows
        // must be held by its own objects.
        ModelContext other(container);
        auto* same = other.meeting(meeting->persistentModelID());
        ASSERT_NE(same, nullptr);
        // Each context has its own object for the same row, and edits on one stay apart until they
        // are saved.
        ASSERT_NE(same, meeting);
        same->setTitle(QStringLiteral("other title"));
        same->setCachedCounters(MeetingCounters{1, 2, 3, 1});
        MeetingSegment::Values values;
        values.originalText = QStringLiteral("from the other context");
        other.insert(MeetingSegment::make(values))->setMeeting(same);
        other.save();
    }
    EXPECT_EQ(meeting->cachedCounters(), (MeetingCounters{1, 2, 3, 1}));
    EXPECT_EQ(meeting->title(), QStringLiteral("edited, not saved"));
    // A lower bound, as four counter values arrive at once; the segment list, by contrast, has to
    // be announced exactly once.
    EXPECT_GE(changed.count(), 4);
    ASSERT_EQ(meeting->segments().size(), 1u);
    EXPECT_EQ(meeting->segments().front()->originalText(), QStringLiteral("from the other context"));
    EXPECT_EQ(segmentsChanged.count(), 1);
    main.save();
    // The first counter is still the 1 written by the other context, so saving the title here did
    // not put the old absent counters back.
    EXPECT_EQ(scalar(path(), "SELECT ZSEGMENTCOUNT FROM ZMEETING"), 1);
}

// Identifiers may be kept outside the store, so one that pointed to a deleted meeting must never
// come to point to a new one, not even after the store is reopened.
TEST_F(MeetingModelTest, IdentifiersTravelAsJsonAndAreNeverHandedOutTwice) {
    PersistentIdentifier deleted;
    PersistentIdentifier kept;
    {
        auto container = ModelContainer::open(path());
        auto& context = container->mainContext();
        auto* a = context.insert(Meeting::make(utc(2025, 1, 1, 0, 0), std::nullopt, {}, {}, SpeakerMode::off));
        auto* b = context.insert(Meeting::make(utc(2025, 1, 2, 0, 0), std::nullopt, {}, {}, SpeakerMode::off));
        context.save();
        kept = a->persistentModelID();
        deleted = b->persistentModelID();
        // The meeting added last is the one deleted, since it has the higher key. Taking the
        // highest remaining key plus one would hand the same key out again.
        context.deleteModel(b);
        context.save();
    }
    const auto decoded = PersistentIdentifier::fromJson(kept.toJson());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, kept);
    EXPECT_FALSE(PersistentIdentifier::fromJson("{}"));
    EXPECT_FALSE(PersistentIdentifier::fromJson("not json"));
    // A primary key has to be a whole number; 1.5 makes the entire identifier invalid and is not
    // rounded.
    EXPECT_FALSE(PersistentIdentifier::fromJson(R"({"store":"x","entity":"Meeting","primaryKey":1.5})"));

    auto container = ModelContainer::open(path());
    auto& context = container->mainContext();
    ASSERT_NE(context.meeting(*decoded), nullptr);
    EXPECT_EQ(context.meeting(deleted), nullptr);
    auto* c = context.insert(Meeting::make(utc(2025, 1, 3, 0, 0), std::nullopt, {}, {}, SpeakerMode::off));
    context.save();
    // The insert happens in a newly opened container, so the last key used has to be remembered in
    // the store itself and not only in memory.
    EXPECT_GT(c->persistentModelID().primaryKey, deleted.primaryKey);
    PersistentIdentifier foreign = kept;
    // Primary key and entity still match an existing meeting, so only the comparison of the store
    // identifier can turn this lookup down.
    foreign.storeIdentifier = QStringLiteral("another store");
    EXPECT_EQ(context.meeting(foreign), nullptr);
}

// The same insert, save and cascading delete as with a file, but in a store that has no path.
TEST(ModelContainerInMemory, WorksWithoutAFile) {
    auto container = ModelContainer::openInMemory();
    auto& context = container->mainContext();
    auto* meeting = context.insert(Meeting::make(utc(2025, 1, 1, 0, 0), std::nullopt, {}, {}, SpeakerMode::off));
    MeetingSegment::Values values;
    values.originalText = QStringLiteral("a");
    context.insert(MeetingSegment::make(values))->setMeeting(meeting);
    context.save();
    EXPECT_EQ(context.fetchMeetingCount(), 1);
    context.deleteModel(meeting);
    context.save();
    // The count goes through the container's own connection, since there is no file that a second
    // connection could open. Zero segments show that deleting the meeting took its segment along
    // here as well.
    EXPECT_EQ(scalar(container->connection(), "SELECT COUNT(*) FROM ZMEETINGSEGMENT"), 0);
}

}  // namespace
}  // namespace velunt
