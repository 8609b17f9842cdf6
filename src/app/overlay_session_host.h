#pragma once

// The floating overlay as the session controller drives it: the overlay controller with its
// panel, whose content is the subtitle overlay view over the store, the settings, the controls
// and the level display's source.

#include "app/app_services.h"
#include "core/clock.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace velunt {

class OverlayController;
class OverlayLevelSource;
class OverlayPanel;
class SubtitleOverlayView;

class OverlaySessionHost final : public SessionOverlayHost {
public:
    using PanelFactory = std::function<std::unique_ptr<OverlayPanel>()>;

    // `levelSource`: what the level display polls (the capture engine's level meter); none gives
    // a meter that stays silent. `makePanel`: none makes the panel with its remembered frame.
    explicit OverlaySessionHost(std::shared_ptr<OverlayLevelSource> levelSource = nullptr, PanelFactory makePanel = {},
                                std::shared_ptr<Clock> clock = Clock::system());
    ~OverlaySessionHost() override;

    OverlayController& controller() const { return *m_controller; }
    OverlayPanel* panel() const;
    SubtitleOverlayView* view() const { return m_view; }

    bool hasPanel() const override;
    void buildPanel(SubtitleStore& store, AppSettings& settings, OverlayTranscriptionControls& controls,
                    Actions actions) override;
    void attach(AppSettings& settings, OverlayTranscriptionControls& controls) override;
    bool isVisible() const override;
    bool isCompact() const override;
    void setCompact(bool compact) override;
    void orderFront(bool ignoresMouseEvents) override;
    void orderOut() override;
    // The panel's input region keeps the header strip (and the compact bar) taking the pointer
    // while clicks pass through, so there is nothing to follow: both are no-ops.
    void installHeaderMonitors() override;
    void removeHeaderMonitors() override;
    // Clicks pass through the panel (except its header strip) while set.
    void setClickThrough(bool enabled) override;

private:
    std::shared_ptr<OverlayLevelSource> m_levelSource;
    PanelFactory m_makePanel;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<OverlayController> m_controller;
    QPointer<SubtitleOverlayView> m_view;
};

}  // namespace velunt
