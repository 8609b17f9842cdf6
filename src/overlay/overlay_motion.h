#pragma once

// The overlay's small motions: a value that eases to a new target over a fixed time, and a fade
// that shows or hides a widget through it. Both are driven by the injected Clock, so tests move
// them frame by frame with a ManualClock; with reduced motion (or when not animated) a change
// lands at once.

#include "core/clock.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class QGraphicsOpacityEffect;
class QWidget;

namespace velunt {

namespace OverlayMotionTimes {
inline constexpr std::chrono::milliseconds compactHover{140};
inline constexpr std::chrono::milliseconds cardHover{150};
inline constexpr std::chrono::milliseconds cardState{180};  // recording and the transient message
inline constexpr std::chrono::milliseconds switchToggle{150};
inline constexpr std::chrono::milliseconds frame{16};
}  // namespace OverlayMotionTimes

class OverlayMotion {
public:
    // `onFrame` gets the current value on every frame, on the last one and on a jump.
    OverlayMotion(std::shared_ptr<Clock> clock, Clock::Duration duration, double initial,
                  std::function<void(double)> onFrame = {});
    ~OverlayMotion();
    OverlayMotion(const OverlayMotion&) = delete;
    OverlayMotion& operator=(const OverlayMotion&) = delete;

    // Moves towards `target`: eased over the duration when `animated`, else at once.
    void setTarget(double target, bool animated);
    void setDuration(Clock::Duration duration) { m_duration = duration; }
    void setClock(std::shared_ptr<Clock> clock) { m_clock = std::move(clock); }
    double target() const { return m_to; }
    double value() const;
    bool isRunning() const { return m_running; }

    // Ease-out: the cubic Bézier through (0, 0), (0, 0), (0.58, 1), (1, 1).
    static double easeOut(double progress);

private:
    void frame();
    void scheduleFrame();

    std::shared_ptr<Clock> m_clock;
    Clock::Duration m_duration;
    std::function<void(double)> m_onFrame;
    double m_from;
    double m_to;
    Clock::TimePoint m_start{};
    bool m_running = false;
    TimerHandle m_timer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Shows and hides a widget by fading its opacity: shown at once when it starts to fade in,
// hidden once it has faded out. `onFrame` runs after each step (e.g. to slide it as well).
class OverlayFade {
public:
    OverlayFade(QWidget* widget, std::shared_ptr<Clock> clock, Clock::Duration duration,
                std::function<void(double)> onFrame = {});

    void setShown(bool shown, bool animated);
    void setDuration(Clock::Duration duration) { m_motion.setDuration(duration); }
    bool isShown() const { return m_motion.target() > 0.5; }
    // 0 hidden … 1 fully shown.
    double opacity() const { return m_motion.value(); }
    bool isRunning() const { return m_motion.isRunning(); }

private:
    void apply(double opacity);

    QPointer<QWidget> m_widget;
    QPointer<QGraphicsOpacityEffect> m_effect;
    std::function<void(double)> m_onFrame;
    OverlayMotion m_motion;
};

}  // namespace velunt
