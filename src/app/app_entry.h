#pragma once

// The application object: built once at launch, it wires the window presence, the update check,
// the history store, the tray menu and the windows around the session controller, and runs the
// start-up wiring and the delayed counter backfill. Under the test runner (VELUNT_UNDER_TEST) the
// update check is not started, the history store lives in memory and neither the start-up wiring
// nor the backfill runs. Main thread.

#include "app/menu_bar_model.h"
#include "app/termination_signals.h"
#include "app/tray_icon.h"
#include "app/update_checker.h"
#include "app/window_presence.h"
#include "core/clock.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace velunt {

class AppControllerPort;
class AppState;
class VeluntApp;

// The view the history window shows when its store could not be opened; `problem`, when known,
// says what is wrong and where in place of the general advice.
class HistoryUnavailableView : public QWidget {
public:
    explicit HistoryUnavailableView(const QString& problem = QString(), QWidget* parent = nullptr);
};

struct AppEntryOptions {
    // Default: whether the process runs under the test runner.
    std::optional<bool> runningTests;
    // Prepares and opens the history store (in memory when asked) and hands its writer to the
    // session controller; false when it cannot be opened. Absent: no store.
    std::function<bool(bool inMemory)> openHistoryStore;
    // After `openHistoryStore` returned false: what is wrong with the store and where (empty when
    // not known). Absent: not known.
    std::function<QString()> historyStoreProblem;
    // The usage-counter backfill over stored meetings.
    std::function<void()> backfillCounters;
    // Builds the history window's content inside `window` when the store is open (main hands it
    // the real store, writer, session controller and model manager). Absent: the window stays
    // empty. Never called while the store is unavailable: the window then says so itself.
    std::function<QWidget*(QWidget* window)> makeHistoryWindowContent;
    // Builds the onboarding window (a top-level widget); `onFinish` closes it. Absent: a plain
    // window with the onboarding title.
    std::function<QWidget*(std::function<void()> onFinish)> makeOnboardingWindow;
    std::shared_ptr<Clock> clock = Clock::system();
    QUrl updateFeedUrl = UpdateChecker::configuredFeedUrl();
    QString currentVersion = QStringLiteral(VELUNT_VERSION);
    // Ends the event loop (tests replace it).
    std::function<void()> quitApplication = [] { QCoreApplication::quit(); };
};

// Ends the process at once with `code` once the standard streams are flushed: no destructor of a
// static object and no exit handler runs. For a quit that leaves work of the session running on
// its threads, which would otherwise go on computing in objects destroyed under them.
[[noreturn]] void leaveProcessNow(int code);

// What main() does once its event loop has ended with `code`: the session controller lets go of
// the history writer. When the quit left work of the session running (quitLeftWorkRunning), what
// has to last is closed (the meeting's recording, then `closeHistoryWriters`, whose saves are
// tried once more; what the store took is in its journal already) and the process ends here
// (leaveProcessNow). Otherwise returns `code`.
int endAfterEventLoop(const VeluntApp& app, AppState& state, int code, const std::function<void()>& closeHistoryWriters);

// Where a new window of `wanted` size goes inside a screen's available geometry: as large as
// wanted where the screen allows (never below `minimum`), centred, its top-left corner always on
// the screen.
QRect placeWindowInside(QSize wanted, QSize minimum, const QRect& available);

class VeluntApp : public QObject, private MenuBarActions {
    Q_OBJECT
public:
    static constexpr Clock::Duration backfillDelay = std::chrono::seconds(2);
    // How long quitting waits for a running session to finish its meeting.
    static constexpr Clock::Duration quitStopTimeout = std::chrono::seconds(8);
    // How long quitting then waits for what the session left running in the background.
    static constexpr Clock::Duration quitWorkTimeout = std::chrono::seconds(5);

    VeluntApp(AppControllerPort& controller, AppEntryOptions options, QObject* parent = nullptr);
    ~VeluntApp() override;

    bool isRunningTests() const { return m_runningTests; }
    bool isHistoryAvailable() const { return m_historyAvailable; }
    const QString& historyStoreProblem() const { return m_historyProblem; }
    bool isBackfillScheduled() const { return m_backfill.isActive(); }

    DockReopenController& dockReopenController() { return m_dockReopen; }
    ApplicationPresenceController& presenceController() { return m_presence; }
    UpdateChecker& updater() { return *m_updater; }
    TrayIcon& tray() { return *m_tray; }
    MenuBarActions& menuActions() { return *this; }

    // Shows the tray icon and, until onboarding was completed, the onboarding window. Without a
    // tray host the start choice opens, so that the app can be reached.
    void showAtLaunch();
    static bool didCompleteOnboarding();

    // The window "history": opened, or brought forward when it is open.
    void openHistoryWindow();
    // The settings command: the history window in settings mode, in front.
    void openSettings();
    // A second launch asked us to show ourselves; without a tray host the start choice opens too.
    void handleReopen();
    // Quits as the menu's quit command does: a running or paused session is stopped first, so its
    // meeting is finished and saved (at the latest after `quitStopTimeout`), then the event loop
    // ends once what the session left running has finished (at the latest `quitWorkTimeout`
    // later). Also what a termination signal does.
    void requestQuit();
    // Once the event loop has ended: whether work of the session may still be running on its
    // threads (the quit stopped waiting for it at a deadline, or the loop was ended while some
    // was left), or detached work such as a model load still runs. The process must then end
    // without destroying what that work uses (leaveProcessNow), after closing what has to last.
    bool quitLeftWorkRunning() const;

    QWidget* historyWindow() const { return m_historyWindow; }
    QWidget* onboardingWindow() const { return m_onboardingWindow; }

private:
    // MenuBarActions.
    void stopSession() override;
    void resumeSession() override;
    void showTranslationOptions() override;
    void dismissStartChoice() override;
    void hideOverlay() override;
    void showOverlay(bool interactive) override;
    void setOverlayClickThroughSetting(bool value) override;
    void setOverlayClickThrough(bool value) override;
    void openHistoryWindow(WindowMode mode) override;
    void checkForUpdates() override;
    void quit() override;

    void addSettingsShortcut(QWidget* window);

    AppControllerPort& m_controller;
    AppEntryOptions m_options;
    DockReopenController m_dockReopen;
    ApplicationPresenceController m_presence;
    bool m_runningTests = false;
    std::unique_ptr<UpdateChecker> m_updater;
    bool m_historyAvailable = false;
    QString m_historyProblem;
    TimerHandle m_backfill;
    TimerHandle m_quitDeadline;
    bool m_quitting = false;
    bool m_quitFinished = false;
    bool m_quitGaveUpWaiting = false;
    std::unique_ptr<TrayIcon> m_tray;
    QPointer<QWidget> m_historyWindow;
    QPointer<QWidget> m_onboardingWindow;
};

// Ctrl+C, logout or `kill` quit like the menu does (the meeting is finished first); a second
// signal while that runs ends the event loop at once. Made first of all at launch, before the
// launch's work and windows, which take seconds on a busy machine: a signal that comes meanwhile
// quits the application as soon as its event loop runs, instead of killing the process. Main
// thread.
class QuitOnTerminationSignals {
public:
    QuitOnTerminationSignals();
    QuitOnTerminationSignals(const QuitOnTerminationSignals&) = delete;
    QuitOnTerminationSignals& operator=(const QuitOnTerminationSignals&) = delete;

    bool isInstalled() const { return m_signals.isInstalled(); }
    // The application is built: a signal quits it (one received before does once the event loop
    // runs).
    void attach(VeluntApp& app);
    // The event loop has ended: a signal from now on ends at once whatever still runs the loop
    // (the wait for stopped summaries).
    void detach();

private:
    void received();

    QPointer<VeluntApp> m_app;
    bool m_ended = false;
    bool m_quitBeforeRunning = false;
    int m_received = 0;
    TerminationSignals m_signals;
};

}  // namespace velunt
