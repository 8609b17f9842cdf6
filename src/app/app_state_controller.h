#pragma once

// The session controller as the application shell sees it: the menu's state read from `AppState`,
// its settings, its subtitle store and its history writer, a change report whenever any of them
// changes, and each shell command mapped onto `AppState`. Main thread.

#include "app/app_controller_port.h"
#include "app/app_state.h"

#include <functional>

namespace velunt {

class AppStateController : public AppControllerPort {
    Q_OBJECT
public:
    explicit AppStateController(AppState& state, QObject* parent = nullptr);

    AppState& appState() const { return m_state; }

    static HistoryWindowMode historyWindowMode(MenuBarActions::WindowMode mode);
    static MenuBarActions::WindowMode windowMode(HistoryWindowMode mode);
    static MenuBarState::Status menuStatus(AppState::TranslationStatus::Kind kind);

    MenuBarState menuState() const override;

    void stopSession() override;
    void resumeSession() override;
    void showTranslationOptions() override;
    void dismissStartChoice() override;
    void hideOverlay() override;
    void showOverlay(bool interactive) override;
    void setOverlayClickThroughSetting(bool value) override;
    void setOverlayClickThrough(bool value) override;
    void requestHistoryWindowMode(MenuBarActions::WindowMode mode) override;
    void setPresentHistoryWindow(std::function<void()> present) override;
    void setHistoryAvailable(bool available, const QString& problem) override;
    void bootstrap() override;
    void whenSessionWorkEnded(std::function<void()> fn) override;

private:
    AppState& m_state;
};

}  // namespace velunt
