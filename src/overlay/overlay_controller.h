#pragma once

// Owns the overlay panel and drives the two behaviours that span views: compact mode (the panel
// shrinks to a bar sized for the chosen level display) and click-through (clicks pass to the
// windows below except on the header strip and the compact bar).
//
// Click-through is realised with the window's input region, which the panel keeps in step with
// its state: there is no need to follow the pointer.

#include "overlay/overlay_transcription_controls.h"
#include "settings/app_settings.h"
#include "settings/shared_enums.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace velunt {

class OverlayPanel;
class OverlayTranscriptionControls;

class OverlayController : public QObject {
    Q_OBJECT
public:
    static constexpr int compactContentHeight = 34;
    static int compactContentWidth(OverlayMiniWaveformStyle style);

    explicit OverlayController(QObject* parent = nullptr);
    ~OverlayController() override;

    OverlayPanel* panel() const { return m_panel.get(); }
    void setPanel(std::unique_ptr<OverlayPanel> panel);
    // Held weakly; assigned on every show.
    void setSettings(AppSettings* settings) { m_settings = settings; }
    void setControls(OverlayTranscriptionControls* controls) { m_controls = controls; }
    AppSettings* settings() const { return m_settings; }
    OverlayTranscriptionControls* controls() const { return m_controls; }

    void setCompact(bool compact);
    void setClickThrough(bool enabled);

    // The root view's compact action: holds the controller weakly, does nothing once it is gone.
    std::function<void(bool)> compactHandler();

    // Shows the panel in front without activating anything. `interactive`: the overlay must take
    // clicks at once (start choice, refusal message, session start) — it leaves compact mode and
    // ignores the click-through setting.
    void show(bool interactive, bool clickThrough);
    // Hides the panel, leaving compact mode first, so the next show starts expanded.
    void hide();

private:
    std::unique_ptr<OverlayPanel> m_panel;
    QPointer<AppSettings> m_settings;
    QPointer<OverlayTranscriptionControls> m_controls;
};

}  // namespace velunt
