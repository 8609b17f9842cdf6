/*
 * Stands between the application shell and AppState. State flows out through menuState(), which
 * builds a fresh snapshot per call, while menuStateChanged tells that a new one is worth reading.
 * Commands flow in through thin methods that forward to AppState, its settings or its overlay. The
 * class holds a reference and no copy, so the AppState passed in must outlive its use here.
 */
#include "app/app_state_controller.h"

#include "core/pending_work.h"
#include "overlay/overlay_transcription_controls.h"
#include "pipeline/subtitle_store.h"

namespace velunt {

AppStateController::AppStateController(AppState& state, QObject* parent) : AppControllerPort(parent), m_state(state) {
    // Everything the menu reads reports its changes through one signal.
    const auto changed = [this] { emit menuStateChanged(); };
    // The list must hold member pointers of one type for the loop to deduce it, so a signal with
    // other parameters needs its own connect. Passing this as context ends the connections with
    // the controller, before the captured pointer could dangle.
    for (auto signal : {&AppState::statusChanged, &AppState::activeSessionModeChanged, &AppState::isMicActiveChanged,
                        &AppState::hasRecentSystemAudioChanged, &AppState::hasRecentMicrophoneAudioChanged,
                        &AppState::audioInputIssueChanged, &AppState::isOverlayShownChanged,
                        &AppState::translationIssueChanged, &AppState::requestedHistoryWindowModeChanged,
                        &AppState::isTearingDownChanged, &AppState::isStoppingChanged, &AppState::soundIssueChanged})
        connect(&state, signal, this, changed);
    connect(&state.subtitleStore(), &SubtitleStore::phaseChanged, this, changed);
    connect(&state.settings(), &AppSettings::captureMicrophoneAudioChanged, this, changed);
    connect(&state.settings(), &AppSettings::overlayClickThroughChanged, this, changed);
    // The writer is not observable; whether it holds a meeting shows in the overlay's controls,
    // which the controller re-derives after every change of the meeting.
    connect(&state.overlayControls(), &OverlayTranscriptionControls::isRecordingChanged, this, changed);
    connect(&state.overlayControls(), &OverlayTranscriptionControls::recordingAvailableChanged, this, changed);
    connect(&state.overlayControls(), &OverlayTranscriptionControls::recordingIssueChanged, this, changed);
}

// There is no default case, so a compiler can warn about an enumerator left unmapped. A value
// outside the named ones falls through to the records window.
HistoryWindowMode AppStateController::historyWindowMode(MenuBarActions::WindowMode mode) {
    switch (mode) {
    case MenuBarActions::WindowMode::records: return HistoryWindowMode::records;
    case MenuBarActions::WindowMode::statistics: return HistoryWindowMode::statistics;
    case MenuBarActions::WindowMode::settings: return HistoryWindowMode::settings;
    }
    return HistoryWindowMode::records;
}

MenuBarActions::WindowMode AppStateController::windowMode(HistoryWindowMode mode) {
    switch (mode) {
    case HistoryWindowMode::records: return MenuBarActions::WindowMode::records;
    case HistoryWindowMode::statistics: return MenuBarActions::WindowMode::statistics;
    case HistoryWindowMode::settings: return MenuBarActions::WindowMode::settings;
    }
    return MenuBarActions::WindowMode::records;
}

MenuBarState::Status AppStateController::menuStatus(AppState::TranslationStatus::Kind kind) {
    using K = AppState::TranslationStatus::Kind;
    switch (kind) {
    case K::failed: return MenuBarState::Status::failed;
    case K::idle: return MenuBarState::Status::idle;
    case K::starting: return MenuBarState::Status::starting;
    case K::translating: return MenuBarState::Status::translating;
    case K::paused: return MenuBarState::Status::paused;
    }
    return MenuBarState::Status::idle;
}

MenuBarState AppStateController::menuState() const {
    MenuBarState state;
    const auto& status = m_state.status();
    state.status = menuStatus(status.kind());
    // Filled for a failed status alone; otherwise the text keeps its default.
    if (status.is(AppState::TranslationStatus::Kind::failed)) state.failureText = status.failureText();
    state.hasActiveSessionMode = m_state.activeSessionMode().has_value();
    state.isMicActive = m_state.isMicActive();
    state.hasRecentSystemAudio = m_state.hasRecentSystemAudio();
    state.hasRecentMicrophoneAudio = m_state.hasRecentMicrophoneAudio();
    state.audioInputIssue = m_state.audioInputIssue();
    state.translationIssue = m_state.translationIssue();
    state.isOverlayShown = m_state.isOverlayShown();
    state.phase = m_state.subtitleStore().phase();
    state.captureMicrophoneAudio = m_state.settings().captureMicrophoneAudio();
    state.overlayClickThrough = m_state.settings().overlayClickThrough();
    SessionMeetingWriter* writer = m_state.historyWriter();
    state.hasHistoryWriter = writer != nullptr;
    // This can differ from isRecordingSession: startSession sets the recording mode at once, but
    // the meeting is started later, from captureRunning. In between, the session flag is true and
    // this one false. With no writer, the && stops before the null pointer is used.
    state.isRecordingMeeting = writer && writer->currentMeeting().has_value();
    state.isRecordingSession = m_state.activeSessionMode() == TranslationSessionMode::recording;
    state.recordingIssue = m_state.overlayControls().recordingIssue();
    state.isStopping = m_state.isStopping();
    state.soundIssue = m_state.soundIssue();
    state.microphoneSoundIssue = m_state.microphoneSoundIssue();
    return state;
}

void AppStateController::stopSession() { m_state.stopSession(); }
// Passing true keeps the captions, timeline and open meeting that a fresh start would clear.
// AppState ignores the call while starting or translating and defers it while capture drains.
void AppStateController::resumeSession() { m_state.startTranslation(true); }
void AppStateController::showTranslationOptions() { m_state.showTranslationOptions(); }
void AppStateController::dismissStartChoice() { m_state.dismissStartChoice(); }
void AppStateController::hideOverlay() { m_state.hideOverlay(); }
void AppStateController::showOverlay(bool interactive) { m_state.showOverlay(interactive); }

void AppStateController::setOverlayClickThroughSetting(bool value) { m_state.settings().setOverlayClickThrough(value); }

// Acts on the live overlay and leaves the stored setting alone, so the next showOverlay goes by
// the setting again. Does nothing when there is no overlay.
void AppStateController::setOverlayClickThrough(bool value) {
    if (const auto& overlay = m_state.services().overlay) overlay->setClickThrough(value);
}

void AppStateController::requestHistoryWindowMode(MenuBarActions::WindowMode mode) {
    m_state.setRequestedHistoryWindowMode(historyWindowMode(mode));
}

void AppStateController::setPresentHistoryWindow(std::function<void()> present) {
    m_state.presentHistoryWindow = std::move(present);
}

// Three outcomes: available clears the reason; unavailable with a problem text stores that text,
// which startSession also shows when it refuses a recording; unavailable with an empty text stores
// no reason, and startSession falls back to its general message.
void AppStateController::setHistoryAvailable(bool available, const QString& problem) {
    // The store's opener hands its writer to the session controller; without a store there is none.
    if (!available && m_state.historyWriter()) m_state.setHistoryWriter(nullptr);
    // The start choice says why recording is greyed out.
    m_state.overlayControls().setRecordingUnavailableReason(available || problem.isEmpty() ? std::nullopt
                                                                                           : std::optional(problem));
    // Emitted by hand because dropping the writer changes hasHistoryWriter without a signal of its
    // own.
    emit menuStateChanged();
}

void AppStateController::bootstrap() { m_state.bootstrap(); }

void AppStateController::whenSessionWorkEnded(std::function<void()> fn) {
    PendingWork::whenNoneLeft(this, std::move(fn));
}

}  // namespace velunt
