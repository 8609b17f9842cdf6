#pragma once

// The overlay destination: background strength, font size, original text, click-through and the
// compact level display's style. Every change is written to the settings at once; a shown overlay
// follows them. Click-through is also handed to the overlay at once, except while the overlay
// shows the start choice, which always takes clicks. Main thread.

#include "settings/shared_enums.h"
#include "settings_ui/settings_kit.h"
#include "settings_ui/settings_services.h"

#include "core/clock.h"

#include <QSlider>

#include <memory>

namespace velunt {

class OverlayMiniWaveformStylePicker;

// "56": the opacity as a whole percentage, the fraction cut off. Decimal settings such as 0.57 give
// their written value (57), not the binary product's 56.999….
QString overlayOpacityPercentText(double opacity);
// "16pt": the font size with the fraction cut off.
QString overlayFontSizeText(double fontSize);

class WorkspaceOverlaySettingsPanel : public WorkspaceSettingsScrollView {
    Q_OBJECT
public:
    // `clock` drives the style previews.
    WorkspaceOverlaySettingsPanel(const SettingsServices& services, QWidget* parent = nullptr,
                                  std::shared_ptr<Clock> clock = Clock::system());

    static constexpr double minimumOpacity = 0.3;
    static constexpr double maximumOpacity = 1.0;
    static constexpr int minimumFontSize = 11;
    static constexpr int maximumFontSize = 28;
    // The opacity slider's steps between its ends (continuous for the user).
    static constexpr int opacitySteps = 700;

    QSlider* opacitySlider() const { return m_opacity; }
    QSlider* fontSizeSlider() const { return m_fontSize; }
    OverlayMiniWaveformStylePicker* stylePicker() const { return m_picker; }
    WorkspaceSettingRow* opacityRow() const { return m_opacityRow; }
    WorkspaceSettingRow* fontSizeRow() const { return m_fontSizeRow; }

    // The click-through change as the switch runs it.
    void setClickThrough(bool enabled);

private:
    void refresh();

    SettingsServices m_services;
    QSlider* m_opacity = nullptr;
    QSlider* m_fontSize = nullptr;
    SettingsToggle* m_showOriginal = nullptr;
    SettingsToggle* m_clickThrough = nullptr;
    WorkspaceSettingRow* m_opacityRow = nullptr;
    WorkspaceSettingRow* m_fontSizeRow = nullptr;
    OverlayMiniWaveformStylePicker* m_picker = nullptr;
    bool m_refreshing = false;
};

}  // namespace velunt
