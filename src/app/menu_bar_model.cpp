/*
 * Turns a snapshot of the session state into the tray menu's rows and turns a chosen command back
 * into calls on MenuBarActions. entries() composes the list and asks statusText(),
 * audioSignalText(), sessionButtonTitle() and overlayToggleEnabled() for the parts that vary.
 * perform() reads the same kind of snapshot to decide what a toggle means at that moment. Nothing
 * is stored between calls, so a menu is as current as the state passed in. Titles and actions
 * agree only while sessionButtonTitle() and perform() test the state in the same order.
 */
#include "app/menu_bar_model.h"

#include <QCoreApplication>

namespace velunt {

namespace {

// MenuBarModel is no QObject and has no tr() of its own. The context string is part of the lookup
// key: with another one the translations would not be found and the Korean source text would be
// shown.
QString tr(const char* text) { return QCoreApplication::translate("MenuBarContentView", text); }

const QString separator = QStringLiteral(" \u00B7 ");

// Choosing a mode is a phase, not a status: the status can still be idle meanwhile, so callers
// that care about both test both.
bool isChoosingMode(const MenuBarState& state) { return state.phase.kind == PipelinePhase::Kind::choosingMode; }

// Starting counts as running, so a session can be stopped before it has begun to translate.
bool isRunning(const MenuBarState& state) {
    return state.status == MenuBarState::Status::starting || state.status == MenuBarState::Status::translating;
}

}  // namespace

// Joins up to three parts: the status, microphone use and whether notes are kept. Translating with
// a writer and an open meeting gives "회의 듣는 중 · 기록 중"; plain idle gives only "대기 중".
QString MenuBarModel::statusText(const MenuBarState& state) {
    QStringList parts;
    switch (state.status) {
    case MenuBarState::Status::idle:
        parts << (isChoosingMode(state) ? tr("시작 방식 선택 중") : tr("대기 중"));
        break;
    case MenuBarState::Status::starting: parts << tr("시작 중..."); break;
    case MenuBarState::Status::translating:
        // Stopping wins over a lost sound, since reconnecting no longer matters to a session that
        // is ending. A loss of only the microphone does not change this text; it gets its own row
        // in entries().
        parts << (state.isStopping ? tr("중지 중...") : state.soundIssue ? tr("소리 다시 연결 중...") : tr("회의 듣는 중"));
        break;
    case MenuBarState::Status::paused: parts << tr("일시정지됨"); break;
    case MenuBarState::Status::failed: parts << tr("오류: %1").arg(state.failureText); break;
    }
    if (state.isMicActive) parts << tr("마이크 사용 감지됨");
    // A session started to keep notes says so already before its meeting opens: while it starts,
    // and when it is paused before that (its meeting opens when it resumes).
    const bool beforeMeetingOpens =
        state.status == MenuBarState::Status::starting || state.status == MenuBarState::Status::paused;
    // Once translating, only an open meeting counts. With isRecordingSession set and
    // isRecordingMeeting not, a starting session counts as keeping notes, a translating one does
    // not.
    const bool keepsNotes = state.isRecordingMeeting || (beforeMeetingOpens && state.isRecordingSession);
    // Without a writer nothing can be kept, so a starting, translating or paused session then
    // reads "저장 안 함" whatever the recording flags say. Idle and failed states never get that text.
    if (state.hasHistoryWriter && keepsNotes) {
        parts << tr("기록 중");
    } else if (isRunning(state) || state.status == MenuBarState::Status::paused) {
        parts << tr("저장 안 함");
    }
    return parts.join(separator);
}

QString MenuBarModel::audioSignalText(const MenuBarState& state) {
    QStringList parts;
    parts << (state.hasRecentSystemAudio ? tr("시스템 오디오 신호 있음") : tr("시스템 오디오 대기 중"));
    // With microphone capture switched off, the recent-signal flag is not consulted at all.
    if (state.captureMicrophoneAudio) {
        parts << (state.hasRecentMicrophoneAudio ? tr("마이크 신호 있음") : tr("마이크 대기 중"));
    } else {
        parts << tr("마이크 꺼짐");
    }
    return parts.join(separator);
}

// The tests run in the same order as those for toggleSession in perform(); change both together,
// or the button will promise something other than what it does.
QString MenuBarModel::sessionButtonTitle(const MenuBarState& state) {
    if (isRunning(state)) return tr("세션 중지");
    if (state.status == MenuBarState::Status::paused) return tr("세션 재개");
    if (isChoosingMode(state)) return tr("시작 선택 닫기");
    return tr("세션 시작");
}

bool MenuBarModel::overlayToggleEnabled(const MenuBarState& state) {
    // A running status is enough by itself. Otherwise the phase decides, and a paused session is
    // recognised here by its phase, not by its status.
    if (isRunning(state)) return true;
    switch (state.phase.kind) {
    case PipelinePhase::Kind::choosingMode:
    case PipelinePhase::Kind::paused:
    case PipelinePhase::Kind::blocked: return true;
    default: return false;
    }
}

QList<MenuEntry> MenuBarModel::entries(const MenuBarState& state, bool canCheckForUpdates) {
    using Kind = MenuEntry::Kind;
    QList<MenuEntry> list;
    // The fields follow MenuEntry's declaration order: kind, title, enabled, checked, command.
    // Text rows are disabled and carry no command.
    list.append({Kind::text, statusText(state), false, false, MenuCommand::none});
    const bool translating = state.status == MenuBarState::Status::translating;
    if (translating) list.append({Kind::text, audioSignalText(state), false, false, MenuCommand::none});
    // Each optional issue is dereferenced only behind its own check. The sound and microphone rows
    // also need a translating status, while translation and recording issues below show in any
    // status.
    if (translating && state.soundIssue)
        list.append({Kind::text, tr("소리 끊김: %1").arg(*state.soundIssue), false, false, MenuCommand::none});
    if (translating && state.microphoneSoundIssue)
        list.append({Kind::text, tr("마이크 끊김: %1").arg(*state.microphoneSoundIssue), false, false, MenuCommand::none});
    if (translating && state.audioInputIssue)
        list.append({Kind::text, tr("마이크 제외됨: %1").arg(*state.audioInputIssue), false, false, MenuCommand::none});
    if (state.translationIssue)
        list.append({Kind::text, tr("번역 안 됨: %1").arg(*state.translationIssue), false, false, MenuCommand::none});
    if (state.recordingIssue)
        list.append({Kind::text, tr("녹음 멈춤: %1").arg(*state.recordingIssue), false, false, MenuCommand::none});
    list.append({Kind::button, sessionButtonTitle(state), true, false, MenuCommand::toggleSession});
    list.append({Kind::toggle, tr("오버레이 표시"), overlayToggleEnabled(state), state.isOverlayShown,
                 MenuCommand::toggleOverlay});
    list.append({Kind::toggle, tr("클릭 통과"), true, state.overlayClickThrough, MenuCommand::toggleClickThrough});
    list.append({Kind::divider, {}, true, false, MenuCommand::none});
    list.append({Kind::button, tr("미팅 노트..."), true, false, MenuCommand::openRecords});
    list.append({Kind::button, tr("사용 기록..."), true, false, MenuCommand::openStatistics});
    list.append({Kind::button, tr("설정..."), true, false, MenuCommand::openSettings});
    // This title is looked up under a different translation context from the other entries, so it
    // bypasses the local tr().
    list.append({Kind::button, QCoreApplication::translate("CheckForUpdatesView", "업데이트 확인..."),
                 canCheckForUpdates, false, MenuCommand::checkForUpdates});
    list.append({Kind::divider, {}, true, false, MenuCommand::none});
    list.append({Kind::button, tr("종료"), true, false, MenuCommand::quit});
    return list;
}

// The enabled flag of the entry is not checked again here; a caller passes only commands that
// could be chosen.
void MenuBarModel::perform(MenuCommand command, const MenuBarState& state, MenuBarActions& actions) {
    switch (command) {
    case MenuCommand::none: return;
    case MenuCommand::toggleSession:
        if (isRunning(state)) {
            actions.stopSession();
        } else if (state.status == MenuBarState::Status::paused) {
            // Resuming needs a remembered session mode; without one the user is asked to choose
            // through the options instead.
            if (state.hasActiveSessionMode) actions.resumeSession();
            else actions.showTranslationOptions();
        } else if (isChoosingMode(state)) {
            actions.dismissStartChoice();
        } else {
            actions.showTranslationOptions();
        }
        return;
    case MenuCommand::toggleOverlay:
        // The overlay is shown as interactive only while the start choice is open.
        if (state.isOverlayShown) actions.hideOverlay();
        else actions.showOverlay(isChoosingMode(state));
        return;
    case MenuCommand::toggleClickThrough: {
        const bool value = !state.overlayClickThrough;
        actions.setOverlayClickThroughSetting(value);
        // The setting takes the new value at once, but the panel stays clickable while the start
        // choice is open. Turning click-through on in that phase stores true and passes false to
        // the panel.
        actions.setOverlayClickThrough(isChoosingMode(state) ? false : value);
        return;
    }
    case MenuCommand::openRecords: actions.openHistoryWindow(MenuBarActions::WindowMode::records); return;
    case MenuCommand::openStatistics: actions.openHistoryWindow(MenuBarActions::WindowMode::statistics); return;
    case MenuCommand::openSettings: actions.openHistoryWindow(MenuBarActions::WindowMode::settings); return;
    case MenuCommand::checkForUpdates: actions.checkForUpdates(); return;
    case MenuCommand::quit: actions.quit(); return;
    }
}

}  // namespace velunt
