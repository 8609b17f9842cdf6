/*
 * Eases a number towards a target and uses that to fade widgets. The value is computed from the
 * clock whenever it is asked for, so a late frame still reports the right position; the timer only
 * decides how often the callback runs. OverlayFade maps hidden and shown to 0 and 1 and applies
 * each step to an opacity effect.
 */
#include "overlay/overlay_motion.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QWidget>

#include <algorithm>

namespace velunt {

OverlayMotion::OverlayMotion(std::shared_ptr<Clock> clock, Clock::Duration duration, double initial,
                             std::function<void(double)> onFrame)
    : m_clock(std::move(clock)), m_duration(duration), m_onFrame(std::move(onFrame)), m_from(initial), m_to(initial) {}

OverlayMotion::~OverlayMotion() {
    *m_alive = false;
    m_timer.cancel();
}

double OverlayMotion::easeOut(double progress) {
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve.valueForProgress(std::clamp(progress, 0.0, 1.0));
}

double OverlayMotion::value() const {
    if (!m_running || !m_clock || m_duration.count() <= 0) return m_to;
    const double t = std::chrono::duration<double>(m_clock->now() - m_start).count() /
                     std::chrono::duration<double>(m_duration).count();
    // Returns the target itself, so the end value carries no rounding error from the curve.
    if (t >= 1) return m_to;
    return m_from + (m_to - m_from) * easeOut(t);
}

void OverlayMotion::setTarget(double target, bool animated) {
    if (target == m_to) {
        // Already there or on the way; a jump ends a change in flight.
        if (!animated && m_running) {
            m_running = false;
            m_from = m_to;
            m_timer.cancel();
            if (m_onFrame) m_onFrame(m_to);
        }
        return;
    }
    // Read before m_to changes, because value() interpolates towards m_to; afterwards the motion
    // would jump.
    const double from = value();
    m_timer.cancel();
    m_to = target;
    if (!animated || !m_clock || m_duration.count() <= 0 || from == target) {
        m_running = false;
        m_from = target;
        if (m_onFrame) m_onFrame(target);
        return;
    }
    // A change in flight continues from where the value is now.
    m_from = from;
    m_start = m_clock->now();
    m_running = true;
    if (m_onFrame) m_onFrame(from);
    scheduleFrame();
}

void OverlayMotion::scheduleFrame() {
    // Frame by frame, the last one exactly at the end.
    const Clock::Duration left = m_start + m_duration - m_clock->now();
    // An overdue end gives a delay of zero. With punctual timers, 150 ms run as nine frames of 16
    // ms and a last one of 6 ms.
    const Clock::Duration delay = std::clamp<Clock::Duration>(left, Clock::Duration::zero(), OverlayMotionTimes::frame);
    auto alive = m_alive;
    m_timer = m_clock->schedule(delay, [this, alive] {
        if (*alive) frame();
    });
}

void OverlayMotion::frame() {
    if (!m_running) return;
    const bool done = m_clock->now() - m_start >= m_duration;
    if (done) {
        // Cleared before the callback, so value() gives the exact target and isRunning() is
        // already false there.
        m_running = false;
        m_from = m_to;
    }
    if (m_onFrame) m_onFrame(value());
    if (!done) scheduleFrame();
}

// isVisibleTo() ignores whether the parent is shown yet, so a widget in an unopened window still
// starts at the right end. A null widget starts hidden.
OverlayFade::OverlayFade(QWidget* widget, std::shared_ptr<Clock> clock, Clock::Duration duration,
                         std::function<void(double)> onFrame)
    : m_widget(widget),
      m_onFrame(std::move(onFrame)),
      m_motion(std::move(clock), duration, widget && widget->isVisibleTo(widget->parentWidget()) ? 1.0 : 0.0,
               [this](double v) { apply(v); }) {}

void OverlayFade::setShown(bool shown, bool animated) {
    // A widget that is not on screen has nothing to fade: it changes at once.
    const bool onScreen = m_widget && m_widget->parentWidget() && m_widget->parentWidget()->isVisible();
    m_motion.setTarget(shown ? 1.0 : 0.0, animated && onScreen);
}

void OverlayFade::apply(double opacity) {
    if (!m_widget) return;
    // A fade-in starts at opacity 0, so the target has to count too; only when both are 0 is the
    // widget hidden.
    const bool visible = opacity > 0 || m_motion.target() > 0;
    if (opacity < 1 && visible) {
        if (!m_effect) {
            // Created at the first partial opacity and owned by the widget. At full opacity it is
            // only disabled, which spares the offscreen drawing.
            m_effect = new QGraphicsOpacityEffect(m_widget);
            m_widget->setGraphicsEffect(m_effect);
        }
        m_effect->setOpacity(opacity);
        m_effect->setEnabled(true);
    } else if (m_effect) {
        m_effect->setEnabled(false);
    }
    m_widget->setVisible(visible);
    if (m_onFrame) m_onFrame(opacity);
}

}  // namespace velunt
