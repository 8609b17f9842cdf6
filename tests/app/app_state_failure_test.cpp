// A session that fails says so where the user is looking: the overlay leaves "preparing" for the
// failure (title and the engine's own text) and stays until closed; a failed start leaves no
// empty meeting behind; a translation that stops working is said in the overlay too.

#include "app_state_fixture.h"

#include "app/meeting_recording.h"

#include "audio/system_audio_tap_engine.h"
#include "core/pcm_buffer.h"
#include "translation/apple_translation_engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace velunt;
using namespace velunt::test;
using namespace std::chrono_literals;

namespace {

using Lane = MeetingAudioLane;

class AppFailureTest : public AppStateFixture {
protected:
    // Half a second of audio into the running recorder, as capture would write it.
    void recordSomeAudio() {
        ASSERT_TRUE(app->audioRecorder()) << "recording keeps the audio";
        PcmBuffer block(AudioFormat::meeting(), 4800);
        block.setFrameLength(4800);
        for (int i = 0; i < 5; ++i) app->audioRecorder()->append(block);
    }
    // The lane the session's first engine listens on.
    Lane firstLane() const { return app->sttEngines().begin()->first; }
    // What a failure common to every lane does (a model that cannot be had, a lost service): each
    // lane's engine ends with it.
    void failEveryEngine(const QString& text) {
        for (const auto& [lane, e] : app->sttEngines()) engine(lane)->fail(text);
    }
    int recordingsOnDisk() const {
        return static_cast<int>(QDir(dir.path()).entryList({QStringLiteral("*.m4a")}, QDir::Files).size());
    }
};

TEST_F(AppFailureTest, AnEngineThatFailsBeforeAnyWordShowsTheFailureAndLeavesNoMeeting) {
    settings->setSaveMeetingAudio(true);
    makeApp();
    startRunning(TranslationSessionMode::recording, SpeakerMode::off);
    recordSomeAudio();
    ASSERT_TRUE(writer.current);
    failEveryEngine(q("Whisper 모델을 내려받을 수 없습니다: 네트워크에 연결할 수 없습니다"));
    ASSERT_TRUE(waitUntil([&] { advance(100ms); return !app->isTearingDown() && app->subtitleStore().phase().kind == PipelinePhase::Kind::blocked; }));
    advance(6s);  // past any drain: the failure stays on screen

    // The overlay shows the failure instead of "preparing" and stays.
    EXPECT_TRUE(overlay->visible);
    const PipelinePhase& phase = app->subtitleStore().phase();
    EXPECT_EQ(phase.kind, PipelinePhase::Kind::blocked);
    EXPECT_EQ(phase.title, q("세션을 시작할 수 없습니다"));
    EXPECT_EQ(phase.message, q("Whisper 모델을 내려받을 수 없습니다: 네트워크에 연결할 수 없습니다"));
    // No empty meeting and no stray recording.
    EXPECT_FALSE(writer.current);
    EXPECT_TRUE(writer.meetings.empty());
    EXPECT_EQ(recordingsOnDisk(), 0);

    // Closing the overlay dismisses the failure.
    app->handleOverlayClose();
    EXPECT_FALSE(overlay->visible);
    EXPECT_EQ(app->subtitleStore().phase().kind, PipelinePhase::Kind::idle);
}

// A start with notes whose engines fail before they delivered anything (a damaged model) is
// refused, and that is all it says: no meeting stays behind, no recording notice goes out, and no
// message about the recording runs over the refusal, whether its recorder could be made or not
// (a recordings folder that links to nowhere).
TEST_F(AppFailureTest, AStartRefusedByItsEnginesLeavesNoMeetingAndSaysOnlyTheRefusal) {
    settings->setSaveMeetingAudio(true);
    for (const bool recorderMade : {true, false}) {
        SCOPED_TRACE(recorderMade ? "recorder made" : "recorder cannot be made");
        AppServices services = makeServices();
        if (!recorderMade)
            services.createRecorder = [](MeetingAudioRecorder::FailureCallback) -> MeetingAudioRecorderPtr {
                throw RecordingError(q("녹음 파일을 만들 수 없습니다"));
            };
        app = std::make_unique<AppState>(*settings, std::move(services));
        app->setHistoryWriter(&writer);
        notifications->posts.clear();
        startRunning(TranslationSessionMode::recording, SpeakerMode::off);
        ASSERT_TRUE(writer.current);
        EXPECT_EQ(app->audioRecorder() != nullptr, recorderMade);
        failEveryEngine(q("Whisper 모델 파일이 손상되었습니다"));
        ASSERT_TRUE(waitUntil([&] {
            advance(100ms);
            return !app->isTearingDown() && app->subtitleStore().phase().kind == PipelinePhase::Kind::blocked;
        }));

        EXPECT_EQ(app->subtitleStore().phase().title, q("세션을 시작할 수 없습니다"));
        EXPECT_EQ(app->subtitleStore().phase().message, q("Whisper 모델 파일이 손상되었습니다"));
        EXPECT_FALSE(app->overlayControls().transientMessage());
        EXPECT_TRUE(notifications->posts.isEmpty()) << notifications->posts.join(u'|').toStdString();
        EXPECT_FALSE(writer.current);
        EXPECT_TRUE(writer.meetings.empty());
        EXPECT_EQ(recordingsOnDisk(), 0);
        app->handleOverlayClose();
        app.reset();
        settle();
    }
}

// A recorder that cannot be made is told once the engines have shown that they run: a message
// over the captions and a notice saying that the recording could not start. The meeting keeps
// its words and the reason it has no recording.
TEST_F(AppFailureTest, ARecordingThatCannotStartIsToldOnceTheEnginesRun) {
    settings->setSaveMeetingAudio(true);
    AppServices services = makeServices();
    services.createRecorder = [](MeetingAudioRecorder::FailureCallback) -> MeetingAudioRecorderPtr {
        throw RecordingError(q("녹음 파일을 만들 수 없습니다"));
    };
    app = std::make_unique<AppState>(*settings, std::move(services));
    app->setHistoryWriter(&writer);
    startRunning(TranslationSessionMode::recording, SpeakerMode::off);
    const QString reason = MeetingRecording::recordingsFolderProblem().value_or(q("녹음 파일을 만들 수 없습니다"));
    EXPECT_TRUE(notifications->posts.isEmpty());
    EXPECT_FALSE(app->overlayControls().transientMessage());

    send(firstLane(), STTReady{});
    EXPECT_EQ(notifications->posts, QStringList{q("recordingNotStarted:") + reason});
    EXPECT_EQ(app->overlayControls().transientMessage(), q("음성 녹음을 시작하지 못했습니다. 전사는 계속됩니다."));
    // Told once.
    send(firstLane(), final(QUuid::createUuid(), "Kept without audio.", 0, 2));
    EXPECT_EQ(notifications->posts.size(), 1);
    stopAndSettle();
    ASSERT_EQ(writer.meetings.size(), 1u);
    EXPECT_TRUE(writer.meetings[0]->kept);
    EXPECT_FALSE(writer.meetings[0]->recordingFileName);
    EXPECT_EQ(writer.meetings[0]->recordingError, reason);
}

// Whatever the capture throws (its own error types included, such as a sound server that does
// not answer), its text is the failure the overlay and the menu show.
TEST_F(AppFailureTest, ACaptureThatCannotStartIsShownInTheOverlay) {
    const std::vector<std::exception_ptr> failures = {
        std::make_exception_ptr(Error(q("pa_context_connect: Connection refused"))),
        std::make_exception_ptr(AudioTapError::osStatus(q("pa_context_connect"), 6)),
    };
    for (const std::exception_ptr& failure : failures) {
        const QString text = describeException(failure);
        SCOPED_TRACE(text.toStdString());
        makeApp();
        capture->failStartWithError = failure;
        app->startSession(TranslationSessionMode::recording, SpeakerMode::off);
        settle();
        ASSERT_EQ(app->status().kind(), K::failed);
        EXPECT_EQ(app->status().failureText(), text);
        EXPECT_TRUE(overlay->visible);
        EXPECT_EQ(app->subtitleStore().phase().kind, PipelinePhase::Kind::blocked);
        EXPECT_EQ(app->subtitleStore().phase().title, q("세션을 시작할 수 없습니다"));
        EXPECT_EQ(app->subtitleStore().phase().message, text);
        EXPECT_TRUE(writer.meetings.empty());
        app->handleOverlayClose();
        app.reset();
        settle();
    }
}

TEST_F(AppFailureTest, AFailureAfterWordsKeepsTheMeetingAndTheCaptions) {
    settings->setSaveMeetingAudio(true);
    makeApp();
    startRunning(TranslationSessionMode::recording, SpeakerMode::off);
    recordSomeAudio();
    send(firstLane(), final(QUuid::createUuid(), "Words before the failure.", 0, 1.5));
    failEveryEngine(q("연결이 끊어졌습니다"));
    ASSERT_TRUE(waitUntil([&] { advance(100ms); return !app->isTearingDown() && app->subtitleStore().phase().kind == PipelinePhase::Kind::blocked; }));
    // Over the captions, the failure runs as a message...
    EXPECT_EQ(app->overlayControls().transientMessage(), std::optional<QString>(q("세션이 중단되었습니다: 연결이 끊어졌습니다")));
    advance(6s);  // ...and, past any drain and the message's time, the card and the captions stay.

    EXPECT_TRUE(overlay->visible);
    EXPECT_EQ(app->subtitleStore().phase().title, q("세션이 중단되었습니다"));
    EXPECT_TRUE(shown(q("Words before the failure.")));
    ASSERT_EQ(writer.meetings.size(), 1u);
    EXPECT_TRUE(writer.meetings[0]->kept);
    EXPECT_TRUE(writer.meetings[0]->recordingFileName);
    EXPECT_EQ(recordingsOnDisk(), 1);
}

TEST_F(AppFailureTest, ATranslationIssueDuringASessionIsSaidInTheOverlay) {
    makeApp();
    startRunning(TranslationSessionMode::captionsOnly, SpeakerMode::off);
    app->handleTranslationError(QUuid(), std::make_exception_ptr(AppleTranslationEngine::EngineError::availabilityCheckFailed()));
    settle();
    EXPECT_EQ(app->overlayControls().transientMessage(), std::optional<QString>(q("번역 안 됨: 번역 가능 여부를 확인하지 못했습니다.")));
    stopAndSettle();
}

}  // namespace

namespace {

// After a pause the meeting's timeline goes on from the audio recorded so far, not from the last
// words: a sentence after the pause is stored at its time in the recording.
TEST_F(AppFailureTest, ResumedSegmentsKeepTheRecordingsTimeline) {
    settings->setSaveMeetingAudio(true);
    makeApp();
    startRunning(TranslationSessionMode::recording, SpeakerMode::off);
    send(firstLane(), final(QUuid::createUuid(), "Before the pause.", 3, 5));
    // 20 s of audio went into the recording before the pause (silence after the words included).
    PcmBuffer block(AudioFormat::meeting(), 4800);
    block.setFrameLength(4800);
    for (int i = 0; i < 200; ++i) app->audioRecorder()->append(block);
    overlay->actions.onPauseTranscription();
    ASSERT_TRUE(waitUntil([&] { settle(); return app->status().kind() == K::paused; }));
    overlay->actions.onStartTranscription();
    settle();
    ASSERT_EQ(app->status().kind(), K::translating);
    const QUuid id = QUuid::createUuid();
    send(firstLane(), final(id, "After the pause.", 1.5, 3));
    advance(1500ms);
    ASSERT_TRUE(writer.current && writer.current->segment(id));
    EXPECT_DOUBLE_EQ(writer.current->segment(id)->start, 21.5);
    stopAndSettle();
}

// The recorder is attached before the capture starts, fresh or resumed: the engines' first block
// is also the recording's, and engine times stay times in the recording.
TEST_F(AppFailureTest, TheRecorderIsAttachedBeforeTheCaptureStarts) {
    settings->setSaveMeetingAudio(true);
    makeApp();
    startRunning(TranslationSessionMode::recording, SpeakerMode::off);
    ASSERT_TRUE(app->audioRecorder());
    EXPECT_EQ(capture->sinkAtStart, app->audioRecorder());
    ASSERT_TRUE(writer.current);
    EXPECT_EQ(writer.current->recordingFileName, std::optional(QFileInfo(app->audioRecorder()->url()).fileName()));
    overlay->actions.onPauseTranscription();
    ASSERT_TRUE(waitUntil([&] { settle(); return app->status().kind() == K::paused; }));
    capture->sink.reset();  // a stopped capture keeps no recorder
    overlay->actions.onStartTranscription();
    settle();
    ASSERT_EQ(app->status().kind(), K::translating);
    EXPECT_EQ(capture->sinkAtStart, app->audioRecorder());
    stopAndSettle();
}

// A recording session whose capture cannot start leaves neither a meeting nor a recording file.
TEST_F(AppFailureTest, ACaptureThatCannotStartLeavesNoRecording) {
    settings->setSaveMeetingAudio(true);
    makeApp();
    capture->failStartWith = q("pa_context_connect: Connection refused");
    app->startSession(TranslationSessionMode::recording, SpeakerMode::off);
    settle();
    ASSERT_EQ(app->status().kind(), K::failed);
    EXPECT_TRUE(capture->sinkAtStart) << "the recorder was ready when the capture started";
    EXPECT_FALSE(app->audioRecorder());
    EXPECT_FALSE(capture->sink);
    EXPECT_TRUE(writer.meetings.empty());
    EXPECT_EQ(recordingsOnDisk(), 0);
}

// Engines that fail while they deliver their last words for a pause or a microphone-language
// rebuild end with their generation: the pause stays a pause with its meeting open, the rebuild
// resumes the same meeting.
TEST_F(AppFailureTest, EnginesFailingWhileTheyDrainDoNotEndTheSession) {
    for (const bool rebuild : {false, true}) {
        SCOPED_TRACE(rebuild ? "microphone-language rebuild" : "pause");
        settings->setMicrophoneLanguage(q("auto"));
        overlay = std::make_shared<FakeOverlayHost>();
        makeApp();
        startRunning(TranslationSessionMode::recording);
        send(Lane::system, final(QUuid::createUuid(), "Words before.", 0, 1));
        const auto meeting = writer.current;
        for (const auto& [lane, e] : app->sttEngines()) engine(lane)->endsWhenAudioEnds = false;
        if (rebuild) overlay->actions.onSetMicrophoneLanguage(q("ja"));
        else overlay->actions.onPauseTranscription();
        settle();
        ASSERT_TRUE(app->isTearingDown());
        failEveryEngine(q("연결이 끊어졌습니다"));
        ASSERT_TRUE(waitUntil([&] { advance(100ms); return !app->isTearingDown(); }));
        settle();
        EXPECT_EQ(app->status().kind(), rebuild ? K::translating : K::paused);
        EXPECT_EQ(writer.current, meeting) << "the meeting stays open";
        EXPECT_NE(app->subtitleStore().phase().kind, PipelinePhase::Kind::blocked);
        stopAndSettle();
        app.reset();
        settle();
    }
}

// A resume that fails before the resumed engines heard anything must not take the meeting's
// earlier recording with it: the audio recorded before the pause stays, and so does the meeting.
TEST_F(AppFailureTest, AFailedResumeKeepsWhatTheMeetingRecordedBefore) {
    enum class Failure { captureCannotStart, enginesFailBeforeAnyWord, setUpFails };
    const char* names[] = {"capture cannot start", "engines fail before any word", "set-up fails"};
    for (Failure failure : {Failure::captureCannotStart, Failure::enginesFailBeforeAnyWord, Failure::setUpFails}) {
        SCOPED_TRACE(names[int(failure)]);
        for (const QString& file : QDir(dir.path()).entryList({QStringLiteral("*.m4a")}, QDir::Files))
            QFile::remove(dir.filePath(file));
        writer.meetings.clear();
        capture->failStartWith.reset();
        settings->setSttEngine(STTEngineKind::whisper);
        settings->setSaveMeetingAudio(true);
        overlay = std::make_shared<FakeOverlayHost>();  // its actions lead to this session's controller
        makeApp();
        startRunning(TranslationSessionMode::recording, SpeakerMode::off);
        // Three seconds recorded, no final caption yet.
        PcmBuffer block(AudioFormat::meeting(), 4800);
        block.setFrameLength(4800);
        for (int i = 0; i < 30; ++i) app->audioRecorder()->append(block);
        overlay->actions.onPauseTranscription();
        ASSERT_TRUE(waitUntil([&] { settle(); return app->status().kind() == K::paused; }));

        switch (failure) {
        case Failure::captureCannotStart: capture->failStartWith = q("pa_context_connect: Connection refused"); break;
        case Failure::enginesFailBeforeAnyWord: break;
        case Failure::setUpFails: settings->setSttEngine(STTEngineKind::openAI); break;  // no key stored
        }
        overlay->actions.onStartTranscription();
        settle();
        if (failure == Failure::enginesFailBeforeAnyWord) {
            ASSERT_EQ(app->status().kind(), K::translating);
            failEveryEngine(q("연결이 끊어졌습니다"));
        }
        ASSERT_TRUE(waitUntil([&] { advance(100ms); return !app->isTearingDown() && app->status().kind() == K::failed; }));
        app->stopSession();
        settle();

        EXPECT_FALSE(writer.current);
        ASSERT_EQ(writer.meetings.size(), 1u) << "the meeting stays";
        EXPECT_TRUE(writer.meetings[0]->kept);
        EXPECT_TRUE(writer.meetings[0]->recordingFileName);
        EXPECT_EQ(recordingsOnDisk(), 1) << "the recording before the pause stays";
        app.reset();
        settle();
    }
}

}  // namespace
