// The rest of a session's life: recording switched on and off, pause and resume, stop and the
// engines' last finals, audio health, runtime setting changes and the overlay's actions.

#include "app/app_state_controller.h"
#include "app/menu_bar_model.h"
#include "app/overlay_session_host.h"
#include "app_state_fixture.h"
#include "overlay/overlay_panel.h"
#include "overlay/overlay_view_logic.h"
#include "overlay/overlay_widgets.h"
#include "overlay/start_choice_panel.h"
#include "overlay/subtitle_overlay_view.h"

#include "core/pcm_buffer.h"
#include "translation/apple_translation_engine.h"

#include <QFile>
#include <QFileInfo>

using namespace velunt;
using namespace velunt::test;
using namespace std::chrono_literals;

namespace {

using Lane = MeetingAudioLane;

// These tests drive one AppState through the fixture's fakes: speech events go in through send or
// an engine, time passes through advance, queued work runs in settle, and results are read from
// the app, the fake writer, the fake overlay and the notifications. A final is held for a while
// before it is committed, so a test either advances the clock before it reads the stored segment
// or relies on pause or stop to commit it. Teardown waits for the engines up to
// AppState::engineDrainTimeout, and tests that need this window open keep the fake engines from
// ending by themselves. Tests that loop over cases destroy the app at the end of each round, while
// settings and writer carry over and are reset by hand where it matters.
class AppSessionTest : public AppStateFixture {};

// MARK: - Stopping

// Whoever is told that the session is stopping reads it as stopping: a stop given while a pause
// waits for the engines' last words is held back, and is stored before anybody is told.
TEST_F(AppSessionTest, ObserversToldOfTheStopReadItAsStopping) {
    for (const bool duringPause : {false, true}) {
        SCOPED_TRACE(duringPause ? "stop during a pause's drain" : "stop");
        makeApp();
        startRunning(TranslationSessionMode::captionsOnly);
        // With this off, the fake engines do not end when their audio does, so the teardown stays
        // open until the drain timeout has passed. Both lanes need it, and the checks between stop
        // and timeout depend on it.
        engine(Lane::system)->endsWhenAudioEnds = false;
        engine(Lane::microphone)->endsWhenAudioEnds = false;
        std::vector<bool> seen;
        // The observer asks the app for its state instead of counting signals. A signal sent
        // before the flag is stored would therefore record the old value false and fail the check
        // on the last entry.
        QObject::connect(app.get(), &AppState::isStoppingChanged, [&] { seen.push_back(app->isStopping()); });
        if (duringPause) {
            app->pauseSession();
            settle();
            ASSERT_TRUE(app->isTearingDown());
            ASSERT_FALSE(app->isStopping());
            // Entries from the pause are dropped, so the later check that something was seen can
            // only be met by a signal that the stop itself caused.
            seen.clear();
        }
        app->stopSession();
        settle();
        ASSERT_TRUE(app->isStopping());
        ASSERT_FALSE(seen.empty());
        EXPECT_TRUE(seen.back()) << "the signal came before the stop was stored";
        // The engines never end here, so only reaching the drain timeout lets the teardown finish.
        // The stop held back during the pause then has to lead to idle, not to paused.
        advance(std::chrono::duration_cast<std::chrono::milliseconds>(AppState::engineDrainTimeout));
        ASSERT_TRUE(waitUntil([&] { settle(); return !app->isTearingDown(); }));
        EXPECT_EQ(app->status().kind(), K::idle);
        ASSERT_FALSE(seen.empty());
        EXPECT_FALSE(seen.back());
        // The connection captures this round's vector by reference and lives as long as the app.
        // Destroying the app here, while the vector still exists, keeps a later signal from
        // writing into a dead object.
        app.reset();
        settle();
    }
}

// MARK: - Recording within a session

TEST_F(AppSessionTest, RecordingOnMidSessionBackfillsTheLastMinute) {
    makeApp();
    startRunning();
    EXPECT_FALSE(writer.current);
    // Captions for two minutes: one segment every 10 s.
    for (int i = 0; i < 12; ++i) {
        // Segment i runs from 10i to 10i + 4, so the starts are 0 to 110 and the ends 4 to 114.
        // The back-fill numbers checked below follow from these times.
        const QUuid id = QUuid::createUuid();
        send(Lane::system, final(id, QString(q("Sentence number %1 is here.")).arg(i).toUtf8().constData(), i * 10.0,
                                 i * 10.0 + 4));
        // Each final gets time to be committed and translated before the next one arrives, which
        // is why the back-filled segments can already carry their translations.
        advance(1500ms);
    }
    app->overlayControls();  // the toggle comes from the overlay
    overlay->actions.onToggleRecording();
    ASSERT_TRUE(writer.current);
    EXPECT_EQ(app->activeSessionMode(), TranslationSessionMode::recording);
    EXPECT_TRUE(app->overlayControls().isRecording());
    EXPECT_EQ(app->overlayControls().transientMessage(), q("최근 자막부터 기록을 시작했습니다"));
    // Latest end 114; the cut-off 54 keeps the segments ending at 54 and later: starts 50 … 110.
    ASSERT_EQ(writer.current->segments.size(), 7u);
    // The offset is the start of the first segment kept, 50, and not the cut-off 54. Subtracting
    // it puts the first segment at 0 and the last at 110 - 50 = 60.
    EXPECT_EQ(app->recordingTimelineOffset(), 50);
    EXPECT_EQ(writer.current->segments.front().start, 0);
    EXPECT_EQ(writer.current->segments.back().start, 60);
    EXPECT_TRUE(writer.current->segments.back().translatedText);

    // Later live segments are written on the meeting's own timeline.
    const QUuid later = QUuid::createUuid();
    // The same offset applies to live segments for as long as this meeting is open: 130 - 50 = 80
    // and 133 - 50 = 83.
    send(Lane::system, final(later, "A later sentence arrives.", 130, 133));
    advance(1500ms);
    const auto* stored = writer.current->segment(later);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->start, 80);
    EXPECT_EQ(stored->end, 83);

    // Off: the meeting is finished and kept, captions keep running.
    auto meeting = writer.current;
    // The local pointer keeps the meeting readable after the writer has let go of it as the
    // current one.
    overlay->actions.onToggleRecording();
    EXPECT_FALSE(writer.current);
    EXPECT_TRUE(meeting->kept);
    EXPECT_EQ(app->overlayControls().transientMessage(), q("회의 기록이 저장되었습니다"));
    EXPECT_EQ(app->activeSessionMode(), TranslationSessionMode::captionsOnly);
    EXPECT_EQ(app->status().kind(), K::translating);
    send(Lane::system, partial(QUuid::createUuid(), "Captions go on", 140));
    EXPECT_TRUE(shown(q("Captions go on")));
    // The offset belongs to the meeting. It returns to 0 when recording ends, so a meeting opened
    // later derives its own.
    EXPECT_EQ(app->recordingTimelineOffset(), 0);
}

// While a stop waits for the engines' last words (the overlay can be brought back meanwhile), the
// record toggle changes nothing: the stop finishes the meeting with those words, and no second
// meeting takes the last minute again.
TEST_F(AppSessionTest, TheRecordToggleDoesNothingWhileTheSessionStops) {
    for (const TranslationSessionMode mode : {TranslationSessionMode::recording, TranslationSessionMode::captionsOnly}) {
        SCOPED_TRACE(mode == TranslationSessionMode::recording ? "recording" : "captions only");
        // The writer is shared by both rounds. Without this, the meeting of the recording round
        // would still be listed when the captions-only round expects none.
        writer.meetings.clear();
        // The host is replaced before makeApp, so the actions called below belong to the app of
        // this round and not to the one already destroyed.
        overlay = std::make_shared<FakeOverlayHost>();
        makeApp();
        startRunning(mode);
        send(Lane::system, final(QUuid::createUuid(), "Words before the stop.", 0, 1));
        advance(1500ms);
        engine(Lane::system)->endsWhenAudioEnds = false;
        engine(Lane::microphone)->endsWhenAudioEnds = false;
        // This is null in the captions-only round, so it is only dereferenced in the recording
        // branch below.
        const auto meeting = writer.current;
        app->stopSession();
        settle();
        ASSERT_TRUE(app->isStopping());
        // Stopping hides the overlay, and the hot key brings it back, which is how a user could
        // reach the record toggle while the engines still drain.
        app->handleHotKey(AppState::HotKeyAction::toggleOverlay);
        overlay->actions.onToggleRecording();
        const QUuid last = QUuid::createUuid();
        // These words arrive after both the stop and the toggle. Had the toggle finished the
        // meeting, they would have no place to go.
        send(Lane::system, final(last, "Words while stopping.", 1, 2));
        advance(std::chrono::duration_cast<std::chrono::milliseconds>(AppState::engineDrainTimeout));
        ASSERT_TRUE(waitUntil([&] { settle(); return !app->isTearingDown(); }));
        EXPECT_EQ(app->status().kind(), K::idle);
        EXPECT_FALSE(writer.current);
        if (mode == TranslationSessionMode::recording) {
            // Exactly one meeting shows that the toggle did not close the old one and open another
            // in its place.
            ASSERT_EQ(writer.meetings.size(), 1u);
            EXPECT_TRUE(meeting->segment(last)) << "the last words are in the meeting";
        } else {
            EXPECT_TRUE(writer.meetings.empty()) << "no meeting begins while the session stops";
        }
        app.reset();
        settle();
    }
}

// The record toggle has two edge cases: with no history store it only shows a message, and with no
// captions yet it opens a meeting that has nothing to back-fill and keeps offset 0.
TEST_F(AppSessionTest, ToggleWithoutStoreOrSubtitles) {
    makeApp(false);
    startRunning();
    overlay->actions.onToggleRecording();
    EXPECT_EQ(app->overlayControls().transientMessage(), q("회의 기록 저장소를 사용할 수 없습니다"));
    // The first app is destroyed before the fake host is overwritten in place. The shared pointer
    // stays the same, so the next app works with a host that has no messages or actions left from
    // this one.
    app.reset();
    *overlay = FakeOverlayHost();
    makeApp();
    startRunning();
    overlay->actions.onToggleRecording();
    ASSERT_TRUE(writer.current);
    EXPECT_TRUE(writer.current->segments.empty());
    EXPECT_EQ(app->recordingTimelineOffset(), 0);
    EXPECT_FALSE(app->overlayControls().transientMessage()) << "no back-fill message without subtitles";
    // An empty meeting disappears silently.
    overlay->actions.onToggleRecording();
    EXPECT_TRUE(writer.meetings.empty());
    EXPECT_FALSE(app->overlayControls().transientMessage());
}

// Whether a meeting survives the stop depends on its content: without a final segment or a
// recording it is removed and not exported, while a single final is enough to keep it and export
// it once.
TEST_F(AppSessionTest, StopKeepsOrDropsTheMeetingAndExportsAKeptOne) {
    // The folder is set before the first session, so the zero exports after the empty meeting come
    // from the meeting being dropped and not from a lack of somewhere to write.
    settings->setTranscriptFolderPath(dir.path());
    makeApp();
    startRunning(TranslationSessionMode::recording);
    ASSERT_TRUE(writer.current);
    stopAndSettle();
    EXPECT_TRUE(writer.meetings.empty()) << "no final segment, no recording: the meeting disappears";
    EXPECT_EQ(exports, 0);

    startRunning(TranslationSessionMode::recording);
    // The clock is not advanced after this final, so it is still held when the stop begins. The
    // stop itself has to commit it, or the meeting would count as empty and vanish.
    send(Lane::system, final(QUuid::createUuid(), "Something worth keeping.", 0, 2));
    stopAndSettle();
    ASSERT_EQ(writer.meetings.size(), 1u);
    EXPECT_TRUE(writer.meetings[0]->kept);
    EXPECT_TRUE(writer.meetings[0]->segment(writer.meetings[0]->segments[0].id)->isFinal)
        << "the held final was committed before the meeting was finished";
    // The counter covers both sessions, so 1 also confirms that the dropped meeting was not
    // exported.
    EXPECT_EQ(exports, 1);
    EXPECT_EQ(app->status().kind(), K::idle);
    EXPECT_FALSE(app->activeSessionMode());
    EXPECT_FALSE(app->isOverlayShown());
}

// The audio file shares the fate of its content: a recorder that received no frames leaves no
// file, while audio alone, without any caption, is enough to keep both the file and its meeting.
TEST_F(AppSessionTest, RecorderFilesAreKeptOrDeleted) {
    settings->setSaveMeetingAudio(true);
    makeApp();
    startRunning(TranslationSessionMode::recording);
    auto recorder = app->audioRecorder();
    ASSERT_TRUE(recorder);
    // Capture writes straight into the recorder as its sink, and the sink must be cleared on stop
    // so that no audio reaches a finished recorder.
    EXPECT_EQ(capture->sink, recorder);
    EXPECT_TRUE(app->overlayControls().savesAudio());
    const QString emptyFile = recorder->url();
    // The meeting stores the bare file name and not the full path, so whoever opens the recording
    // has to supply the folder.
    EXPECT_EQ(writer.current->recordingFileName, QFileInfo(emptyFile).fileName());
    stopAndSettle();
    EXPECT_FALSE(QFile::exists(emptyFile)) << "a zero-frame recording is deleted";
    EXPECT_FALSE(capture->sink);
    EXPECT_TRUE(writer.meetings.empty());

    startRunning(TranslationSessionMode::recording);
    recorder = app->audioRecorder();
    // 48000 samples at 48 kHz make one second of non-silent audio. No caption is sent in this
    // session, so only the recording can be the reason the meeting is kept.
    std::vector<float> tone(48000, 0.1f);
    auto buffer = PcmBuffer::fromFloats(tone, 48000);
    recorder->append(*buffer);
    // The path and the meeting are taken before the stop, because the writer no longer offers the
    // meeting as current afterwards.
    const QString keptFile = recorder->url();
    auto meeting = writer.current;
    stopAndSettle();
    EXPECT_TRUE(QFile::exists(keptFile));
    EXPECT_TRUE(meeting->kept) << "a meeting with a recording is kept";
    EXPECT_EQ(meeting->recordingFileName, QFileInfo(keptFile).fileName());
}

// A recorder reports three states, and each has its own effect: held is a problem that may pass,
// writing takes the notice back, and stopped is final. Reports are matched to the current recorder
// by its file path.
TEST_F(AppSessionTest, RecorderFailureOfTheCurrentRecorderOnly) {
    settings->setSaveMeetingAudio(true);
    makeApp();
    startRunning(TranslationSessionMode::recording);
    using S = MeetingAudioRecorder::FileState;
    // A late report from a recorder of an earlier meeting carries another path. It must not mark
    // the current meeting as damaged or notify the user.
    app->handleRecorderFailure(q("/elsewhere/old.m4a"), S::stopped, q("disk full"));
    EXPECT_FALSE(writer.current->recordingError);
    EXPECT_FALSE(app->overlayControls().recordingIssue());
    EXPECT_TRUE(notifications->posts.isEmpty());

    // Held until the disk takes writes again: said in the badge, the menu and a notification.
    app->handleRecorderFailure(app->audioRecorder()->url(), S::held, q("disk full"));
    EXPECT_EQ(writer.current->recordingError, q("disk full"));
    EXPECT_EQ(app->overlayControls().recordingIssue(), q("저장 공간이 생기면 이어서 저장합니다 (disk full)"));
    // The list grows through the whole test, so comparing it in full also shows that one state
    // change posts exactly one notification.
    EXPECT_EQ(notifications->posts, QStringList{q("recordingHeld:disk full")});
    EXPECT_EQ(app->overlayControls().transientMessage(), q("녹음을 저장하지 못하고 있습니다. 공간이 생기면 이어서 저장합니다."));

    // Everything held reached the file: nothing is missing any more, and the notice goes.
    app->handleRecorderFailure(app->audioRecorder()->url(), S::writing, QString());
    EXPECT_FALSE(writer.current->recordingError);
    EXPECT_FALSE(app->overlayControls().recordingIssue());
    EXPECT_TRUE(app->overlayControls().savesAudio());
    EXPECT_EQ(notifications->posts, QStringList({q("recordingHeld:disk full"), q("recordingWithdrawn")}));

    // For a recording that has stopped, the badge shows the bare reason without the promise to
    // continue, and savesAudio turns off. Captions and translation run on, so the session status
    // must not change.
    app->handleRecorderFailure(app->audioRecorder()->url(), S::stopped, q("disk full"));
    EXPECT_EQ(writer.current->recordingError, q("disk full"));
    EXPECT_FALSE(app->overlayControls().savesAudio());
    EXPECT_EQ(app->overlayControls().recordingIssue(), q("disk full"));
    EXPECT_EQ(notifications->posts.last(), q("recordingStopped:disk full"));
    EXPECT_EQ(app->overlayControls().transientMessage(), q("녹음 저장이 중단되었습니다. 전사는 계속됩니다."));
    EXPECT_EQ(app->status().kind(), K::translating);

    // The issue belongs to the meeting's recorder: gone once the meeting ends. A recording
    // stopped for good stays said: its audio is missing.
    stopAndSettle();
    EXPECT_FALSE(app->overlayControls().recordingIssue());
    EXPECT_EQ(notifications->posts.last(), q("recordingStopped:disk full"));

    // Still held when the meeting ends: nothing waits for room any more.
    startRunning(TranslationSessionMode::recording);
    // A held notice promises to continue once there is room. That promise ends with the meeting,
    // so the stop withdraws it, unlike the notice of a stopped recording above.
    app->handleRecorderFailure(app->audioRecorder()->url(), S::held, q("disk full"));
    EXPECT_EQ(notifications->posts.last(), q("recordingHeld:disk full"));
    stopAndSettle();
    EXPECT_EQ(notifications->posts.last(), q("recordingWithdrawn"));
}

// MARK: - Pause, resume, stop

TEST_F(AppSessionTest, PauseKeepsTheMeetingAndResumeContinuesItsTimeline) {
    makeApp();
    startRunning(TranslationSessionMode::recording);
    auto meeting = writer.current;
    // The final ends at 8 and is still held when the pause is asked for. The pause has to commit
    // it, and its end then becomes the base of the resumed timeline.
    send(Lane::system, final(QUuid::createUuid(), "Before the pause.", 3, 8));
    overlay->actions.onPauseTranscription();
    ASSERT_TRUE(waitUntil([&] { settle(); return app->status().kind() == K::paused; }));
    EXPECT_EQ(writer.current, meeting);
    EXPECT_TRUE(shown(q("Before the pause."))->isFinal) << "the held final is committed at pause";
    EXPECT_EQ(app->subtitleStore().phase(), PipelinePhase::paused());
    // A pause releases the engines entirely instead of silencing them, so a resume has to build
    // new ones.
    EXPECT_TRUE(app->sttEngines().empty());
    EXPECT_EQ(app->activeSessionMode(), TranslationSessionMode::recording);

    // The fixture's list also keeps engines that the app has released, so a resume shows up as two
    // more entries, one for the system lane and one for the microphone lane.
    const std::size_t enginesBefore = sttEngines.size();
    overlay->actions.onStartTranscription();
    settle();
    EXPECT_EQ(app->status().kind(), K::translating);
    EXPECT_EQ(sttEngines.size(), enginesBefore + 2) << "new engines for the resumed session";
    EXPECT_EQ(writer.current, meeting) << "no second meeting";
    EXPECT_TRUE(shown(q("Before the pause."))) << "subtitles stay";
    const QUuid id = QUuid::createUuid();
    // New engines count their time from zero again, so this sentence reports 1 to 2 although it
    // was spoken after second 8 of the meeting.
    send(Lane::system, final(id, "After the pause.", 1, 2));
    advance(1500ms);
    ASSERT_TRUE(writer.current->segment(id));
    // The last kept segment ends at 8 and the engine says 1, so the stored start is 8 + 1 = 9.
    // Without the shift the sentence would be placed before the words spoken earlier.
    EXPECT_EQ(writer.current->segment(id)->start, 9) << "shifted behind the last kept segment";
}

// A start that waits (for the keyring, or for the translation framework's language check) is
// still a fresh start when it is paused or rebuilt meanwhile: once it runs, it shows none of the
// previous session's captions and its times begin at its own start, not behind the last session's.
TEST_F(AppSessionTest, AStartInterruptedWhileItWaitsIsStillAFreshStart) {
    enum class Wait { keyRead, pairCheck };
    enum class Interruption { pauseThenResume, microphoneLanguage, redetect };
    struct Case {
        Wait wait;
        Interruption interruption;
    };
    // Both kinds of wait are crossed with all three interruptions, because each wait holds the
    // start at a different step and each interruption abandons it in its own way.
    const std::vector<Case> cases = {
        {Wait::keyRead, Interruption::pauseThenResume},   {Wait::keyRead, Interruption::microphoneLanguage},
        {Wait::keyRead, Interruption::redetect},          {Wait::pairCheck, Interruption::pauseThenResume},
        {Wait::pairCheck, Interruption::microphoneLanguage}, {Wait::pairCheck, Interruption::redetect},
    };
    // The names are looked up by the enum's numeric value, so both arrays must stay in the order
    // of their enums.
    const char* waitNames[] = {"key read", "pair check"};
    const char* interruptionNames[] = {"pause, then resume", "microphone language", "redetect"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(waitNames[int(c.wait)]) + " × " + interruptionNames[int(c.interruption)]);
        // Settings outlive the app of each round. An earlier round leaves the language at "ja",
        // and choosing the same language again changes nothing, so the interruption would not take
        // place.
        settings->setMicrophoneLanguage(q("auto"));
        // Session one must start without waiting. The matching flag is only raised after it has
        // stopped.
        keyReadWaits = false;
        pairCheckWaits = false;
        // The translation engine decides which wait occurs: one needs a key from the keychain, the
        // other asks the framework about the language pair.
        if (c.wait == Wait::keyRead) {
            settings->setTranslationEngine(TranslationEngineKind::openAI);
            keychainValue = q("sk-test");
        } else {
            settings->setTranslationEngine(TranslationEngineKind::appleTranslation);
        }
        overlay = std::make_shared<FakeOverlayHost>();  // its actions lead to this session's controller
        makeApp();

        // Session one ends ten minutes in.
        startRunning(TranslationSessionMode::recording);
        // The late times make a mix-up visible. If session two were treated as a continuation, its
        // first word at 1 would be stored at 600 + 1 = 601.
        send(Lane::system, final(QUuid::createUuid(), "Session one's last words.", 590, 600));
        advance(1500ms);
        const auto first = writer.current;
        ASSERT_TRUE(first);
        stopAndSettle();

        // Session two starts straight away (the notification's action) and waits.
        keyReadWaits = c.wait == Wait::keyRead;
        pairCheckWaits = c.wait == Wait::pairCheck;
        app->startSession(TranslationSessionMode::recording, SpeakerMode::sourceSeparated);
        settle();
        ASSERT_EQ(app->status().kind(), K::starting);
        switch (c.interruption) {
        case Interruption::pauseThenResume:
            overlay->actions.onPauseTranscription();
            settle();
            ASSERT_EQ(app->status().kind(), K::paused);
            advance(1000ms);  // the interrupted wait ends and is dropped
            overlay->actions.onStartTranscription();
            break;
        case Interruption::microphoneLanguage: overlay->actions.onSetMicrophoneLanguage(q("ja")); break;
        case Interruption::redetect: overlay->actions.onRedetectMicrophoneLanguage(); break;
        }
        // The waits end on the test's clock, so each attempt moves it a second forward. Running
        // the queued work alone would leave the start waiting.
        ASSERT_TRUE(waitUntil([&] {
            advance(1000ms);
            return app->status().kind() == K::translating;
        }));

        EXPECT_FALSE(shown(q("Session one's last words."))) << "the previous session's captions are gone";
        // A fresh start keeps engine time as it is, so both the caption on screen and the stored
        // segment must begin at 1.
        const QUuid id = QUuid::createUuid();
        send(Lane::system, final(id, "Session two's first words.", 1, 2));
        advance(1500ms);
        ASSERT_TRUE(shown(q("Session two's first words.")));
        EXPECT_DOUBLE_EQ(shown(q("Session two's first words."))->start, 1);
        ASSERT_TRUE(writer.current);
        // A different meeting with a single segment rules out both ways of leaking: continuing the
        // old meeting, and copying its last minute into the new one.
        EXPECT_NE(writer.current, first);
        ASSERT_TRUE(writer.current->segment(id));
        EXPECT_DOUBLE_EQ(writer.current->segment(id)->start, 1);
        EXPECT_EQ(writer.current->segments.size(), 1u) << "nothing of session one in session two's meeting";

        stopAndSettle();
        app.reset();
        settle();
    }
}

// Recording switched on while a start is paused before its set-up ran: the meeting holds only
// the new session's words, never the previous session's last minute, and stays the one meeting.
TEST_F(AppSessionTest, RecordingSwitchedOnWhileAWaitingStartIsPausedTakesNothingOfTheSessionBefore) {
    settings->setTranslationEngine(TranslationEngineKind::openAI);
    keychainValue = q("sk-test");
    makeApp();
    startRunning(TranslationSessionMode::captionsOnly);
    // This caption is what a wrong back-fill would take. The cut-off would be 600 - 60 = 540, so a
    // caption ending at 600 would fall inside the last minute.
    send(Lane::system, final(QUuid::createUuid(), "Session one's last words.", 590, 600));
    advance(1500ms);
    stopAndSettle();

    keyReadWaits = true;
    app->startSession(TranslationSessionMode::captionsOnly, SpeakerMode::sourceSeparated);
    settle();
    ASSERT_EQ(app->status().kind(), K::starting);
    app->pauseSession();
    settle();
    ASSERT_EQ(app->status().kind(), K::paused);
    // The toggle opens a meeting although the new session's set-up has not run, at a point where
    // nothing has yet cleared what the previous session showed.
    app->toggleRecording();
    const auto meeting = writer.current;
    ASSERT_TRUE(meeting);
    EXPECT_TRUE(meeting->segments.empty()) << "nothing of session one is written back";
    app->resumeFromOverlay();
    ASSERT_TRUE(waitUntil([&] {
        advance(1000ms);
        return app->status().kind() == K::translating;
    }));
    // The resume must pick up the meeting opened during the pause. Opening another would leave
    // this one behind, empty.
    EXPECT_EQ(writer.current, meeting);
    const QUuid id = QUuid::createUuid();
    send(Lane::system, final(id, "Session two's first words.", 1, 2));
    advance(1500ms);
    ASSERT_TRUE(meeting->segment(id));
    // The timeline starts with the new session, so 1 stays 1. An offset left from the earlier
    // caption would show up here.
    EXPECT_DOUBLE_EQ(meeting->segment(id)->start, 1);
    EXPECT_EQ(meeting->segments.size(), 1u);
    stopAndSettle();
}

// Stopping does not cut the engines off: their audio ends first, and what they still deliver is
// committed before the meeting is finished.
TEST_F(AppSessionTest, TeardownLetsTheEnginesFlushTheirLastFinals) {
    makeApp();
    startRunning(TranslationSessionMode::recording);
    const QUuid last = QUuid::createUuid();
    // The event is only queued on the fake. It comes out during the teardown and not before the
    // stop, so the meeting can contain it only if the teardown waits for the engines.
    engine(Lane::system)->lastEvents = {final(last, "The very last sentence.", 4, 6)};
    auto meeting = writer.current;
    app->stopSession();
    ASSERT_TRUE(waitUntil([&] { settle(); return app->status().kind() == K::idle; }));
    const auto* stored = meeting->segment(last);
    ASSERT_TRUE(stored) << "the last sentence before stop is kept";
    EXPECT_TRUE(stored->isFinal);
    EXPECT_TRUE(meeting->kept);
}

// Once the drain timeout has passed the session is over, even for engines that never ended, and
// whatever they send afterwards has no effect.
TEST_F(AppSessionTest, EventsAfterTheEnginesStopAreNeverShown) {
    makeApp();
    startRunning();
    // The test holds the engine itself, so it can still send through it after the app has gone
    // idle.
    auto sys = engine(Lane::system);
    sys->endsWhenAudioEnds = false;
    engine(Lane::microphone)->endsWhenAudioEnds = false;
    app->stopSession();
    advance(std::chrono::duration_cast<std::chrono::milliseconds>(AppState::engineDrainTimeout));
    EXPECT_EQ(app->status().kind(), K::idle);
    // An engine that does not end by itself is stopped when the timeout is reached, and exactly
    // once.
    EXPECT_EQ(sys->stopCount, 1);
    sys->send(partial(QUuid::createUuid(), "too late", 9));
    settle();
    EXPECT_FALSE(shown(q("too late")));
}

// Stop, close and the translation hot key act according to the current status, so each is tried
// from several: with only the start choice open, while running and while paused.
TEST_F(AppSessionTest, StopAndCloseFromEveryStatus) {
    makeApp();
    // Only the start choice open: the status is kept, the overlay hidden, the modes cleared.
    app->showTranslationOptions();
    EXPECT_EQ(app->subtitleStore().phase(), PipelinePhase::choosingMode());
    EXPECT_TRUE(overlay->visible);
    app->stopSession();
    EXPECT_EQ(app->status().kind(), K::idle);
    EXPECT_FALSE(overlay->visible);

    // The translation hot key opens and closes the start choice, stops a start and resumes a pause.
    app->handleHotKey(AppState::HotKeyAction::toggleTranslation);
    EXPECT_EQ(app->subtitleStore().phase(), PipelinePhase::choosingMode());
    app->handleHotKey(AppState::HotKeyAction::toggleTranslation);
    EXPECT_EQ(app->subtitleStore().phase(), PipelinePhase::idle());
    EXPECT_FALSE(app->isOverlayShown());

    startRunning();
    app->pauseSession();
    settle();
    ASSERT_EQ(app->status().kind(), K::paused);
    // A second pause leaves the session as it is, so a repeated command neither resumes nor ends
    // it.
    app->pauseSession();
    EXPECT_EQ(app->status().kind(), K::paused);
    // The same hot key that toggles the start choice resumes here, because a paused session takes
    // precedence over opening a new choice.
    app->handleHotKey(AppState::HotKeyAction::toggleTranslation);
    settle();
    EXPECT_EQ(app->status().kind(), K::translating);
    overlay->actions.onClose();
    settle();
    EXPECT_EQ(app->status().kind(), K::idle);
    EXPECT_FALSE(app->activeSessionMode());
    EXPECT_FALSE(app->isOverlayShown());
}

// MARK: - Leftover meetings

TEST_F(AppSessionTest, NoMeetingStaysOpenAfterARefusedResumeOrAFailedSetUp) {
    makeApp();
    startRunning(TranslationSessionMode::recording);
    send(Lane::system, final(QUuid::createUuid(), "Kept words.", 0, 1));
    // The pointer is kept because the refused resume makes the writer drop the meeting as current,
    // and its finished flag is read afterwards.
    auto meeting = writer.current;
    app->pauseSession();
    settle();
    // The resume is refused: the meeting is finished, not left for the next session.
    settings->setTranslationEngine(TranslationEngineKind::foundationModels);
    // A refused resume returns to idle instead of staying paused. The meeting is therefore
    // finished here, since no later resume could continue it.
    app->resumeFromOverlay();
    EXPECT_EQ(app->status().kind(), K::idle);
    EXPECT_FALSE(writer.current);
    EXPECT_TRUE(meeting->finished);

    // A captions-only session after that writes into no meeting.
    settings->setTranslationEngine(TranslationEngineKind::mlx);
    startRunning(TranslationSessionMode::captionsOnly);
    send(Lane::system, final(QUuid::createUuid(), "Not recorded.", 0, 1));
    advance(1500ms);
    EXPECT_FALSE(writer.current);
    // The count is still the one segment from before the pause, so the captions-only session has
    // not written into the finished meeting.
    EXPECT_EQ(meeting->segments.size(), 1u);
    stopAndSettle();

    // A failed set-up during a resume finishes the meeting too.
    startRunning(TranslationSessionMode::recording);
    send(Lane::system, final(QUuid::createUuid(), "Second meeting.", 0, 1));
    app->pauseSession();
    settle();
    // With this speech engine the resume gets as far as the set-up and fails there. The status is
    // then failed and not idle, but the meeting must be closed in the same way.
    settings->setSttEngine(STTEngineKind::openAI);
    app->resumeFromOverlay();
    EXPECT_EQ(app->status().kind(), K::failed);
    EXPECT_FALSE(writer.current);
}

// The resume can also end later, when the language pair is checked after the resume was accepted.
// This path has to close the meeting as well and ends in idle.
TEST_F(AppSessionTest, NoMeetingStaysOpenAfterAPairCheckGivesUp) {
    makeApp();
    startRunning(TranslationSessionMode::recording);
    send(Lane::system, final(QUuid::createUuid(), "Kept words.", 0, 1));
    app->pauseSession();
    settle();
    settings->setTranslationEngine(TranslationEngineKind::appleTranslation);
    // The outcome is registered under the language "en" and throws when the check runs, so the
    // error reaches the app from inside the waiting start.
    pairOutcome[q("en")] = [] { throw AppleTranslationEngine::EngineError::availabilityCheckFailed(); };
    app->resumeFromOverlay();
    settle();
    EXPECT_EQ(app->status().kind(), K::idle);
    EXPECT_FALSE(writer.current);
    ASSERT_EQ(writer.meetings.size(), 1u);
    EXPECT_TRUE(writer.meetings[0]->finished);
}

// MARK: - Audio health

TEST_F(AppSessionTest, AudioHealthFollowsTheClock) {
    makeApp();
    startRunning();
    // A level of 0.0005 does not count as sound while 0.2 does, so the threshold lies between them
    // and faint noise does not pass for meeting audio.
    app->handleAudioLevel(MeetingAudioSource::system, 0.0005f);
    EXPECT_FALSE(app->hasRecentSystemAudio());
    capture->onLevel(MeetingAudioSource::system, 0.2f);
    EXPECT_TRUE(app->hasRecentSystemAudio()) << "the first loud level shows at once";
    // Three seconds after the loud level the audio still counts as recent, and after four it does
    // not. No further level is sent, so it is the clock alone that turns the flag off.
    advance(3000ms);
    EXPECT_TRUE(app->hasRecentSystemAudio());
    advance(1000ms);
    EXPECT_FALSE(app->hasRecentSystemAudio()) << "silent for more than 3 s";

    capture->onMicrophoneFailure(q("마이크를 열 수 없습니다."));
    EXPECT_EQ(app->audioInputIssue(), q("마이크를 열 수 없습니다."));
    // The loud level gives the microphone a recent sign of life. Without it, the check after
    // switching the microphone off would hold trivially.
    capture->onLevel(MeetingAudioSource::microphone, 0.3f);
    // Switching the microphone off goes to the running capture as a change of one side. It also
    // clears the microphone's error and activity, which would otherwise describe an input no
    // longer in use.
    settings->setCaptureMicrophoneAudio(false);
    EXPECT_EQ(capture->microphoneSwitches, std::vector<bool>{false});
    EXPECT_FALSE(app->audioInputIssue());
    EXPECT_FALSE(app->hasRecentMicrophoneAudio());
    EXPECT_EQ(app->status().kind(), K::translating);
    EXPECT_EQ(capture->startCount, 1) << "only the microphone side changed";
    stopAndSettle();
    EXPECT_FALSE(app->hasRecentSystemAudio());
}

// MARK: - Runtime setting changes

TEST_F(AppSessionTest, MicrophoneLanguageChangeRebuildsAndKeepsTheMeeting) {
    makeApp();
    startRunning(TranslationSessionMode::recording);
    send(Lane::system, final(QUuid::createUuid(), "Meeting words.", 0, 1));
    auto meeting = writer.current;
    std::vector<K> seen;
    // Each status is noted as it is announced, because the rebuild passes through paused and
    // starting too quickly to be seen by looking at the end only.
    QObject::connect(app.get(), &AppState::statusChanged, [&] { seen.push_back(app->status().kind()); });
    overlay->actions.onSetMicrophoneLanguage(q("ja"));
    // The status already reads translating before the rebuild begins, so the wait also asks for at
    // least one recorded change. Otherwise it could end before anything had happened.
    ASSERT_TRUE(waitUntil([&] { settle(); return app->status().kind() == K::translating && !seen.empty(); }));
    // A rebuild is a pause followed by a start, which is why the meeting survives it in the same
    // way as it survives a pause by the user.
    EXPECT_EQ(seen, (std::vector<K>{K::paused, K::starting, K::translating}));
    EXPECT_EQ(writer.current, meeting);
    EXPECT_EQ(engine(Lane::microphone)->request.languages, QStringList{q("ja")});
    EXPECT_EQ(app->overlayControls().transientMessage(), q("내 마이크 언어: 日本語"));
    EXPECT_TRUE(app->microphoneTranslationScheduler());

    // The same language again changes nothing and shows nothing new.
    advance(2200ms);
    // The clock was moved by 2.2 s first so that the earlier message has expired. A message
    // visible now could only come from this second call.
    overlay->actions.onSetMicrophoneLanguage(q("ja"));
    EXPECT_FALSE(app->overlayControls().transientMessage());
}

// A new target language ends the meeting and begins another, unlike a new microphone language,
// which keeps it. Recording mode and speaker mode carry over, so the user does not have to choose
// again.
TEST_F(AppSessionTest, TargetLanguageChangeStartsANewMeeting) {
    makeApp();
    startRunning(TranslationSessionMode::recording);
    send(Lane::system, final(QUuid::createUuid(), "First meeting words.", 0, 1));
    auto first = writer.current;
    settings->setTargetLanguage(q("ja"));
    ASSERT_TRUE(waitUntil([&] { settle(); return app->status().kind() == K::translating && writer.current; }));
    EXPECT_TRUE(first->finished);
    EXPECT_TRUE(first->kept);
    EXPECT_NE(writer.current, first);
    EXPECT_EQ(app->activeSessionMode(), TranslationSessionMode::recording);
    EXPECT_EQ(app->activeSpeakerMode(), SpeakerMode::sourceSeparated);
    EXPECT_EQ(app->translationScheduler()->target(), q("ja"));
}

// Setting changes that arrive while the engines drain for a new microphone language: whatever else
// is pending, a new target language ends the meeting (exported) and starts a new one in it.
TEST_F(AppSessionTest, ATargetLanguageChangeDuringARebuildIsNeverLost) {
    enum class Rebuild { microphoneLanguage, redetect };
    struct Case {
        Rebuild rebuild;
        bool microphoneLanguageAgainAfter;  // the microphone language changes once more after the target
    };
    const std::vector<Case> cases = {
        {Rebuild::microphoneLanguage, true},
        {Rebuild::microphoneLanguage, false},
        {Rebuild::redetect, true},
    };
    settings->setTranscriptFolderPath(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rebuild == Rebuild::microphoneLanguage ? "microphone language" : "redetect") +
                     (c.microphoneLanguageAgainAfter ? ", then the microphone language again" : ""));
        // Each round changes these settings, and they outlive the app. Starting from "ko" and
        // "auto" makes every later change a real one.
        settings->setTargetLanguage(q("ko"));
        settings->setMicrophoneLanguage(q("auto"));
        exports = 0;
        overlay = std::make_shared<FakeOverlayHost>();  // its actions lead to this session's controller
        makeApp();
        startRunning(TranslationSessionMode::recording);
        // Open engines keep the rebuild draining, so the changes below arrive while it is still
        // pending and not after it.
        engine(Lane::system)->endsWhenAudioEnds = false;
        engine(Lane::microphone)->endsWhenAudioEnds = false;
        send(Lane::system, final(QUuid::createUuid(), "Korean meeting words.", 0, 1));
        const auto meeting = writer.current;

        if (c.rebuild == Rebuild::microphoneLanguage) overlay->actions.onSetMicrophoneLanguage(q("ja"));
        else overlay->actions.onRedetectMicrophoneLanguage();
        settle();
        ASSERT_TRUE(app->isTearingDown());
        // The target changes after the rebuild has been scheduled. The pending rebuild would keep
        // the meeting, so it has to be raised to a full restart.
        settings->setTargetLanguage(q("fr"));
        // A microphone change alone asks only for a rebuild. Arriving last, it must not lower the
        // pending restart back to one that keeps the meeting.
        if (c.microphoneLanguageAgainAfter) overlay->actions.onSetMicrophoneLanguage(q("de"));
        settle();

        advance(std::chrono::duration_cast<std::chrono::milliseconds>(AppState::engineDrainTimeout));
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return !app->isTearingDown() && app->status().kind() == K::translating;
        }));
        EXPECT_TRUE(meeting->finished) << "the meeting under the old target language ended";
        EXPECT_TRUE(meeting->kept);
        // One export means that the old meeting was finished once, although up to three changes
        // were waiting for the same drain.
        EXPECT_EQ(exports, 1);
        ASSERT_TRUE(writer.current);
        EXPECT_NE(writer.current, meeting);
        EXPECT_EQ(app->activeSessionMode(), TranslationSessionMode::recording);
        ASSERT_TRUE(app->translationScheduler());
        EXPECT_EQ(app->translationScheduler()->target(), q("fr"));
        // The later language replaces "ja", so the restart has to read the settings when the drain
        // ends and not when the first change came.
        if (c.microphoneLanguageAgainAfter) {
            EXPECT_EQ(engine(Lane::microphone)->request.languages, QStringList{q("de")});
        }

        stopAndSettle();
        app.reset();
        settle();
    }
}

// While the engines drain after a pause or a setting change, the status still reads translating;
// a command given then is carried out when the drain ends (the last one counts, a stop always wins).
// The menu says "stopping" only while the drain ends the session: for a stop, given before or
// during the drain, or a change that starts a new session; a pause or a rebuild reads as running.
TEST_F(AppSessionTest, CommandsGivenDuringTheDrainAreCarriedOutWhenItEnds) {
    enum class Trigger { pause, microphoneLanguage, targetLanguage };
    enum class Command { stop, hotKey, pause, start, settingChange, startThenStop, stopThenStart };
    struct Case {
        Trigger trigger;
        Command command;
        K expected;
    };
    // Each row names what started the drain, what was asked for during it and where the session
    // must end. A pause with a setting change stays paused, as a change alone does not resume.
    // Start then stop and stop then start both end idle, as the order cannot undo a stop.
    const std::vector<Case> cases = {
        {Trigger::pause, Command::stop, K::idle},
        {Trigger::pause, Command::hotKey, K::idle},
        {Trigger::pause, Command::pause, K::paused},
        {Trigger::pause, Command::start, K::translating},
        {Trigger::pause, Command::settingChange, K::paused},
        {Trigger::pause, Command::startThenStop, K::idle},
        {Trigger::pause, Command::stopThenStart, K::idle},
        {Trigger::microphoneLanguage, Command::stop, K::idle},
        {Trigger::microphoneLanguage, Command::hotKey, K::idle},
        {Trigger::microphoneLanguage, Command::pause, K::paused},
        {Trigger::microphoneLanguage, Command::start, K::translating},
        {Trigger::microphoneLanguage, Command::settingChange, K::translating},
        {Trigger::microphoneLanguage, Command::stopThenStart, K::idle},
        {Trigger::targetLanguage, Command::stop, K::idle},
        {Trigger::targetLanguage, Command::hotKey, K::idle},
        {Trigger::targetLanguage, Command::pause, K::paused},
        {Trigger::targetLanguage, Command::start, K::translating},
        {Trigger::targetLanguage, Command::settingChange, K::translating},
        {Trigger::targetLanguage, Command::stopThenStart, K::idle},
    };
    // Both name arrays are indexed by the enum's value, so they have to follow the order of the
    // enumerators.
    const char* triggerNames[] = {"pause", "microphone language", "target language"};
    const char* commandNames[] = {"stop", "hot key", "pause", "start", "setting change", "start then stop",
                                  "stop then start"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(triggerNames[int(c.trigger)]) + " × " + commandNames[int(c.command)]);
        settings->setTargetLanguage(q("ko"));
        settings->setMicrophoneLanguage(q("auto"));
        makeApp();
        AppStateController controller(*app);
        startRunning(TranslationSessionMode::recording);
        // The drain must last until the timeout, or the command would reach a session that is
        // already paused or restarted and no longer be held back.
        engine(Lane::system)->endsWhenAudioEnds = false;
        engine(Lane::microphone)->endsWhenAudioEnds = false;
        const auto meeting = writer.current;
        ASSERT_TRUE(meeting);

        switch (c.trigger) {
        case Trigger::pause: app->pauseSession(); break;
        case Trigger::microphoneLanguage: app->setMicrophoneLanguage(q("ja")); break;
        case Trigger::targetLanguage: settings->setTargetLanguage(q("ja")); break;
        }
        settle();
        ASSERT_TRUE(app->isTearingDown());
        EXPECT_EQ(app->status().kind(), K::translating);
        // The menu is checked twice, after the trigger and after the command, both through the
        // flag and through the text that the user reads.
        const auto menuSaysStopping = [&](bool stopping) {
            EXPECT_EQ(controller.menuState().isStopping, stopping);
            EXPECT_TRUE(MenuBarModel::statusText(controller.menuState())
                            .startsWith(stopping ? q("중지 중...") : q("회의 듣는 중")))
                << MenuBarModel::statusText(controller.menuState()).toStdString();
        };
        // Only the target language change ends the session by itself, so it is the only trigger
        // for which the menu says stopping before any command is given.
        menuSaysStopping(c.trigger == Trigger::targetLanguage);

        const auto stop = [&] { app->stopSession(); };
        const auto start = [&] { app->resumeFromOverlay(); };
        switch (c.command) {
        case Command::stop: stop(); break;
        case Command::hotKey: app->handleHotKey(AppState::HotKeyAction::toggleTranslation); break;
        case Command::pause: app->pauseSession(); break;
        case Command::start: start(); break;
        case Command::settingChange: settings->setTargetLanguage(q("fr")); break;
        case Command::startThenStop: start(); stop(); break;
        case Command::stopThenStart: stop(); start(); break;
        }
        settle();
        // Nothing is carried out before the engines have delivered their last finals.
        EXPECT_TRUE(app->isTearingDown());
        // The target language trigger keeps reading as stopping whatever follows. For the other
        // triggers only a command that contains a stop changes the text, and the hot key counts as
        // one because it stops a running session.
        menuSaysStopping(c.trigger == Trigger::targetLanguage || c.command == Command::stop ||
                         c.command == Command::hotKey || c.command == Command::startThenStop ||
                         c.command == Command::stopThenStart);
        // The overlay disappears as soon as the stop is given, although the engines are still
        // draining and the session is not yet idle.
        if (c.expected == K::idle) {
            EXPECT_FALSE(overlay->visible);
        }

        advance(std::chrono::duration_cast<std::chrono::milliseconds>(AppState::engineDrainTimeout));
        // Starting is excluded as well, because a resume or restart passes through it and would
        // otherwise be read as the final status.
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return !app->isTearingDown() && app->status().kind() != K::starting;
        }));
        EXPECT_EQ(app->status().kind(), c.expected);
        EXPECT_FALSE(controller.menuState().isStopping);
        switch (c.expected) {
        case K::idle:
            EXPECT_FALSE(writer.current);
            EXPECT_TRUE(meeting->finished);
            EXPECT_FALSE(app->hasCaptureTask());
            EXPECT_TRUE(app->sttEngines().empty());
            break;
        // A pause leaves a meeting open for the resume to continue, whichever trigger came first.
        case K::paused: EXPECT_TRUE(writer.current); break;
        default:
            EXPECT_TRUE(app->hasCaptureTask());
            // Of the rows that end translating, only those with a setting change must have a new
            // meeting for certain because of the command, so the target and the meeting are
            // compared just for them.
            if (c.command == Command::settingChange) {
                // The later target language was applied and began its own meeting.
                EXPECT_EQ(app->translationScheduler()->target(), q("fr"));
                EXPECT_TRUE(meeting->finished);
                EXPECT_NE(writer.current, meeting);
            }
            break;
        }
        app.reset();
        // Rows that end paused or translating leave a meeting open, and the writer is shared, so
        // it is cleared by hand before the next round.
        writer.current.reset();
        settle();
    }
}

// While paused there is nothing to rebuild. A changed speech engine only updates what the overlay
// offers, and capture is not started until the user resumes.
TEST_F(AppSessionTest, ChangesWhilePausedOnlyRederiveTheControls) {
    makeApp();
    startRunning();
    app->pauseSession();
    settle();
    const int starts = capture->startCount;
    settings->setSttEngine(STTEngineKind::openAI);
    EXPECT_EQ(app->status().kind(), K::paused);
    EXPECT_FALSE(app->overlayControls().canManageMicrophoneLanguage());
    EXPECT_EQ(capture->startCount, starts);
}

// MARK: - Overlay actions and microphone language

TEST_F(AppSessionTest, RedetectMicrophoneLanguage) {
    makeApp();
    startRunning();
    // The detected language comes with the microphone lane's caption event, so the controls know
    // "en" only after something was said.
    send(Lane::microphone, partial(QUuid::createUuid(), "hello there", 0, q("en")));
    EXPECT_EQ(app->overlayControls().detectedMicrophoneLanguage(), q("en"));
    const std::size_t enginesBefore = sttEngines.size();
    overlay->actions.onRedetectMicrophoneLanguage();
    // Both lanes get new engines although only the microphone's language is in question, so the
    // count rises by two. The language detected before must be forgotten with the old engines.
    ASSERT_TRUE(waitUntil([&] { settle(); return sttEngines.size() == enginesBefore + 2; }));
    EXPECT_EQ(app->status().kind(), K::translating);
    EXPECT_FALSE(app->overlayControls().detectedMicrophoneLanguage()) << "detected again from the next utterance";
    EXPECT_EQ(app->overlayControls().transientMessage(), q("첫 발화에서 언어를 다시 감지합니다"));

    // Paused with "auto": only the message.
    app->pauseSession();
    settle();
    // With the session paused and the setting already at "auto", there is nothing to restart. The
    // count must stay the same, so no engine is built behind the pause.
    const std::size_t pausedEngines = sttEngines.size();
    overlay->actions.onRedetectMicrophoneLanguage();
    settle();
    EXPECT_EQ(app->status().kind(), K::paused);
    EXPECT_EQ(sttEngines.size(), pausedEngines);

    // A fixed language switches the setting back to "auto".
    settings->setMicrophoneLanguage(q("ja"));
    // Detecting again makes no sense while a language is fixed, so the action writes "auto" back
    // to the settings even though the session is paused.
    overlay->actions.onRedetectMicrophoneLanguage();
    EXPECT_EQ(settings->microphoneLanguage(), q("auto"));
}

// The overlay's own controls lead to the same session as a direct start, and hiding the overlay or
// finishing the meeting during a pause leaves that session in place.
TEST_F(AppSessionTest, OverlayStartButtonsAndResume) {
    makeApp();
    app->showTranslationOptions();
    // The start action takes no argument, so the speaker mode has to be picked up from the
    // controls, where it is set beforehand.
    app->overlayControls().setSelectedSpeakerMode(SpeakerMode::sourceSeparated);
    overlay->actions.onStartRecording();
    settle();
    EXPECT_EQ(app->status().kind(), K::translating);
    EXPECT_EQ(app->activeSessionMode(), TranslationSessionMode::recording);
    EXPECT_EQ(app->activeSpeakerMode(), SpeakerMode::sourceSeparated);
    overlay->actions.onSetCompact(true);
    EXPECT_TRUE(overlay->compact);
    app->hideOverlay();
    EXPECT_FALSE(overlay->compact) << "hiding leaves compact mode";
    // Hiding keeps the overlay for later instead of rebuilding it, so the count stays at one after
    // showing, starting and hiding.
    EXPECT_EQ(overlay->buildCount, 1);

    // Paused without a mode: the overlay's start button does nothing.
    app->pauseSession();
    settle();
    app->toggleRecording();  // finishes the meeting while paused
    EXPECT_FALSE(writer.current);
    // Finishing the meeting while paused turns the session into a captions-only one. A later
    // resume therefore has no reason to open a new meeting.
    EXPECT_EQ(app->activeSessionMode(), TranslationSessionMode::captionsOnly);
}

// The keyring asks for its password before the start goes on: the start choice gives way to the
// starting state at once, naming the mode chosen, with no start button left to press; the tray
// says what the session will keep.
TEST_F(AppSessionTest, AStartWaitingForTheKeyShowsItsModeAndNoStartButtons) {
    settings->setTranslationEngine(TranslationEngineKind::openAI);
    keychainValue = q("sk-test");
    for (const bool notes : {true, false}) {
        SCOPED_TRACE(notes ? "notes" : "captions only");
        // The fake host has no widgets. This test reads real buttons, visibility and accessible
        // names, so it builds the overlay's actual view offscreen.
        auto host = makeOffscreenOverlayHost(clock);
        AppServices services = makeServices();
        services.overlay = host;
        app = std::make_unique<AppState>(*settings, std::move(services));
        // The app is built by hand here because its overlay service is swapped, so the history
        // writer has to be connected by hand too. Without it, the recording round would have no
        // meeting.
        app->setHistoryWriter(&writer);
        AppStateController controller(*app);

        keyReadWaits = true;
        app->showTranslationOptions();
        settle();
        SubtitleOverlayView* view = host->view();
        ASSERT_NE(view, nullptr);
        auto* panel = view->findChild<StartChoicePanel*>();
        // Visibility is asked relative to the view, so the answer depends on the panel's own state
        // and not on whether the offscreen window is shown.
        ASSERT_TRUE(panel && panel->isVisibleTo(view));
        (notes ? panel->recordButton() : panel->captionsOnlyButton())->click();
        settle();
        ASSERT_EQ(app->status().kind(), K::starting);

        // The start buttons are gone; the status line says the session is starting, and how.
        view->setHovering(true);  // the header bar comes over the card
        settle();
        EXPECT_FALSE(panel->isVisibleTo(view));
        EXPECT_FALSE(panel->captionsOnlyButton()->isVisibleTo(view));
        EXPECT_FALSE(panel->recordButton()->isVisibleTo(view));
        auto* status = view->findChild<QWidget*>(q("overlay.status"));
        ASSERT_TRUE(status && status->isVisibleTo(view));
        // The text is looked up in the start panel's translation context, so the expected mode is
        // the wording of that panel in whatever language is loaded.
        const QString mode = QCoreApplication::translate("StartChoicePanel", notes ? "기록하며 시작" : "자막만 보기");
        // The accessible name holds the status first and the mode on a line of its own at the end,
        // so only the ending is compared.
        EXPECT_TRUE(status->accessibleName().endsWith(u'\n' + mode)) << status->accessibleName().toStdString();
        // The tray joins status and mode with a spaced middle dot. It already names the mode while
        // starting, before any meeting exists.
        EXPECT_EQ(MenuBarModel::statusText(controller.menuState()),
                  q("시작 중...") + q(" \u00B7 ") + (notes ? q("기록 중") : q("저장 안 함")));

        // The key comes: the session runs in the mode chosen.
        ASSERT_TRUE(waitUntil([&] {
            advance(1000ms);
            return app->status().kind() == K::translating;
        }));
        EXPECT_EQ(app->activeSessionMode(), notes ? TranslationSessionMode::recording : TranslationSessionMode::captionsOnly);
        // The meeting exists exactly when notes were chosen, so the mode survived the wait for the
        // key in both rounds.
        EXPECT_EQ(writer.current != nullptr, notes);
        EXPECT_EQ(MenuBarModel::statusText(controller.menuState()),
                  q("회의 듣는 중") + q(" \u00B7 ") + (notes ? q("기록 중") : q("저장 안 함")));
        stopAndSettle();
        app.reset();
        settle();
    }
}

// Paused while it waits for the key, a start keeps the mode chosen: the menu and the badge say
// whether it keeps notes, and the resume opens the meeting.
TEST_F(AppSessionTest, AStartPausedWhileItWaitsForTheKeyKeepsItsModeChosen) {
    settings->setTranslationEngine(TranslationEngineKind::openAI);
    keychainValue = q("sk-test");
    for (const bool notes : {true, false}) {
        SCOPED_TRACE(notes ? "notes" : "captions only");
        auto host = makeOffscreenOverlayHost(clock);
        AppServices services = makeServices();
        services.overlay = host;
        app = std::make_unique<AppState>(*settings, std::move(services));
        app->setHistoryWriter(&writer);
        AppStateController controller(*app);

        keyReadWaits = true;
        app->showTranslationOptions();
        settle();
        ASSERT_NE(host->view(), nullptr);
        app->startSession(notes ? TranslationSessionMode::recording : TranslationSessionMode::captionsOnly,
                          SpeakerMode::sourceSeparated);
        settle();
        ASSERT_EQ(app->status().kind(), K::starting);
        app->pauseSession();
        settle();
        ASSERT_EQ(app->status().kind(), K::paused);
        // The pause came before the set-up ran, so no meeting is open even when notes were chosen.
        // The menu and badge must therefore take their text from the chosen mode and not from the
        // writer.
        EXPECT_FALSE(writer.current);

        const QString kept = notes ? q("기록 중") : q("저장 안 함");
        EXPECT_EQ(MenuBarModel::statusText(controller.menuState()), q("일시정지됨") + q(" \u00B7 ") + kept);
        // The badge says it as the menu does.
        auto* badge = host->view()->findChild<RecordingBadge*>();
        ASSERT_NE(badge, nullptr);
        // The badge is worded more tightly than the menu: with notes it joins pause and mode by a
        // dot without spaces, and without notes it shows only that nothing is saved.
        EXPECT_EQ(badge->text(), notes ? q("일시정지됨·기록 중") : kept);

        app->resumeFromOverlay();
        ASSERT_TRUE(waitUntil([&] {
            advance(1000ms);
            return app->status().kind() == K::translating;
        }));
        // The meeting is opened by the resumed start. A mode lost during the pause would leave the
        // notes round without one.
        EXPECT_EQ(writer.current != nullptr, notes);
        stopAndSettle();
        app.reset();
        settle();
    }
}

// A new message restarts the display time, and the timer of the message it replaces must not clear
// it.
TEST_F(AppSessionTest, TransientMessagesReplaceEachOther) {
    makeApp();
    app->showTransientMessage(q("first"));
    advance(1000ms);
    app->showTransientMessage(q("second"));
    // This is 2.5 s after the first message, whose 2.2 s would have run out, but only 1.5 s after
    // the second. The next 700 ms complete the second one's own 2.2 s.
    advance(1500ms);
    EXPECT_EQ(app->overlayControls().transientMessage(), q("second"));
    advance(700ms);
    EXPECT_FALSE(app->overlayControls().transientMessage());
}

// A long message stays until it can have been read, a short one its 2.2 s.
TEST_F(AppSessionTest, ALongMessageStaysLongerThanAShortOne) {
    makeApp();
    const QString text = q("세션이 중단되었습니다: 소리가 1분 넘게 돌아오지 않았습니다: 사운드 서버와의 연결이 끊겼습니다");
    app->showTransientMessage(text);
    // Four seconds are well past the 2.2 s of a short message, so the text can only still be there
    // because its length was taken into account.
    advance(4000ms);
    EXPECT_EQ(app->overlayControls().transientMessage(), text);
    // The rest of the time comes from the same function that sets the display time, less the 4 s
    // already spent. The extra 10 ms step past the expiry itself.
    advance(OverlayViewLogic::messageShowTime(text) - 4000ms + 10ms);
    EXPECT_FALSE(app->overlayControls().transientMessage());
}

// Microphone use by another program leads to a question only when it begins and no session is
// running. Opening a meeting from a notification selects it and brings up the history window.
TEST_F(AppSessionTest, MicActivityAndNotificationMeeting) {
    settings->setAskOnMicActivity(true);
    makeApp();
    app->handleMicActivityChange(true);
    EXPECT_TRUE(app->isMicActive());
    EXPECT_EQ(notifications->posts, QStringList{q("mic")});
    app->handleMicActivityChange(false);
    // The end of microphone activity posts nothing, so the count is still the one question from
    // its beginning.
    EXPECT_EQ(notifications->posts.size(), 1);
    startRunning();
    app->handleMicActivityChange(true);
    EXPECT_EQ(notifications->posts.size(), 1) << "not while a session runs";

    int presented = 0;
    app->presentHistoryWindow = [&] { ++presented; };
    // The window is first set to statistics, so the later check shows that opening a meeting
    // really switches to the records.
    app->setRequestedHistoryWindowMode(HistoryWindowMode::statistics);
    app->openMeetingFromNotification(QVariant(42));
    EXPECT_EQ(app->requestedHistoryWindowMode(), HistoryWindowMode::records);
    EXPECT_EQ(app->requestedHistoryMeetingID(), QVariant(42));
    EXPECT_EQ(presented, 1);
}

}  // namespace
