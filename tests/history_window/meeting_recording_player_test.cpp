#include "history_window/meeting_recording_player.h"

#include "audio/meeting_audio_recorder.h"
#include "audio/own_playback.h"
#include "audio/pulse_connection.h"
#include "fake_recording_playback.h"
#include "history_window/meeting_detail_view.h"
#include "history_window/meeting_detail_view_model.h"
#include "meeting_detail_test_support.h"
#include "audio/pulse_test_util.h"
#include "support/silent_socket_server.h"
#include "support/sink_monitor.h"
#include "support/test_env.h"

#include <QAbstractButton>
#include <QtEndian>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSlider>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

namespace velunt {
namespace {

using namespace std::chrono_literals;
using State = MeetingRecordingPlayer::State;
using test::FakeRecordingPlayback;
using test::SinkMonitor;

QString recordingPath(const QString& name) { return MeetingAudioRecorder::recordingsDirectory() + QLatin1Char('/') + name; }

// An empty file where the recording should be, enough for the fake player.
QString placeholderRecording() {
    QDir().mkpath(MeetingAudioRecorder::recordingsDirectory());
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".m4a");
    QFile file(recordingPath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return name;
}

class RecordingPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { meeting = store.addMeeting(QStringLiteral("m")); }

    std::unique_ptr<MeetingRecordingPlayer> makeCard(bool show = true) {
        auto card = std::make_unique<MeetingRecordingPlayer>(
            *meeting, MeetingRecordingPlayer::Services{test::fakePlaybackFactory(script), clock,
                                                       [this](const QString& path) { revealed << path; }});
        card->setAttribute(Qt::WA_DontShowOnScreen);
        if (show) card->show();
        return card;
    }
    QString labelText(QWidget& card, const char* name) {
        auto* label = card.findChild<QLabel*>(QString::fromLatin1(name));
        return label && label->isVisibleTo(&card) ? label->text() : QString();
    }
    bool controlsShown(QWidget& card) {
        auto* play = card.findChild<QAbstractButton*>(QStringLiteral("playButton"));
        return play && play->isVisibleTo(&card);
    }

    test::DetailStore store;
    Meeting* meeting = nullptr;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeRecordingPlayback::Script> script = std::make_shared<FakeRecordingPlayback::Script>();
    QStringList revealed;
};

TEST_F(RecordingPlayerTest, StatesOfTheCard) {
    enum class Load { succeeds, fails, soundServerSilent };
    struct Case {
        const char* name;
        bool ended;
        std::optional<QString> fileName;  // "*" for a file that exists
        std::optional<QString> recordingError;
        Load load;
        State state;
        bool controls;
        bool note;
        QString loadError;
    };
    const QString missing = QStringLiteral("녹음 파일을 찾을 수 없습니다. 파일이 옮겨졌거나 삭제되었을 수 있습니다.");
    const QString damaged = QStringLiteral("녹음 파일을 읽을 수 없습니다. 파일이 손상되었을 수 있습니다.");
    const QString unanswered = PulseAudioError::unansweredText();
    const std::vector<Case> cases = {
        {"still recording, even with an error", false, QStringLiteral("*"), QStringLiteral("disk full"), Load::succeeds,
         State::recordingInProgress, false, true, {}},
        {"no file name", true, std::nullopt, QStringLiteral("disk full"), Load::succeeds, State::noFile, false, false, {}},
        {"a name that is no bare .m4a", true, QStringLiteral("../x.m4a"), std::nullopt, Load::succeeds, State::noFile, false,
         false, {}},
        {"file deleted", true, QStringLiteral("gone.m4a"), std::nullopt, Load::succeeds, State::openFailed, false, false,
         missing},
        {"damaged file", true, QStringLiteral("*"), std::nullopt, Load::fails, State::openFailed, false, false, damaged},
        {"the sound server does not answer", true, QStringLiteral("*"), std::nullopt, Load::soundServerSilent,
         State::soundUnavailable, false, false, unanswered},
        {"ready", true, QStringLiteral("*"), std::nullopt, Load::succeeds, State::ready, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meeting->setEndedAt(c.ended ? std::optional<QDateTime>(QDateTime(QDate(2025, 3, 14), QTime(10, 0), Qt::UTC))
                                    : std::nullopt);
        meeting->setRecordingFileName(c.fileName && *c.fileName == QLatin1String("*") ? placeholderRecording() : c.fileName);
        meeting->setRecordingError(c.recordingError);
        script->loadSucceeds = c.load != Load::fails;
        script->soundUnavailable = c.load == Load::soundServerSilent ? std::optional<QString>(unanswered) : std::nullopt;
        auto card = makeCard();
        EXPECT_EQ(card->state(), c.state);
        EXPECT_EQ(controlsShown(*card), c.controls);
        EXPECT_EQ(!labelText(*card, "recordingNote").isEmpty(), c.note);
        EXPECT_EQ(labelText(*card, "loadError"), c.loadError);
        EXPECT_EQ(labelText(*card, "recordingError"),
                  c.recordingError ? QStringLiteral("녹음 저장 오류: ") + *c.recordingError : QString());
        EXPECT_EQ(labelText(*card, "loadingNote"), QString()) << "loaded or failed: no longer loading";
        auto* reveal = card->findChild<QAbstractButton*>(QStringLiteral("revealButton"));
        EXPECT_EQ(reveal->isVisibleTo(card.get()), c.controls) << "the reveal link only with a playable file";
    }
}

// What became of a meeting a crash left open: a recording the launch could not make whole (the
// meeting stays open for the next launch) says so with the reason, not that it is still being
// recorded; a recording killed before its first second reached the file says that nothing was
// recorded, not that it is damaged.
TEST_F(RecordingPlayerTest, ARepairThatFailedAndARecordingWithoutSoundAreSaidAsSuch) {
    const QString name = test::writeRecording(2.0);
    ASSERT_FALSE(name.isEmpty());
    QFile file(recordingPath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();
    const qsizetype firstFragment = whole.indexOf("moof") - 4;
    ASSERT_GT(firstFragment, 0);
    script->loadSucceeds = false;  // no player can open either of them
    struct Case {
        const char* name;
        bool ended;
        std::optional<QString> repairError;
        QByteArray bytes;
        State state;
        QString shown;
    };
    const Case cases[] = {
        {"repair failed", false, QStringLiteral("Read-only file system"), whole.left(whole.size() / 2), State::repairFailed,
         QStringLiteral("앱이 비정상 종료되어 끊긴 녹음을 복구하지 못했습니다. 녹음 파일은 그대로 두었으며 다음에 앱을 시작할 때 다시 "
                        "복구합니다. 오류: Read-only file system")},
        {"nothing recorded", true, std::nullopt, whole.left(firstFragment), State::nothingRecorded,
         QStringLiteral("녹음된 소리가 없습니다. 녹음이 시작된 직후에 앱이 종료되었습니다.")},
        {"killed inside its first fragment's header", true, std::nullopt, whole.left(firstFragment + 40),
         State::nothingRecorded, QStringLiteral("녹음된 소리가 없습니다. 녹음이 시작된 직후에 앱이 종료되었습니다.")},
        {"damaged", true, std::nullopt, QByteArray("not a recording\n").repeated(50), State::openFailed,
         QStringLiteral("녹음 파일을 읽을 수 없습니다. 파일이 손상되었을 수 있습니다.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        meeting->setEndedAt(c.ended ? std::optional<QDateTime>(QDateTime(QDate(2025, 3, 14), QTime(10, 0), Qt::UTC))
                                    : std::nullopt);
        meeting->setRecordingFileName(name);
        meeting->setRecordingRepairError(c.repairError);
        auto card = makeCard();
        EXPECT_EQ(card->state(), c.state);
        EXPECT_EQ(labelText(*card, "loadError"), c.shown);
        EXPECT_EQ(labelText(*card, "recordingNote"), QString());
        EXPECT_FALSE(controlsShown(*card));
    }
}

// The stored recording error holds what the recorder could not write and, apart from it, the
// stretches without sound: each under its own heading.
TEST_F(RecordingPlayerTest, SoundLossesAndRecorderFailuresHaveTheirOwnHeadings) {
    struct Case {
        const char* name;
        QString stored;
        QString shown;
    };
    const QString loss = QStringLiteral("소리가 끊겼습니다 (10:00:01–10:00:09): 사운드 서버와의 연결이 끊어졌습니다.");
    const QString brief = QStringLiteral("마이크 소리가 잠깐 끊겼습니다 (10:00:12, 1초 미만): 녹음하던 오디오 장치가 사라졌습니다.");
    const QString since = QStringLiteral("소리가 끊겼습니다 (10:01:00부터): 사운드 서버가 응답하지 않습니다.");
    const QString notBack = QStringLiteral("마이크 소리가 끊겨 돌아오지 않았습니다 (10:02:00–10:03:00): 장치 없음");
    const QString failure = QStringLiteral("디스크 공간이 부족합니다");
    const std::vector<Case> cases = {
        {"a recorder failure", failure, QStringLiteral("녹음 저장 오류: ") + failure},
        {"sound losses only", loss + u'\n' + brief + u'\n' + since + u'\n' + notBack,
         QStringLiteral("녹음 중 소리 끊김: ") + loss + u'\n' + brief + u'\n' + since + u'\n' + notBack},
        {"both", failure + u'\n' + loss,
         QStringLiteral("녹음 저장 오류: ") + failure + QStringLiteral("\n녹음 중 소리 끊김: ") + loss},
        {"a failure that reads like a loss but is none", QStringLiteral("소리가 끊겼습니다"),
         QStringLiteral("녹음 저장 오류: 소리가 끊겼습니다")},
    };
    meeting->setRecordingFileName(placeholderRecording());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meeting->setRecordingError(c.stored);
        auto card = makeCard();
        EXPECT_EQ(labelText(*card, "recordingError"), c.shown);
    }
}

TEST_F(RecordingPlayerTest, AMeetingThatEndsWhileShownLoadsItsRecording) {
    meeting->setEndedAt(std::nullopt);
    meeting->setRecordingFileName(placeholderRecording());
    auto card = makeCard();
    EXPECT_EQ(card->state(), State::recordingInProgress);
    EXPECT_EQ(script->made, 0);
    meeting->setEndedAt(QDateTime(QDate(2025, 3, 14), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(card->state(), State::ready);
    EXPECT_EQ(script->last->loadedFile, *meeting->recordingURL());
}

// However long the player takes to open a file, the card waits for its answer: a slow open is still
// loading, never a missing or damaged file, and it completes when the player gets there.
TEST_F(RecordingPlayerTest, ASlowOpenIsStillLoadingAndCompletesLate) {
    meeting->setRecordingFileName(placeholderRecording());
    script->loadAtOnce = false;
    auto card = makeCard();
    EXPECT_EQ(card->state(), State::loading);
    clock->advance(10min);
    test::drainEvents();
    EXPECT_EQ(card->state(), State::loading);
    EXPECT_EQ(labelText(*card, "loadError"), QString());
    EXPECT_FALSE(controlsShown(*card));
    EXPECT_EQ(labelText(*card, "loadingNote"), QStringLiteral("녹음을 여는 중…")) << "the card says it is loading";
    ASSERT_NE(script->last, nullptr);
    script->last->finishLoad();
    EXPECT_EQ(card->state(), State::ready);
    EXPECT_TRUE(controlsShown(*card));
    EXPECT_EQ(labelText(*card, "loadError"), QString());
    EXPECT_EQ(labelText(*card, "loadingNote"), QString());
}

// A meeting of thousands of lines, whose transcript the pane writes in parts while the recording
// opens. The open does not wait for the transcript; an open that ends only long after the
// transcript (and after minutes on the clock) is loading until then, and then plays.
TEST_F(RecordingPlayerTest, ALongMeetingsRecordingOpensBesideItsTranscriptHoweverSlowly) {
    constexpr int kLines = 5000;
    auto settings = test::makeDetailSettings();
    for (int i = 0; i < kLines; ++i)
        store.addSegment(meeting, {QStringLiteral("Line %1 of a long meeting, with words enough to wrap across the column.").arg(i),
                                   i * 1.5, QStringLiteral("긴 회의의 %1번째 줄").arg(i)});
    meeting->setRecordingFileName(placeholderRecording());
    store.save();
    MeetingDetailView::Services services{clock};
    services.makePlayback = test::fakePlaybackFactory(script);
    const auto openPane = [&] {
        auto pane = std::make_unique<MeetingDetailView>(store.context(), *settings, meeting->persistentModelID(), services);
        pane->resize(900, 1000);
        pane->setAttribute(Qt::WA_DontShowOnScreen);
        pane->show();
        return pane;
    };

    {
        SCOPED_TRACE("the player answers on a later turn of the event loop");
        script->loadAtOnce = false;
        script->loadOnNextTurn = true;
        auto pane = openPane();
        ASSERT_NE(pane->recordingPlayer(), nullptr);
        ASSERT_FALSE(pane->isTranscriptComplete());
        ASSERT_TRUE(test::waitUntil([&] { return pane->recordingPlayer()->state() != State::loading; }, 120s));
        EXPECT_EQ(pane->recordingPlayer()->state(), State::ready);
        EXPECT_FALSE(pane->isTranscriptComplete()) << "the recording opened only after the transcript";
    }
    {
        SCOPED_TRACE("the player answers long after the transcript");
        script->loadOnNextTurn = false;
        auto pane = openPane();
        MeetingRecordingPlayer* card = pane->recordingPlayer();
        ASSERT_NE(card, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return pane->isTranscriptComplete(); }, 120s));
        clock->advance(5min);
        test::drainEvents();
        EXPECT_EQ(card->state(), State::loading);
        EXPECT_EQ(labelText(*card, "loadError"), QString()) << "a slow open is no damaged file";
        ASSERT_NE(script->last, nullptr);
        script->last->finishLoad();
        EXPECT_EQ(card->state(), State::ready);
        EXPECT_TRUE(controlsShown(*card));
        card->togglePlayback();
        EXPECT_TRUE(script->last->isPlaying());
    }
}

TEST_F(RecordingPlayerTest, PlayPauseRewindAndPolling) {
    meeting->setRecordingFileName(placeholderRecording());
    auto card = makeCard();
    ASSERT_EQ(card->state(), State::ready);
    FakeRecordingPlayback* player = script->last;
    auto* play = card->findChild<QAbstractButton*>(QStringLiteral("playButton"));
    auto* time = card->findChild<QLabel*>(QStringLiteral("timeLabel"));
    EXPECT_EQ(time->text(), QStringLiteral("00:00 / 00:10"));
    EXPECT_EQ(play->accessibleName(), QStringLiteral("녹음 재생"));

    play->click();
    EXPECT_TRUE(card->isPlaying());
    EXPECT_EQ(play->accessibleName(), QStringLiteral("녹음 일시정지"));
    player->time = 2.5;
    clock->advance(199ms);
    EXPECT_EQ(card->position(), 0);
    clock->advance(1ms);
    EXPECT_EQ(card->position(), 2.5) << "read every 0.2 s";
    EXPECT_EQ(time->text(), QStringLiteral("00:02 / 00:10"));

    play->click();
    EXPECT_FALSE(card->isPlaying());

    // At the end (within 0.05 s): starts again from the beginning.
    player->time = 9.96;
    play->click();
    EXPECT_TRUE(card->isPlaying());
    EXPECT_EQ(player->time, 0);
    player->pause();
    player->time = 9.9;
    play->click();
    EXPECT_EQ(player->time, 9.9) << "0.1 s before the end is not the end";

    // The player stops by itself at the end: the next poll shows the play symbol again.
    player->pause();
    clock->advance(200ms);
    EXPECT_FALSE(card->isPlaying());
    EXPECT_EQ(play->accessibleName(), QStringLiteral("녹음 재생"));

    card->seek(4);
    EXPECT_EQ(player->time, 4);
    card->revealInFinder();
    EXPECT_EQ(revealed, QStringList{meeting->recordingURL()->toLocalFile()});
}

// Played while a session runs whose system lane records the whole output (the sound server
// cannot leave our playback out), the card says that the playback is recorded and captioned too;
// not while paused, nor when the lane leaves our playback out or no session runs. A session that
// starts (or falls back) while it plays is told at the next look.
TEST_F(RecordingPlayerTest, PlayingWhileASessionRecordsTheWholeOutputSaysSo) {
    using Lane = OwnPlayback::SystemLane;
    struct Restore {
        ~Restore() { OwnPlayback::instance().setSystemLane(Lane::notRunning); }
    } restore;
    meeting->setRecordingFileName(placeholderRecording());
    auto card = makeCard();
    ASSERT_EQ(card->state(), State::ready);
    auto* play = card->findChild<QAbstractButton*>(QStringLiteral("playButton"));
    const auto noteShown = [&] { return !labelText(*card, "recordedBySessionNote").isEmpty(); };
    struct Case {
        Lane lane;
        bool shown;
    };
    for (const Case c : {Case{Lane::notRunning, false}, Case{Lane::leavesOutOwnPlayback, false}, Case{Lane::recordsWholeOutput, true}}) {
        SCOPED_TRACE(static_cast<int>(c.lane));
        OwnPlayback::instance().setSystemLane(c.lane);
        play->click();
        ASSERT_TRUE(card->isPlaying());
        EXPECT_EQ(noteShown(), c.shown);
        play->click();
        EXPECT_FALSE(noteShown()) << "shown while paused";
    }
    OwnPlayback::instance().setSystemLane(Lane::notRunning);
    play->click();
    EXPECT_FALSE(noteShown());
    OwnPlayback::instance().setSystemLane(Lane::recordsWholeOutput);
    clock->advance(200ms);
    EXPECT_TRUE(noteShown()) << "a session started while playing was not told";
    OwnPlayback::instance().setSystemLane(Lane::notRunning);
    clock->advance(200ms);
    EXPECT_FALSE(noteShown());
    EXPECT_TRUE(labelText(*card, "recordedBySessionNote").isEmpty());
}

// A player that has played to its end starts again from the beginning, wherever its backend
// reported the end; moved after the end, it plays from there.
TEST_F(RecordingPlayerTest, PlayAfterTheEndStartsFromTheBeginning) {
    struct Case {
        const char* name;
        double reportedEnd;
        std::optional<double> movedTo;
        double startsAt;
    };
    const std::vector<Case> cases = {
        {"the end reported at the length", 10, std::nullopt, 0},
        {"the end reported 0.2 s short of the length", 9.8, std::nullopt, 0},
        {"the end reported 3 s short of the length", 7, std::nullopt, 0},
        {"moved back after the end", 9.8, 4, 4},
    };
    meeting->setRecordingFileName(placeholderRecording());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = makeCard();
        ASSERT_EQ(card->state(), State::ready);
        FakeRecordingPlayback* player = script->last;
        auto* play = card->findChild<QAbstractButton*>(QStringLiteral("playButton"));
        play->click();
        ASSERT_TRUE(card->isPlaying());
        player->time = 8;
        clock->advance(200ms);
        player->playToEnd(c.reportedEnd);
        clock->advance(200ms);
        EXPECT_FALSE(card->isPlaying());
        EXPECT_EQ(play->accessibleName(), QStringLiteral("녹음 재생"));
        if (c.movedTo) card->seek(*c.movedTo);

        play->click();
        EXPECT_TRUE(card->isPlaying());
        EXPECT_EQ(player->time, c.startsAt);
        EXPECT_EQ(card->position(), c.startsAt);
    }
}

TEST_F(RecordingPlayerTest, AClickOnTheTrackAndTheKeysSeek) {
    meeting->setRecordingFileName(placeholderRecording());
    script->duration = 600;
    auto card = makeCard();
    card->resize(600, card->sizeHint().height());
    test::drainEvents();
    ASSERT_EQ(card->state(), State::ready);
    FakeRecordingPlayback* player = script->last;
    auto* slider = card->findChild<QSlider*>(QStringLiteral("positionSlider"));
    auto* time = card->findChild<QLabel*>(QStringLiteral("timeLabel"));
    ASSERT_NE(slider, nullptr);
    EXPECT_NE(slider->focusPolicy() & Qt::TabFocus, 0);

    // A click three quarters along the track goes there, and the next poll keeps it.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() * 3 / 4, slider->height() / 2));
    EXPECT_NEAR(player->time, 450, 30);
    const double clicked = player->time;
    EXPECT_EQ(card->position(), clicked);
    clock->advance(200ms);
    EXPECT_EQ(card->position(), clicked) << "the poll reads the new position back";
    EXPECT_EQ(slider->value(), std::lround(clicked * 1000));

    // Arrows move by 5 s, the page keys by 30 s, Home and End to the ends.
    struct Step {
        Qt::Key key;
        double expected;
    };
    player->time = 100;
    clock->advance(200ms);
    const Step steps[] = {{Qt::Key_Right, 105}, {Qt::Key_Left, 100}, {Qt::Key_PageUp, 130},
                          {Qt::Key_PageDown, 100}, {Qt::Key_End, 600}, {Qt::Key_Home, 0}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key);
        QTest::keyClick(slider, step.key);
        EXPECT_NEAR(player->time, step.expected, 1e-6);
        clock->advance(200ms);
        EXPECT_NEAR(card->position(), step.expected, 1e-6);
    }
    EXPECT_EQ(time->text(), QStringLiteral("00:00 / 10:00"));
}

TEST_F(RecordingPlayerTest, PlaybackThatDoesNotStartIsReportedAndControlsStay) {
    meeting->setRecordingFileName(placeholderRecording());
    script->playStarts = false;
    auto card = makeCard();
    card->togglePlayback();
    EXPECT_EQ(labelText(*card, "loadError"), QStringLiteral("녹음을 재생할 수 없습니다."));
    EXPECT_TRUE(controlsShown(*card));
    EXPECT_EQ(card->state(), State::ready);
}

TEST_F(RecordingPlayerTest, AVeryShortRecordingStillHasASliderRange) {
    meeting->setRecordingFileName(placeholderRecording());
    script->duration = 0.001;
    auto card = makeCard();
    EXPECT_EQ(card->findChild<QSlider*>(QStringLiteral("positionSlider"))->maximum(), 10) << "0.01 s in milliseconds";
}

TEST_F(RecordingPlayerTest, HidingOrDestroyingTheCardStopsPlayback) {
    meeting->setRecordingFileName(placeholderRecording());
    auto card = makeCard();
    card->togglePlayback();
    ASSERT_TRUE(script->last->isPlaying());
    card->hide();
    EXPECT_FALSE(script->last->isPlaying());
    EXPECT_FALSE(card->isPlaying());
    clock->advance(1s);
    card->show();
    ASSERT_EQ(card->state(), State::ready) << "shown again: loaded again";
    card->togglePlayback();
    FakeRecordingPlayback* player = script->last;
    ASSERT_TRUE(player->isPlaying());
    const int stops = script->stops;
    card.reset();
    EXPECT_GT(script->stops, stops);
}

TEST_F(RecordingPlayerTest, SwitchingMeetingsInThePaneStopsPlayback) {
    auto settings = test::makeDetailSettings();
    meeting->setRecordingFileName(placeholderRecording());
    store.save();
    Meeting* other = store.addMeeting(QStringLiteral("other"));
    MeetingDetailView::Services services{clock};
    services.makePlayback = test::fakePlaybackFactory(script);
    auto pane = std::make_unique<MeetingDetailView>(store.context(), *settings, meeting->persistentModelID(), services);
    pane->setAttribute(Qt::WA_DontShowOnScreen);
    pane->show();
    ASSERT_NE(pane->recordingPlayer(), nullptr);
    ASSERT_EQ(pane->recordingPlayer()->state(), State::ready);
    pane->recordingPlayer()->togglePlayback();
    ASSERT_TRUE(script->last->isPlaying());
    FakeRecordingPlayback* player = script->last;
    const int stops = script->stops;
    pane = std::make_unique<MeetingDetailView>(store.context(), *settings, other->persistentModelID(), services);
    EXPECT_GT(script->stops, stops);
    EXPECT_EQ(script->last, nullptr) << "the player went with its card";
    (void)player;
}

// The application's own recorder and the real player on the sound server: playback runs in real
// time, so these wait generously and never measure.
class RealPlaybackTest : public RecordingPlayerTest {
protected:
    void SetUp() override {
        RecordingPlayerTest::SetUp();
        if (!test::hasPulseAudio()) GTEST_SKIP() << "needs the test sound server";
    }
    std::unique_ptr<MeetingRecordingPlayer> makeRealCard() {
        auto card = std::make_unique<MeetingRecordingPlayer>(
            *meeting, MeetingRecordingPlayer::Services{StreamRecordingPlayback::factory(), Clock::system(), {}});
        card->setAttribute(Qt::WA_DontShowOnScreen);
        card->show();
        return card;
    }
};

// The load's check of the sound server may still wait for a server that does not answer when
// the playback is given another file, or goes: it is dropped, and nothing else happens.
TEST_F(RecordingPlayerTest, ACheckWaitingForASilentServerIsDroppedByAnotherLoadOrTheEnd) {
    using namespace std::chrono_literals;
    test::SilentSocketServer hung(60s);
    ASSERT_TRUE(hung.listening());
    test::ScopedEnv env("PULSE_SERVER", hung.address());
    const QString name = test::writeRecording(1);
    ASSERT_FALSE(name.isEmpty());
    const QUrl file = QUrl::fromLocalFile(recordingPath(name));
    for (const bool again : {true, false}) {
        SCOPED_TRACE(again ? "another load" : "the playback goes");
        auto playback = std::make_unique<StreamRecordingPlayback>();
        bool answered = false;
        QObject::connect(playback.get(), &RecordingPlayback::soundUnavailable, [&] { answered = true; });
        QObject::connect(playback.get(), &RecordingPlayback::loadFailed, [&] { answered = true; });
        QObject::connect(playback.get(), &RecordingPlayback::loaded, [&] { answered = true; });
        playback->load(file);
        // The check has connected and waits for the server's first words.
        test::waitUntil([] { return false; }, 500ms);
        if (again) playback->load(file);
        else playback.reset();
        EXPECT_FALSE(answered);
        if (again) {
            ASSERT_TRUE(test::waitUntil([&] { return answered; }, 60s));
        }
    }
}

// Stops a sound server with a signal while it lives, the way a hung server sits: it accepts and
// never answers. Goes on when it goes.
class StoppedServer {
public:
    explicit StoppedServer(qint64 pid) : m_pid(static_cast<pid_t>(pid)) { stopped = ::kill(m_pid, SIGSTOP) == 0; }
    ~StoppedServer() { resume(); }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;
    void resume() {
        if (std::exchange(stopped, false)) ::kill(m_pid, SIGCONT);
    }
    bool stopped = false;

private:
    pid_t m_pid;
};

// The sound server stops answering after the card has loaded its recording. Play, a move while
// the play waits for the server, and the card's end hold nothing: the card says the server does
// not answer and keeps its controls; once the server answers again, Play plays.
TEST_F(RecordingPlayerTest, PlayOnASoundServerThatStoppedAnsweringSaysSoAndPlaysOnceItAnswers) {
    test::PrivateSoundServer server;
    ASSERT_TRUE(server.start());
    test::ScopedEnv env("PULSE_SERVER", server.address());
    const QString name = test::writeRecording(6);
    ASSERT_FALSE(name.isEmpty());
    meeting->setRecordingFileName(name);
    const auto makeRealCard = [&] {
        auto card = std::make_unique<MeetingRecordingPlayer>(
            *meeting, MeetingRecordingPlayer::Services{StreamRecordingPlayback::factory(), Clock::system(), {}});
        card->setAttribute(Qt::WA_DontShowOnScreen);
        card->show();
        return card;
    };
    auto card = makeRealCard();
    ASSERT_TRUE(test::waitUntil([&] { return card->state() != State::loading; }, 60s));
    ASSERT_EQ(card->state(), State::ready) << card->loadError().value_or(QString()).toStdString();

    StoppedServer stopped(server.pid());
    ASSERT_TRUE(stopped.stopped);
    test::TickWatch ticks;
    card->togglePlayback();
    EXPECT_TRUE(card->isPlaying());
    card->seek(2);
    ASSERT_TRUE(test::waitUntil([&] { return card->loadError().has_value(); }, 60s)) << "the card tells what happened";
    EXPECT_EQ(card->loadError(), PulseAudioError::unansweredText());
    EXPECT_EQ(labelText(*card, "loadError"), PulseAudioError::unansweredText());
    EXPECT_FALSE(card->isPlaying());
    EXPECT_EQ(card->state(), State::ready);
    EXPECT_TRUE(controlsShown(*card)) << "Play can be pressed again";
    EXPECT_NEAR(card->position(), 2, 0.01) << "where the move put it";

    // Pressed again while it still does not answer, then the card goes while it waits.
    card->togglePlayback();
    test::waitUntil([] { return false; }, 500ms);
    card.reset();
    EXPECT_LT(ticks.longestGap(), 3000) << "milliseconds in which the main thread did not answer";

    stopped.resume();
    card = makeRealCard();
    ASSERT_TRUE(test::waitUntil([&] { return card->state() != State::loading; }, 60s));
    ASSERT_EQ(card->state(), State::ready) << card->loadError().value_or(QString()).toStdString();
    StoppedServer again(server.pid());
    card->seek(2);
    card->togglePlayback();
    ASSERT_TRUE(test::waitUntil([&] { return card->loadError().has_value(); }, 60s));
    again.resume();
    card->togglePlayback();
    EXPECT_FALSE(card->loadError().has_value()) << "the last play's failure is not this one's";
    EXPECT_TRUE(test::waitUntil([&] { return card->position() > 2.5; }, 60s)) << "plays once the server answers";
    EXPECT_TRUE(card->isPlaying());
    EXPECT_FALSE(card->loadError().has_value());
}

// A sound server of the test's own with the recording card on it, and its speakers' monitor.
class OwnServerPlaybackTest : public RecordingPlayerTest {
protected:
    void SetUp() override {
        RecordingPlayerTest::SetUp();
        ASSERT_TRUE(server.start());
        env.emplace("PULSE_SERVER", server.address());
    }
    std::unique_ptr<MeetingRecordingPlayer> makeRealCard(double seconds) {
        const QString name = test::writeRecording(seconds);
        EXPECT_FALSE(name.isEmpty());
        meeting->setRecordingFileName(name);
        auto card = std::make_unique<MeetingRecordingPlayer>(
            *meeting, MeetingRecordingPlayer::Services{StreamRecordingPlayback::factory(), Clock::system(), {}});
        card->setAttribute(Qt::WA_DontShowOnScreen);
        card->show();
        EXPECT_TRUE(test::waitUntil([&] { return card->state() != State::loading; }, 60s));
        return card;
    }
    void expectReady(MeetingRecordingPlayer& card) {
        EXPECT_EQ(card.state(), State::ready) << card.loadError().value_or(QString()).toStdString();
        EXPECT_TRUE(controlsShown(card)) << "Play can be pressed";
    }

    test::PrivateSoundServer server;
    std::optional<test::ScopedEnv> env;
};

// Play, then Pause while the server has not yet opened the play's stream (it was stopped): once
// the server goes on, nothing of the play may be heard, not even the first write.
TEST_F(OwnServerPlaybackTest, APausePressedBeforeASlowServerOpensThePlayIsNeverHeard) {
    SinkMonitor monitor(QStringLiteral("private_out.monitor"));
    ASSERT_TRUE(test::waitUntil([&] { return monitor.size() > 0; }, 60s)) << "the speakers' monitor records";
    auto card = makeRealCard(6);
    expectReady(*card);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::size_t from = 0;
        {
            StoppedServer stopped(server.pid());
            ASSERT_TRUE(stopped.stopped);
            from = monitor.size();
            card->togglePlayback();
            ASSERT_TRUE(card->isPlaying());
            // The play waits for the server to open its stream.
            test::waitUntil([] { return false; }, 300ms);
            card->togglePlayback();
            ASSERT_FALSE(card->isPlaying());
        }
        ASSERT_TRUE(monitor.wait(1.5));
        EXPECT_FALSE(monitor.waitForSound(from, 0ms).has_value()) << "the paused play was heard";
        EXPECT_FALSE(card->loadError().has_value());
    }
    // The next play is heard.
    const std::size_t pressed = monitor.size();
    card->togglePlayback();
    EXPECT_TRUE(monitor.waitForSound(pressed, 60s).has_value());
}

// The place in the recording (seconds) of the last tenth of a second heard before `end`.
std::optional<double> lastHeardPlace(const SinkMonitor& monitor, std::size_t from, std::size_t end) {
    constexpr std::size_t window = SinkMonitor::kRate / 100;
    constexpr std::size_t span = SinkMonitor::kRate / 10;
    for (std::size_t at = end; at >= from + span + window; at -= window)
        if (monitor.rms(at - window, window) > 0.05) {
            const auto hz = monitor.pitch(at - span, span);
            if (!hz) return std::nullopt;
            return test::recordingTonePosition(*hz) + 0.05;
        }
    return std::nullopt;
}

// The server goes while the recording plays: restarted, ended, or hung (stopped). The card says
// what happened to the server, in its words, keeps its controls, and the position stays where the
// sound was last heard (what the server held but never played is not skipped); Play plays on.
TEST_F(OwnServerPlaybackTest, AServerThatGoesOrHangsWhilePlayingIsSaidSoAndNothingIsSkipped) {
    struct Case {
        const char* name;
        // Done while playing; returns a server that does not answer, when it makes one.
        std::function<std::unique_ptr<StoppedServer>(test::PrivateSoundServer&)> spoil;
        QString said;
        // After the card has said it: the server there again.
        std::function<void(test::PrivateSoundServer&)> mend;
    };
    const std::vector<Case> cases = {
        {"restarted",
         [](test::PrivateSoundServer& s) {
             s.stop();
             EXPECT_TRUE(s.start());
             return nullptr;
         },
         StreamRecordingPlayback::serverGoneText(), [](test::PrivateSoundServer&) {}},
        {"ended",
         [](test::PrivateSoundServer& s) {
             s.stop();
             return nullptr;
         },
         StreamRecordingPlayback::serverGoneText(), [](test::PrivateSoundServer& s) { EXPECT_TRUE(s.start()); }},
        {"hung", [](test::PrivateSoundServer& s) { return std::make_unique<StoppedServer>(s.pid()); },
         PulseAudioError::unansweredText(), [](test::PrivateSoundServer&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto monitor = std::make_unique<SinkMonitor>(QStringLiteral("private_out.monitor"));
        ASSERT_TRUE(test::waitUntil([&] { return monitor->size() > 0; }, 60s)) << "the speakers' monitor records";
        auto card = makeRealCard(30);
        expectReady(*card);
        const std::size_t pressed = monitor->size();
        card->togglePlayback();
        ASSERT_TRUE(monitor->waitForSound(pressed, 60s).has_value());
        ASSERT_TRUE(monitor->wait(1.5));
        auto hung = c.spoil(server);
        ASSERT_TRUE(test::waitUntil([&] { return card->loadError().has_value(); }, 60s)) << "the card tells what happened";
        EXPECT_EQ(card->loadError(), c.said);
        EXPECT_EQ(labelText(*card, "loadError"), c.said);
        EXPECT_FALSE(card->isPlaying());
        expectReady(*card);
        if (hung) {
            // What reached the speakers before the server stopped is all there is of it.
            QCoreApplication::processEvents();
            const auto last = lastHeardPlace(*monitor, pressed, monitor->size());
            ASSERT_TRUE(last.has_value()) << "the sound before the server stopped";
            EXPECT_LT(card->position(), *last + 0.15) << "seconds never heard are skipped";
            EXPECT_GT(card->position(), *last - 1.0);
            hung.reset();
        }
        c.mend(server);
        monitor = std::make_unique<SinkMonitor>(QStringLiteral("private_out.monitor"));
        ASSERT_TRUE(test::waitUntil([&] { return monitor->size() > 0; }, 60s));
        const double at = card->position();
        card->togglePlayback();
        EXPECT_FALSE(card->loadError().has_value());
        EXPECT_TRUE(test::waitUntil([&] { return card->position() > at + 0.5; }, 60s)) << "plays on";
        EXPECT_TRUE(card->isPlaying());
        EXPECT_TRUE(monitor->waitForSound(0, 60s).has_value()) << "heard";
        EXPECT_FALSE(card->loadError().has_value());
    }
}

// A card opened while the sound server does not answer (stopped) says so and keeps Play: once
// the server answers, Play plays.
TEST_F(OwnServerPlaybackTest, ACardOpenedWhileTheServerIsStoppedKeepsPlayAndPlaysOnceItAnswers) {
    // Keeps the output running, as a desktop's does (an idle null sink catches up on the time it
    // sat idle at once when it starts again).
    SinkMonitor monitor(QStringLiteral("private_out.monitor"));
    ASSERT_TRUE(test::waitUntil([&] { return monitor.size() > 0; }, 60s)) << "the speakers' monitor records";
    auto stopped = std::make_unique<StoppedServer>(server.pid());
    ASSERT_TRUE(stopped->stopped);
    auto card = makeRealCard(6);
    expectReady(*card);
    EXPECT_EQ(card->loadError(), PulseAudioError::unansweredText());
    EXPECT_EQ(labelText(*card, "loadError"), PulseAudioError::unansweredText());
    EXPECT_NEAR(card->duration(), 6, 0.25);
    stopped.reset();
    ASSERT_TRUE(monitor.wait(0.5));
    const std::size_t pressed = monitor.size();
    card->togglePlayback();
    EXPECT_FALSE(card->loadError().has_value());
    EXPECT_TRUE(monitor.waitForSound(pressed, 60s).has_value()) << "plays once the server answers";
    EXPECT_TRUE(test::waitUntil([&] { return card->position() > 0.5; }, 60s));
    EXPECT_TRUE(card->isPlaying());
    EXPECT_FALSE(card->loadError().has_value());
}

// A server without a real output plays into its placeholder: nothing is heard, so the card says
// there is no output rather than running its clock in silence, before a play and when the output
// goes while playing; Play tries again.
TEST_F(OwnServerPlaybackTest, PlayingIntoThePlaceholderOutputSaysThereIsNoOutput) {
    const auto removeOutput = [this] {
        ASSERT_TRUE(server.pactl({QStringLiteral("unload-module"), QStringLiteral("module-null-sink")}));
        // The server puts up its placeholder in its place.
        ASSERT_TRUE(test::waitUntil([&] { return server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("auto_null")}); }, 60s));
    };
    for (const bool whilePlaying : {false, true}) {
        SCOPED_TRACE(whilePlaying ? "the output goes while playing" : "no output before the play");
        // Keeps the output running while it is there, as a desktop's does.
        SinkMonitor monitor(QStringLiteral("private_out.monitor"));
        ASSERT_TRUE(test::waitUntil([&] { return monitor.size() > 0; }, 60s)) << "the speakers' monitor records";
        auto card = makeRealCard(20);
        expectReady(*card);
        if (whilePlaying) {
            card->togglePlayback();
            ASSERT_TRUE(test::waitUntil([&] { return card->position() > 0.3; }, 60s));
            removeOutput();
        } else {
            removeOutput();
            card->togglePlayback();
        }
        ASSERT_TRUE(test::waitUntil([&] { return card->loadError().has_value(); }, 60s)) << "the card tells";
        EXPECT_EQ(card->loadError(), StreamRecordingPlayback::noOutputText());
        EXPECT_FALSE(card->isPlaying());
        expectReady(*card);
        const double at = card->position();
        EXPECT_LT(at, 19) << "the clock did not run on to the end";

        ASSERT_TRUE(server.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=private_out"),
                                  QStringLiteral("rate=48000"), QStringLiteral("channels=1")}));
        ASSERT_TRUE(server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("private_out")}));
        card->togglePlayback();
        EXPECT_TRUE(test::waitUntil([&] { return card->position() > at + 0.5; }, 60s)) << "plays once there is an output";
        EXPECT_FALSE(card->loadError().has_value());
    }
}

// A playback that goes, or loads another file, while its worker still reads the file (a slow
// disk: a pipe that gives a little at a time) returns at once: the worker's reads end on its stop.
// Counted in bytes: the reader lets go of the file long before a format check could have read
// what it wants of it.
TEST_F(RecordingPlayerTest, APlaybackThatGoesWhileItsFileIsStillReadDoesNotWaitForTheFile) {
    ::signal(SIGPIPE, SIG_IGN);
    QTemporaryDir dir;
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "another load" : "the playback goes");
        const QByteArray fifo = dir.filePath(again ? QStringLiteral("again") : QStringLiteral("goes")).toUtf8();
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
        std::atomic<std::size_t> written = 0;
        std::atomic<bool> closed = false;
        std::jthread writer([&](std::stop_token stop) {
            const int fd = ::open(fifo.constData(), O_WRONLY);
            if (fd < 0) return;
            // Never held by a reader that stops reading.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            const QByteArray piece(4096, '\0');
            while (!stop.stop_requested()) {
                if (::write(fd, piece.constData(), static_cast<std::size_t>(piece.size())) >= 0) {
                    written += static_cast<std::size_t>(piece.size());
                } else if (errno != EAGAIN) {
                    closed = true;
                    break;
                }
                std::this_thread::sleep_for(50ms);
            }
            ::close(fd);
        });
        auto playback = std::make_unique<StreamRecordingPlayback>();
        playback->load(QUrl::fromLocalFile(QString::fromUtf8(fifo)));
        ASSERT_TRUE(test::waitUntil([&] { return written >= 16384; }, 60s)) << "the file is being read";
        if (again) playback->load(QUrl::fromLocalFile(recordingPath(test::writeRecording(1))));
        else playback.reset();
        const std::size_t atTheEnd = written;
        EXPECT_TRUE(test::waitUntil([&] { return closed.load(); }, 60s)) << "the reader let go of the file";
        // A format check reads up to a megabyte before it gives up on such a file.
        EXPECT_LT(atTheEnd, 512u * 1024) << "bytes the main thread waited for";
        writer.request_stop();
    }
}

TEST_F(RealPlaybackTest, ARecordingOfTheRecorderLoadsWithItsDurationAndPlays) {
    const QString name = test::writeRecording(3.0);
    ASSERT_FALSE(name.isEmpty());
    meeting->setRecordingFileName(name);
    auto card = makeRealCard();
    ASSERT_TRUE(test::waitUntil([&] { return card->state() != State::loading; }, 60s));
    ASSERT_EQ(card->state(), State::ready) << card->loadError().value_or(QString()).toStdString();
    EXPECT_NEAR(card->duration(), 3.0, 0.25);
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("timeLabel"))->text(), QStringLiteral("00:00 / 00:03"));

    card->togglePlayback();
    EXPECT_FALSE(card->loadError().has_value());
    ASSERT_TRUE(test::waitUntil([&] { return card->position() > 0.2; }, 60s)) << "the position advances";
    EXPECT_TRUE(card->isPlaying());

    card->hide();
    EXPECT_FALSE(card->isPlaying());
    EXPECT_FALSE(card->playback() && card->playback()->isPlaying());
}


// Where in a recording of the rising tone (see test::writeRecording) the sound heard from `onset`
// on comes from: the place of the first tenth of a second of unbroken sound within the second
// after it, and the seconds heard from `onset` to that tenth.
struct Heard {
    double position;
    double after;
};
std::optional<Heard> heardPlace(const SinkMonitor& monitor, std::size_t onset) {
    constexpr std::size_t span = SinkMonitor::kRate / 10;
    for (std::size_t at = onset + SinkMonitor::kRate / 50; at + span <= std::min(monitor.size(), onset + SinkMonitor::kRate);
         at += SinkMonitor::kRate / 100)
        if (const auto hz = monitor.pitch(at, span))
            // The pitch counted is the one in the middle of the span.
            return Heard{test::recordingTonePosition(*hz) - 0.05, static_cast<double>(at - onset) / SinkMonitor::kRate};
    return std::nullopt;
}

// The sound heard from `onset`, after Play at `pressed`, is the recording's own from `startsAt`:
// its first unbroken tenth of a second comes from there, or from no further on than the server's
// time since Play (a busy machine can drop what came too late for the speakers, or leave gaps),
// and at the file's level.
void expectHeardFrom(const SinkMonitor& monitor, std::size_t pressed, std::size_t onset, double startsAt) {
    const auto heard = heardPlace(monitor, onset);
    ASSERT_TRUE(heard.has_value()) << "no tenth of a second of unbroken sound in the second heard";
    const double sincePlay = static_cast<double>(onset - pressed) / SinkMonitor::kRate + heard->after;
    EXPECT_GT(heard->position, startsAt - 0.3) << "the place in the recording heard first";
    EXPECT_LT(heard->position, startsAt + 0.3 + sincePlay) << "the place in the recording heard first";
    const double fileLevel = test::kRecordingToneAmplitude / std::numbers::sqrt2;
    const double level = monitor.soundLevel(onset, SinkMonitor::kRate);
    EXPECT_GT(level, fileLevel * 0.7);
    EXPECT_LT(level, fileLevel * 1.4);
}

// Play is heard at once, however long the card had its recording open before, and from the
// position the slider shows; after the end, from the beginning. Where a sound comes from in the
// recording is told by its pitch (the recordings rise in pitch); a start that comes late is silence
// on the speakers first.
TEST_F(RealPlaybackTest, PlayIsHeardAtOnceFromTheShownPosition) {
    // Far below the late starts this catches (as long as the wait before the play: 6 s and more),
    // far above a start on a busy machine.
    constexpr double kPrompt = 4.0;
    struct Case {
        const char* name;
        double tone;
        // Done with the card loaded and shown, before the play that is measured.
        std::function<void(MeetingRecordingPlayer&, SinkMonitor&)> before;
        // Negative: where the card shows it is.
        double startsAt;
        // Whether a late start is the fault to catch (after the end it is no sound at all, or the
        // sound of another place).
        bool prompt;
    };
    const auto playToTheEnd = [](MeetingRecordingPlayer& card, SinkMonitor& monitor) {
        ASSERT_TRUE(test::waitUntil([&] { return card.position() > 1 && !card.isPlaying(); }, 60s)) << "reaches the end";
        EXPECT_NEAR(card.position(), card.duration(), 0.01) << "the slider at the end";
        ASSERT_TRUE(monitor.wait(2));
    };
    const auto playAndHear = [](MeetingRecordingPlayer& card, SinkMonitor& monitor) {
        const std::size_t from = monitor.size();
        card.togglePlayback();
        ASSERT_TRUE(monitor.waitForSound(from, 60s)) << "the first play is heard";
        ASSERT_TRUE(test::waitUntil([&] { return card.position() > 1; }, 60s));
    };
    const std::vector<Case> cases = {
        {"opened long before the first play", 4,
         [](MeetingRecordingPlayer&, SinkMonitor& monitor) { ASSERT_TRUE(monitor.wait(8)); }, 0, true},
        {"moved while loaded, then played", 8,
         [](MeetingRecordingPlayer& card, SinkMonitor& monitor) {
             card.seek(5);
             ASSERT_TRUE(monitor.wait(6));
         },
         5, true},
        {"paused, then played again", 8,
         [&](MeetingRecordingPlayer& card, SinkMonitor& monitor) {
             playAndHear(card, monitor);
             card.togglePlayback();
             ASSERT_FALSE(card.isPlaying());
             ASSERT_TRUE(monitor.wait(6));
         },
         -1, true},
        {"stopped, then played again", 8,
         [&](MeetingRecordingPlayer& card, SinkMonitor& monitor) {
             playAndHear(card, monitor);
             card.stopPlayback();
             ASSERT_TRUE(monitor.wait(6));
         },
         0, true},
        {"played to the end, then played again", 1.5,
         [&](MeetingRecordingPlayer& card, SinkMonitor& monitor) {
             card.togglePlayback();
             playToTheEnd(card, monitor);
         },
         0, false},
    };
    SinkMonitor monitor;
    ASSERT_TRUE(test::waitUntil([&] { return monitor.size() > 0; }, 60s)) << "the speakers' monitor records";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = test::writeRecording(c.tone);
        ASSERT_FALSE(name.isEmpty());
        meeting->setRecordingFileName(name);
        auto card = makeRealCard();
        ASSERT_TRUE(test::waitUntil([&] { return card->state() != State::loading; }, 60s));
        ASSERT_EQ(card->state(), State::ready) << card->loadError().value_or(QString()).toStdString();
        c.before(*card, monitor);
        if (::testing::Test::HasFatalFailure()) return;
        const double startsAt = c.startsAt >= 0 ? c.startsAt : card->position();

        const std::size_t pressed = monitor.size();
        card->togglePlayback();
        ASSERT_TRUE(card->isPlaying());
        EXPECT_NEAR(card->position(), startsAt, 0.25) << "the time shown at play";
        const auto sound = monitor.waitForSound(pressed, 60s);
        ASSERT_TRUE(sound.has_value()) << "nothing reached the speakers";
        if (c.prompt) {
            EXPECT_LT(static_cast<double>(*sound - pressed) / SinkMonitor::kRate, kPrompt) << "seconds of silence before the sound";
        }

        // The file's sound from that place, and the time running on.
        ASSERT_TRUE(monitor.wait(1.2));
        expectHeardFrom(monitor, pressed, *sound, startsAt);
        EXPECT_TRUE(test::waitUntil([&] { return card->position() > startsAt + 0.5; }, 60s)) << "the position advances";
        card->hide();
        EXPECT_FALSE(card->playback()->isPlaying());
    }
}

// A recording cut short mid-fragment, the way a crash leaves it (its header gives no length):
// the card shows the length of the sound that is there, and a move to 80 % of it is heard from
// there.
TEST_F(RealPlaybackTest, ARecordingCutShortShowsItsTrueLengthAndPlaysFromAMoveIntoIt) {
    const QString name = test::writeRecording(12);
    ASSERT_FALSE(name.isEmpty());
    QFile file(recordingPath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Cut in the middle of the sound of a fragment past 70 % of the file (its top-level boxes
    // are a size and a type each).
    const QByteArray bytes = file.readAll();
    qint64 cut = 0;
    for (qint64 at = 0; at + 8 <= bytes.size() && cut == 0;) {
        const auto size = static_cast<qint64>(qFromBigEndian<quint32>(bytes.constData() + at));
        if (size < 8) break;
        if (bytes.mid(at + 4, 4) == "mdat" && at + size > bytes.size() * 7 / 10) cut = at + size / 2;
        at += size;
    }
    ASSERT_GT(cut, 0);
    ASSERT_TRUE(file.resize(cut));
    file.close();
    const auto [errors, decodable] = test::decodeWithFfmpeg(recordingPath(name));
    ASSERT_GT(decodable, 5) << errors.toStdString();
    ASSERT_LT(decodable, 11.5);
    meeting->setRecordingFileName(name);
    SinkMonitor monitor;
    ASSERT_TRUE(test::waitUntil([&] { return monitor.size() > 0; }, 60s)) << "the speakers' monitor records";
    auto card = makeRealCard();
    ASSERT_TRUE(test::waitUntil([&] { return card->state() != State::loading; }, 60s));
    ASSERT_EQ(card->state(), State::ready) << card->loadError().value_or(QString()).toStdString();
    EXPECT_NEAR(card->duration(), decodable, 0.1) << "the length of the sound in the file";
    EXPECT_EQ(labelText(*card, "timeLabel"),
              QStringLiteral("00:00 / ") + MeetingDetailViewModel::timestamp(card->duration()));

    const double target = card->duration() * 0.8;
    card->seek(target);
    const std::size_t pressed = monitor.size();
    card->togglePlayback();
    const auto sound = monitor.waitForSound(pressed, 60s);
    ASSERT_TRUE(sound.has_value()) << "nothing reached the speakers";
    ASSERT_TRUE(monitor.wait(1.2));
    expectHeardFrom(monitor, pressed, *sound, target);
    EXPECT_TRUE(test::waitUntil([&] { return !card->isPlaying(); }, 60s)) << "plays to the end of the sound";
    EXPECT_NEAR(card->position(), card->duration(), 0.01);
}

// What is asked of the player once it has played to its end is kept: a play starts from the
// beginning, a position chosen there is where the next play starts.
TEST_F(RealPlaybackTest, RequestsAtTheEndAreKept) {
    struct Case {
        const char* name;
        std::function<void(RecordingPlayback&)> atTheEnd;
        // Asked once the end has settled; nothing when the request itself plays.
        bool thenPlay;
        double startsAt;
    };
    const std::vector<Case> cases = {
        {"play", [](RecordingPlayback& p) { EXPECT_TRUE(p.play()); }, false, 0},
        {"move back, then play", [](RecordingPlayback& p) {
             p.setCurrentTime(1);
             EXPECT_TRUE(p.play());
         },
         false, 1},
        {"move back", [](RecordingPlayback& p) { p.setCurrentTime(1); }, true, 1},
        {"stop", [](RecordingPlayback& p) { p.stop(); }, true, 0},
    };
    const QString name = test::writeRecording(6);
    ASSERT_FALSE(name.isEmpty());
    const QUrl file = QUrl::fromLocalFile(recordingPath(name));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamRecordingPlayback playback;
        bool loaded = false;
        QObject::connect(&playback, &RecordingPlayback::loaded, [&] { loaded = true; });
        playback.load(file);
        ASSERT_TRUE(test::waitUntil([&] { return loaded; }, 60s));

        playback.setCurrentTime(5);
        ASSERT_TRUE(playback.play());
        ASSERT_TRUE(test::waitUntil([&] { return playback.atEnd(); }, 60s)) << "plays to its end";
        EXPECT_FALSE(playback.isPlaying());
        EXPECT_DOUBLE_EQ(playback.currentTime(), playback.duration()) << "the position at the end is the length";
        c.atTheEnd(playback);
        if (c.thenPlay) {
            QTest::qWait(500);
            EXPECT_FALSE(playback.isPlaying());
            EXPECT_NEAR(playback.currentTime(), c.startsAt, 0.01) << "the position asked for at the end";
            EXPECT_FALSE(playback.atEnd());
            ASSERT_TRUE(playback.play());
        }
        EXPECT_TRUE(playback.isPlaying());
        double seen = 0;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                seen = playback.currentTime();
                return seen > c.startsAt + 0.3;
            },
            60s))
            << "plays on";
        // A start from anywhere else starts 4 s further on, or ends at once.
        EXPECT_LT(seen, c.startsAt + 3) << "from where it was asked to start";
        EXPECT_TRUE(playback.isPlaying());
        EXPECT_FALSE(playback.atEnd()) << "no second end";
    }
}

// Paused, moved, played, moved near the end while playing: the player could stop short of its
// end, still playing, or report its end short of its length, and Play after the end then gave no
// sound. Three rounds on one card, each let run to its end and played again.
TEST_F(RealPlaybackTest, MovedNearTheEndWhilePlayingItEndsAndPlaysAgainFromTheBeginning) {
    SinkMonitor monitor;
    ASSERT_TRUE(test::waitUntil([&] { return monitor.size() > 0; }, 60s)) << "the speakers' monitor records";
    const QString name = test::writeRecording(30);
    ASSERT_FALSE(name.isEmpty());
    meeting->setRecordingFileName(name);
    auto card = makeRealCard();
    ASSERT_TRUE(test::waitUntil([&] { return card->state() != State::loading; }, 60s));
    ASSERT_EQ(card->state(), State::ready) << card->loadError().value_or(QString()).toStdString();
    const double duration = card->duration();
    const auto playFromTheBeginning = [&] {
        // What the speakers still had of the end has been heard.
        ASSERT_TRUE(monitor.wait(1));
        const std::size_t pressed = monitor.size();
        card->togglePlayback();
        ASSERT_TRUE(card->isPlaying());
        EXPECT_NEAR(card->position(), 0, 0.01) << "the time shown at play";
        // The fault was no sound at all: what is heard is the recording's beginning.
        const auto sound = monitor.waitForSound(pressed, 60s);
        ASSERT_TRUE(sound.has_value()) << "nothing reached the speakers";
        ASSERT_TRUE(monitor.wait(1.2));
        expectHeardFrom(monitor, pressed, *sound, 0);
        double seen = 0;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                seen = card->position();
                return seen > 0.5;
            },
            60s))
            << "the position advances";
        EXPECT_LT(seen, 10) << "from the beginning";
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        playFromTheBeginning();
        if (::testing::Test::HasFatalFailure()) return;
        card->togglePlayback();
        ASSERT_FALSE(card->isPlaying());
        card->seek(duration * 0.25);
        card->togglePlayback();
        ASSERT_TRUE(card->isPlaying());
        ASSERT_TRUE(test::waitUntil([&] { return card->position() > duration * 0.25 + 0.5; }, 60s));
        card->seek(duration * 0.95);
        ASSERT_TRUE(test::waitUntil([&] { return !card->isPlaying(); }, 60s)) << "reaches the end";
        EXPECT_NEAR(card->position(), duration, 0.01) << "the slider at the end";
        EXPECT_EQ(card->findChild<QAbstractButton*>(QStringLiteral("playButton"))->accessibleName(), QStringLiteral("녹음 재생"));
    }
    playFromTheBeginning();
}

// A file that is there but cannot be decoded is said to be damaged, and the card offers no
// controls.
TEST_F(RealPlaybackTest, AnUndecodableRecordingShowsTheOpenFailure) {
    struct Case {
        const char* name;
        std::function<void(QFile&)> spoil;
    };
    const std::vector<Case> cases = {
        {"cut short after its first bytes", [](QFile& file) { ASSERT_TRUE(file.resize(120)); }},
        {"emptied", [](QFile& file) { ASSERT_TRUE(file.resize(0)); }},
        {"text under the recording's name",
         [](QFile& file) {
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(QByteArray("not a recording\n").repeated(500));
             file.close();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = test::writeRecording(2.0);
        ASSERT_FALSE(name.isEmpty());
        QFile file(recordingPath(name));
        c.spoil(file);
        meeting->setRecordingFileName(name);
        auto card = makeRealCard();
        ASSERT_TRUE(test::waitUntil([&] { return card->state() != State::loading; }, 60s));
        EXPECT_EQ(card->state(), State::openFailed);
        EXPECT_EQ(card->loadError(), QStringLiteral("녹음 파일을 읽을 수 없습니다. 파일이 손상되었을 수 있습니다."));
        EXPECT_FALSE(card->findChild<QAbstractButton*>(QStringLiteral("playButton"))->isVisibleTo(card.get()));
    }
}

// The recording of a meeting of thousands of lines opens in the pane beside its transcript, on a
// busy machine too, and plays.
TEST_F(RealPlaybackTest, ALongMeetingsRecordingOpensAndPlays) {
    constexpr int kLines = 5000;
    auto settings = test::makeDetailSettings();
    for (int i = 0; i < kLines; ++i)
        store.addSegment(meeting, {QStringLiteral("Line %1 of a long meeting, with words enough to wrap across the column.").arg(i),
                                   i * 1.5, QStringLiteral("긴 회의의 %1번째 줄").arg(i)});
    const QString name = test::writeRecording(3.0);
    ASSERT_FALSE(name.isEmpty());
    meeting->setRecordingFileName(name);
    store.save();
    MeetingDetailView::Services services{Clock::system()};
    auto pane = std::make_unique<MeetingDetailView>(store.context(), *settings, meeting->persistentModelID(), services);
    pane->resize(900, 1000);
    pane->setAttribute(Qt::WA_DontShowOnScreen);
    pane->show();
    MeetingRecordingPlayer* card = pane->recordingPlayer();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return card->state() != State::loading; }, 120s));
    ASSERT_EQ(card->state(), State::ready) << card->loadError().value_or(QString()).toStdString();
    EXPECT_NEAR(card->duration(), 3.0, 0.25);
    card->togglePlayback();
    EXPECT_TRUE(test::waitUntil([&] { return card->position() > 0.2; }, 60s)) << "the position advances";
    EXPECT_FALSE(card->loadError().has_value());
    ASSERT_TRUE(test::waitUntil([&] { return pane->isTranscriptComplete(); }, 120s));
}

}  // namespace
}  // namespace velunt

