#pragma once

// The overlay's root view: nothing, the compact bar (recording dot and level display), or the
// card with the subtitle list or a phase view (status line, blocked message, start choice), the
// header bar and recording badge, the microphone-capture toggle, the message slot and the resize
// grip. Every session action leaves through the nine action callbacks.

#include "core/clock.h"
#include "overlay/overlay_actions.h"
#include "overlay/overlay_transcription_controls.h"
#include "overlay/subtitle_list_follow.h"
#include "pipeline/subtitle_store.h"
#include "settings/app_settings.h"
#include "settings/shared_enums.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace velunt {

class OverlayLevelSource;

class CompactBarView;
class OverlayCardView;

// Fixed colours of the overlay's own (sRGB, opaque unless stated).
namespace OverlayColors {
const QColor& overlayChoiceBackground();  // 18, 21, 26 at 0.97
const QColor& overlayTextPrimary();
const QColor& overlayTextSecondary();
const QColor& overlayTextTertiary();
const QColor& overlayAccent();
const QColor& overlayCardFill();
const QColor& overlayCardBorder();
}  // namespace OverlayColors

class SubtitleOverlayView : public QWidget {
    Q_OBJECT
public:
    // Compact bar widths by level display style; the bar is 34 high.
    static int compactBarWidth(OverlayMiniWaveformStyle style);

    SubtitleOverlayView(SubtitleStore* store, AppSettings* settings, OverlayTranscriptionControls* controls,
                        OverlayLevelSource* levelSource, OverlayActions actions,
                        std::shared_ptr<Clock> clock = Clock::system(), QWidget* parent = nullptr);
    ~SubtitleOverlayView() override;

    enum class Content { nothing, compactBar, card };
    Content content() const;

    // The pointer is over the bar or the card (shared by both).
    bool isHovering() const { return m_isHovering; }
    void setHovering(bool hovering);

    // Reduced motion: hover fades, the message slide and the switch change at once, and the level
    // display redraws four times a second. Off unless the host turns it on.
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

    SubtitleListFollow& follow() { return m_follow; }
    SubtitleStore* store() const { return m_store; }
    AppSettings* settings() const { return m_settings; }
    OverlayTranscriptionControls* controls() const { return m_controls; }
    OverlayLevelSource* levelSource() const { return m_levelSource; }
    const OverlayActions& actions() const { return m_actions; }
    const std::shared_ptr<Clock>& clock() const { return m_clock; }

    // Recomputes what is shown (called on every observed change).
    void refresh();
    // The height the view needs at its width to show everything: the start choice's full height
    // while it shows, the refusal's with its whole message while that shows, the message
    // capsule's when its text is too long for the card, or, while a line is said beneath the
    // captions (lost sound, the session's end), the line's with the newest row above it; else 0
    // (any height will do).
    int requiredHeight() const;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void layOutChildren();

    QPointer<SubtitleStore> m_store;
    QPointer<AppSettings> m_settings;
    QPointer<OverlayTranscriptionControls> m_controls;
    OverlayLevelSource* m_levelSource;
    OverlayActions m_actions;
    std::shared_ptr<Clock> m_clock;
    SubtitleListFollow m_follow;
    bool m_isHovering = false;
    bool m_reduceMotion = false;
    // The store had rows at the last refresh.
    bool m_hadRows = false;
    OverlayMiniWaveformStyle m_lastStyle;
    CompactBarView* m_bar;
    OverlayCardView* m_card;
};

}  // namespace velunt
