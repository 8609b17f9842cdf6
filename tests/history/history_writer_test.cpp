/*
 * Drives a HistoryWriter against a real store file in a temporary directory and checks what it
 * leaves there. A ManualClock supplies the time, so end dates and save retries depend on when a
 * test advances it. Checks through a separate connection see committed data, while the getters of
 * the writer's own meeting also show changes still waiting in memory. A full disk is imitated by
 * capping the page count on the container's connection, a busy store by a second connection that
 * holds the write lock.
 */
#include "history/history_writer.h"
#include "history/meeting.h"
#include "history/meeting_participant.h"
#include "history/meeting_segment.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "history_test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velunt {
namespace {

using test::scalar;

// Builds a caption that ends 1.5 seconds after its start. The audio source follows from the role:
// me gives the microphone, and any other role, unknown included, gives the system source.
SubtitleSegment line(const QUuid& id, const QString& text, double start, bool isFinal,
                     TranscriptSpeakerRole role = TranscriptSpeakerRole::me) {
    SubtitleSegment s;
    s.id = id;
    s.originalText = text;
    s.start = start;
    s.end = start + 1.5;
    s.isFinal = isFinal;
    s.speakerRole = role;
    s.audioSource = role == TranscriptSpeakerRole::me ? TranscriptAudioSource::microphone : TranscriptAudioSource::system;
    s.languageCode = QStringLiteral("en");
    return s;
}

class HistoryWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the writer exists, so that a meeting started without a clock advance begins
        // at exactly 09:00 UTC.
        clock->setCurrentDateTime(QDateTime(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC));
        container = ModelContainer::open(path());
        writer = std::make_unique<HistoryWriter>(container->mainContext(), clock);
    }
    QString path() const { return dir.filePath(QStringLiteral("history.store")); }
    // The table name is joined into the text because SQL cannot bind a name as a parameter.
    std::int64_t rows(const char* table) { return scalar(path(), std::string("SELECT COUNT(*) FROM ") + table); }
    // A second reader of the file: what a crash at this moment would leave.
    std::int64_t storedSegments() { return rows("ZMEETINGSEGMENT"); }

    // Members are destroyed in reverse order: the writer goes before the container whose main
    // context it uses, and the directory with the store file goes last.
    QTemporaryDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<HistoryWriter> writer;
};

TEST_F(HistoryWriterTest, AScriptedSessionGivesTheExpectedRowsAfterReopen) {
    QSignalSpy currentChanged(writer.get(), &HistoryWriter::currentMeetingChanged);
    writer->start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::sourceSeparated);
    ASSERT_NE(writer->currentMeeting(), nullptr);
    EXPECT_EQ(currentChanged.count(), 1);
    EXPECT_EQ(writer->currentMeeting()->cachedCounters(), MeetingCounters::zero());
    EXPECT_EQ(rows("ZMEETING"), 1) << "start saves";
    EXPECT_EQ(rows("ZMEETINGPARTICIPANT"), 2);

    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), blank = QUuid::createUuid(),
                c = QUuid::createUuid(), d = QUuid::createUuid();
    // The first sighting of a segment fixes its order: a gets 0, b gets 1, c gets 2 and d gets 3.
    // The blank segment in between takes no number.
    writer->record(line(a, QStringLiteral("  Hello wor "), 0.0, false));
    writer->record(line(b, QStringLiteral("Second one"), 2.0, false, TranscriptSpeakerRole::remote));
    EXPECT_EQ(storedSegments(), 0) << "partials are not saved by themselves";
    // The known id updates the existing segment instead of adding one: the text is trimmed and the
    // start moves to 0.5, while the order stays. The count of 2 includes b, which is still a
    // partial.
    writer->record(line(a, QStringLiteral("Hello world, again.\n"), 0.5, true));
    EXPECT_EQ(storedSegments(), 2) << "a final saves everything pending";
    writer->record(line(blank, QStringLiteral("  \n\t"), 3.0, true));
    EXPECT_EQ(storedSegments(), 2) << "a blank final is ignored";

    // Segment a is already final, so its translation is committed without waiting for another
    // caption.
    writer->updateTranslation(a, QStringLiteral("안녕 세상"));
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETINGSEGMENT WHERE ZTRANSLATEDTEXT IS NOT NULL"), 1);
    writer->updateTranslation(b, QStringLiteral("두 번째"));
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETINGSEGMENT WHERE ZTRANSLATEDTEXT IS NOT NULL"), 1)
        << "the translation of a partial waits for the next save";
    // An id without a segment is ignored; the counters at the end still show one translated
    // segment.
    writer->updateTranslation(QUuid::createUuid(), QStringLiteral("nobody"));

    writer->removeSegment(b);
    writer->record(line(c, QStringLiteral("unknown speaker"), 4.0, true, TranscriptSpeakerRole::unknown));
    writer->record(line(d, QStringLiteral("last words here"), 6.0, false));
    // Moves the end of the meeting to 09:03, apart from its start at 09:00.
    clock->advance(std::chrono::minutes(3));
    Meeting* kept = writer->finish();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(writer->currentMeeting(), nullptr);
    // One change for the start and one for the finish; the captions, translations and removal
    // between them emit none.
    EXPECT_EQ(currentChanged.count(), 2);
    // Taken while the writer and container still live: the reopened store has objects of its own,
    // and the meeting is found again by this id.
    const auto id = kept->persistentModelID();

    // Closing both makes the checks below read the file and not objects held in memory. The writer
    // goes first because it works on the container's main context.
    writer.reset();
    container.reset();
    auto reopened = ModelContainer::open(path());
    auto* meeting = reopened->mainContext().meeting(id);
    ASSERT_NE(meeting, nullptr);
    EXPECT_EQ(meeting->startedAt(), QDateTime(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC));
    EXPECT_EQ(meeting->endedAt(), QDateTime(QDate(2025, 3, 14), QTime(9, 3), Qt::UTC));
    EXPECT_EQ(meeting->sttEngine(), QStringLiteral("whisper"));
    EXPECT_EQ(meeting->translationEngine(), QStringLiteral("mlx"));
    EXPECT_EQ(meeting->title(), Meeting::defaultTitle(meeting->startedAt()));

    const auto segments = meeting->orderedSegments();
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0]->segmentID(), a);
    EXPECT_EQ(segments[0]->order(), 0) << "the order of the first sighting";
    EXPECT_EQ(segments[0]->originalText(), QStringLiteral("Hello world, again."));
    EXPECT_EQ(segments[0]->start(), 0.5);
    EXPECT_EQ(segments[0]->translatedText(), QStringLiteral("안녕 세상"));
    EXPECT_EQ(segments[1]->segmentID(), c);
    EXPECT_EQ(segments[1]->order(), 2) << "removed orders leave a gap";
    EXPECT_FALSE(segments[1]->speakerID()) << "role unknown has no participant";
    EXPECT_EQ(segments[2]->segmentID(), d);
    EXPECT_EQ(segments[2]->order(), 3);
    // The helper gave d its default role me, hence the microphone.
    EXPECT_EQ(segments[2]->audioSourceRawValue(), QStringLiteral("microphone"));

    // Keyed by kind, so a size of 2 also proves that the two participants differ in kind.
    std::map<QString, QUuid> participants;
    for (auto* p : meeting->participants()) participants[p->kindRawValue()] = p->id();
    ASSERT_EQ(participants.size(), 2u);
    EXPECT_EQ(segments[0]->speakerID(), participants[QStringLiteral("me")]);
    EXPECT_EQ(meeting->participants()[0]->displayName(), QStringLiteral("나"));
    EXPECT_EQ(meeting->participants()[0]->colorIndex(), 0);
    EXPECT_EQ(meeting->participants()[1]->displayName(), QStringLiteral("상대방"));
    EXPECT_EQ(meeting->participants()[1]->colorIndex(), 1);

    // 3 segments; words 3 + 2 + 3; one translated segment of 2 words. The partial "d" reached the
    // store with the finish.
    EXPECT_EQ(meeting->cachedCounters(), (MeetingCounters{3, 8, 2, 1}));
}

// Calls outside a meeting leave no trace, both before the first start and after a finish. The id a
// is used on both sides of the start to show that the ignored calls do not keep its later caption
// from being stored.
TEST_F(HistoryWriterTest, NothingHappensWithoutAnOpenMeeting) {
    const QUuid a = QUuid::createUuid();
    writer->record(line(a, QStringLiteral("before start"), 0, true));
    writer->updateTranslation(a, QStringLiteral("x"));
    writer->removeSegment(a);
    EXPECT_EQ(writer->finish(), nullptr);
    writer->attachRecording(QStringLiteral("a.m4a"), std::nullopt);
    EXPECT_EQ(rows("ZMEETING"), 0);
    EXPECT_EQ(rows("ZMEETINGSEGMENT"), 0);

    writer->start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::off);
    writer->record(line(a, QStringLiteral("kept"), 0, true));
    ASSERT_NE(writer->finish(), nullptr);
    writer->record(line(QUuid::createUuid(), QStringLiteral("after finish"), 1, true));
    EXPECT_EQ(rows("ZMEETINGSEGMENT"), 1);
}

// At finish a meeting is kept if it has a final segment, a recording file or a recording error;
// with none of these, finish deletes it and returns null. The cases run in turn on one writer, so
// each one also begins in the state the previous one left.
TEST_F(HistoryWriterTest, TheDiscardRuleAtFinish) {
    struct Case {
        const char* name;
        std::function<void(HistoryWriter&)> script;
        bool kept;
    };
    const std::vector<Case> cases{
        {"nothing recorded", [](HistoryWriter&) {}, false},
        {"only partials", [](HistoryWriter& w) { w.record(line(QUuid::createUuid(), QStringLiteral("p"), 0, false)); }, false},
        {"the only final removed",
         [](HistoryWriter& w) {
             // What counts is what is left at the finish: a final that was removed again no longer
             // keeps the meeting.
             const QUuid id = QUuid::createUuid();
             w.record(line(id, QStringLiteral("final"), 0, true));
             w.removeSegment(id);
         },
         false},
        {"the only final removed, recording attached",
         [](HistoryWriter& w) {
             const QUuid id = QUuid::createUuid();
             w.attachRecording(QStringLiteral("rec.m4a"), std::nullopt);
             w.record(line(id, QStringLiteral("final"), 0, true));
             w.removeSegment(id);
         },
         true},
        {"a recording error and no segments",
         [](HistoryWriter& w) { w.attachRecording(std::nullopt, QStringLiteral("디스크가 가득 찼습니다")); }, true},
        {"recording attached, then cleared",
         [](HistoryWriter& w) {
             // The second call passes neither a file nor an error and so takes back the first,
             // which leaves nothing worth keeping.
             w.attachRecording(QStringLiteral("rec.m4a"), std::nullopt);
             w.attachRecording(std::nullopt, std::nullopt);
         },
         false},
        {"one final", [](HistoryWriter& w) { w.record(line(QUuid::createUuid(), QStringLiteral("final"), 0, true)); }, true},
    };
    for (const auto& c : cases) {
        writer->start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::sourceSeparated);
        // Read before the finish, because a discarded meeting comes back as null and its row could
        // not be looked up afterwards.
        const auto id = writer->currentMeeting()->persistentModelID();
        c.script(*writer);
        Meeting* result = writer->finish();
        EXPECT_EQ(result != nullptr, c.kept) << c.name;
        // Selects by key, since meetings kept by earlier cases stay in the table and would spoil a
        // plain count.
        const auto stored = scalar(path(), "SELECT COUNT(*) FROM ZMEETING WHERE Z_PK = " + std::to_string(id.primaryKey));
        EXPECT_EQ(stored, c.kept ? 1 : 0) << c.name;
        if (result) {
            EXPECT_TRUE(result->endedAt()) << c.name;
        }
    }
    // A discarded meeting must take its participants and segments with it. These counts find rows
    // that merely lost their link to the meeting instead of being deleted.
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETINGPARTICIPANT WHERE ZMEETING IS NULL"), 0);
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETINGSEGMENT WHERE ZMEETING IS NULL"), 0);
}

// Starting over an open meeting applies the same discard rule as finish. The first meeting has one
// partial and is dropped; the second has a final and stays with an end date. That gives one row
// after the second start and two after the third.
TEST_F(HistoryWriterTest, StartWhileOpenFinishesTheOpenMeetingFirst) {
    writer->start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::off);
    writer->record(line(QUuid::createUuid(), QStringLiteral("only partial"), 0, false));
    writer->start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::off);
    EXPECT_EQ(rows("ZMEETING"), 1) << "the first meeting had no final segment and was dropped";
    writer->record(line(QUuid::createUuid(), QStringLiteral("final"), 0, true));
    // This meeting has a final, so the next start ends it without dropping it, and its end date
    // can be read through this pointer.
    const auto first = writer->currentMeeting();
    writer->start(QStringLiteral("openAI"), QStringLiteral("openAI"), SpeakerMode::detailed);
    EXPECT_NE(writer->currentMeeting(), first);
    EXPECT_TRUE(first->endedAt());
    EXPECT_EQ(rows("ZMEETING"), 2);
    EXPECT_EQ(writer->currentMeeting()->participants().size(), 2u) << "detailed gets the same two participants";
    const QUuid id = QUuid::createUuid();
    writer->record(line(id, QStringLiteral("new meeting"), 0, true));
    EXPECT_EQ(writer->currentMeeting()->segments().front()->order(), 0) << "orders restart with each meeting";
}

// Both roles are recorded, to show that with the mode off neither me nor remote gets a participant
// or a speaker id.
TEST_F(HistoryWriterTest, SpeakerModeOffHasNoParticipantsAndNoSpeakerIDs) {
    writer->start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::off);
    writer->record(line(QUuid::createUuid(), QStringLiteral("me talking"), 0, true, TranscriptSpeakerRole::me));
    writer->record(line(QUuid::createUuid(), QStringLiteral("them talking"), 1, true, TranscriptSpeakerRole::remote));
    EXPECT_EQ(rows("ZMEETINGPARTICIPANT"), 0);
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETINGSEGMENT WHERE ZSPEAKERID IS NOT NULL"), 0);
}

// The counters read, in order: segments, words, translated words, translated segments. Partials
// count as well as finals, and the cached values must follow each change before the last lines
// compare them with the stored columns.
TEST_F(HistoryWriterTest, CountersFollowUpdatesTranslationsAndRemovals) {
    writer->start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::off);
    Meeting* meeting = writer->currentMeeting();
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    writer->record(line(a, QStringLiteral("one two three"), 0, false));
    EXPECT_EQ(meeting->cachedCounters(), (MeetingCounters{1, 3, 0, 0}));
    // The update replaces the old word count and does not add to it: 3 becomes 2, not 5.
    writer->record(line(a, QStringLiteral("one two"), 0, true));
    EXPECT_EQ(meeting->cachedCounters(), (MeetingCounters{1, 2, 0, 0}));
    // A translation made of blanks counts as none.
    writer->updateTranslation(a, QStringLiteral("  "));
    EXPECT_EQ(meeting->cachedCounters(), (MeetingCounters{1, 2, 0, 0}));
    // A lone question mark is not blank but holds no word, so the segment counts as translated
    // with 0 translated words.
    writer->updateTranslation(a, QStringLiteral("?"));
    EXPECT_EQ(meeting->cachedCounters(), (MeetingCounters{1, 2, 0, 1}));
    writer->updateTranslation(a, QStringLiteral("하나 둘"));
    EXPECT_EQ(meeting->cachedCounters(), (MeetingCounters{1, 2, 2, 1}));
    writer->record(line(b, QStringLiteral("four"), 1, true));
    EXPECT_EQ(meeting->cachedCounters(), (MeetingCounters{2, 3, 2, 1}));
    // Takes off everything a contributed, 2 words, 2 translated words and 1 translated segment, so
    // {2, 3, 2, 1} becomes {1, 1, 0, 0}.
    writer->removeSegment(a);
    EXPECT_EQ(meeting->cachedCounters(), (MeetingCounters{1, 1, 0, 0}));
    EXPECT_EQ(scalar(path(), "SELECT ZSEGMENTCOUNT FROM ZMEETING"), 1) << "removing a final saves";
    EXPECT_EQ(scalar(path(), "SELECT ZTRANSLATEDSEGMENTCOUNT FROM ZMEETING"), 0);
}

// Two contexts share one meeting: the second edits title and summary while the writer still has
// the meeting open. Later saves of the writer must bring its own changes, such as the segment
// count, into the row and leave both edits alone.
TEST_F(HistoryWriterTest, ATitleEditedMeanwhileIsNeverOverwritten) {
    writer->start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::off);
    Meeting* meeting = writer->currentMeeting();
    writer->record(line(QUuid::createUuid(), QStringLiteral("first"), 0, true));
    {
        ModelContext window(container);
        auto* same = window.meeting(meeting->persistentModelID());
        ASSERT_NE(same, nullptr);
        same->setTitle(QStringLiteral("사용자 제목"));
        same->setSummary(QStringLiteral("사용자 요약"));
        // The edit is in the store before the writer saves again, which is when an outdated title
        // in the writer's object could replace it.
        window.save();
    }
    writer->record(line(QUuid::createUuid(), QStringLiteral("second"), 1, true));
    writer->attachRecording(QStringLiteral("r.m4a"), std::nullopt);
    ASSERT_NE(writer->finish(), nullptr);
    auto db = test::rawConnection(path());
    auto stmt = db.prepare("SELECT ZTITLE, ZSUMMARY, ZSEGMENTCOUNT FROM ZMEETING");
    ASSERT_TRUE(stmt.step());
    EXPECT_EQ(stmt.columnText(0), QStringLiteral("사용자 제목"));
    EXPECT_EQ(stmt.columnText(1), QStringLiteral("사용자 요약"));
    EXPECT_EQ(stmt.columnInt(2), 2);
    EXPECT_EQ(meeting->title(), QStringLiteral("사용자 제목")) << "the writer's own object learned the edit";
}

// Changes of a failed save stay pending and go out with the next successful one. The clock is not
// advanced here, so it is the second caption, not the retry timer, that brings both into the
// store.
TEST_F(HistoryWriterTest, AFailedSaveIsWrittenByTheNextOne) {
    // The container is opened again because the busy timeout is given at opening. With 0 the
    // blocked save fails at once; a wait could not help, as the lock is released only after record
    // returns.
    writer.reset();
    container.reset();
    ModelContainer::Options options;
    options.busyTimeout = std::chrono::milliseconds(0);
    container = ModelContainer::open(path(), options);
    writer = std::make_unique<HistoryWriter>(container->mainContext(), clock);
    writer->start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::off);

    auto blocker = test::rawConnection(path());
    // Takes the write lock immediately; a plain BEGIN would hold no lock until its first
    // statement.
    blocker.exec("BEGIN IMMEDIATE");
    writer->record(line(QUuid::createUuid(), QStringLiteral("blocked final"), 0, true));
    blocker.exec("ROLLBACK");
    EXPECT_EQ(storedSegments(), 0);
    writer->record(line(QUuid::createUuid(), QStringLiteral("next final"), 1, true));
    EXPECT_EQ(storedSegments(), 2);
    EXPECT_EQ(scalar(path(), "SELECT ZSEGMENTCOUNT FROM ZMEETING"), 2);
}

// The store's file may not grow past its current size: what a full disk does to a save.
void fillDisk(ModelContainer& container) {
    // With the limit at the current size, free room inside existing pages can still be used, but a
    // save that needs a new page fails. SQLite keeps this limit per connection, so it has to be
    // set on the container's own and does not affect the test's readers.
    const auto pages = test::scalar(container.connection(), "PRAGMA page_count");
    container.connection().exec(("PRAGMA max_page_count = " + std::to_string(pages)).c_str());
}
// Raises the limit far above what these tests write. This saves nothing by itself: pending changes
// wait for the next save or retry.
void freeDisk(ModelContainer& container) { container.connection().exec("PRAGMA max_page_count = 1073741823"); }

// The filler makes a run of captions need new pages soon after fillDisk, where short texts might
// fit into room already allocated. The number keeps the texts distinct.
QString longCaption(int n) { return QStringLiteral("caption %1 ").arg(n) + QString(600, QLatin1Char('x')); }

// The signals mark the two ends of the outage: saveFailed when it begins and saveRecovered when a
// retry succeeds, with saveError holding a value in between.
TEST_F(HistoryWriterTest, ADiskThatFillsUpMidSessionLosesNoCaption) {
    QSignalSpy failed(writer.get(), &HistoryWriter::saveFailed);
    QSignalSpy recovered(writer.get(), &HistoryWriter::saveRecovered);
    writer->start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::off);
    // Stored before the limit and without a translation, which is why the totals at the end are 41
    // captions but 40 translations.
    writer->record(line(QUuid::createUuid(), longCaption(0), 0, true));
    ASSERT_EQ(storedSegments(), 1);

    fillDisk(*container);
    QList<QUuid> ids;
    for (int n = 1; n <= 40; ++n) {
        ids.append(QUuid::createUuid());
        writer->record(line(ids.last(), longCaption(n), n * 2.0, true));
        writer->updateTranslation(ids.last(), QStringLiteral("번역 %1").arg(n));
    }
    EXPECT_EQ(failed.count(), 1) << "the owner hears of it once, not per caption";
    ASSERT_TRUE(writer->saveError().has_value());
    // Some captions may still fit into existing pages, so the count is bounded and not fixed.
    EXPECT_LT(storedSegments(), 41);
    EXPECT_FALSE(writer->currentMeeting()->segments().empty());

    // The retry runs on the manual clock, so advancing by one interval triggers it. After failing
    // it must arrange another, since the same step further down has to succeed.
    clock->advance(HistoryWriter::saveRetryInterval);
    EXPECT_TRUE(writer->saveError().has_value()) << "still full: the retry fails quietly";
    EXPECT_EQ(failed.count(), 1);

    freeDisk(*container);
    clock->advance(HistoryWriter::saveRetryInterval);
    EXPECT_FALSE(writer->saveError().has_value()) << "the timer retried without any new caption";
    EXPECT_EQ(recovered.count(), 1);
    EXPECT_EQ(storedSegments(), 41);
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETINGSEGMENT WHERE ZTRANSLATEDTEXT IS NOT NULL"), 40);

    writer->finish();
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETING WHERE ZENDEDAT IS NOT NULL"), 1);
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETING WHERE ZRECORDINGERROR IS NOT NULL"), 0)
        << "every caption reached the store: the meeting has nothing missing to report";
}

// A save that failed during a meeting leaves no error on it once a later save wrote everything,
// whether the store took it again before the meeting ended or only after; an error about the
// recording itself (audio that really is missing) stays.
TEST_F(HistoryWriterTest, AMeetingWrittenWholeAfterFailedSavesReportsOnlyWhatIsMissing) {
    struct Case {
        const char* name;
        // If true, a retry succeeds before the finish; if false, finish runs against the full
        // store and a retry writes its changes afterwards.
        bool roomBeforeTheEnd;
        std::optional<QString> recordingError;
    };
    const Case cases[] = {
        {"room again during the meeting", true, std::nullopt},
        {"room again only after the meeting", false, std::nullopt},
        {"room again during the meeting, audio lost", true, QStringLiteral("No space left on device")},
        {"room again only after the meeting, audio lost", false, QStringLiteral("No space left on device")},
    };
    // The cases share one writer and store, so both branches free the disk and wait for a
    // successful retry before the next case starts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writer->start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::off);
        writer->attachRecording(QStringLiteral("meeting.m4a"), std::nullopt);
        // The row exists since the start saved it, so an equal count after the finish means the
        // meeting was neither dropped nor stored twice.
        const qint64 meetingsBefore = scalar(path(), "SELECT COUNT(*) FROM ZMEETING");
        fillDisk(*container);
        for (int n = 0; n < 14; ++n) writer->record(line(QUuid::createUuid(), longCaption(n), n * 2.0, true));
        // Checks the setup: without a failed save the case would show nothing about recovering
        // from one.
        ASSERT_TRUE(writer->saveError().has_value());
        // Sets the recording's own error, if the case has one, while a save failure is
        // outstanding, so a mix-up of the two would show in the stored row.
        writer->attachRecording(QStringLiteral("meeting.m4a"), c.recordingError);
        if (c.roomBeforeTheEnd) {
            freeDisk(*container);
            clock->advance(HistoryWriter::saveRetryInterval);
            ASSERT_FALSE(writer->saveError().has_value());
        }
        Meeting* kept = writer->finish();
        ASSERT_NE(kept, nullptr);
        if (!c.roomBeforeTheEnd) {
            // The meeting has ended but its changes are still pending, and the retry has to go on
            // without an open meeting.
            ASSERT_TRUE(writer->saveError().has_value());
            freeDisk(*container);
            clock->advance(HistoryWriter::saveRetryInterval);
            ASSERT_FALSE(writer->saveError().has_value());
        }
        EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETING"), meetingsBefore);
        auto db = test::rawConnection(path());
        // Earlier cases leave their meetings in the table, so the highest key selects the newest.
        // The separate IS NULL column tells a missing error from an empty text, which compare as
        // equal in the QString check below.
        auto stored = db.prepare(
            "SELECT ZRECORDINGERROR IS NULL, ZRECORDINGERROR, ZSEGMENTCOUNT, ZENDEDAT IS NOT NULL FROM ZMEETING "
            "ORDER BY Z_PK DESC LIMIT 1");
        ASSERT_TRUE(stored.step());
        EXPECT_EQ(stored.columnInt(0), c.recordingError ? 0 : 1);
        EXPECT_EQ(stored.columnText(1), c.recordingError.value_or(QString()));
        EXPECT_EQ(stored.columnInt(2), 14);
        EXPECT_EQ(stored.columnInt(3), 1);
        EXPECT_EQ(kept->recordingError(), c.recordingError);
    }
}

TEST_F(HistoryWriterTest, AFinishThatCannotBeSavedIsReportedAndWrittenOnceThereIsRoom) {
    writer->start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::off);
    fillDisk(*container);
    // Makes every third caption a partial: n = 2, 5, 8, 11, 14 and 17 are six partials beside 14
    // finals.
    for (int n = 0; n < 20; ++n) writer->record(line(QUuid::createUuid(), longCaption(n), n * 2.0, n % 3 != 2));
    Meeting* kept = writer->finish();
    // Keeping a meeting does not depend on saving it: finish returns it even though its last save
    // failed.
    ASSERT_NE(kept, nullptr);
    ASSERT_TRUE(writer->saveError().has_value()) << "the final save failure stays visible to the caller";
    // The end date is among the changes still waiting; the row written at the start is there
    // without it.
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETING WHERE ZENDEDAT IS NOT NULL"), 0);

    freeDisk(*container);
    clock->advance(HistoryWriter::saveRetryInterval);
    EXPECT_FALSE(writer->saveError().has_value());
    EXPECT_EQ(storedSegments(), 20) << "partials shown before the stop are kept too";
    EXPECT_EQ(scalar(path(), "SELECT COUNT(*) FROM ZMEETING WHERE ZENDEDAT IS NOT NULL"), 1);
    EXPECT_EQ(clock->pendingCount(), 0u) << "no retry left once everything is written";
}

TEST_F(HistoryWriterTest, PendingChangesGetALastSaveWhenTheWriterCloses) {
    writer->start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::off);
    fillDisk(*container);
    for (int n = 0; n < 20; ++n) writer->record(line(QUuid::createUuid(), longCaption(n), n * 2.0, true));
    ASSERT_TRUE(writer->saveError().has_value());
    freeDisk(*container);
    // The clock has not moved since room returned, so no retry has run and the save must come from
    // destroying the writer. The container has to be alive at this point, and the meeting was
    // never finished.
    writer.reset();
    EXPECT_EQ(storedSegments(), 20);
}

// Every engine that served the meeting is kept once, in the order it first served, and is in the
// store at once (what left this computer is known even if the meeting never finishes); a meeting
// starts with none, and nothing is noted between meetings.
TEST_F(HistoryWriterTest, TheMeetingKeepsEveryEngineThatServedIt) {
    const MeetingEngineUse whisper{QStringLiteral("whisper"), {}};
    const MeetingEngineUse mlx{QStringLiteral("mlx"), {}};
    const MeetingEngineUse online{QStringLiteral("openAI"), QStringLiteral("llm.example.test")};
    // Dropped, not held back for the next meeting: both lists are empty after the start below.
    writer->noteEngines(online, online);  // no meeting yet
    writer->start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::off);
    Meeting* meeting = writer->currentMeeting();
    ASSERT_NE(meeting, nullptr);
    EXPECT_EQ(meeting->sttEngineUses(), std::vector<MeetingEngineUse>{});
    EXPECT_EQ(meeting->translationEngineUses(), std::vector<MeetingEngineUse>{});

    writer->noteEngines(whisper, std::nullopt);  // the start: nothing to translate
    writer->noteEngines(online, mlx);            // a resume under other engines
    writer->noteEngines(whisper, online);        // and another
    writer->noteEngines(online, mlx);
    // Speech is given whisper, online, whisper, online and keeps whisper, online. Translation is
    // given nothing, mlx, online, mlx and keeps mlx, online.
    const std::vector<MeetingEngineUse> speech{whisper, online};
    const std::vector<MeetingEngineUse> translation{mlx, online};
    {
        // A second container reads what is committed while the meeting is open and has no caption
        // yet, so noteEngines must have saved by itself.
        auto reader = ModelContainer::open(path());
        const auto meetings = reader->mainContext().fetchMeetings();
        ASSERT_EQ(meetings.size(), 1u);
        EXPECT_FALSE(meetings.front()->endedAt());
        EXPECT_EQ(meetings.front()->sttEngineUses(), speech);
        EXPECT_EQ(meetings.front()->translationEngineUses(), translation);
        // The engines at the start stay what they were.
        EXPECT_EQ(meetings.front()->sttEngine(), QStringLiteral("whisper"));
        EXPECT_EQ(meetings.front()->translationEngine(), QStringLiteral("mlx"));
    }
    // A final keeps finish from discarding the meeting, which would leave no row to compare.
    writer->record(line(QUuid::createUuid(), QStringLiteral("kept"), 0.0, true));
    writer->finish();
    // The speech list does not contain mlx, so a call that still reached the finished meeting
    // would show in the comparison below.
    writer->noteEngines(mlx, mlx);  // between meetings
    auto reader = ModelContainer::open(path());
    const auto meetings = reader->mainContext().fetchMeetings();
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings.front()->sttEngineUses(), speech);
    EXPECT_EQ(meetings.front()->translationEngineUses(), translation);
}

}  // namespace
}  // namespace velunt
