// The lost-sound tracker on its own, over a manual clock: what it notes of each loss, when the
// desktop notice comes, follows and goes, and when it gives up on the system audio.

#include "app/sound_loss_tracker.h"
#include "app_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velunt;
using namespace velunt::test;
using namespace std::chrono_literals;

namespace {

constexpr auto systemAudio = MeetingAudioSource::system;
constexpr auto microphone = MeetingAudioSource::microphone;

QString q(const char* text) { return QString::fromUtf8(text); }

class SoundLossTrackerTest : public ::testing::Test {
protected:
    struct Note {
        MeetingAudioSource source;
        QDateTime since;
        std::optional<QDateTime> until;
        QString reason;
        bool gaveUp;
        bool operator==(const Note&) const = default;
    };

    void SetUp() override {
        clock->setCurrentDateTime(start);
        SoundLossTracker::Hooks hooks;
        hooks.note = [this](MeetingAudioSource source, const QDateTime& since, const std::optional<QDateTime>& until,
                            const QString& reason, bool gaveUp) { notes.push_back({source, since, until, reason, gaveUp}); };
        hooks.cameBack = [this](MeetingAudioSource source) { cameBack.push_back(source); };
        hooks.gaveUp = [this](const QString& reason) { gaveUp << reason; };
        tracker = std::make_unique<SoundLossTracker>(clock, notifications, std::move(hooks));
        QObject::connect(tracker.get(), &SoundLossTracker::changed, [this] { ++changes; });
    }

    // Moves the clock on by `ms`; returns the wall time then.
    QDateTime advance(int ms) {
        clock->advance(std::chrono::milliseconds(ms));
        return clock->currentDateTime();
    }
    QDateTime at(int ms) const { return start.addMSecs(ms); }

    const QDateTime start = QDateTime(QDate(2025, 3, 4), QTime(10, 0, 0));
    const QString reason = q("사운드 서버와의 연결이 끊겼습니다");
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>();
    std::unique_ptr<SoundLossTracker> tracker;
    std::vector<Note> notes;
    std::vector<MeetingAudioSource> cameBack;
    QStringList gaveUp;
    int changes = 0;
};

// A loss is noted from its break, open while it lasts and closed at its return; told again with
// the same reason it changes nothing, with another reason the open note and the notice follow.
TEST_F(SoundLossTrackerTest, ALossIsNotedFromItsBreakToItsReturn) {
    tracker->interrupted(systemAudio, reason, start);
    EXPECT_EQ(tracker->soundIssue(), reason);
    EXPECT_FALSE(tracker->microphoneSoundIssue());
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes.back(), (Note{systemAudio, start, std::nullopt, reason, false}));

    advance(3000);
    tracker->interrupted(systemAudio, reason, at(500));
    EXPECT_EQ(notes.size(), 1u);
    EXPECT_EQ(changes, 1);
    const QString other = q("녹음하던 출력 장치가 사라졌습니다");
    tracker->interrupted(systemAudio, other, at(3000));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes.back(), (Note{systemAudio, start, std::nullopt, other, false})) << "the loss keeps its start";
    EXPECT_EQ(notifications->posts, QStringList({q("soundReconnecting:") + reason, q("soundReconnecting:") + other}));

    advance(1000);
    tracker->restored(systemAudio, at(3500));
    EXPECT_FALSE(tracker->soundIssue());
    EXPECT_EQ(notes.back(), (Note{systemAudio, start, at(3500), other, false}));
    EXPECT_EQ(cameBack, std::vector{systemAudio});
    EXPECT_EQ(notifications->posts.last(), q("soundWithdrawn"));
    // A return that was not waited for changes nothing.
    tracker->restored(systemAudio, at(4000));
    tracker->restored(microphone, at(4000));
    EXPECT_EQ(notes.size(), 3u);
    EXPECT_EQ(cameBack.size(), 1u);
}

// The minute counts from the break, not from its report; at its end every loss is noted as given
// up at that moment, the notice tells the end at once (without its wait), and the session is told
// to end. The microphone's loss alone has no minute.
TEST_F(SoundLossTrackerTest, TheMinuteCountsFromTheBreakAndOnlyForTheSystemAudio) {
    tracker->interrupted(microphone, reason, start);
    advance(90'000);
    EXPECT_TRUE(gaveUp.isEmpty());
    EXPECT_EQ(tracker->microphoneSoundIssue(), reason);

    const QDateTime broke = clock->currentDateTime();
    advance(5000);
    tracker->interrupted(systemAudio, reason, broke);
    EXPECT_FALSE(tracker->microphoneSoundIssue()) << "the system audio's loss is the one said";
    advance(54'999);
    EXPECT_TRUE(gaveUp.isEmpty());
    const QDateTime end = advance(1);
    EXPECT_EQ(gaveUp, QStringList{reason});
    EXPECT_TRUE(tracker->isEmpty());
    EXPECT_FALSE(tracker->soundIssue());
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[2], (Note{systemAudio, broke, end, reason, true}));
    EXPECT_EQ(notes[3], (Note{microphone, start, end, reason, true}));
    EXPECT_EQ(notifications->posts.last(), q("soundGivenUp:") + reason);
    EXPECT_TRUE(cameBack.empty());

    // Nothing is left to end later.
    const auto posts = notifications->posts;
    tracker->endAll();
    advance(120'000);
    EXPECT_EQ(notifications->posts, posts);
    EXPECT_EQ(notes.size(), 4u);
}

// The notice comes for a loss that is still on `noticeDelay` after its report (not its break),
// follows what is lost while it is up, and goes when nothing is.
TEST_F(SoundLossTrackerTest, TheNoticeWaitsForALossThatLasts) {
    struct Case {
        const char* name;
        MeetingAudioSource source;
        int toldLate;  // ms between the break and its report
        int lasts;     // ms from the report to the return's report
        bool notice;
    };
    const Case cases[] = {
        {"a blip", systemAudio, 0, 440, false},
        {"a blip told late", systemAudio, 4600, 440, false},
        {"a microphone blip", microphone, 0, 200, false},
        {"just short of the wait", systemAudio, 0, 1999, false},
        {"a loss told late that lasts", systemAudio, 3000, 2000, true},
        {"a microphone loss that lasts", microphone, 0, 2500, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notifications->posts.clear();
        const QDateTime broke = clock->currentDateTime();
        advance(c.toldLate);
        tracker->interrupted(c.source, reason, broke);
        advance(c.lasts);
        tracker->restored(c.source, clock->currentDateTime());
        const QString posted = (c.source == systemAudio ? q("soundReconnecting:") : q("microphoneReconnecting:")) + reason;
        QStringList told;
        if (c.notice) told << posted << q("soundWithdrawn");
        EXPECT_EQ(notifications->posts, told);
        advance(10'000);
        EXPECT_EQ(notifications->posts, told) << "nothing later either";
    }
}

// While the notice is up it follows at once: the system audio's loss takes the microphone's
// place and the other way round; capture stopping ends every loss there and takes it back.
TEST_F(SoundLossTrackerTest, TheNoticeFollowsWhatIsLostAndGoesWhenCaptureStops) {
    const QString serverGone = q("사운드 서버가 응답하지 않습니다");
    tracker->interrupted(microphone, reason, start);
    advance(2000);
    EXPECT_EQ(notifications->posts, QStringList{q("microphoneReconnecting:") + reason});
    tracker->interrupted(systemAudio, serverGone, at(2000));
    EXPECT_EQ(notifications->posts.last(), q("soundReconnecting:") + serverGone);
    EXPECT_EQ(tracker->soundIssue(), serverGone);
    const QDateTime stop = advance(1000);
    tracker->endAll();
    EXPECT_TRUE(tracker->isEmpty());
    EXPECT_EQ(notifications->posts.last(), q("soundWithdrawn"));
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[2], (Note{systemAudio, at(2000), stop, serverGone, false}));
    EXPECT_EQ(notes[3], (Note{microphone, start, stop, reason, false}));
    EXPECT_TRUE(cameBack.empty()) << "not back, only no longer waited for";
    advance(120'000);
    EXPECT_TRUE(gaveUp.isEmpty());
}

// The microphone switched during its loss: that loss ends now without a return; a system loss
// goes on.
TEST_F(SoundLossTrackerTest, ASwitchedMicrophoneEndsOnlyItsOwnLoss) {
    tracker->interrupted(microphone, reason, start);
    tracker->interrupted(systemAudio, reason, start);
    const QDateTime switched = advance(1500);
    tracker->endMicrophone();
    EXPECT_EQ(notes.back(), (Note{microphone, start, switched, reason, false}));
    EXPECT_EQ(tracker->soundIssue(), reason);
    EXPECT_TRUE(cameBack.empty());
    tracker->endMicrophone();
    EXPECT_EQ(notes.size(), 3u);
    advance(58'500);
    EXPECT_EQ(gaveUp, QStringList{reason});
}

// The system audio's return takes its notice back while the microphone is still lost; the
// microphone's notice comes once that loss has lasted on its own for the notice's wait.
TEST_F(SoundLossTrackerTest, TheMicrophoneLeftLostIsToldOnceItsLossLastedOnItsOwn) {
    tracker->interrupted(systemAudio, reason, start);
    tracker->interrupted(microphone, reason, start);
    advance(5000);
    EXPECT_EQ(notifications->posts, QStringList{q("soundReconnecting:") + reason});
    tracker->restored(systemAudio, at(5000));
    EXPECT_EQ(tracker->microphoneSoundIssue(), reason);
    EXPECT_EQ(notifications->posts.last(), q("soundWithdrawn"));
    advance(1999);
    EXPECT_EQ(notifications->posts.size(), 2);
    advance(1);
    EXPECT_EQ(notifications->posts.last(), q("microphoneReconnecting:") + reason);
    // The system audio lost again while that notice is up: told at once, in its place.
    tracker->interrupted(systemAudio, reason, at(7000));
    EXPECT_EQ(notifications->posts.last(), q("soundReconnecting:") + reason);
}

// The microphone's return says that the sound is back only when the system audio was lost during
// the microphone's loss and came back close to it.
TEST_F(SoundLossTrackerTest, TheMicrophonesReturnSaysTheSoundIsBackWhenBothCameBackTogether) {
    struct Case {
        const char* name;
        int systemLost, systemBack;  // ms after the microphone was lost; -1: the system audio was not lost
        int microphoneBack;
        MeetingAudioSource said;
    };
    const Case cases[] = {
        {"the microphone alone", -1, -1, 5000, microphone},
        {"both, the system audio 27 ms earlier", 0, 4973, 5000, systemAudio},
        {"both, the system audio 1.9 s earlier", 100, 3100, 5000, systemAudio},
        {"both, the system audio long before", 100, 1000, 5000, microphone},
        {"the system audio lost and back before the microphone was lost", -900, -100, 5000, microphone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tracker = nullptr;
        SetUp();
        const QDateTime lost = clock->currentDateTime();
        if (c.systemLost != -1) {
            tracker->interrupted(systemAudio, reason, lost.addMSecs(c.systemLost));
            tracker->restored(systemAudio, lost.addMSecs(c.systemBack));
        }
        tracker->interrupted(microphone, reason, lost);
        tracker->restored(microphone, lost.addMSecs(c.microphoneBack));
        ASSERT_FALSE(cameBack.empty());
        EXPECT_EQ(cameBack.back(), c.said);
        cameBack.clear();
    }
}

// The notice that told a session's end goes when the next session starts, once; a later loss's
// notice that took its place is not the end's.
TEST_F(SoundLossTrackerTest, TheEndsNoticeGoesWhenTheNextSessionStarts) {
    tracker->sessionStarts();
    EXPECT_TRUE(notifications->posts.isEmpty()) << "no end was told";
    tracker->interrupted(systemAudio, reason, start);
    advance(60'000);
    EXPECT_EQ(notifications->posts.last(), q("soundGivenUp:") + reason);
    tracker->sessionStarts();
    EXPECT_EQ(notifications->posts.last(), q("soundWithdrawn"));
    const auto posts = notifications->posts.size();
    tracker->sessionStarts();
    EXPECT_EQ(notifications->posts.size(), posts);

    // Ended again; the next loss's notice then takes the end's place.
    tracker->interrupted(systemAudio, reason, at(60'000));
    advance(60'000);
    EXPECT_EQ(notifications->posts.last(), q("soundGivenUp:") + reason);
    tracker->interrupted(systemAudio, reason, at(120'000));
    advance(2000);
    EXPECT_EQ(notifications->posts.last(), q("soundReconnecting:") + reason) << "in the end's place";
    tracker->restored(systemAudio, at(122'000));
    tracker->sessionStarts();
    EXPECT_EQ(notifications->posts.last(), q("soundWithdrawn"));
    EXPECT_EQ(notifications->posts.count(q("soundWithdrawn")), 2) << "only the reconnect's withdrawal";
}

}  // namespace

// The session's capture stops for a while (a pause, a rebuild) while the microphone is lost, and
// the capture that runs anew reports it lost again from its own start: that is the loss going on,
// one note with its first time and its first reason, told on the desktop once. What ends the
// session, a new session or the microphone switched in between makes the next report a loss of
// its own.
TEST_F(SoundLossTrackerTest, AMicrophoneLostAcrossAPauseIsOneLossWithOneNoteAndOneNotice) {
    enum class Between { nothing, stop, stopAndNewSession, microphoneSwitched };
    struct Case {
        const char* name;
        int pausedAt;  // ms after the loss
        Between between;
        bool oneLoss;
        QStringList told;  // the notices, by the end
    };
    const QString missing = q("마이크를 찾을 수 없습니다");
    const QString told = q("microphoneReconnecting:") + reason;
    const QString toldAnew = q("microphoneReconnecting:") + missing;
    const QString withdrawn = q("soundWithdrawn");
    const Case cases[] = {
        {"told before the pause", 3000, Between::nothing, true, {told, withdrawn}},
        {"paused before it was told", 1000, Between::nothing, true, {told, withdrawn}},
        {"stopped from the pause", 3000, Between::stop, false, {told, withdrawn, toldAnew, withdrawn}},
        {"a new session", 3000, Between::stopAndNewSession, false, {told, withdrawn, toldAnew, withdrawn}},
        {"the microphone switched off and on", 3000, Between::microphoneSwitched, false,
         {told, withdrawn, toldAnew, withdrawn}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tracker = nullptr;
        notes.clear();
        notifications->posts.clear();
        clock->setCurrentDateTime(start);
        SetUp();

        tracker->interrupted(microphone, reason, start);
        advance(c.pausedAt);
        for (int pause = 0; pause < 2; ++pause) {
            // Twice: a pause and its resume, then a rebuild.
            tracker->captureStopsForAWhile();
            EXPECT_TRUE(tracker->isEmpty());
            EXPECT_FALSE(tracker->microphoneSoundIssue());
            EXPECT_EQ(notes.back().until, clock->currentDateTime()) << "the note ends where listening stopped";
            advance(10'000);
            if (pause == 1) {
                if (c.between == Between::stop) tracker->endAll();
                if (c.between == Between::stopAndNewSession) {
                    tracker->endAll();
                    tracker->sessionStarts();
                }
                if (c.between == Between::microphoneSwitched) tracker->endMicrophone();
            }
            const QDateTime resumed = clock->currentDateTime();
            tracker->interrupted(microphone, missing, resumed);
            EXPECT_TRUE(tracker->microphoneSoundIssue());
            advance(5000);
        }
        const QDateTime back = advance(1000);
        tracker->restored(microphone, back);

        std::vector<QDateTime> losses;
        for (const Note& note : notes)
            if (std::find(losses.begin(), losses.end(), note.since) == losses.end()) losses.push_back(note.since);
        if (c.oneLoss) {
            EXPECT_EQ(losses, std::vector<QDateTime>{start});
            EXPECT_EQ(notes.back(), (Note{microphone, start, back, reason, false}));
        } else {
            EXPECT_EQ(losses.size(), 2u) << "the report after what ended the loss is a loss of its own";
            EXPECT_EQ(notes.back().reason, missing);
        }
        EXPECT_EQ(notifications->posts, c.told);
    }
}
