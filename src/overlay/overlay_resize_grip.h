#pragma once

// The 22 × 22 resize handle in the card's bottom-right corner: dragging it resizes the window
// with its top-left corner fixed (never below the window's minimum size); releasing it saves the
// overlay panel's frame. A drag that starts here never moves the window.

#include <QPointF>
#include <QRect>
#include <QWidget>

namespace velunt {

class OverlayResizeGrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 22;
    explicit OverlayResizeGrip(QWidget* parent = nullptr);

    QRect startFrame() const { return m_startFrame; }
    QPoint startMouse() const { return m_startMouse; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRect m_startFrame;
    QPoint m_startMouse;
};

}  // namespace velunt
