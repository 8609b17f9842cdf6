#include "overlay/overlay_panel_geometry.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace velunt {

std::optional<QRect> QtOverlayScreens::mainVisibleFrame() const {
    if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->availableGeometry();
    return std::nullopt;
}

std::optional<QRect> QtOverlayScreens::visibleFrameFor(const QRect& frame) const {
    QScreen* best = nullptr;
    qint64 bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect overlap = screen->geometry().intersected(frame);
        const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    if (best) return best->availableGeometry();
    return mainVisibleFrame();
}

QList<QRect> QtOverlayScreens::visibleFrames() const {
    QList<QRect> out;
    for (QScreen* screen : QGuiApplication::screens()) out.push_back(screen->availableGeometry());
    return out;
}

namespace OverlayPanelGeometry {

int roundPoint(double value) { return static_cast<int>(std::round(value)); }

namespace {
double centerX(const QRect& r) { return r.x() + r.width() / 2.0; }
int bottomEdge(const QRect& r) { return r.y() + r.height(); }
int rightEdge(const QRect& r) { return r.x() + r.width(); }
}  // namespace

QRect defaultFrame(std::optional<QRect> visible) {
    const QRect v = visible.value_or(QRect(0, 0, 1440, 900));
    const int width = std::min(defaultMaxWidth, roundPoint(v.width() * 0.35));
    const int x = roundPoint(centerX(v) - width / 2.0);
    const int y = bottomEdge(v) - bottomMargin - defaultHeight;
    return {x, y, width, defaultHeight};
}

QRect compactFrame(const QRect& current, QSize content) {
    const QSize target(content.width() + 2 * compactMargin, content.height() + 2 * compactMargin);
    const int x = roundPoint(centerX(current) - target.width() / 2.0);
    const int y = bottomEdge(current) - target.height();
    return {QPoint(x, y), target};
}

QRect expandedFrame(const QRect& compact, QSize remembered, std::optional<QRect> visible) {
    const int w = remembered.width();
    const int h = remembered.height();
    int x = roundPoint(centerX(compact) - w / 2.0);
    int y = bottomEdge(compact) - h;
    if (visible) {
        const QRect& v = *visible;
        x = std::min(rightEdge(v) - w, std::max(x, v.x()));
        y = std::max(v.y(), std::min(y, bottomEdge(v) - h));
    }
    return {x, y, w, h};
}

QRect gripResizedFrame(const QRect& startFrame, QPoint startMouse, QPoint mouse, QSize minimum) {
    const int width = std::max(minimum.width(), startFrame.width() + (mouse.x() - startMouse.x()));
    const int height = std::max(minimum.height(), startFrame.height() + (mouse.y() - startMouse.y()));
    return {startFrame.topLeft(), QSize(width, height)};
}

QRect restoredFrame(const QRect& saved, const OverlayScreens& screens) {
    for (const QRect& v : screens.visibleFrames())
        if (v.intersects(saved)) return saved;
    const std::optional<QRect> main = screens.mainVisibleFrame();
    const QRect fresh = defaultFrame(main);
    const QRect v = main.value_or(QRect(0, 0, 1440, 900));
    const QSize size(std::clamp(saved.width(), std::min(minimumSize.width(), v.width()), v.width()),
                     std::clamp(saved.height(), std::min(minimumSize.height(), v.height()), v.height()));
    const int x = roundPoint(centerX(v) - size.width() / 2.0);
    const int y = std::max(v.y(), bottomEdge(fresh) - size.height());
    return {QPoint(x, y), size};
}

}  // namespace OverlayPanelGeometry

}  // namespace velunt
