// The session's sound lost under it (the sound server gone, the tapped output removed, the
// microphone removed): said in the overlay, the menu and, once it has lasted a moment, a
// notification while capture reconnects, taken back when the sound returns, noted in the meeting
// with its stretch of time; a loss of the system audio that outlasts a minute ends the session as
// a failed capture does, keeping what it has, while without the microphone the session goes on.

#include "app_state_fixture.h"

#include "app/app_state_controller.h"
#include "app/desktop_session_notifications.h"
#include "app/menu_bar_model.h"
#include "app/notification_manager.h"
#include "core/pcm_buffer.h"
#include "fake_notification_server.h"

#include <QDBusConnection>
#include <QDir>

using namespace velunt;
using namespace velunt::test;
using namespace std::chrono_literals;

namespace {

using Lane = MeetingAudioLane;

class AppSoundTest : public AppStateFixture {
protected:
    void SetUp() override {
        AppStateFixture::SetUp();
        // Notes show the local time of day: the session runs from 10:00:00 here.
        clock->setCurrentDateTime(QDateTime(QDate(2025, 3, 4), QTime(10, 0, 0)));
        reason = q("사운드 서버와의 연결이 끊겼습니다");
    }

    // Half a second of audio into the running recorder, as capture would write it.
    void recordSomeAudio() {
        ASSERT_TRUE(app->audioRecorder()) << "recording keeps the audio";
        PcmBuffer block(AudioFormat::meeting(), 4800);
        block.setFrameLength(4800);
        for (int i = 0; i < 5; ++i) app->audioRecorder()->append(block);
    }
    int recordingsOnDisk() const {
        return static_cast<int>(QDir(dir.path()).entryList({QStringLiteral("*.m4a")}, QDir::Files).size());
    }
    QString reconnecting() const { return q("소리가 끊겨 다시 연결하는 중입니다: ") + reason; }
    // The controller with its notices posted through `manager` to the notification service.
    void makeAppOnTheDesktop(NotificationManager& manager) {
        manager.configure();
        AppServices services = makeServices();
        services.notifications = std::make_shared<DesktopSessionNotifications>(manager);
        app = std::make_unique<AppState>(*settings, std::move(services));
        app->setHistoryWriter(&writer);
    }

    QString reason;
};

TEST_F(AppSoundTest, LostSoundIsSaidUntilItComesBackAndTheMeetingNotesEachGap) {
    settings->setSaveMeetingAudio(true);
    makeApp();
    AppStateController controller(*app);
    startRunning(TranslationSessionMode::recording);
    recordSomeAudio();
    send(Lane::system, final(QUuid::createUuid(), "Words before the loss.", 0, 1));
    const auto meeting = writer.current;
    ASSERT_TRUE(meeting);

    capture->interruptSound(reason);
    settle();
    // The overlay and the menu say it at once, the desktop once it has lasted a moment; the
    // meeting notes it from now on.
    EXPECT_EQ(app->overlayControls().soundIssue(), reconnecting());
    EXPECT_TRUE(notifications->posts.isEmpty());
    advance(std::chrono::duration_cast<std::chrono::milliseconds>(AppState::soundNoticeDelay));
    EXPECT_EQ(notifications->posts, QStringList{q("soundReconnecting:") + reason});
    EXPECT_TRUE(MenuBarModel::statusText(controller.menuState()).startsWith(q("소리 다시 연결 중...")))
        << MenuBarModel::statusText(controller.menuState()).toStdString();
    QStringList menuLines;
    for (const MenuEntry& entry : MenuBarModel::entries(controller.menuState(), false)) menuLines << entry.title;
    EXPECT_TRUE(menuLines.contains(q("소리 끊김: ") + reason)) << menuLines.join(u'|').toStdString();
    EXPECT_EQ(meeting->recordingError, q("소리가 끊겼습니다 (10:00:00부터): ") + reason);
    // The session, the meeting and the recording go on (the gap is silence in the recording).
    EXPECT_EQ(app->status().kind(), K::translating);
    EXPECT_TRUE(app->overlayControls().savesAudio());
    EXPECT_EQ(capture->sink, app->audioRecorder());
    // The same loss told again is one notice.
    capture->interruptSound(reason);
    EXPECT_EQ(notifications->posts.size(), 1);

    advance(18s);
    capture->restoreSound();
    settle();
    EXPECT_FALSE(app->overlayControls().soundIssue());
    EXPECT_FALSE(app->soundIssue());
    EXPECT_EQ(notifications->posts, QStringList({q("soundReconnecting:") + reason, q("soundWithdrawn")}));
    EXPECT_EQ(app->overlayControls().transientMessage(), q("소리가 다시 연결되었습니다"));
    EXPECT_TRUE(MenuBarModel::statusText(controller.menuState()).startsWith(q("회의 듣는 중")));
    const QString firstGap = q("소리가 끊겼습니다 (10:00:00–10:00:20): ") + reason;
    EXPECT_EQ(meeting->recordingError, firstGap);
    // A restore that was not waited for changes nothing.
    capture->restoreSound();
    EXPECT_EQ(notifications->posts.size(), 2);

    // Back in time: the minute no longer runs.
    advance(2min);
    EXPECT_EQ(app->status().kind(), K::translating);
    EXPECT_EQ(notifications->posts.size(), 2);

    // A second loss gets a note of its own beside the first.
    const QString otherReason = q("녹음하던 출력 장치가 사라졌습니다");
    capture->interruptSound(otherReason);
    advance(5s);
    capture->restoreSound();
    settle();
    const QString both = firstGap + u'\n' + q("소리가 끊겼습니다 (10:02:20–10:02:25): ") + otherReason;
    EXPECT_EQ(meeting->recordingError, both);

    // The notes stay when the recorder reports on its file, and in the finished meeting.
    app->handleRecorderFailure(app->audioRecorder()->url(), MeetingAudioRecorder::FileState::held, q("disk full"));
    EXPECT_EQ(meeting->recordingError, q("disk full\n") + both);
    app->handleRecorderFailure(app->audioRecorder()->url(), MeetingAudioRecorder::FileState::writing, QString());
    EXPECT_EQ(meeting->recordingError, both);
    // Lost sound is silence in the recording, not audio that was not saved.
    EXPECT_TRUE(app->overlayControls().savesAudio());
    EXPECT_FALSE(app->overlayControls().recordingIssue());
    stopAndSettle();
    EXPECT_TRUE(meeting->kept);
    EXPECT_TRUE(meeting->recordingFileName);
    EXPECT_EQ(meeting->recordingError, both);
}

// The minute counts from the loss: a return just before it keeps the session; none ends it as a
// failed capture does, but with everything recorded so far kept, even with no words heard yet.
TEST_F(AppSoundTest, LostSoundEndsTheSessionAfterAMinuteKeepingTheMeeting) {
    for (const bool returnsInTime : {true, false}) {
        SCOPED_TRACE(returnsInTime ? "back after 59 s" : "not back");
        writer.meetings.clear();
        notifications->posts.clear();
        clock->setCurrentDateTime(QDateTime(QDate(2025, 3, 4), QTime(10, 0, 0)));
        settings->setSaveMeetingAudio(true);
        makeApp();
        startRunning(TranslationSessionMode::recording, SpeakerMode::off);
        recordSomeAudio();
        const auto meeting = writer.current;
        ASSERT_TRUE(meeting);

        capture->interruptSound(reason);
        advance(59s);
        EXPECT_EQ(app->status().kind(), K::translating);
        if (returnsInTime) {
            capture->restoreSound();
            advance(2min);
            EXPECT_EQ(app->status().kind(), K::translating);
            EXPECT_EQ(writer.current, meeting);
            EXPECT_EQ(meeting->recordingError, q("소리가 끊겼습니다 (10:00:00–10:00:59): ") + reason);
            EXPECT_EQ(notifications->posts, QStringList({q("soundReconnecting:") + reason, q("soundWithdrawn")}));
            stopAndSettle();
        } else {
            advance(1s);
            ASSERT_TRUE(waitUntil([&] {
                advance(100ms);
                return !app->isTearingDown() && app->status().kind() == K::failed;
            }));
            // Said as a failed capture is: the failed status in the menu, the overlay's card.
            EXPECT_EQ(app->status().failureText(), q("소리가 1분 넘게 돌아오지 않았습니다: ") + reason);
            EXPECT_TRUE(overlay->visible);
            EXPECT_EQ(app->subtitleStore().phase().kind, PipelinePhase::Kind::blocked);
            EXPECT_EQ(app->subtitleStore().phase().title, q("세션이 중단되었습니다"));
            EXPECT_FALSE(app->overlayControls().soundIssue());
            EXPECT_FALSE(app->hasCaptureTask());
            // The notice now tells the end instead of a reconnect.
            EXPECT_EQ(notifications->posts, QStringList({q("soundReconnecting:") + reason, q("soundGivenUp:") + reason}));
            // The meeting is finished and kept with its recording and the note of the loss.
            EXPECT_FALSE(writer.current);
            EXPECT_TRUE(meeting->finished);
            EXPECT_TRUE(meeting->kept);
            EXPECT_TRUE(meeting->recordingFileName);
            EXPECT_EQ(recordingsOnDisk(), 1);
            EXPECT_EQ(meeting->recordingError, q("소리가 끊겨 돌아오지 않았습니다 (10:00:00–10:01:00): ") + reason);
            // A new session takes the end's notice back, once.
            startRunning(TranslationSessionMode::captionsOnly, SpeakerMode::off);
            EXPECT_EQ(notifications->posts.last(), q("soundWithdrawn"));
            stopAndSettle();
            startRunning(TranslationSessionMode::captionsOnly, SpeakerMode::off);
            EXPECT_EQ(notifications->posts.size(), 3);
            stopAndSettle();
        }
        app.reset();
        settle();
        for (const QString& file : QDir(dir.path()).entryList({QStringLiteral("*.m4a")}, QDir::Files))
            QFile::remove(dir.filePath(file));
    }
}

// A stop or a pause during the loss ends the waiting: the notice goes, the note ends there, and
// the minute does not end anything later; a late report of the stopped capture is not the
// session's.
TEST_F(AppSoundTest, AStopOrAPauseDuringALossEndsTheWaiting) {
    for (const bool stops : {true, false}) {
        SCOPED_TRACE(stops ? "stop" : "pause");
        writer.meetings.clear();
        notifications->posts.clear();
        clock->setCurrentDateTime(QDateTime(QDate(2025, 3, 4), QTime(10, 0, 0)));
        makeApp();
        startRunning(TranslationSessionMode::recording);
        const auto meeting = writer.current;
        ASSERT_TRUE(meeting);
        capture->interruptSound(reason);
        advance(10s);
        if (stops) stopAndSettle();
        else app->pauseSession();
        ASSERT_TRUE(waitUntil([&] { settle(); return !app->isTearingDown(); }));
        const K expected = stops ? K::idle : K::paused;
        EXPECT_EQ(app->status().kind(), expected);
        EXPECT_FALSE(app->overlayControls().soundIssue());
        EXPECT_FALSE(app->soundIssue());
        EXPECT_EQ(notifications->posts, QStringList({q("soundReconnecting:") + reason, q("soundWithdrawn")}));
        EXPECT_EQ(meeting->recordingError, q("소리가 끊겼습니다 (10:00:00–10:00:10): ") + reason);
        EXPECT_EQ(meeting->finished, stops);
        EXPECT_EQ(meeting->kept, stops);

        capture->interruptSound(reason);
        advance(2min);
        EXPECT_EQ(app->status().kind(), expected);
        EXPECT_FALSE(app->overlayControls().soundIssue());
        EXPECT_EQ(notifications->posts.size(), 2);
        if (!stops) stopAndSettle();
        app.reset();
        settle();
    }
}

// Losing only the microphone is said as a microphone problem: the overlay, the menu and the
// notice name the microphone, the system audio goes on being captioned, and no minute ends the
// session; the microphone's return is said too. While the system audio is lost as well, that
// loss is the one said and the one whose minute counts.
TEST_F(AppSoundTest, ALostMicrophoneIsSaidAsSuchAndTheSessionGoesOnWithTheSystemAudio) {
    makeApp();
    AppStateController controller(*app);
    startRunning(TranslationSessionMode::recording);
    const auto meeting = writer.current;
    ASSERT_TRUE(meeting);
    const auto menuLines = [&] {
        QStringList lines;
        for (const MenuEntry& entry : MenuBarModel::entries(controller.menuState(), false)) lines << entry.title;
        return lines;
    };
    const QString microphoneReconnecting = q("마이크 소리가 끊겨 다시 연결하는 중입니다: ") + reason;

    capture->interruptSound(reason, MeetingAudioSource::microphone);
    settle();
    EXPECT_EQ(app->overlayControls().soundIssue(), microphoneReconnecting);
    EXPECT_FALSE(app->soundIssue());
    EXPECT_EQ(app->microphoneSoundIssue(), reason);
    EXPECT_TRUE(MenuBarModel::statusText(controller.menuState()).startsWith(q("회의 듣는 중")))
        << MenuBarModel::statusText(controller.menuState()).toStdString();
    EXPECT_TRUE(menuLines().contains(q("마이크 끊김: ") + reason)) << menuLines().join(u'|').toStdString();
    EXPECT_FALSE(menuLines().contains(q("소리 끊김: ") + reason));
    advance(std::chrono::duration_cast<std::chrono::milliseconds>(AppState::soundNoticeDelay));
    EXPECT_EQ(notifications->posts, QStringList{q("microphoneReconnecting:") + reason});
    EXPECT_EQ(meeting->recordingError, q("마이크 소리가 끊겼습니다 (10:00:00부터): ") + reason);

    // Past the minute: the system audio is still captioned and kept.
    advance(90s);
    send(Lane::system, final(QUuid::createUuid(), "Words of the others.", 0, 1));
    EXPECT_TRUE(shown(q("Words of the others.")));
    EXPECT_EQ(app->status().kind(), K::translating);
    EXPECT_TRUE(app->hasCaptureTask());

    // The system audio is lost as well: that loss is said, and its minute runs.
    const QString serverGone = q("사운드 서버가 응답하지 않습니다");
    capture->interruptSound(serverGone, MeetingAudioSource::system);
    settle();
    EXPECT_EQ(app->overlayControls().soundIssue(), q("소리가 끊겨 다시 연결하는 중입니다: ") + serverGone);
    EXPECT_FALSE(app->microphoneSoundIssue());
    EXPECT_TRUE(MenuBarModel::statusText(controller.menuState()).startsWith(q("소리 다시 연결 중...")));
    EXPECT_EQ(notifications->posts.last(), q("soundReconnecting:") + serverGone) << "a notice up follows at once";
    advance(30s);
    capture->restoreSound(MeetingAudioSource::system);
    settle();
    // Back to the microphone's loss alone: said at once in the overlay; the notice of the lost
    // sound goes, and the microphone's own comes once its loss has lasted on its own.
    EXPECT_EQ(app->overlayControls().soundIssue(), microphoneReconnecting);
    EXPECT_EQ(notifications->posts.last(), q("soundWithdrawn"));
    advance(2min);
    EXPECT_EQ(notifications->posts.last(), q("microphoneReconnecting:") + reason);
    EXPECT_EQ(app->status().kind(), K::translating);

    // A microphone appears.
    capture->restoreSound(MeetingAudioSource::microphone);
    settle();
    EXPECT_FALSE(app->overlayControls().soundIssue());
    EXPECT_FALSE(app->microphoneSoundIssue());
    EXPECT_EQ(notifications->posts.last(), q("soundWithdrawn"));
    EXPECT_EQ(app->overlayControls().transientMessage(), q("마이크가 다시 연결되었습니다"));
    EXPECT_FALSE(menuLines().contains(q("마이크 끊김: ") + reason));
    const QString notes = q("마이크 소리가 끊겼습니다 (10:00:00–10:04:02): ") + reason + u'\n' +
                          q("소리가 끊겼습니다 (10:01:32–10:02:02): ") + serverGone;
    EXPECT_EQ(meeting->recordingError, notes);

    // Lost again, then the microphone is switched off: no longer waited for, and not said to be
    // back when the capture reports the run's end.
    advance(3s);
    capture->interruptSound(reason, MeetingAudioSource::microphone);
    settle();
    ASSERT_TRUE(app->overlayControls().soundIssue());
    settings->setCaptureMicrophoneAudio(false);
    capture->restoreSound(MeetingAudioSource::microphone);
    settle();
    EXPECT_FALSE(app->overlayControls().soundIssue());
    EXPECT_FALSE(app->overlayControls().transientMessage());
    EXPECT_EQ(meeting->recordingError, notes + u'\n' + q("마이크 소리가 잠깐 끊겼습니다 (10:04:05, 1초 미만): ") + reason);
    advance(10s);
    EXPECT_EQ(notifications->posts.last(), q("soundWithdrawn"));
    stopAndSettle();
    EXPECT_EQ(app->status().kind(), K::idle);
}

// Only the system audio's loss ends the session after the minute, also when the microphone is
// lost too; each loss is noted as not back.
// A lost microphone is waited for across the session's own restarts (a pause and its resume),
// not by the next session: only a fresh start tells the capture to forget it.
TEST_F(AppSoundTest, OnlyAFreshSessionForgetsALostMicrophone) {
    settings->setCaptureMicrophoneAudio(true);
    makeApp();
    startRunning(TranslationSessionMode::recording);
    EXPECT_EQ(capture->forgottenMicrophones, 1);
    capture->interruptSound(reason, MeetingAudioSource::microphone);
    app->pauseSession();
    ASSERT_TRUE(waitUntil([&] { settle(); return app->status().kind() == K::paused; }));
    app->resumeFromOverlay();
    ASSERT_TRUE(waitUntil([&] { settle(); return app->status().kind() == K::translating; }));
    EXPECT_EQ(capture->startCount, 2);
    EXPECT_EQ(capture->forgottenMicrophones, 1);
    stopAndSettle();
    startRunning(TranslationSessionMode::recording);
    EXPECT_EQ(capture->forgottenMicrophones, 2);
    stopAndSettle();
}

// One microphone absence across a pause and a rebuild of the same session, whose capture reports
// the microphone lost anew each time it runs again: one note in the meeting, from the break to the
// return, and one notice.
TEST_F(AppSoundTest, AMicrophoneLostAcrossAPauseAndARebuildIsOneNoteAndOneNotice) {
    settings->setCaptureMicrophoneAudio(true);
    settings->setMicrophoneLanguage(q("auto"));
    makeApp();
    startRunning(TranslationSessionMode::recording);
    const auto meeting = writer.current;
    ASSERT_TRUE(meeting);
    capture->interruptSound(reason, MeetingAudioSource::microphone);
    advance(3s);
    const QStringList told{q("microphoneReconnecting:") + reason, q("soundWithdrawn")};
    EXPECT_EQ(notifications->posts, told.mid(0, 1));

    const QString missing = q("마이크를 찾을 수 없습니다");
    const auto running = [&] { settle(); return app->status().kind() == K::translating && !app->isTearingDown(); };
    app->pauseSession();
    ASSERT_TRUE(waitUntil([&] { settle(); return app->status().kind() == K::paused && !app->isTearingDown(); }));
    EXPECT_EQ(meeting->recordingError, q("마이크 소리가 끊겼습니다 (10:00:00–10:00:03): ") + reason)
        << "nothing is listened to during the pause";
    advance(10s);
    app->resumeFromOverlay();
    ASSERT_TRUE(waitUntil(running));
    capture->interruptSound(missing, MeetingAudioSource::microphone);
    EXPECT_EQ(app->microphoneSoundIssue(), reason);
    advance(5s);
    app->redetectMicrophoneLanguage();
    ASSERT_TRUE(waitUntil(running));
    EXPECT_EQ(capture->startCount, 3);
    capture->interruptSound(missing, MeetingAudioSource::microphone);
    advance(5s);
    EXPECT_EQ(meeting->recordingError, q("마이크 소리가 끊겼습니다 (10:00:00부터): ") + reason);
    capture->restoreSound(MeetingAudioSource::microphone);
    settle();
    EXPECT_EQ(meeting->recordingError, q("마이크 소리가 끊겼습니다 (10:00:00–10:00:23): ") + reason);
    EXPECT_EQ(app->overlayControls().transientMessage(), q("마이크가 다시 연결되었습니다"));
    EXPECT_EQ(notifications->posts, told);
    stopAndSettle();
    EXPECT_EQ(notifications->posts, told);
}

TEST_F(AppSoundTest, OnlyTheSystemAudiosLossEndsTheSession) {
    makeApp();
    startRunning(TranslationSessionMode::recording);
    const auto meeting = writer.current;
    ASSERT_TRUE(meeting);
    capture->interruptSound(reason, MeetingAudioSource::microphone);
    advance(30s);
    capture->interruptSound(reason, MeetingAudioSource::system);
    advance(59s);
    EXPECT_EQ(app->status().kind(), K::translating);
    advance(1s);
    ASSERT_TRUE(waitUntil([&] {
        advance(100ms);
        return !app->isTearingDown() && app->status().kind() == K::failed;
    }));
    EXPECT_EQ(app->status().failureText(), q("소리가 1분 넘게 돌아오지 않았습니다: ") + reason);
    EXPECT_EQ(notifications->posts.last(), q("soundGivenUp:") + reason);
    EXPECT_EQ(meeting->recordingError, q("마이크 소리가 끊겨 돌아오지 않았습니다 (10:00:00–10:01:30): ") + reason + u'\n' +
                                           q("소리가 끊겨 돌아오지 않았습니다 (10:00:30–10:01:30): ") + reason);
}

// Notes carry the times at which the sound broke and came back, also when the reports reach the
// main thread late (a busy main thread); a gap shorter than a second is noted as such. The desktop
// notice comes only for a loss that is still on two seconds after it was reported: a blip sends
// none, the overlay says it at once.
TEST_F(AppSoundTest, NotesCarryTheTimesOfTheBreakAndANoticeWaitsForALossThatLasts) {
    struct Case {
        const char* name;
        MeetingAudioSource source;
        int brokeAt, cameBackAt;  // ms after 10:00:00
        int toldLate;             // ms between each event and its report on the main thread
        const char* note;
        bool notice;
    };
    const auto system = MeetingAudioSource::system;
    const auto microphone = MeetingAudioSource::microphone;
    const Case cases[] = {
        {"a blip", system, 350, 790, 0, "소리가 잠깐 끊겼습니다 (10:00:00, 1초 미만): ", false},
        {"a blip told late", system, 350, 790, 4600, "소리가 잠깐 끊겼습니다 (10:00:00, 1초 미만): ", false},
        {"a microphone blip", microphone, 900, 1100, 0, "마이크 소리가 잠깐 끊겼습니다 (10:00:00, 1초 미만): ", false},
        {"across a second", system, 900, 1100 + 800, 0, "소리가 끊겼습니다 (10:00:00–10:00:01): ", false},
        {"five seconds told late", system, 0, 5000, 3000, "소리가 끊겼습니다 (10:00:00–10:00:05): ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writer.meetings.clear();
        notifications->posts.clear();
        clock->setCurrentDateTime(QDateTime(QDate(2025, 3, 4), QTime(10, 0, 0)));
        makeApp();
        startRunning(TranslationSessionMode::recording);
        const auto meeting = writer.current;
        ASSERT_TRUE(meeting);
        const QDateTime start = clock->currentDateTime();
        const QDateTime broke = start.addMSecs(c.brokeAt), cameBack = start.addMSecs(c.cameBackAt);

        advance(std::chrono::milliseconds(c.brokeAt + c.toldLate));
        capture->interruptSound(reason, c.source, broke);
        settle();
        EXPECT_TRUE(app->overlayControls().soundIssue()) << "the overlay says it at once";
        // The return is reported as late as the loss was (or when it comes, if that is later).
        const int reportedBack = c.cameBackAt + c.toldLate;
        advance(std::chrono::milliseconds(reportedBack - (c.brokeAt + c.toldLate)));
        capture->restoreSound(c.source, cameBack);
        settle();
        EXPECT_FALSE(app->overlayControls().soundIssue());
        EXPECT_EQ(meeting->recordingError, q(c.note) + reason);
        const QStringList told = c.source == system ? QStringList{q("soundReconnecting:") + reason, q("soundWithdrawn")}
                                                    : QStringList{q("microphoneReconnecting:") + reason, q("soundWithdrawn")};
        EXPECT_EQ(notifications->posts, c.notice ? told : QStringList());
        advance(10s);
        EXPECT_EQ(notifications->posts, c.notice ? told : QStringList()) << "nothing later either";
        stopAndSettle();
        app.reset();
        settle();
    }
}

// A sound server that restarted gives both sources back, one report a moment after the other: the
// notice of the lost sound goes without a microphone notice flashing in between (nor one for a
// microphone already back as its wait ended), and the overlay says that the sound is back,
// whichever report comes last.
TEST_F(AppSoundTest, BothSourcesBackAMomentApartAreOneReturnOfTheSound) {
    const auto system = MeetingAudioSource::system;
    const auto microphone = MeetingAudioSource::microphone;
    struct Case {
        const char* name;
        int lostFor;  // ms from the loss to the first return
        MeetingAudioSource first;
        int apart;  // ms between the two returns
        bool notice;
    };
    const Case cases[] = {
        {"the system audio first, 27 ms apart", 5000, system, 27, true},
        {"the system audio first, 670 ms apart", 5000, system, 670, true},
        {"the microphone first, 27 ms apart", 5000, microphone, 27, true},
        {"back as the notice was due", 1990, system, 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notifications->posts.clear();
        makeApp();
        startRunning(TranslationSessionMode::recording);
        capture->interruptSound(reason, system);
        capture->interruptSound(reason, microphone);
        settle();
        advance(std::chrono::milliseconds(c.lostFor));
        capture->restoreSound(c.first);
        settle();
        advance(std::chrono::milliseconds(c.apart));
        capture->restoreSound(c.first == system ? microphone : system);
        settle();
        EXPECT_FALSE(app->overlayControls().soundIssue());
        EXPECT_EQ(app->overlayControls().transientMessage(), q("소리가 다시 연결되었습니다"));
        const QStringList told =
            c.notice ? QStringList{q("soundReconnecting:") + reason, q("soundWithdrawn")} : QStringList{};
        EXPECT_EQ(notifications->posts, told);
        advance(10s);
        EXPECT_EQ(notifications->posts, told) << "nothing later either";
        stopAndSettle();
        app.reset();
        settle();
    }
}

// With captions on screen, the end for lost sound reaches the overlay as a failed capture's does:
// the store's phase is the blocked card with the end's title and text (what the overlay reads to
// say the end while captions stay), the end runs as a message over the captions, and the captions
// stay.
TEST_F(AppSoundTest, TheEndForLostSoundReachesTheOverlayWithTheCaptionsOnScreen) {
    makeApp();
    startRunning(TranslationSessionMode::captionsOnly);
    send(Lane::system, final(QUuid::createUuid(), "Words before the loss.", 0, 1));
    capture->interruptSound(reason);
    settle();
    advance(std::chrono::duration_cast<std::chrono::milliseconds>(AppState::soundRestoreTimeout));
    ASSERT_TRUE(waitUntil([&] {
        advance(100ms);
        return !app->isTearingDown() && app->status().kind() == K::failed;
    }));
    const QString text = q("소리가 1분 넘게 돌아오지 않았습니다: ") + reason;
    EXPECT_EQ(app->overlayControls().transientMessage(), q("세션이 중단되었습니다: ") + text);
    EXPECT_FALSE(app->overlayControls().soundIssue());
    advance(6s);
    EXPECT_TRUE(overlay->visible);
    EXPECT_EQ(app->subtitleStore().phase().kind, PipelinePhase::Kind::blocked);
    EXPECT_EQ(app->subtitleStore().phase().title, q("세션이 중단되었습니다"));
    EXPECT_EQ(app->subtitleStore().phase().message, text);
    EXPECT_TRUE(shown(q("Words before the loss.")));
}

// A captions-only session has no meeting to note it in; the rest is the same.
TEST_F(AppSoundTest, ACaptionsOnlySessionSaysTheLossToo) {
    makeApp();
    startRunning(TranslationSessionMode::captionsOnly);
    capture->interruptSound(reason);
    EXPECT_EQ(app->overlayControls().soundIssue(), reconnecting());
    advance(std::chrono::duration_cast<std::chrono::milliseconds>(AppState::soundNoticeDelay));
    EXPECT_EQ(notifications->posts, QStringList{q("soundReconnecting:") + reason});
    advance(58s);
    ASSERT_TRUE(waitUntil([&] {
        advance(100ms);
        return !app->isTearingDown() && app->status().kind() == K::failed;
    }));
    EXPECT_TRUE(writer.meetings.empty());
    EXPECT_TRUE(overlay->visible);
}

// The whole way to the desktop: the notice through the notification service, taken off it by
// the id the service gave once the sound is back.
TEST_F(AppSoundTest, TheDesktopNoticeIsClosedWhenTheSoundIsBack) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    FakeNotificationServer server;
    if (!server.isRegistered()) GTEST_SKIP() << "notification name taken";
    NotificationManager manager;
    makeAppOnTheDesktop(manager);
    startRunning(TranslationSessionMode::recording);

    capture->interruptSound(reason);
    advance(std::chrono::duration_cast<std::chrono::milliseconds>(AppState::soundNoticeDelay));
    ASSERT_TRUE(waitUntil([&] { settle(); return server.shown().size() == 1; }, std::chrono::seconds(30)));
    const uint id = server.shown().first();
    EXPECT_EQ(server.calls().last().summary, q("소리가 끊겨 다시 연결하는 중입니다"));
    EXPECT_TRUE(server.calls().last().body.contains(reason));

    capture->restoreSound();
    ASSERT_TRUE(waitUntil([&] { settle(); return server.shown().isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(server.closeRequests(), QList<uint>{id});
    stopAndSettle();
    // The controller goes before the notification manager it posts through.
    app.reset();
    settle();
}

// The end's notice on the desktop is an ordinary one that expires, and a new session closes it by
// the id the service gave.
TEST_F(AppSoundTest, TheDesktopNoticeOfTheEndExpiresAndGoesWithTheNextSession) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    FakeNotificationServer server;
    if (!server.isRegistered()) GTEST_SKIP() << "notification name taken";
    NotificationManager manager;
    makeAppOnTheDesktop(manager);
    startRunning(TranslationSessionMode::captionsOnly, SpeakerMode::off);

    capture->interruptSound(reason);
    advance(std::chrono::duration_cast<std::chrono::milliseconds>(AppState::soundRestoreTimeout));
    ASSERT_TRUE(waitUntil([&] {
        advance(100ms);
        return !app->isTearingDown() && app->status().kind() == K::failed;
    }));
    const QString ended = q("소리가 돌아오지 않아 세션을 끝냈습니다");
    // The reconnect's notice, posted just before, is replaced or closed once its id is in.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !server.calls().isEmpty() && server.calls().last().summary == ended && server.shown().size() == 1;
    }, std::chrono::seconds(30)));
    const uint id = server.shown().first();
    EXPECT_EQ(server.calls().last().hints.value(QStringLiteral("urgency")).toInt(), 1);
    EXPECT_GT(server.calls().last().expireTimeout, 0);

    startRunning(TranslationSessionMode::captionsOnly, SpeakerMode::off);
    ASSERT_TRUE(waitUntil([&] { settle(); return server.shown().isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(server.closeRequests().last(), id);
    stopAndSettle();
    app.reset();
    settle();
}

}  // namespace
