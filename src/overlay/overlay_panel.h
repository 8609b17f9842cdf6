#pragma once

// The floating caption window: frameless, translucent, above other windows, on every desktop,
// outside task bar and pager, never taking the keyboard focus. It remembers its frame under
// "SubtitleOverlay.v2", can shrink to a compact bar and grow back, and takes the pointer only
// where its input region says (the painted card, the header strip, or the compact bar).

#include "overlay/overlay_frame_store.h"
#include "overlay/overlay_panel_geometry.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace velunt {

class OverlayPanel : public QWidget {
    Q_OBJECT
public:
    static inline const QString autosaveName = QStringLiteral("SubtitleOverlay.v2");
    // The strip along the top edge that keeps taking the pointer while clicks pass through.
    static constexpr int headerStripHeight = 44;
    // Transparent margin around the painted card (expanded) and the compact bar.
    static constexpr int cardMargin = 8;
    static constexpr int compactBarMargin = 6;
    // Corner radii of the card and the bar: the input region follows the painted shape.
    static constexpr int cardRadius = 12;
    static constexpr int compactBarRadius = 9;

    explicit OverlayPanel(std::shared_ptr<OverlayFrameStore> frameStore = nullptr,
                          std::shared_ptr<OverlayScreens> screens = nullptr);
    ~OverlayPanel() override;

    // Shrinks to a fixed size around the content size (6 of margin on every side); while already
    // compact it only resizes, keeping the frame remembered from before the first call.
    void compact(double width, double height);
    // Back to the size from before compact mode, grown around the bar; no-op while expanded.
    void expandFromCompact();

    std::optional<QRect> expandedFrameBeforeCompact() const { return m_expandedFrameBeforeCompact; }
    bool isCompact() const { return m_expandedFrameBeforeCompact.has_value(); }
    bool isResizable() const { return m_resizable; }
    QString frameAutosaveName() const { return m_frameAutosaveName; }
    void setFrameAutosaveName(const QString& name);
    // Saves the current frame under `name` at once.
    void saveFrame(const QString& name);

    QRect frame() const { return geometry(); }
    void setFrame(const QRect& frame);

    // Content that needs more height than the panel has (the start choice) grows the panel upward,
    // keeping its bottom edge and staying on its screen; the grown frame is never remembered. 0
    // gives the height back: the panel returns to the height it had. Ignored while compact.
    void setRequiredContentHeight(int height);
    std::optional<QRect> frameBeforeGrowth() const { return m_frameBeforeGrowth; }

    // The widget drawn in the panel, filling it (the overlay's root view).
    void setContentView(QWidget* view);
    QWidget* contentView() const { return m_content; }

    // Click-through: while set, only the header strip (expanded) or the whole bar (compact) takes
    // the pointer; otherwise the whole painted card does.
    void setIgnoresMouseEvents(bool ignores);
    bool ignoresMouseEvents() const { return m_ignoresMouseEvents; }
    // Whether the content draws anything at all; an empty panel takes no pointer anywhere.
    void setContentShown(bool shown);
    bool isContentShown() const { return m_contentShown; }
    // The area (panel coordinates) that takes the pointer now.
    QRegion inputRegion() const;

    // Shows the panel in front of other windows without activating it.
    void orderFrontWithoutActivating();
    void orderOut();

    // Starts moving the panel with the pointer (the window manager's move where offered).
    void beginDrag(const QPointF& globalPosition);

signals:
    void frameChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void frameDidChange();
    void applyInputRegion();

    std::shared_ptr<OverlayFrameStore> m_frameStore;
    std::shared_ptr<OverlayScreens> m_screens;
    std::optional<QRect> m_expandedFrameBeforeCompact;
    std::optional<QRect> m_frameBeforeGrowth;
    QString m_frameAutosaveName;
    bool m_resizable = true;
    bool m_ignoresMouseEvents = false;
    bool m_contentShown = true;
    QPointer<QWidget> m_content;
    std::optional<QPointF> m_manualDragOffset;
};

}  // namespace velunt
