#pragma once

// The content of the tray menu as plain data: which entries it shows for the session state, their
// titles, check marks and whether they can be chosen, and which command each one stands for. The
// tray builds its QMenu from these entries and hands a chosen command back to `performMenuCommand`.

#include "pipeline/pipeline_phase.h"

#include <QList>
#include <QString>

#include <optional>

namespace velunt {

// What the menu reads of the session controller, its settings, its subtitle store and its writer.
struct MenuBarState {
    enum class Status { failed, idle, starting, translating, paused };
    Status status = Status::idle;
    QString failureText;                // the message of a failed status
    bool hasActiveSessionMode = false;  // a session mode is remembered
    bool isMicActive = false;
    bool hasRecentSystemAudio = false;
    bool hasRecentMicrophoneAudio = false;
    std::optional<QString> audioInputIssue;
    std::optional<QString> translationIssue;
    std::optional<QString> recordingIssue;  // why the open meeting's audio is not being saved
    std::optional<QString> soundIssue;      // why the session's sound is lost while it is reconnected
    std::optional<QString> microphoneSoundIssue;  // why only the microphone's sound is lost (the session goes on)
    bool isOverlayShown = false;
    PipelinePhase phase;
    bool captureMicrophoneAudio = true;
    bool overlayClickThrough = false;
    bool hasHistoryWriter = false;
    bool isRecordingMeeting = false;    // the writer has a current meeting
    bool isRecordingSession = false;    // the session was started to keep notes (its meeting opens once capture runs)
    bool isStopping = false;            // the engines deliver their last finals before the session ends
};

enum class MenuCommand {
    none,
    toggleSession,
    toggleOverlay,
    toggleClickThrough,
    openRecords,
    openStatistics,
    openSettings,
    checkForUpdates,
    quit,
};

struct MenuEntry {
    enum class Kind { text, button, toggle, divider };
    Kind kind = Kind::text;
    QString title;
    bool enabled = true;
    bool checked = false;
    MenuCommand command = MenuCommand::none;
};

// What the menu's commands reach. The application wires these to the session controller, the
// settings, the overlay, the windows and the update checker.
class MenuBarActions {
public:
    virtual ~MenuBarActions() = default;
    virtual void stopSession() = 0;
    virtual void resumeSession() = 0;            // startTranslation(resume: true)
    virtual void showTranslationOptions() = 0;
    virtual void dismissStartChoice() = 0;
    virtual void hideOverlay() = 0;
    virtual void showOverlay(bool interactive) = 0;
    virtual void setOverlayClickThroughSetting(bool value) = 0;
    virtual void setOverlayClickThrough(bool value) = 0;   // the panel
    enum class WindowMode { records, statistics, settings };
    virtual void openHistoryWindow(WindowMode mode) = 0;
    virtual void checkForUpdates() = 0;
    virtual void quit() = 0;
};

class MenuBarModel {
public:
    static QString statusText(const MenuBarState& state);
    static QString audioSignalText(const MenuBarState& state);
    static QString sessionButtonTitle(const MenuBarState& state);
    static bool overlayToggleEnabled(const MenuBarState& state);

    // The entries from top to bottom; `canCheckForUpdates` enables the update command.
    static QList<MenuEntry> entries(const MenuBarState& state, bool canCheckForUpdates);

    // Runs the command of a chosen entry against the state it was shown for.
    static void perform(MenuCommand command, const MenuBarState& state, MenuBarActions& actions);
};

}  // namespace velunt
