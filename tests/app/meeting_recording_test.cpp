// The meeting recording on its own: a meeting writer over memory, the real recorder on a
// temporary file, fake capture as the recording sink, the subtitle store as the source of a
// back-fill.

#include "app/meeting_recording.h"
#include "app_fakes.h"
#include "core/pcm_buffer.h"
#include "pipeline/subtitle_store.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"

#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace velunt;
using namespace velunt::test;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

// Builds a segment under a fresh random id, so two with equal text stay apart in the store, and a
// test must keep the returned value to look one up later. An end of nullopt stands for a segment
// that is still open.
SubtitleSegment segment(double start, std::optional<double> end, bool isFinal = true, const char* text = "text") {
    SubtitleSegment s;
    s.id = QUuid::createUuid();
    s.originalText = q(text);
    s.start = start;
    s.end = end;
    s.isFinal = isFinal;
    return s;
}

TEST(MeetingRecordingBackfill, Window) {
    auto seg = [](double start, std::optional<double> end) { return segment(start, end); };
    // An empty list gives origin 0, the same value timelineOffset() has when no back-fill took
    // place.
    auto [empty, zero] = MeetingRecording::recentSegmentsForBackfill({}, 60);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(zero, 0);

    // With a 60 second window, the segment at 10 falls out and the one at 50 becomes the origin.
    // The others are shifted by it: 50 becomes 0, 80 becomes 30, 95 becomes 45. A missing end
    // stays missing instead of turning into a number.
    auto [picked, origin] = MeetingRecording::recentSegmentsForBackfill({seg(10, 12), seg(50, {}), seg(80, 95)}, 60);
    ASSERT_EQ(picked.size(), 2);
    EXPECT_EQ(origin, 50);
    EXPECT_EQ(picked[0].start, 0);
    EXPECT_FALSE(picked[0].end);
    EXPECT_EQ(picked[1].start, 30);
    EXPECT_EQ(picked[1].end, 45);

    // A lone segment is its own origin: 7 to 9 becomes 0 to 2.
    auto [single, singleOrigin] = MeetingRecording::recentSegmentsForBackfill({seg(7, 9)}, 60);
    EXPECT_EQ(singleOrigin, 7);
    EXPECT_EQ(single[0].start, 0);
    EXPECT_EQ(single[0].end, 2);

    // A negative window keeps only the latest; an end before its start comes back at the start.
    auto [latestOnly, o2] = MeetingRecording::recentSegmentsForBackfill({seg(1, 2), seg(5, 3), seg(4, 5)}, -1);
    EXPECT_EQ(latestOnly.size(), 1);
    // Shifting 5 to 3 by the origin 5 would give an end of -2, so the end is raised to the shifted
    // start, 0.
    auto [inverted, o3] = MeetingRecording::recentSegmentsForBackfill({seg(5, 3)}, 60);
    EXPECT_EQ(o3, 5);
    EXPECT_EQ(inverted[0].end, inverted[0].start);
}

// Wires a MeetingRecording to fakes that note what reaches them, with a real recorder behind
// createRecorder. The recording is declared last and so destroyed first, while the settings,
// services, store and writer it works with still exist.
class MeetingRecordingTest : public ::testing::Test {
protected:
    // Holds the settings file and the recordings, and removes them with the fixture. Being
    // declared first, it outlives the members that use its files.
    QTemporaryDir dir;
    std::unique_ptr<AppSettings> settings;
    std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
    FakeMeetingWriter writer;
    SubtitleStore store;
    AppServices services;
    QStringList messages;
    // Counts calls of the changed hook, which may fire without a meeting being opened, so tests
    // compare against an exact or an earlier count.
    int changes = 0;
    int exports = 0;
    std::vector<AlertRequest> alerts;
    std::unique_ptr<MeetingRecording> recording;

    void SetUp() override {
        // The settings live in a file under the temporary folder, so each test begins from
        // defaults and leaves the user's own settings alone.
        settings = std::make_unique<AppSettings>(openDefaults(dir.filePath(QStringLiteral("settings.json"))));
        settings->setSttEngine(STTEngineKind::whisper);
        settings->setTranslationEngine(TranslationEngineKind::mlx);
        // Audio is off unless a test switches it on, and that has to happen before
        // prepareRecorder().
        settings->setSaveMeetingAudio(false);
        settings->setTranscriptFolderPath(QString());
        services.capture = capture;
        // Each recorder gets a file name of its own, so a test that prepares two does not write
        // the second over the first. Tests find the file through the recorder's url().
        services.createRecorder = [this](MeetingAudioRecorder::FailureCallback onFailure) {
            return std::make_shared<MeetingAudioRecorder>(
                dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".m4a")),
                std::move(onFailure));
        };
        services.exportMeeting = [this](QObject*, const QString&) { ++exports; };
        // Keeps the request and finishes at once with 0, so no dialog waits for an answer. The
        // request is taken by value, which gives the coroutine its own copy.
        services.presentAlert = [this](AlertRequest request) -> QCoro::Task<int> {
            alerts.push_back(request);
            co_return 0;
        };
        MeetingRecording::Hooks hooks;
        hooks.showMessage = [this](const QString& text) { messages << text; };
        hooks.changed = [this] { ++changes; };
        recording = std::make_unique<MeetingRecording>(*settings, services, store, std::move(hooks));
        recording->setHistoryWriter(&writer);
    }

    // Appends 48000 samples at 48000 Hz, exactly one second, which moves recordedUntil() from 0 to
    // 1.
    static void writeSecond(MeetingAudioRecorder& recorder) {
        std::vector<float> samples(48000, 0.1f);
        recorder.append(*PcmBuffer::fromFloats(samples, 48000));
    }
};

// The newest subtitle starts at 150, so a minute back reaches the one at 100 but not the one at
// 10. The meeting's zero is then 100 in session time, and the segment at 150 lands at 50.
TEST_F(MeetingRecordingTest, SwitchedOnMidSessionWritesTheLastMinuteFromItsOrigin) {
    auto early = segment(10, 12, true, "too early");
    auto recent = segment(100, 104, true, "recent");
    recent.translatedText = q("최근");
    // This one is not final: the back-fill takes unfinished subtitles along as well.
    auto latest = segment(150, 155, false, "latest");
    store.upsert(early);
    store.upsert(recent);
    store.upsert(latest);

    recording->start(true, SpeakerMode::sourceSeparated);
    ASSERT_TRUE(writer.current);
    EXPECT_EQ(writer.current->speakerMode, SpeakerMode::sourceSeparated);
    EXPECT_EQ(writer.current->sttEngine, q("whisper"));
    EXPECT_DOUBLE_EQ(recording->timelineOffset(), 100);
    // Two of the three stored segments were copied. Looking up the early one by its id below shows
    // which was left out.
    ASSERT_EQ(writer.current->segments.size(), 2u);
    EXPECT_FALSE(writer.current->segment(early.id));
    EXPECT_DOUBLE_EQ(writer.current->segment(recent.id)->start, 0);
    EXPECT_EQ(writer.current->segment(recent.id)->translatedText, q("최근"));
    EXPECT_DOUBLE_EQ(writer.current->segment(latest.id)->start, 50);
    EXPECT_EQ(messages, QStringList{q("최근 자막부터 기록을 시작했습니다")});
    EXPECT_EQ(changes, 1);

    // A second start while the meeting is open opens nothing.
    recording->start(true, SpeakerMode::off);
    EXPECT_EQ(writer.meetings.size(), 1u);
    // The hook fires for the second start too, although the writer still holds a single meeting.
    EXPECT_EQ(changes, 2);

    // Finishing resets the origin; a meeting with a final is kept and reported when asked.
    settings->setTranscriptFolderPath(dir.path());
    recording->finish(true);
    EXPECT_FALSE(writer.current);
    EXPECT_DOUBLE_EQ(recording->timelineOffset(), 0);
    EXPECT_EQ(messages.last(), q("회의 기록이 저장되었습니다"));
    EXPECT_EQ(exports, 1);
}

TEST_F(MeetingRecordingTest, EmptyMeetingDisappearsSilently) {
    recording->start(true, SpeakerMode::off);
    EXPECT_DOUBLE_EQ(recording->timelineOffset(), 0) << "no subtitles: origin 0 and no back-fill message";
    EXPECT_TRUE(messages.isEmpty());
    // The folder is set so that the missing export can be put down to the empty meeting and not to
    // the lack of a folder.
    settings->setTranscriptFolderPath(dir.path());
    recording->finish(true);
    EXPECT_TRUE(writer.meetings.empty());
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(exports, 0);
}

// Follows a recorder from prepareRecorder() through start(), which makes it the capture's sink and
// notes its file in the meeting, to finish(), which lets go of it.
TEST_F(MeetingRecordingTest, RecorderMadeBeforeCaptureIsTheMeetingsRecording) {
    settings->setSaveMeetingAudio(true);
    recording->prepareRecorder();
    auto recorder = recording->recorder();
    ASSERT_TRUE(recorder);
    recording->start(false, SpeakerMode::off);
    EXPECT_EQ(capture->sink, recorder);
    // The meeting stores the bare file name without its folder.
    EXPECT_EQ(writer.current->recordingFileName, QFileInfo(recorder->url()).fileName());
    // With a recorder but no audio yet the value is present and 0. Without a recorder, as after
    // finish() below, there is no value at all.
    EXPECT_DOUBLE_EQ(*recording->recordedUntil(), 0);
    writeSecond(*recorder);
    EXPECT_DOUBLE_EQ(*recording->recordedUntil(), 1);

    // A report of another recorder changes nothing; the current one's file state is kept with the
    // meeting while audio is missing and shown as the recording's issue.
    using S = MeetingAudioRecorder::FileState;
    // Reports are matched by file path, so a late one from an earlier recorder cannot mark the
    // current meeting.
    recording->handleRecorderFailure(q("/elsewhere/old.m4a"), S::stopped, q("disk full"));
    EXPECT_FALSE(writer.current->recordingError);
    EXPECT_FALSE(recording->recorderIssue());
    // Earlier calls have already raised the counter, so the report is measured against its present
    // value.
    const int before = changes;
    recording->handleRecorderFailure(recorder->url(), S::held, q("disk full"));
    EXPECT_EQ(writer.current->recordingError, q("disk full"));
    EXPECT_TRUE(recording->recorderIssue());
    EXPECT_EQ(changes, before + 1);
    // A return to writing clears both the meeting's error and the issue, so a passing shortage
    // leaves no trace.
    recording->handleRecorderFailure(recorder->url(), S::writing, QString());
    EXPECT_FALSE(writer.current->recordingError);
    EXPECT_FALSE(recording->recorderIssue());
    recording->handleRecorderFailure(recorder->url(), S::stopped, q("disk full"));
    EXPECT_EQ(writer.current->recordingError, q("disk full"));
    EXPECT_EQ(recording->recorderIssue(), q("disk full"));
    EXPECT_EQ(messages.last(), q("녹음 저장이 중단되었습니다. 전사는 계속됩니다."));

    recording->finish(false);
    // The local shared pointer keeps the recorder object alive after finish(), which is why its
    // url() can still be asked below.
    EXPECT_FALSE(capture->sink);
    EXPECT_FALSE(recording->recorder());
    EXPECT_FALSE(recording->recordedUntil());
    // No subtitle was ever stored here, yet the meeting stays because its recording holds audio.
    ASSERT_EQ(writer.meetings.size(), 1u);
    EXPECT_TRUE(QFile::exists(recorder->url())) << "a recording with audio is kept";
}

// prepareRecorder() absorbs the exception and keeps its text. start() then writes that text into
// the meeting, while the user is shown a general message.
TEST_F(MeetingRecordingTest, RecorderThatCannotBeMadeIsToldWhenTheMeetingOpens) {
    settings->setSaveMeetingAudio(true);
    // Replaced after the recording was built, so this takes effect because the recording works on
    // the fixture's services object. The return type is spelled out, since a body that only throws
    // would be deduced as void.
    services.createRecorder = [](MeetingAudioRecorder::FailureCallback) -> MeetingAudioRecorderPtr {
        throw RecordingError(QStringLiteral("녹음 파일을 만들 수 없습니다"));
    };
    recording->prepareRecorder();
    EXPECT_FALSE(recording->recorder());
    recording->start(false, SpeakerMode::off);
    EXPECT_EQ(writer.current->recordingError, q("녹음 파일을 만들 수 없습니다"));
    EXPECT_FALSE(writer.current->recordingFileName);
    EXPECT_EQ(messages, QStringList{q("음성 녹음을 시작하지 못했습니다. 전사는 계속됩니다.")});
}

// At a session's start the engines have not shown yet that they run: a recorder that could not
// be made is told once they do, and never when the start fails before; the meeting that start
// opened is then dropped, reason and all. A meeting that was open before the start (a resume)
// stays.
TEST_F(MeetingRecordingTest, ARecorderThatCannotBeMadeAtAStartIsToldOnlyOnceTheEnginesRun) {
    settings->setSaveMeetingAudio(true);
    auto notifications = std::make_shared<FakeNotifications>();
    services.notifications = notifications;
    services.createRecorder = [](MeetingAudioRecorder::FailureCallback) -> MeetingAudioRecorderPtr {
        throw RecordingError(QStringLiteral("녹음 파일을 만들 수 없습니다"));
    };
    // A problem with the recordings folder of the machine running the test takes precedence over
    // the factory's exception, so the expected reason is worked out the same way.
    const QString reason = MeetingRecording::recordingsFolderProblem().value_or(q("녹음 파일을 만들 수 없습니다"));
    struct Case {
        const char* name;
        bool enginesRun;
        bool resumed;  // the meeting was open when the start began
        QStringList posts;
        bool meetingKept;
    };
    const Case cases[] = {
        {"engines run", true, false, {q("recordingNotStarted:") + reason}, true},
        {"engines fail first", false, false, {}, false},
        {"a resume whose engines fail first", false, true, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writer.meetings.clear();
        notifications->posts.clear();
        messages.clear();
        // A resume needs a meeting that is already open before startBegins(). The notices of this
        // first start are cleared so that they don't count for the case.
        if (c.resumed) {
            recording->start(false, SpeakerMode::off);
            notifications->posts.clear();
            messages.clear();
        }
        // startBegins() comes first so that a meeting open before it can be told from one this
        // start opens. The last argument of start() holds the notice back until the outcome is
        // known.
        recording->startBegins();
        recording->prepareRecorder();
        recording->start(false, SpeakerMode::off, true);
        ASSERT_TRUE(writer.current);
        // The reason is in the meeting at once, although nothing has been shown to the user yet.
        EXPECT_EQ(writer.current->recordingError, reason);
        EXPECT_TRUE(messages.isEmpty());
        EXPECT_TRUE(notifications->posts.isEmpty());
        if (c.enginesRun) recording->enginesRunning();
        else recording->discardFailedStart();
        recording->enginesRunning();  // nothing held any more, or told already
        EXPECT_EQ(notifications->posts, c.posts);
        EXPECT_EQ(messages, c.enginesRun ? QStringList{q("음성 녹음을 시작하지 못했습니다. 전사는 계속됩니다.")} : QStringList{});
        recording->finish(false);
        // None of these meetings has a subtitle. The first and third stay even so, while the
        // second was dropped by discardFailedStart().
        EXPECT_EQ(writer.meetings.size(), c.meetingKept ? 1u : 0u);
    }
}

TEST_F(MeetingRecordingTest, FailedStartLeavesNoRecordingBehind) {
    settings->setSaveMeetingAudio(true);
    recording->prepareRecorder();
    recording->start(false, SpeakerMode::off);
    auto recorder = recording->recorder();
    // A second of audio would normally be enough to keep the file at finish(), so its removal
    // below is the work of discardFailedStart().
    writeSecond(*recorder);
    // An unfinished subtitle does not count as kept content, so it saves neither the recording nor
    // the meeting.
    store.upsert(segment(0, std::nullopt, false, "partial only"));
    recording->discardFailedStart();
    EXPECT_FALSE(recording->recorder());
    EXPECT_FALSE(capture->sink);
    EXPECT_FALSE(QFile::exists(recorder->url()));
    // The meeting is still open here and has merely lost its file name; finishLeftover() is what
    // removes it.
    EXPECT_FALSE(writer.current->recordingFileName);
    recording->finishLeftover();
    EXPECT_TRUE(writer.meetings.empty()) << "nothing kept: the meeting goes too";

    // Once a final was kept the recording stays.
    recording->prepareRecorder();
    recording->start(false, SpeakerMode::off);
    store.upsert(segment(1, 2, true, "kept words"));
    recording->discardFailedStart();
    EXPECT_TRUE(recording->recorder());
}

}  // namespace
