/*
 * Checks that the menu's texts, entries and session command follow from a MenuBarState alone. The
 * tests build states by hand, mostly as tables, and compare what the static functions of
 * MenuBarModel make of them: the status line, the audio signal line, the ordered entries and the
 * session button's title. For the button, perform() is given the same state and an adapter that
 * passes its calls to a fake controller, whose log shows what was reached. No state is shared
 * between tests, so rows can be added or reordered freely.
 */
#include "app/menu_bar_model.h"
#include "fake_app_controller.h"

#include <gtest/gtest.h>

namespace velunt {
namespace {

using Status = MenuBarState::Status;
using test::FakeAppController;

// Stands between two fragments of a line, with its spaces included, so a line with one fragment
// contains none.
const QString dot = QStringLiteral(" \u00B7 ");

// The phase stays idle unless given, even for a running status, so a row shows what the status
// decides by itself. The remaining fields keep their defaults.
MenuBarState makeState(Status status, PipelinePhase phase = PipelinePhase::idle()) {
    MenuBarState state;
    state.status = status;
    state.phase = phase;
    return state;
}

// Flattens the entries to their titles with "--" for a divider, so one comparison covers texts,
// order and the places of the dividers.
QStringList titles(const QList<MenuEntry>& entries) {
    QStringList list;
    for (const MenuEntry& entry : entries) list << (entry.kind == MenuEntry::Kind::divider ? QStringLiteral("--") : entry.title);
    return list;
}

// Returns a reference into the given list, so with a temporary list the result must be used or
// copied within the same statement. A missing title is recorded as a failure and answered with an
// empty entry, which lets the test go on.
const MenuEntry& entryTitled(const QList<MenuEntry>& entries, const QString& title) {
    for (const MenuEntry& entry : entries)
        if (entry.title == title) return entry;
    static MenuEntry missing;
    ADD_FAILURE() << "no entry " << title.toStdString();
    return missing;
}

TEST(MenuBarModel, StatusLineFragments) {
    struct Case {
        MenuBarState state;
        QString expected;
    };
    MenuBarState running = makeState(Status::translating, PipelinePhase::listening());
    // An active microphone adds its fragment between the status and the saving fragment, and idle
    // states show it too.
    running.isMicActive = true;
    MenuBarState recording = makeState(Status::translating);
    recording.hasHistoryWriter = true;
    recording.isRecordingMeeting = true;
    MenuBarState failed = makeState(Status::failed);
    failed.failureText = QStringLiteral("캡처 실패");
    MenuBarState idleWithMeeting = makeState(Status::idle);
    // A history writer alone says nothing about saving while idle: that fragment belongs to a
    // session that is starting, running or paused.
    idleWithMeeting.hasHistoryWriter = true;
    MenuBarState idleMic = makeState(Status::idle);
    idleMic.isMicActive = true;
    // A session started to keep notes says so while it starts, before its meeting opens.
    MenuBarState startingNotes = makeState(Status::starting);
    startingNotes.hasHistoryWriter = true;
    startingNotes.isRecordingSession = true;
    MenuBarState startingCaptions = makeState(Status::starting);
    // A writer is present but the session was not started to keep notes, so the line still says
    // that nothing is saved.
    startingCaptions.hasHistoryWriter = true;
    // ...and when it was paused before that (its meeting opens when it resumes).
    MenuBarState pausedNotesBeforeMeeting = startingNotes;
    pausedNotesBeforeMeeting.status = Status::paused;
    MenuBarState pausedCaptions = startingCaptions;
    pausedCaptions.status = Status::paused;
    MenuBarState pausedNotes = recording;
    pausedNotes.status = Status::paused;
    MenuBarState stopping = recording;
    // Stopping replaces the status text although the status is still translating, and the
    // recording fragment remains.
    stopping.isStopping = true;
    // Fragments come in the order status, microphone, saving. The choice of a start mode replaces
    // the idle text but not an error, so a failed state in that phase keeps its error prefix, here
    // with no failure text after it.
    const std::vector<Case> cases = {
        {makeState(Status::idle), QStringLiteral("대기 중")},
        {makeState(Status::idle, PipelinePhase::choosingMode()), QStringLiteral("시작 방식 선택 중")},
        {makeState(Status::failed, PipelinePhase::choosingMode()), QStringLiteral("오류: ")},
        {makeState(Status::starting), QStringLiteral("시작 중...") + dot + QStringLiteral("저장 안 함")},
        {startingNotes, QStringLiteral("시작 중...") + dot + QStringLiteral("기록 중")},
        {startingCaptions, QStringLiteral("시작 중...") + dot + QStringLiteral("저장 안 함")},
        {makeState(Status::paused), QStringLiteral("일시정지됨") + dot + QStringLiteral("저장 안 함")},
        {pausedNotesBeforeMeeting, QStringLiteral("일시정지됨") + dot + QStringLiteral("기록 중")},
        {pausedCaptions, QStringLiteral("일시정지됨") + dot + QStringLiteral("저장 안 함")},
        {pausedNotes, QStringLiteral("일시정지됨") + dot + QStringLiteral("기록 중")},
        {running, QStringLiteral("회의 듣는 중") + dot + QStringLiteral("마이크 사용 감지됨") + dot + QStringLiteral("저장 안 함")},
        {recording, QStringLiteral("회의 듣는 중") + dot + QStringLiteral("기록 중")},
        {stopping, QStringLiteral("중지 중...") + dot + QStringLiteral("기록 중")},
        {failed, QStringLiteral("오류: 캡처 실패")},
        {idleWithMeeting, QStringLiteral("대기 중")},
        {idleMic, QStringLiteral("대기 중") + dot + QStringLiteral("마이크 사용 감지됨")},
    };
    for (const Case& c : cases) EXPECT_EQ(MenuBarModel::statusText(c.state), c.expected);
}

// The system audio has two texts, the microphone three: waiting, signal present and switched off.
TEST(MenuBarModel, AudioSignalLine) {
    MenuBarState state = makeState(Status::translating);
    EXPECT_EQ(MenuBarModel::audioSignalText(state), QStringLiteral("시스템 오디오 대기 중") + dot + QStringLiteral("마이크 대기 중"));
    state.hasRecentSystemAudio = true;
    state.hasRecentMicrophoneAudio = true;
    EXPECT_EQ(MenuBarModel::audioSignalText(state), QStringLiteral("시스템 오디오 신호 있음") + dot + QStringLiteral("마이크 신호 있음"));
    // The recent microphone signal is still set, so this shows that a switched-off microphone wins
    // over it.
    state.captureMicrophoneAudio = false;
    EXPECT_EQ(MenuBarModel::audioSignalText(state), QStringLiteral("시스템 오디오 신호 있음") + dot + QStringLiteral("마이크 꺼짐"));
}

TEST(MenuBarModel, EntriesPerStatus) {
    // These entries close the menu in each status compared below. Putting them in one list leaves
    // the expectations to spell out what differs above them.
    const QStringList tail = {QStringLiteral("오버레이 표시"), QStringLiteral("클릭 통과"), QStringLiteral("--"),
                              QStringLiteral("미팅 노트..."), QStringLiteral("사용 기록..."), QStringLiteral("설정..."),
                              QStringLiteral("업데이트 확인..."), QStringLiteral("--"), QStringLiteral("종료")};
    // Idle: status line, session button, then the fixed tail.
    EXPECT_EQ(titles(MenuBarModel::entries(makeState(Status::idle), true)),
              QStringList({QStringLiteral("대기 중"), QStringLiteral("세션 시작")}) + tail);

    // Translating with both issues: signal line, microphone issue, translation issue.
    MenuBarState running = makeState(Status::translating, PipelinePhase::listening());
    // Both issues are set at once to pin their order: microphone first, then translation, both
    // above the session button.
    running.audioInputIssue = QStringLiteral("장치 없음");
    running.translationIssue = QStringLiteral("키 없음");
    EXPECT_EQ(titles(MenuBarModel::entries(running, true)),
              QStringList({QStringLiteral("회의 듣는 중") + dot + QStringLiteral("저장 안 함"),
                           QStringLiteral("시스템 오디오 대기 중") + dot + QStringLiteral("마이크 대기 중"),
                           QStringLiteral("마이크 제외됨: 장치 없음"), QStringLiteral("번역 안 됨: 키 없음"),
                           QStringLiteral("세션 중지")}) + tail);

    // Starting: neither the signal line nor the microphone issue, but the translation issue.
    MenuBarState starting = running;
    // The issues are copied along from the running state, so the missing microphone line is due to
    // the status and not to a missing issue.
    starting.status = Status::starting;
    EXPECT_EQ(titles(MenuBarModel::entries(starting, true)),
              QStringList({QStringLiteral("시작 중...") + dot + QStringLiteral("저장 안 함"),
                           QStringLiteral("번역 안 됨: 키 없음"), QStringLiteral("세션 중지")}) + tail);

    // A recorded meeting whose audio is not being saved says so under the issues, in any status.
    MenuBarState recording = running;
    recording.isRecordingMeeting = true;
    recording.hasHistoryWriter = true;
    recording.recordingIssue = QStringLiteral("No space left on device");
    const QStringList recordingTitles = titles(MenuBarModel::entries(recording, true));
    // Guards the fixed positions read below. Status line, signal line and the two issues take 0 to
    // 3, which puts the recording issue at 4 and the session button at 5.
    ASSERT_GE(recordingTitles.size(), 6);
    EXPECT_EQ(recordingTitles[4], QStringLiteral("녹음 멈춤: No space left on device"));
    EXPECT_EQ(recordingTitles[5], QStringLiteral("세션 중지"));
    recording.status = Status::paused;
    EXPECT_TRUE(titles(MenuBarModel::entries(recording, true)).contains(QStringLiteral("녹음 멈춤: No space left on device")));

    // Failed with phase idle: error line, "세션 시작", overlay toggle disabled.
    MenuBarState failed = makeState(Status::failed);
    failed.failureText = QStringLiteral("x");
    // The second argument changes whether the update entry can be chosen, not whether it is
    // listed: it is disabled here and enabled with true below.
    const QList<MenuEntry> failedEntries = MenuBarModel::entries(failed, false);
    EXPECT_EQ(failedEntries[0].title, QStringLiteral("오류: x"));
    EXPECT_EQ(failedEntries[1].title, QStringLiteral("세션 시작"));
    EXPECT_FALSE(entryTitled(failedEntries, QStringLiteral("오버레이 표시")).enabled);
    EXPECT_FALSE(entryTitled(failedEntries, QStringLiteral("업데이트 확인...")).enabled);
    EXPECT_TRUE(entryTitled(MenuBarModel::entries(failed, true), QStringLiteral("업데이트 확인...")).enabled);
}

TEST(MenuBarModel, OverlayToggleEnabledAndChecked) {
    using Kind = PipelinePhase::Kind;
    // While starting or translating the toggle is enabled, as in the first two rows. In the other
    // rows the phase decides: choosing a mode, paused and blocked give the overlay something to
    // show, while idle, preparing and a leftover listening phase do not.
    const std::vector<std::tuple<Status, PipelinePhase, bool>> cases = {
        {Status::starting, PipelinePhase::idle(), true},
        {Status::translating, PipelinePhase::listening(), true},
        {Status::idle, PipelinePhase::choosingMode(), true},
        {Status::paused, PipelinePhase::paused(), true},
        {Status::failed, PipelinePhase::blocked(QStringLiteral("t"), QStringLiteral("m")), true},
        {Status::idle, PipelinePhase::idle(), false},
        {Status::paused, PipelinePhase::preparing(), false},
        {Status::failed, PipelinePhase::listening(), false},
    };
    for (const auto& [status, phase, enabled] : cases) {
        MenuBarState state = makeState(status, phase);
        // Set for every row, including the disabled ones, to show that the check mark follows the
        // overlay's visibility and not whether the entry can be chosen.
        state.isOverlayShown = true;
        // Taken as a copy, because the list it is found in is a temporary that is gone after this
        // statement.
        const MenuEntry toggle = entryTitled(MenuBarModel::entries(state, true), QStringLiteral("오버레이 표시"));
        EXPECT_EQ(toggle.enabled, enabled) << int(status) << " " << int(phase.kind);
        EXPECT_TRUE(toggle.checked);
        EXPECT_EQ(toggle.kind, MenuEntry::Kind::toggle);
    }
    (void)Kind::idle;
}

// Each row: state, the session button's title, what choosing it reaches.
TEST(MenuBarModel, SessionButtonReachesController) {
    MenuBarState pausedWithMode = makeState(Status::paused, PipelinePhase::paused());
    // Both paused states carry the same title. With a session mode to return to the button resumes
    // directly; without one it has to ask for the options first.
    pausedWithMode.hasActiveSessionMode = true;
    const std::vector<std::tuple<MenuBarState, QString, QString>> cases = {
        {makeState(Status::starting), QStringLiteral("세션 중지"), QStringLiteral("stopSession")},
        {makeState(Status::translating), QStringLiteral("세션 중지"), QStringLiteral("stopSession")},
        {pausedWithMode, QStringLiteral("세션 재개"), QStringLiteral("startTranslation(resume)")},
        {makeState(Status::paused, PipelinePhase::paused()), QStringLiteral("세션 재개"), QStringLiteral("showTranslationOptions")},
        {makeState(Status::idle, PipelinePhase::choosingMode()), QStringLiteral("시작 선택 닫기"), QStringLiteral("dismissStartChoice")},
        {makeState(Status::failed, PipelinePhase::choosingMode()), QStringLiteral("시작 선택 닫기"), QStringLiteral("dismissStartChoice")},
        {makeState(Status::idle), QStringLiteral("세션 시작"), QStringLiteral("showTranslationOptions")},
        {makeState(Status::failed), QStringLiteral("세션 시작"), QStringLiteral("showTranslationOptions")},
    };
    for (const auto& [state, title, call] : cases) {
        // A fresh controller for each row, so its log holds the calls of this row alone.
        FakeAppController controller;
        EXPECT_EQ(MenuBarModel::sessionButtonTitle(state), title);
        // Adapts the actions interface to the fake controller, whose log then names what was
        // reached. The resume, for example, appears there as startTranslation(resume). The last
        // three actions have empty bodies, as none of the rows expects them.
        struct Forward : MenuBarActions {
            FakeAppController& c;
            explicit Forward(FakeAppController& c) : c(c) {}
            void stopSession() override { c.stopSession(); }
            void resumeSession() override { c.resumeSession(); }
            void showTranslationOptions() override { c.showTranslationOptions(); }
            void dismissStartChoice() override { c.dismissStartChoice(); }
            void hideOverlay() override { c.hideOverlay(); }
            void showOverlay(bool i) override { c.showOverlay(i); }
            void setOverlayClickThroughSetting(bool v) override { c.setOverlayClickThroughSetting(v); }
            void setOverlayClickThrough(bool v) override { c.setOverlayClickThrough(v); }
            void openHistoryWindow(WindowMode) override {}
            void checkForUpdates() override {}
            void quit() override {}
        } actions(controller);
        MenuBarModel::perform(MenuCommand::toggleSession, state, actions);
        // Comparing the whole log also shows that choosing the button reached nothing besides the
        // expected call.
        EXPECT_EQ(controller.calls, QStringList{call}) << title.toStdString();
    }
}

}  // namespace
}  // namespace velunt
