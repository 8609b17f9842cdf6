/*
 * Switches the overlay between its full and compact forms and shows or hides it. The controls'
 * compact flag and the panel's shape change together in setCompact, which show, hide and the
 * compact handler go through. A panel has to be set first: without one these calls do nothing.
 */
#include "overlay/overlay_controller.h"

#include "overlay/overlay_panel.h"
#include "overlay/overlay_transcription_controls.h"

namespace velunt {

int OverlayController::compactContentWidth(OverlayMiniWaveformStyle style) {
    switch (style) {
        case OverlayMiniWaveformStyle::clockTicks: return 68;
        case OverlayMiniWaveformStyle::levelMeter: return 130;
        case OverlayMiniWaveformStyle::dotMatrix: return 130;
        case OverlayMiniWaveformStyle::tickTape: return 138;
        case OverlayMiniWaveformStyle::channelSplit: return 134;
    }
    return 68;
}

OverlayController::OverlayController(QObject* parent) : QObject(parent) {}

OverlayController::~OverlayController() = default;

void OverlayController::setPanel(std::unique_ptr<OverlayPanel> panel) { m_panel = std::move(panel); }

void OverlayController::setCompact(bool compact) {
    if (!m_panel || !m_controls) return;
    if (compact) {
        // Settings are needed only on the way in, because the bar's width depends on the waveform
        // style; expanding works without them.
        if (!m_settings) return;
        m_controls->setIsCompact(true);
        m_panel->compact(compactContentWidth(m_settings->overlayMiniWaveformStyle()), compactContentHeight);
        return;
    }
    // Either side still being compact is enough to go on, so a panel and controls that disagree
    // are brought back into step.
    if (!m_panel->isCompact() && !m_controls->isCompact()) return;
    m_controls->setIsCompact(false);
    m_panel->expandFromCompact();
}

void OverlayController::setClickThrough(bool enabled) {
    if (m_panel) m_panel->setIgnoresMouseEvents(enabled);
}

std::function<void(bool)> OverlayController::compactHandler() {
    QPointer<OverlayController> self(this);
    return [self](bool compact) {
        if (self) self->setCompact(compact);
    };
}

void OverlayController::show(bool interactive, bool clickThrough) {
    if (!m_panel) return;
    if (interactive && m_panel->isCompact()) setCompact(false);
    // Interactive wins: with both arguments true the panel still takes clicks.
    m_panel->setIgnoresMouseEvents(clickThrough && !interactive);
    m_panel->orderFrontWithoutActivating();
}

void OverlayController::hide() {
    if (!m_panel || !m_panel->isVisible()) return;
    setCompact(false);
    m_panel->orderOut();
}

}  // namespace velunt
