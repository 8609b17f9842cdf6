#pragma once

// Keeping the application's windows reachable. `ApplicationPresenceController` counts the
// application's own windows on screen and brings the application forward when the first one
// appears; `DockReopenController` brings the history window back (restore it, or open a new one)
// when a second launch asks for it or a notification wants to show a meeting. Main thread.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <functional>

namespace velunt {

class ApplicationPresenceController {
public:
    enum class ActivationPolicy { regular, accessory };
    ApplicationPresenceController(std::function<bool(ActivationPolicy)> applyPolicy,
                                  std::function<void()> activateApplication);
    // Defaults: no policy to apply on Linux (always accepted), activation brings the active window
    // forward.
    ApplicationPresenceController();

    void registerToken(const QUuid& token);
    void unregisterToken(const QUuid& token);
    const QSet<QUuid>& visibleWindowTokens() const { return m_visibleWindowTokens; }

    // Counts `window` from the moment it is shown until it is hidden or closed.
    void track(QWidget* window);

private:
    std::function<bool(ActivationPolicy)> m_applyPolicy;
    std::function<void()> m_activateApplication;
    QSet<QUuid> m_visibleWindowTokens;
};

class DockReopenController {
public:
    DockReopenController(std::function<void(QWidget*)> restoreWindow, std::function<void()> activateApplication);
    DockReopenController();

    // The history window while one is open; cleared when it closes.
    QWidget* historyWindow() const { return m_historyWindow; }
    void setHistoryWindow(QWidget* window);
    std::function<void()> openHistoryWindow;

    // Restores the history window or opens one, then activates the application.
    void handleReopen();

    // The defaults: un-minimise, raise and activate the window; activate the application.
    static void defaultRestoreWindow(QWidget* window);
    static void defaultActivateApplication();

private:
    std::function<void(QWidget*)> m_restoreWindow;
    std::function<void()> m_activateApplication;
    QPointer<QWidget> m_historyWindow;
    QPointer<QObject> m_closeWatcher;
};

}  // namespace velunt
