#pragma once

// The compact level display's style picker: one card per style, in the styles' order, each with a
// live preview inside a replica of the compact overlay bar (drawn at the chosen background
// strength, fed by its own simulated levels, never by captured audio), the style's title and
// description. Clicking a card chooses its style. Cards go into a grid of as many columns of at
// least 196 as fit, 10 apart. Main thread.

#include "core/clock.h"
#include "settings/shared_enums.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace velunt {

class OverlayMiniWaveformView;
class OverlaySimulatedLevelSource;

class OverlayMiniWaveformStyleCard : public QAbstractButton {
    Q_OBJECT
public:
    OverlayMiniWaveformStyleCard(OverlayMiniWaveformStyle style, std::shared_ptr<Clock> clock, QWidget* parent = nullptr);
    ~OverlayMiniWaveformStyleCard() override;

    OverlayMiniWaveformStyle style() const { return m_style; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    void setBackgroundOpacity(double opacity);
    double backgroundOpacity() const { return m_backgroundOpacity; }
    bool isHovering() const { return m_hovering; }
    OverlayMiniWaveformView* preview() const { return m_preview; }
    // The background and outline as drawn now.
    QColor fillColor() const;
    QColor outlineColor() const;
    double outlineWidth() const { return m_selected ? 1.5 : 1.0; }
    // The description as drawn: at most three lines, the last cut with "…" when it is longer.
    QStringList detailLines(double width) const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QRectF previewBar() const;

    OverlayMiniWaveformStyle m_style;
    std::unique_ptr<OverlaySimulatedLevelSource> m_source;
    OverlayMiniWaveformView* m_preview;
    bool m_selected = false;
    bool m_hovering = false;
    double m_backgroundOpacity = 0.92;
};

class OverlayMiniWaveformStylePicker : public QWidget {
    Q_OBJECT
public:
    OverlayMiniWaveformStylePicker(std::shared_ptr<Clock> clock, QWidget* parent = nullptr);

    static constexpr int minimumColumnWidth = 196;
    static constexpr int spacing = 10;

    OverlayMiniWaveformStyle selection() const { return m_selection; }
    // Marks the card of `style`; does not call `onSelect`.
    void setSelection(OverlayMiniWaveformStyle style);
    void setBackgroundOpacity(double opacity);
    const std::vector<OverlayMiniWaveformStyleCard*>& cards() const { return m_cards; }
    int columnCount(int width) const;

    // Runs when the user clicks a card (also the selected one), with its style.
    std::function<void(OverlayMiniWaveformStyle)> onSelect;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {minimumColumnWidth, heightForWidth(minimumColumnWidth)}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void place();

    OverlayMiniWaveformStyle m_selection = OverlayMiniWaveformStyle::clockTicks;
    std::vector<OverlayMiniWaveformStyleCard*> m_cards;
};

}  // namespace velunt
