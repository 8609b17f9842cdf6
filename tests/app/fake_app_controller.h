/*
 * Turns the commands that arrive through the port into short texts in `calls`, in arrival order,
 * and keeps handed-over values and callbacks in fields for the test to read or run. State flows
 * the other way, from `setState` through the change signal to whoever reads `menuState()`. Waiters
 * for the end of session work run at once or are held until the test releases them.
 */
#pragma once

// A session controller stand-in for the application shell: a settable menu state and a log of the
// operations that reached it.

#include "app/app_controller_port.h"

#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace velunt::test {

class FakeAppController : public AppControllerPort {
public:
    MenuBarState state;
    QStringList calls;
    std::function<void()> presentHistoryWindow;
    // Empty until the first report, so a test can tell "never reported" from "reported
    // unavailable".
    std::optional<bool> historyAvailable;
    QString historyProblem;
    int bootstrapCount = 0;

    MenuBarState menuState() const override { return state; }
    // The signal follows the assignment, so a slot that reads `menuState()` gets the new value. It
    // is emitted for an equal value too.
    void setState(const MenuBarState& value) {
        state = value;
        emit menuStateChanged();
    }

    void stopSession() override { calls << QStringLiteral("stopSession"); }
    void resumeSession() override { calls << QStringLiteral("startTranslation(resume)"); }
    void showTranslationOptions() override { calls << QStringLiteral("showTranslationOptions"); }
    void dismissStartChoice() override { calls << QStringLiteral("dismissStartChoice"); }
    void hideOverlay() override { calls << QStringLiteral("hideOverlay"); }
    void showOverlay(bool interactive) override {
        calls << (interactive ? QStringLiteral("showOverlay(interactive)") : QStringLiteral("showOverlay"));
    }
    // Changes the state without emitting `menuStateChanged`; `true` is logged as
    // "setting.overlayClickThrough=1".
    void setOverlayClickThroughSetting(bool value) override {
        state.overlayClickThrough = value;
        calls << QStringLiteral("setting.overlayClickThrough=%1").arg(value);
    }
    void setOverlayClickThrough(bool value) override { calls << QStringLiteral("overlay.setClickThrough(%1)").arg(value); }
    void requestHistoryWindowMode(MenuBarActions::WindowMode mode) override {
        calls << QStringLiteral("requestHistoryWindowMode(%1)").arg(static_cast<int>(mode));
    }
    void setPresentHistoryWindow(std::function<void()> present) override { presentHistoryWindow = std::move(present); }
    void setHistoryAvailable(bool available, const QString& problem) override {
        historyAvailable = available;
        historyProblem = problem;
    }
    void bootstrap() override { ++bootstrapCount; }
    // What the ended session left running: while `sessionWorkLeft`, waiters are kept until
    // endSessionWork().
    void whenSessionWorkEnded(std::function<void()> fn) override {
        if (sessionWorkLeft) sessionWorkWaiters.push_back(std::move(fn));
        else fn();
    }
    void endSessionWork() {
        sessionWorkLeft = false;
        // The flag is cleared and the list emptied before the loop, so a waiter that registers
        // another one here has it run at once instead of growing the list being walked.
        for (auto& fn : std::exchange(sessionWorkWaiters, {})) fn();
    }
    bool sessionWorkLeft = false;
    std::vector<std::function<void()>> sessionWorkWaiters;
};

}  // namespace velunt::test
