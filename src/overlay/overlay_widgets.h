#pragma once

// Small painted controls of the overlay: a button drawn by a function, the compact bar's buttons,
// the header's icon buttons, the switch, and the recording badge.

#include "core/clock.h"
#include "overlay/overlay_motion.h"
#include "overlay/overlay_view_logic.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace velunt {

class OverlayTranscriptionControls;
class SubtitleStore;

// A plain button whose look is one painting function; tracks whether the pointer is over it.
class OverlayButton : public QAbstractButton {
    Q_OBJECT
public:
    using Painter = std::function<void(QPainter&, const OverlayButton&)>;
    OverlayButton(QSize size, Painter painter, QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }
    void setPainter(Painter painter);
    void setFixedButtonSize(QSize size);
    QSize sizeHint() const override { return m_size; }
    QSize minimumSizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void changeEvent(QEvent*) override;

private:
    QSize m_size;
    Painter m_painter;
    bool m_hovered = false;
};

// The compact bar's buttons: 26 × 24, a glyph on a faint rounded square; hovered, red (destructive)
// or brighter.
class CompactOverlayButton : public OverlayButton {
    Q_OBJECT
public:
    CompactOverlayButton(const QString& systemImage, bool isDestructive, QWidget* parent = nullptr);
    QString systemImage() const { return m_systemImage; }
    bool isDestructive() const { return m_isDestructive; }

private:
    QString m_systemImage;
    bool m_isDestructive;
};

// The header's icon buttons: a glyph in a 22 × 20 frame, no background.
class OverlayIconButton : public OverlayButton {
    Q_OBJECT
public:
    OverlayIconButton(const QString& systemImage, const QColor& color, QWidget* parent = nullptr);
    QString systemImage() const { return m_systemImage; }

private:
    QString m_systemImage;
};

// On/off switch: 30 × 17 capsule, knob left (off) or right (on); a click anywhere flips it.
class OverlaySwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit OverlaySwitch(QWidget* parent = nullptr);
    ~OverlaySwitch() override;
    QSize sizeHint() const override { return {30, 17}; }

    // Changes of the on-state slide the knob and blend the track colour over 0.15 s on `clock`;
    // without a clock, with reduced motion or while hidden they land at once.
    void setMotion(std::shared_ptr<Clock> clock, bool reduceMotion);
    // 0 knob at the left end (off) … 1 at the right end (on).
    double knobPosition() const;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void followCheckState();

    std::unique_ptr<OverlayMotion> m_knob;
    bool m_reduceMotion = false;
};

// Dot and "저장 안 함" / "기록 중 01:05" in a dark capsule; redrawn every second from the clock.
// Narrower than its text, it keeps the state word of its label and the elapsed time whole
// ("녹음 중 01:05" for "녹음·기록 중 01:05"). Following a store's phase, it says a paused session
// as paused, with a dot that is not red and the time held where the pause began.
class RecordingBadge : public QWidget {
    Q_OBJECT
public:
    RecordingBadge(OverlayTranscriptionControls* controls, std::shared_ptr<Clock> clock, QWidget* parent = nullptr);
    ~RecordingBadge() override;
    // The store whose phase tells that the session is paused; without one it never is.
    void followPausesOf(SubtitleStore* store);
    QString text() const;
    // The text as drawn at the badge's present width.
    QString shownText() const;
    QSize sizeHint() const override;
    // The dot, the state word and the elapsed time.
    QSize minimumSizeHint() const override;
    // The whole text where it fits in `width`, else the state word and the time.
    QSize sizeWithin(int width) const;

signals:
    // The text's natural width changed (a tick, or the control state).
    void naturalWidthChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void tick();
    void noteWidth();
    // The session is paused (the store's phase).
    bool isPaused() const;
    // Notes the meeting and the pause as they are now, then redraws.
    void followState();
    // The text ends in the elapsed time.
    bool isTimed() const;
    // The state word and the time, what the badge shows when its whole text does not fit.
    QString shortText() const;

    int m_naturalWidth = 0;
    QPointer<OverlayTranscriptionControls> m_controls;
    QPointer<SubtitleStore> m_store;
    std::shared_ptr<Clock> m_clock;
    OverlayViewLogic::RecordingPauses m_pauses;
    TimerHandle m_timer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Paints `icon` centred in `rect` at `glyphSize`.
void paintGlyph(QPainter& painter, const QRectF& rect, const QString& icon, const QColor& color, double glyphSize);

}  // namespace velunt
