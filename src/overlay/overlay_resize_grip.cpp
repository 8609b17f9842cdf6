/*
 * Draws two short diagonal strokes and turns a left-button drag on them into a new frame for the
 * window that contains the widget. The press stores the window's frame and the global mouse
 * position. Each move computes the whole target from that stored pair and the current position, so
 * nothing accumulates from one move to the next. The release asks an overlay panel to save its
 * frame; other windows are resized but not saved.
 */
#include "overlay/overlay_resize_grip.h"

#include "overlay/overlay_panel.h"
#include "overlay/overlay_panel_geometry.h"

#include <QMouseEvent>
#include <QPainter>

namespace velunt {

OverlayResizeGrip::OverlayResizeGrip(QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
    setCursor(Qt::SizeFDiagCursor);
}

void OverlayResizeGrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(255, 255, 255, qRound(0.55 * 255)), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.drawLine(QPointF(16, 7), QPointF(7, 16));
    painter.drawLine(QPointF(16, 12), QPointF(12, 16));
}

void OverlayResizeGrip::mousePressEvent(QMouseEvent* event) {
    // An accepted mouse event is not passed on to the parent widget, so a drag handler behind the
    // grip does not see it.
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    if (QWidget* w = window(); w && w != this) {
        m_startFrame = w->geometry();
        // Global coordinates are needed because the grip travels with the corner it drags, which
        // would shift local positions.
        m_startMouse = event->globalPosition().toPoint();
    }
}

void OverlayResizeGrip::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!(event->buttons() & Qt::LeftButton)) return;
    QWidget* w = window();
    if (!w || w == this) return;
    const QRect target = OverlayPanelGeometry::gripResizedFrame(m_startFrame, m_startMouse,
                                                                event->globalPosition().toPoint(), w->minimumSize());
    if (auto* panel = qobject_cast<OverlayPanel*>(w)) panel->setFrame(target);
    else w->setGeometry(target);
}

void OverlayResizeGrip::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (auto* panel = qobject_cast<OverlayPanel*>(window())) panel->saveFrame(OverlayPanel::autosaveName);
}

}  // namespace velunt
