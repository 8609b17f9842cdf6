#pragma once

// The overlay panel's frame arithmetic, in Qt's screen coordinates (y grows downwards). Plain
// functions so every rule can be checked against a table without a window.

#include <QList>
#include <QRect>
#include <QSize>

#include <optional>

namespace velunt {

// The screens the panel can be on: their visible areas (without panels and docks).
class OverlayScreens {
public:
    virtual ~OverlayScreens() = default;
    // The primary screen's visible area; none without a screen.
    virtual std::optional<QRect> mainVisibleFrame() const = 0;
    // The visible area of the screen showing most of `frame`, else of the primary screen.
    virtual std::optional<QRect> visibleFrameFor(const QRect& frame) const = 0;
    // Every connected screen's visible area.
    virtual QList<QRect> visibleFrames() const = 0;
};

// OverlayScreens over QGuiApplication's screens.
class QtOverlayScreens : public OverlayScreens {
public:
    std::optional<QRect> mainVisibleFrame() const override;
    std::optional<QRect> visibleFrameFor(const QRect& frame) const override;
    QList<QRect> visibleFrames() const override;
};

namespace OverlayPanelGeometry {

inline constexpr QSize minimumSize{280, 80};
inline constexpr int defaultHeight = 260;
inline constexpr int defaultMaxWidth = 480;
inline constexpr int bottomMargin = 24;
inline constexpr int compactMargin = 6;

// Nearest whole point, halves away from zero.
int roundPoint(double value);

// The frame of a fresh panel: at most 480 wide (35 % of the visible width), 260 high, centred,
// 24 above the visible bottom. Without a screen, a 1440 × 900 area at the origin stands in.
QRect defaultFrame(std::optional<QRect> visible);

// The compact frame around a content size: 6 of margin on every side, same bottom edge and
// horizontal centre as `current`.
QRect compactFrame(const QRect& current, QSize content);

// The frame after leaving compact mode: the remembered size grown around the compact bar's
// centre, upwards from its bottom edge, kept inside the visible area (top and left win).
QRect expandedFrame(const QRect& compact, QSize remembered, std::optional<QRect> visible);

// The grip drag: the top-left corner stays, the size follows the pointer, never below `minimum`.
QRect gripResizedFrame(const QRect& startFrame, QPoint startMouse, QPoint mouse, QSize minimum);

// A saved frame that lies on no connected screen comes back on the main screen, keeping its size
// where it fits; a frame that touches a connected screen is kept as it is.
QRect restoredFrame(const QRect& saved, const OverlayScreens& screens);

}  // namespace OverlayPanelGeometry

}  // namespace velunt
