/*
 * Drives the overlay's decision functions and the list's follow state directly, without building a
 * view. The table tests pass plain values (control flags, a phase, a given "now", language codes)
 * and compare the returned text, flag or duration with the row's expectation. RecordingPauses and
 * SubtitleListFollow keep state between calls, so in their tests the order of calls is part of
 * what is checked. The Korean literals rely on Korean being the installed interface language,
 * which a test that switches to English has to restore.
 */
#include "overlay/overlay_transcription_controls.h"
#include "overlay/overlay_view_logic.h"
#include "overlay/subtitle_list_follow.h"
#include "overlay_test_support.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velunt;
using namespace velunt::OverlayViewLogic;

// Feeds the same row to two functions: headerVisibility reads the whole controls object, while
// isSessionActive sees just canPause and the phase. The "starting" row is active through canPause
// and the "paused" row through its phase, as canPause is false there.
TEST(OverlayViewLogic, HeaderVisibilityTable) {
    struct Case {
        const char* situation;
        bool canPause, canToggle, canManage;
        std::optional<SpeakerMode> active;
        PipelinePhase phase;
        // Positional, so the order of the flags matters. In these rows the first flag is true
        // where the active mode is sourceSeparated, the second follows canManage and the third
        // canToggle. PauseControl turns to resume in the paused phase.
        HeaderVisibility expected;
        bool stopHelp;
    };
    const Case cases[] = {
        {"start choice", false, false, true, std::nullopt, PipelinePhase::choosingMode(),
         {false, true, false, PauseControl::none, false}, false},
        {"no session, mic menu not allowed", false, false, false, std::nullopt, PipelinePhase::idle(),
         {false, false, false, PauseControl::none, false}, false},
        {"starting, separated", true, false, true, SpeakerMode::sourceSeparated, PipelinePhase::preparing(),
         {true, true, false, PauseControl::pause, true}, true},
        {"translating, mode off", true, true, false, SpeakerMode::off, PipelinePhase::listening(),
         {false, false, true, PauseControl::pause, true}, true},
        {"paused", false, true, true, SpeakerMode::sourceSeparated, PipelinePhase::paused(),
         {true, true, true, PauseControl::resume, true}, true},
    };
    for (const Case& c : cases) {
        OverlayTranscriptionControls controls;
        controls.setCanPauseTranscription(c.canPause);
        controls.setCanToggleRecording(c.canToggle);
        controls.setCanManageMicrophoneLanguage(c.canManage);
        controls.setActiveSpeakerMode(c.active);
        EXPECT_EQ(headerVisibility(controls, c.phase), c.expected) << c.situation;
        EXPECT_EQ(isSessionActive(c.canPause, c.phase), c.stopHelp) << c.situation;
    }
    // An active session gets the stop text and the shortcut is left out of it; otherwise the
    // shortcut is placed inside the hide text. The flag is the value isSessionActive returns.
    EXPECT_EQ(closeHelpText(true, QStringLiteral("Super+Alt+O")), QStringLiteral("세션 중지"));
    EXPECT_EQ(closeHelpText(false, QStringLiteral("Super+Alt+O")), QStringLiteral("오버레이 숨기기 (Super+Alt+O로 다시 표시)"));
}

// The current time is an argument, so elapsed times are exact and need no clock. The rows also fix
// which state wins when several flags are set: a pause hides an audio interruption, and a missing
// start time means "not saved" unless the session itself keeps notes.
TEST(OverlayViewLogic, RecordingBadgeWithAnInjectedNow) {
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    struct Case {
        bool recording;
        std::optional<QDateTime> startedAt;
        bool savesAudio;
        QDateTime now;
        QString expected;
        // These three have defaults so that rows can leave them out; since initialisation is
        // positional, a row that needs `paused` must spell out the two before it.
        bool audioInterrupted = false;
        bool sessionRecords = false;
        bool paused = false;
    };
    // The time is minutes and seconds with no hours: 7627 s is 127 * 60 + 7, so 127:07. A start 3
    // s ahead of now gives 00:00 rather than a negative time.
    const Case cases[] = {
        {true, start, true, start, QStringLiteral("녹음·기록 중 00:00")},
        {true, start, true, start.addSecs(65), QStringLiteral("녹음·기록 중 01:05")},
        {true, start, false, start.addSecs(65), QStringLiteral("기록 중 01:05")},
        {true, start, true, start.addMSecs(65'999), QStringLiteral("녹음·기록 중 01:05")},  // truncated
        {true, start.addSecs(3), true, start, QStringLiteral("녹음·기록 중 00:00")},          // starts in the future
        {true, start, true, start.addSecs(7627), QStringLiteral("녹음·기록 중 127:07")},
        {true, std::nullopt, true, start, QStringLiteral("저장 안 함")},
        {false, start, true, start.addSecs(10), QStringLiteral("저장 안 함")},
        // Audio that is not being saved keeps the recording in the label, said as stopped.
        {true, start, true, start.addSecs(65), QStringLiteral("녹음 멈춤·기록 중 01:05"), true},
        {true, start, false, start.addSecs(65), QStringLiteral("녹음 멈춤·기록 중 01:05"), true},
        {false, start, false, start.addSecs(65), QStringLiteral("저장 안 함"), true},
        // A session started to keep notes whose meeting is not open yet (starting, or paused
        // before it opened) says so, without a time.
        {false, std::nullopt, false, start, QStringLiteral("기록 중"), false, true},
        {false, std::nullopt, true, start.addSecs(65), QStringLiteral("기록 중"), false, true},
        {true, start, true, start.addSecs(65), QStringLiteral("녹음·기록 중 01:05"), false, true},
        // Paused, notes say so with the time the meeting's clock shows (held by RecordingPauses),
        // whatever becomes of the audio meanwhile; paused before the meeting opened, without a time.
        {true, start, true, start.addSecs(31), QStringLiteral("일시정지됨·기록 중 00:31"), false, true, true},
        {true, start, false, start.addSecs(31), QStringLiteral("일시정지됨·기록 중 00:31"), false, false, true},
        {true, start, true, start.addSecs(31), QStringLiteral("일시정지됨·기록 중 00:31"), true, true, true},
        {false, std::nullopt, true, start.addSecs(31), QStringLiteral("일시정지됨·기록 중"), false, true, true},
        // A paused session without notes has nothing of a recording to pause.
        {false, std::nullopt, false, start.addSecs(31), QStringLiteral("저장 안 함"), false, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recordingBadgeText(c.recording, c.startedAt, c.savesAudio, c.now, c.audioInterrupted, c.sessionRecords,
                                     c.paused),
                  c.expected)
            << c.expected.toStdString();
}

// The state word follows the same precedence as the full badge text but carries no time, and with
// audio being saved it names the recording alone instead of recording and notes.
TEST(OverlayViewLogic, RecordingBadgeStateWordInEitherLanguage) {
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    struct Case {
        bool recording;
        std::optional<QDateTime> startedAt;
        bool savesAudio;
        bool audioInterrupted;
        QString korean;
        QString english;
        bool sessionRecords = false;
        bool paused = false;
    };
    const Case cases[] = {
        {true, start, true, false, QStringLiteral("녹음 중"), QStringLiteral("Recording")},
        {true, start, false, false, QStringLiteral("기록 중"), QStringLiteral("Notes on")},
        {true, start, true, true, QStringLiteral("녹음 멈춤"), QStringLiteral("Audio off")},
        {true, start, false, true, QStringLiteral("녹음 멈춤"), QStringLiteral("Audio off")},
        {true, std::nullopt, true, false, QStringLiteral("저장 안 함"), QStringLiteral("Not saved")},
        {false, start, false, true, QStringLiteral("저장 안 함"), QStringLiteral("Not saved")},
        // A notes session whose meeting is not open yet keeps notes all the same.
        {false, std::nullopt, true, false, QStringLiteral("기록 중"), QStringLiteral("Notes on"), true},
        // Paused: the pause, before its meeting opened or after.
        {false, std::nullopt, true, false, QStringLiteral("일시정지됨"), QStringLiteral("Paused"), true, true},
        {true, start, true, false, QStringLiteral("일시정지됨"), QStringLiteral("Paused"), true, true},
        {true, start, false, true, QStringLiteral("일시정지됨"), QStringLiteral("Paused"), false, true},
        {false, std::nullopt, false, false, QStringLiteral("저장 안 함"), QStringLiteral("Not saved"), false, true},
    };
    // Korean runs first, then English. The scope is rebuilt in each round, and its destructor puts
    // Korean back, so the tests that run afterwards in this process still find their Korean texts.
    for (const bool english : {false, true}) {
        const test::InterfaceLanguageScope scope(english ? AppLanguageChoice::english : AppLanguageChoice::korean);
        for (const Case& c : cases) {
            const QString expected = english ? c.english : c.korean;
            EXPECT_EQ(recordingBadgeStateWord(c.recording, c.startedAt, c.savesAudio, c.audioInterrupted, c.sessionRecords,
                                              c.paused),
                      expected)
                << expected.toStdString();
        }
    }
}

// The meeting's clock stands still while the session is paused and goes on from there after it;
// a new meeting starts it over.
TEST(OverlayViewLogic, RecordingPausesHoldTheMeetingsClock) {
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const QDateTime later = start.addSecs(3600);
    // One change reported to the clock followed by one reading of it. The steps of a case share a
    // RecordingPauses object, so a later step depends on the pauses before it.
    struct Step {
        std::optional<QDateTime> startedAt;
        bool paused;
        int at;           // seconds after `start` the change happens
        int readAt;       // seconds after `start` the clock is read
        int shows;        // seconds the meeting's clock shows then
    };
    struct Case {
        const char* situation;
        std::vector<Step> steps;
    };
    // Time spent paused is taken off the reading. In "two pauses" the holds last 10 s (10 to 20)
    // and 5 s (40 to 45), so at 50 the clock shows 35. In "told twice the same" the repeated pause
    // at 30 must not restart the hold: it runs from 10 to 40, and at 41 the clock shows 11. A new
    // start time drops the earlier holds, so 3605 reads as 5.
    const Case cases[] = {
        {"never paused", {{start, false, 0, 65, 65}}},
        {"paused at 31 s, read a minute later", {{start, false, 0, 31, 31}, {start, true, 31, 91, 31}}},
        {"resumed after a minute", {{start, false, 0, 0, 0}, {start, true, 31, 31, 31}, {start, false, 91, 95, 35}}},
        {"two pauses", {{start, true, 10, 20, 10}, {start, false, 20, 30, 20}, {start, true, 40, 50, 30}, {start, false, 45, 50, 35}}},
        {"told twice the same", {{start, true, 10, 10, 10}, {start, true, 30, 40, 10}, {start, false, 40, 41, 11}}},
        {"a new meeting starts over",
         {{start, true, 10, 10, 10}, {start, false, 100, 100, 10}, {later, false, 3600, 3605, 5}}},
        {"the meeting closed while paused, then another",
         {{start, true, 10, 10, 10}, {std::nullopt, true, 20, 20, 20}, {later, false, 3600, 3610, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        RecordingPauses pauses;
        for (const Step& step : c.steps) {
            pauses.update(step.startedAt, step.paused, start.addSecs(step.at));
            // With no meeting open there is no start to measure from, so the step just passes the
            // change on and its `shows` value is not checked.
            if (!step.startedAt) continue;
            // meetingTime returns a point in time, not a duration; the seconds shown are its
            // distance from that meeting's own start, which differs from `start` once a second
            // meeting opens.
            EXPECT_EQ(step.startedAt->secsTo(pauses.meetingTime(start.addSecs(step.readAt))), step.shows);
        }
    }
}

// A passing message stays 2.2 s when it is read at a glance, longer by its length, never past 12 s.
TEST(OverlayViewLogic, MessageShowTimeGrowsWithTheText) {
    using std::chrono::milliseconds;
    // Up to 20 characters the base time holds, then each further one adds 60 ms: 70 characters
    // give 2200 + 50 * 60 = 5200. At 185 the sum would be 12100, so the cap applies.
    const struct {
        qsizetype characters;
        milliseconds expected;
    } cases[] = {
        {0, milliseconds(2200)},   {10, milliseconds(2200)},  {20, milliseconds(2200)},   {21, milliseconds(2260)},
        {70, milliseconds(5200)},  {120, milliseconds(8200)}, {185, milliseconds(12000)}, {600, milliseconds(12000)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageShowTime(QString(c.characters, QChar(u'가'))), c.expected) << c.characters;
}

// The label and the effective code come from the same three inputs but differ in detail: "ko-KR"
// is shown under the name of its base language, while the effective code keeps the region.
TEST(OverlayViewLogic, MicrophoneLabelsTable) {
    struct Case {
        QString microphone;
        std::optional<QString> detected;
        QString source;
        QString label;
        QString effective;
    };
    // "auto" takes the detected language, or stays "auto" while there is none; "source" takes the
    // source language; another code stands for itself. A code without a known name, such as "pt",
    // is shown as it is.
    const Case cases[] = {
        {"auto", std::nullopt, "en", QStringLiteral("나: 언어 감지 중…"), "auto"},
        {"auto", QStringLiteral("ko"), "en", QStringLiteral("나: 한국어"), "ko"},
        {"auto", QStringLiteral("ko-KR"), "en", QStringLiteral("나: 한국어"), "ko-KR"},
        {"source", std::nullopt, "ja", QStringLiteral("나: 日本語"), "ja"},
        {"source", std::nullopt, "auto", QStringLiteral("나: auto"), "auto"},
        {"pt", std::nullopt, "en", QStringLiteral("나: pt"), "pt"},
        {"zh-Hans", std::nullopt, "en", QStringLiteral("나: 中文"), "zh-Hans"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(microphoneMenuLabel(c.microphone, c.detected, c.source), c.label) << c.microphone.toStdString();
        EXPECT_EQ(effectiveMicrophoneLanguage(c.microphone, c.detected, c.source), c.effective);
    }
    // As menu choices "auto" and "source" have titles of their own, unlike in the label above,
    // where a source language of "auto" appears as the bare code.
    EXPECT_EQ(microphoneLanguageTitle(QStringLiteral("auto")), QStringLiteral("자동"));
    EXPECT_EQ(microphoneLanguageTitle(QStringLiteral("source")), QStringLiteral("원문과 같음"));
    EXPECT_EQ(microphoneLanguageTitle(QStringLiteral("ja-JP")), QStringLiteral("日本語"));
    EXPECT_EQ(microphoneLanguageTitle(QStringLiteral("pt")), QStringLiteral("pt"));
}

TEST(OverlayViewLogic, SpeakerNoteAndFontSteps) {
    // The capture flag changes the note for sourceSeparated; with the mode off, the usual detail
    // text stays even though the microphone is not captured.
    EXPECT_EQ(speakerModeNote(SpeakerMode::sourceSeparated, false),
              QStringLiteral("마이크 포함 설정이 꺼져 있어 상대방 음성만 표시됩니다."));
    EXPECT_EQ(speakerModeNote(SpeakerMode::sourceSeparated, true), detail(SpeakerMode::sourceSeparated));
    EXPECT_EQ(speakerModeNote(SpeakerMode::off, false), detail(SpeakerMode::off));
    EXPECT_EQ(speakerModeNote(SpeakerMode::detailed, true),
              QStringLiteral("로컬 참석자 분석 모델을 준비 중입니다. 현재는 선택할 수 없습니다."));
    // The result is clamped to 11 to 28 after the step, so a stored size outside the range is
    // pulled in: 40 - 1 = 39 becomes 28.
    EXPECT_EQ(steppedFontSize(11, -1), 11);
    EXPECT_EQ(steppedFontSize(28, +1), 28);
    EXPECT_EQ(steppedFontSize(16, +1), 17);
    EXPECT_EQ(steppedFontSize(40, -1), 28);
}

TEST(SubtitleListFollow, UserScrollsStopAndRestingNearTheBottomResumes) {
    using P = SubtitleListFollow::ScrollPhase;
    const double content = 1000, container = 300;
    // Builds a geometry from the distance to the bottom. The largest offset is 1000 - 300 = 700,
    // so at(24) is an offset of 676.
    auto at = [&](double fromBottom) { return SubtitleListFollow::Geometry{content - container - fromBottom, container, content}; };
    struct Case {
        double restFromBottom;
        bool following;
    };
    // The limit is inclusive: resting 24 from the bottom resumes following, 25 does not. A fresh
    // object per distance keeps one result from leaking into the next.
    for (const Case c : {Case{0, true}, Case{24, true}, Case{25, false}, Case{400, false}}) {
        SubtitleListFollow f;
        f.scrollPhaseChanged(P::idle, P::interacting, at(100));
        EXPECT_FALSE(f.isFollowingLatest);
        f.scrollPhaseChanged(P::interacting, P::idle, at(c.restFromBottom));
        EXPECT_EQ(f.isFollowingLatest, c.following) << c.restFromBottom;
    }
    // Tracking and gliding stop following as well; a programmatic scroll changes nothing.
    SubtitleListFollow f;
    // The list is at the very bottom here, so it is the phase alone that stops following.
    f.scrollPhaseChanged(P::idle, P::tracking, at(0));
    EXPECT_FALSE(f.isFollowingLatest);
    // Set by hand so that the next transition has something to switch off.
    f.isFollowingLatest = true;
    f.scrollPhaseChanged(P::tracking, P::decelerating, at(0));
    EXPECT_FALSE(f.isFollowingLatest);
    f.jumpToLatest();
    EXPECT_TRUE(f.isFollowingLatest);
    // Coming to rest 300 from the bottom would leave following off after a user scroll; after an
    // animated one the distance is not judged, so following survives.
    f.scrollPhaseChanged(P::idle, P::animating, at(300));
    f.scrollPhaseChanged(P::animating, P::idle, at(300));
    EXPECT_TRUE(f.isFollowingLatest);

    // isAtBottom follows the geometry, independent of following.
    EXPECT_FALSE(f.geometryChanged(at(24)));
    // The return value tells whether isAtBottom flipped, not its new state: 24 left it true and
    // returned false, 25 turns it false and returns true.
    EXPECT_TRUE(f.geometryChanged(at(25)));
    EXPECT_FALSE(f.isAtBottom);
    EXPECT_TRUE(f.geometryChanged(at(0)));
    EXPECT_TRUE(f.isAtBottom);
}

TEST(SubtitleListFollow, RiseAndFadeOfNewRows) {
    SubtitleListFollow f;
    EXPECT_FALSE(f.contentSizeChanged({300, 100}));  // the first report only remembers
    EXPECT_EQ(f.contentSizeChanged({300, 130}), 30.0);
    // The content grew by 400, but the rise is capped at 160.
    EXPECT_EQ(f.contentSizeChanged({300, 530}), 160.0);
    EXPECT_FALSE(f.contentSizeChanged({320, 600}));  // the width changed: a resize, no rise
    EXPECT_FALSE(f.contentSizeChanged({320, 600.4}));  // less than half a point
    EXPECT_FALSE(f.contentSizeChanged({320, 500}));  // shrinking
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    EXPECT_TRUE(f.lastSegmentChanged(a, b));
    EXPECT_EQ(f.enteringSegmentID, b);
    // The new row starts invisible; its id and this opacity are the state a fade begins from.
    EXPECT_EQ(f.enteringOpacity, 0.0);
    EXPECT_FALSE(f.lastSegmentChanged(b, b));  // a replaced last segment does not fade again
    EXPECT_FALSE(f.lastSegmentChanged(b, std::nullopt));

    f.isFollowingLatest = false;  // not following: nothing rises or fades
    EXPECT_FALSE(f.contentSizeChanged({320, 700}));
    EXPECT_FALSE(f.lastSegmentChanged(b, c));
    // Appearing again turns following on and forgets the remembered size. The next report then
    // counts as a first one: the width is still 320, so with an old size kept, growing to 800
    // would have returned a rise.
    f.appeared();
    EXPECT_TRUE(f.isFollowingLatest);
    EXPECT_EQ(f.lastContentSize, QSizeF(0, 0));
    EXPECT_FALSE(f.contentSizeChanged({320, 800}));
}
