/*
 * Follows windows through an event filter attached to each of them and passes show, hide and close
 * on to two controllers. One keeps a set of tokens, one per tracked window, and acts when the set
 * goes from empty to one; the other remembers a single history window until it closes. The
 * filters' callbacks hold a plain pointer to their controller, so a controller has to outlive the
 * windows it watches.
 */
#include "app/window_presence.h"

#include <QApplication>
#include <QEvent>

namespace velunt {

namespace {

// Reports show, hide and close of the window it watches.
class VisibilityWatcher : public QObject {
public:
    // The window becomes the watcher's parent and deletes it, so callers of `new` need not keep
    // the pointer.
    VisibilityWatcher(QWidget* window, std::function<void(QEvent::Type)> onVisible)
        : QObject(window), m_onVisible(std::move(onVisible)) {
        window->installEventFilter(this);
    }

protected:
    // Runs before the window handles the event; returning false lets the event continue to it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent()) {
            const QEvent::Type type = event->type();
            if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Close) m_onVisible(type);
        }
        return false;
    }

private:
    std::function<void(QEvent::Type)> m_onVisible;
};

}  // namespace

ApplicationPresenceController::ApplicationPresenceController(std::function<bool(ActivationPolicy)> applyPolicy,
                                                             std::function<void()> activateApplication)
    : m_applyPolicy(std::move(applyPolicy)), m_activateApplication(std::move(activateApplication)) {}

ApplicationPresenceController::ApplicationPresenceController()
    : ApplicationPresenceController([](ActivationPolicy) { return true; },
                                    &DockReopenController::defaultActivateApplication) {}

// A repeated show of the same window is ignored. The policy is applied before activation, and both
// happen again when a window appears after the set has been emptied.
void ApplicationPresenceController::registerToken(const QUuid& token) {
    if (m_visibleWindowTokens.contains(token)) return;
    m_visibleWindowTokens.insert(token);
    if (m_visibleWindowTokens.size() == 1) {
        if (m_applyPolicy) m_applyPolicy(ActivationPolicy::regular);
        if (m_activateApplication) m_activateApplication();
    }
}

// Removing an absent token does nothing, which matters because closing a window can report both
// close and hide.
void ApplicationPresenceController::unregisterToken(const QUuid& token) { m_visibleWindowTokens.remove(token); }

void ApplicationPresenceController::track(QWidget* window) {
    const QUuid token = QUuid::createUuid();
    new VisibilityWatcher(window, [this, token](QEvent::Type type) {
        if (type == QEvent::Show) registerToken(token);
        else unregisterToken(token);
    });
    // Covers a window deleted without a hide or close having been reported, which would otherwise
    // leave its token in the set and keep the next window from counting as the first.
    QObject::connect(window, &QObject::destroyed, window, [this, token] { unregisterToken(token); });
    // A window already on screen had its show event before the filter was installed.
    if (window->isVisible()) registerToken(token);
}

DockReopenController::DockReopenController(std::function<void(QWidget*)> restoreWindow,
                                           std::function<void()> activateApplication)
    : m_restoreWindow(std::move(restoreWindow)), m_activateApplication(std::move(activateApplication)) {}

DockReopenController::DockReopenController()
    : DockReopenController(&DockReopenController::defaultRestoreWindow, &DockReopenController::defaultActivateApplication) {}

void DockReopenController::setHistoryWindow(QWidget* window) {
    if (m_historyWindow == window) return;
    // The watcher belongs to its window; if that window was destroyed, this pointer is already
    // null and the delete does nothing.
    delete m_closeWatcher;
    m_historyWindow = window;
    if (!window) return;
    // A window about to close no longer counts: the next reopen opens a fresh one.
    m_closeWatcher = new VisibilityWatcher(window, [this, guard = QPointer<QWidget>(window)](QEvent::Type type) {
        // Hiding or minimising keeps the window, so it can still be restored. The comparison keeps
        // a late close of an earlier window from clearing its successor.
        if (type == QEvent::Close && guard && m_historyWindow == guard) m_historyWindow = nullptr;
    });
}

// The opener's window is not stored here: it must be passed to `setHistoryWindow` for the next
// reopen to find it.
void DockReopenController::handleReopen() {
    if (m_historyWindow) {
        if (m_restoreWindow) m_restoreWindow(m_historyWindow);
    } else if (openHistoryWindow) {
        openHistoryWindow();
    }
    if (m_activateApplication) m_activateApplication();
}

void DockReopenController::defaultRestoreWindow(QWidget* window) {
    if (!window) return;
    // Clears just the minimised bit, so a window that was also maximised comes back maximised.
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

// Does nothing when none of the application's windows is active.
void DockReopenController::defaultActivateApplication() {
    if (QWidget* active = QApplication::activeWindow()) {
        active->raise();
        active->activateWindow();
    }
}

}  // namespace velunt
