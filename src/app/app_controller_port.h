#pragma once

// What the application shell (tray menu, notifications, windows, start-up) needs of the session
// controller. The session controller implements it through a small adapter; tests use a fake.
// Main thread.

#include "app/menu_bar_model.h"

#include <QObject>

#include <functional>

namespace velunt {

class NotificationManager;

class AppControllerPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The state the menu shows, read fresh each time.
    virtual MenuBarState menuState() const = 0;

    virtual void stopSession() = 0;
    virtual void resumeSession() = 0;
    virtual void showTranslationOptions() = 0;
    virtual void dismissStartChoice() = 0;
    virtual void hideOverlay() = 0;
    virtual void showOverlay(bool interactive) = 0;
    // Stores the click-through setting.
    virtual void setOverlayClickThroughSetting(bool value) = 0;
    // Makes the overlay panel ignore the mouse (or take it again).
    virtual void setOverlayClickThrough(bool value) = 0;
    // Sets the requested history window mode, notifying only on a change.
    virtual void requestHistoryWindowMode(MenuBarActions::WindowMode mode) = 0;

    // Installed by the application: opens the history window and brings it forward.
    virtual void setPresentHistoryWindow(std::function<void()> present) = 0;
    // The history store opened: recording is available. Otherwise `problem` says why, when known.
    virtual void setHistoryAvailable(bool available, const QString& problem) = 0;
    // Start-up wiring: notifications and their callbacks, the microphone monitor, the hot keys.
    virtual void bootstrap() = 0;
    // Runs `fn` once what the ended session left running in the background (engines that finish
    // stopping, requests that end) has finished: at once when nothing is left.
    virtual void whenSessionWorkEnded(std::function<void()> fn) { fn(); }

signals:
    // Something the menu shows may have changed.
    void menuStateChanged();
};

}  // namespace velunt
