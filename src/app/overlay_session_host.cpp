/*
 * Builds the subtitle overlay on request and passes the session's show, hide, compact and
 * click-through calls on to it. The first buildPanel() creates panel and view and hands the panel
 * to the overlay controller; later calls look the panel up there instead of keeping a second
 * pointer. Before that, showing and hiding do nothing and the state queries answer false.
 */
#include "app/overlay_session_host.h"

#include "audio/overlay_level_meter.h"
#include "overlay/overlay_controller.h"
#include "overlay/overlay_panel.h"
#include "overlay/subtitle_overlay_view.h"

namespace velunt {

OverlaySessionHost::OverlaySessionHost(std::shared_ptr<OverlayLevelSource> levelSource, PanelFactory makePanel,
                                       std::shared_ptr<Clock> clock)
    : m_levelSource(levelSource ? std::move(levelSource) : std::make_shared<OverlayLevelMeter>()),
      m_makePanel(std::move(makePanel)),
      m_clock(clock ? std::move(clock) : Clock::system()),
      m_controller(std::make_unique<OverlayController>()) {}

// Defined here because deleting the controller needs its complete type, which the header only
// forward-declares. Members are destroyed in reverse order, so the controller goes before the
// level source.
OverlaySessionHost::~OverlaySessionHost() = default;

OverlayPanel* OverlaySessionHost::panel() const { return m_controller->panel(); }

bool OverlaySessionHost::hasPanel() const { return m_controller->panel() != nullptr; }

void OverlaySessionHost::buildPanel(SubtitleStore& store, AppSettings& settings, OverlayTranscriptionControls& controls,
                                    Actions actions) {
    // With a panel in place the whole call is ignored, including its new store, settings and
    // actions; attach() can still give the controller other settings and controls.
    if (hasPanel()) return;
    std::unique_ptr<OverlayPanel> panel = m_makePanel ? m_makePanel() : std::make_unique<OverlayPanel>();
    // The view gets a bare pointer to the level source, which this host's shared pointer keeps
    // alive.
    auto* view = new SubtitleOverlayView(&store, &settings, &controls, m_levelSource.get(), std::move(actions), m_clock);
    panel->setContentView(view);
    // A QPointer, so view() turns null once the view is destroyed.
    m_view = view;
    m_controller->setPanel(std::move(panel));
    attach(settings, controls);
}

void OverlaySessionHost::attach(AppSettings& settings, OverlayTranscriptionControls& controls) {
    m_controller->setSettings(&settings);
    m_controller->setControls(&controls);
}

bool OverlaySessionHost::isVisible() const {
    auto* panel = m_controller->panel();
    return panel && panel->isVisible();
}

bool OverlaySessionHost::isCompact() const {
    auto* panel = m_controller->panel();
    return panel && panel->isCompact();
}

void OverlaySessionHost::setCompact(bool compact) { m_controller->setCompact(compact); }

void OverlaySessionHost::orderFront(bool ignoresMouseEvents) {
    auto* panel = m_controller->panel();
    if (!panel) return;
    // Set before the panel is shown, so it does not appear with the previous mouse setting.
    panel->setIgnoresMouseEvents(ignoresMouseEvents);
    panel->orderFrontWithoutActivating();
}

void OverlaySessionHost::orderOut() {
    if (auto* panel = m_controller->panel()) panel->orderOut();
}

void OverlaySessionHost::installHeaderMonitors() {}

void OverlaySessionHost::removeHeaderMonitors() {}

void OverlaySessionHost::setClickThrough(bool enabled) { m_controller->setClickThrough(enabled); }

}  // namespace velunt
