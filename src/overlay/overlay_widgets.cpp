/*
 * Draws the overlay's small controls: buttons whose look is a replaceable paint function, a switch
 * with a moving knob, and a recording badge. A button hands itself to its paint function, which
 * reads the hover or press state from it. The badge builds its text afresh from the controls, the
 * store's phase and the clock whenever it is measured or painted. State changes and a one-second
 * timer both lead it to measure itself again, and it signals when its natural width has changed so
 * that a surrounding layout can react.
 */
#include "overlay/overlay_widgets.h"

#include "overlay/overlay_icon.h"
#include "overlay/overlay_transcription_controls.h"
#include "overlay/overlay_view_logic.h"
#include "overlay/velunt_workspace_style.h"
#include "pipeline/subtitle_store.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace velunt {

void paintGlyph(QPainter& painter, const QRectF& rect, const QString& icon, const QColor& color, double glyphSize) {
    // The glyph is a centred square whatever the shape of the rectangle: size 11 in a 26 × 24
    // button starts at (7.5, 6.5).
    const QRectF glyph(rect.center() - QPointF(glyphSize / 2, glyphSize / 2), QSizeF(glyphSize, glyphSize));
    paintOverlayIcon(painter, glyph, icon, color);
}

OverlayButton::OverlayButton(QSize size, Painter painter, QWidget* parent)
    : QAbstractButton(parent), m_size(size), m_painter(std::move(painter)) {
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
    // Without focus, a click on the button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void OverlayButton::setPainter(Painter painter) {
    m_painter = std::move(painter);
    update();
}

void OverlayButton::setFixedButtonSize(QSize size) {
    m_size = size;
    setFixedSize(size);
    updateGeometry();
}

void OverlayButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before the paint function runs, so it dims everything drawn there unless that function
    // sets its own opacity.
    if (!isEnabled()) painter.setOpacity(0.42);
    // The function may be empty: the derived buttons pass none to this base and install theirs
    // once their own members exist.
    if (m_painter) m_painter(painter, *this);
}

void OverlayButton::enterEvent(QEnterEvent* e) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(e);
}

void OverlayButton::leaveEvent(QEvent* e) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void OverlayButton::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(e);
}

CompactOverlayButton::CompactOverlayButton(const QString& systemImage, bool isDestructive, QWidget* parent)
    : OverlayButton(QSize(26, 24), {}, parent), m_systemImage(systemImage), m_isDestructive(isDestructive) {
    // The icon name is read through the captured pointer on each paint, and the hover state comes
    // from the button passed in.
    setPainter([this](QPainter& p, const OverlayButton& b) {
        const bool hovered = b.isHovered();
        QColor fill = QColor(255, 255, 255, qRound(0.08 * 255));
        if (hovered) fill = m_isDestructive ? QColor(255, 90, 82, qRound(0.85 * 255)) : QColor(255, 255, 255, qRound(0.2 * 255));
        QPainterPath path;
        path.addRoundedRect(QRectF(b.rect()), 6, 6);
        p.fillPath(path, fill);
        paintGlyph(p, QRectF(b.rect()), m_systemImage, QColor(255, 255, 255, hovered ? 255 : qRound(0.85 * 255)), 11);
    });
}

OverlayIconButton::OverlayIconButton(const QString& systemImage, const QColor& color, QWidget* parent)
    : OverlayButton(QSize(22, 20), {}, parent), m_systemImage(systemImage) {
    // The colour is copied into the function at construction, while the icon name is read at each
    // paint.
    setPainter([this, color](QPainter& p, const OverlayButton& b) {
        if (b.isDown()) {
            QPainterPath path;
            path.addRoundedRect(QRectF(b.rect()), 5, 5);
            p.fillPath(path, QColor(255, 255, 255, 30));
        }
        paintGlyph(p, QRectF(b.rect()), m_systemImage, color, 11);
    });
}

OverlaySwitch::OverlaySwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFixedSize(30, 17);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // The callback only requests a repaint; paintEvent reads the knob's current position itself.
    m_knob = std::make_unique<OverlayMotion>(nullptr, OverlayMotionTimes::switchToggle, 0.0, [this](double) { update(); });
}

OverlaySwitch::~OverlaySwitch() = default;

void OverlaySwitch::setMotion(std::shared_ptr<Clock> clock, bool reduceMotion) {
    m_knob->setClock(std::move(clock));
    m_reduceMotion = reduceMotion;
    // Puts the knob at its end position at once when motion is reduced.
    if (reduceMotion) m_knob->setTarget(isChecked() ? 1.0 : 0.0, false);
}

double OverlaySwitch::knobPosition() const { return m_knob->value(); }

// Qt calls this for setChecked but suppresses it during a click, where nextCheckState is called
// instead. Both overrides are needed for the knob to follow either way.
void OverlaySwitch::checkStateSet() {
    QAbstractButton::checkStateSet();
    followCheckState();
}

void OverlaySwitch::nextCheckState() {
    QAbstractButton::nextCheckState();
    followCheckState();
}

// A hidden switch takes its position without animation, so it does not slide when it is shown
// later.
void OverlaySwitch::followCheckState() { m_knob->setTarget(isChecked() ? 1.0 : 0.0, isVisible() && !m_reduceMotion); }

void OverlaySwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(rect());
    QPainterPath capsule;
    capsule.addRoundedRect(track, track.height() / 2, track.height() / 2);
    // Keeps the colour mix and the knob inside their ranges even if the motion's value goes past
    // an end.
    const double on = std::clamp(m_knob->value(), 0.0, 1.0);
    const QColor offColor(48, 52, 60), onColor(92, 145, 255);
    auto mix = [on](int a, int b) { return qRound(a + (b - a) * on); };
    p.fillPath(capsule, QColor(mix(offColor.red(), onColor.red()), mix(offColor.green(), onColor.green()),
                               mix(offColor.blue(), onColor.blue())));
    const double d = track.height() - 4;
    // At 30 × 17 the knob is 13 wide and its left edge runs from 2 to 2 + (30 - 4 - 13) = 15,
    // which leaves a margin of 2 on both sides.
    const double x = track.left() + 2 + on * (track.width() - 4 - d);
    const QRectF knob(x, track.top() + 2, d, d);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, qRound(0.25 * 255)));
    // The shadow goes first and half a pixel lower, so the knob covers all but its lower rim.
    p.drawEllipse(knob.translated(0, 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
}

// Clicks in the corners outside the rounded track do not toggle the switch.
bool OverlaySwitch::hitButton(const QPoint& pos) const {
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    return capsule.contains(QPointF(pos));
}

RecordingBadge::RecordingBadge(OverlayTranscriptionControls* controls, std::shared_ptr<Clock> clock, QWidget* parent)
    : QWidget(parent), m_controls(controls), m_clock(std::move(clock)) {
    // Mouse events go to what lies beneath, as if the badge were not there.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (controls) connect(controls, &OverlayTranscriptionControls::changed, this, &RecordingBadge::followState);
    followState();
    m_naturalWidth = sizeHint().width();
}

void RecordingBadge::followPausesOf(SubtitleStore* store) {
    m_store = store;
    if (store) connect(store, &SubtitleStore::phaseChanged, this, &RecordingBadge::followState);
    // Takes over at once a pause that began before the store was attached.
    followState();
}

bool RecordingBadge::isPaused() const { return m_store && m_store->phase().kind == PipelinePhase::Kind::paused; }

void RecordingBadge::followState() {
    // The pause record must be updated before the measuring below, because the text's elapsed time
    // depends on it.
    if (m_controls) m_pauses.update(m_controls->recordingStartedAt(), isPaused(), m_clock->currentDateTime());
    updateGeometry();
    update();
    noteWidth();
}

void RecordingBadge::noteWidth() {
    const int natural = sizeHint().width();
    if (natural == m_naturalWidth) return;
    // Stored before the signal, so a slot that leads back here with the same width does not emit
    // again.
    m_naturalWidth = natural;
    emit naturalWidthChanged();
}

RecordingBadge::~RecordingBadge() {
    *m_alive = false;
    // Together with the cleared flag this keeps a pending or late tick from reaching the destroyed
    // badge.
    m_timer.cancel();
}

QString RecordingBadge::text() const {
    if (!m_controls) return {};
    return OverlayViewLogic::recordingBadgeText(m_controls->isRecording(), m_controls->recordingStartedAt(),
                                                m_controls->savesAudio(), m_pauses.meetingTime(m_clock->currentDateTime()),
                                                m_controls->recordingIssue().has_value(), m_controls->sessionRecords(),
                                                isPaused());
}

namespace {
// Dot (7 + 6), 5 apart from the text, 7 after it and 1 for rounding.
constexpr double badgeTextLeft = 18;
constexpr double badgeTextRight = 8;

// "label 01:05" split into its label and its elapsed time; the time is empty without one.
std::pair<QString, QString> labelAndTime(const QString& text, bool timed) {
    // The last space is used because a label may contain spaces itself. Without the timed check,
    // the untimed "저장 안 함" would lose its last word as a time.
    const qsizetype space = timed ? text.lastIndexOf(QLatin1Char(' ')) : -1;
    if (space < 0) return {text, QString()};
    return {text.left(space), text.mid(space + 1)};
}
}  // namespace

// Must match the condition under which recordingBadgeText appends a time, since labelAndTime
// relies on it.
bool RecordingBadge::isTimed() const { return m_controls && m_controls->isRecording() && m_controls->recordingStartedAt(); }

QSize RecordingBadge::sizeHint() const {
    QFontMetricsF m(uiFont(10, QFont::DemiBold));
    return {qRound(badgeTextLeft + m.horizontalAdvance(text()) + badgeTextRight), 20};
}

QString RecordingBadge::shortText() const {
    if (!m_controls) return {};
    const QString word = OverlayViewLogic::recordingBadgeStateWord(
        m_controls->isRecording(), m_controls->recordingStartedAt(), m_controls->savesAudio(),
        m_controls->recordingIssue().has_value(), m_controls->sessionRecords(), isPaused());
    const auto [label, time] = labelAndTime(text(), isTimed());
    return time.isEmpty() ? word : word + QLatin1Char(' ') + time;
}

QSize RecordingBadge::minimumSizeHint() const {
    QFontMetricsF m(uiFont(10, QFont::DemiBold));
    // The minimum keeps this from exceeding the natural width where the state word's form is the
    // wider one.
    return {std::min(sizeHint().width(), qRound(badgeTextLeft + m.horizontalAdvance(shortText()) + badgeTextRight)), 20};
}

// Chooses between two widths only, so the result can still exceed the given width; shownText then
// shortens the text further.
QSize RecordingBadge::sizeWithin(int width) const {
    const QSize natural = sizeHint();
    return natural.width() <= width ? natural : minimumSizeHint();
}

QString RecordingBadge::shownText() const {
    const QString full = text();
    QFontMetricsF m(uiFont(10, QFont::DemiBold));
    // Gives back the 1 added for rounding, so a badge at exactly its natural width shows the full
    // text.
    const double room = width() - badgeTextLeft - badgeTextRight + 1;
    if (m.horizontalAdvance(full) <= room) return full;
    // The state word stays whole with the time rather than a label cut in the middle.
    const QString shortened = shortText();
    if (m.horizontalAdvance(shortened) <= room) return shortened;
    // Narrower than that, the time stays whole; the state word gives way, and goes when not even
    // its first letter fits.
    const auto [label, time] = labelAndTime(shortened, isTimed());
    if (time.isEmpty()) return m.elidedText(label, Qt::ElideRight, room);
    const double labelRoom = room - m.horizontalAdvance(QLatin1Char(' ') + time);
    const QString shortLabel = m.elidedText(label, Qt::ElideRight, labelRoom);
    // With room for no letter, eliding leaves nothing or a bare ellipsis, and the time is shown
    // alone.
    if (shortLabel.isEmpty() || shortLabel == QStringLiteral("…")) return time;
    return shortLabel + QLatin1Char(' ') + time;
}

void RecordingBadge::showEvent(QShowEvent*) { tick(); }

// No timer runs while the badge is hidden. Showing it ticks at once, which brings the time up to
// date and restarts the chain.
void RecordingBadge::hideEvent(QHideEvent*) { m_timer.cancel(); }

void RecordingBadge::tick() {
    updateGeometry();
    update();
    noteWidth();
    // Cancelled before the new schedule, so one chain of ticks runs even when the badge is shown
    // again.
    m_timer.cancel();
    // The callback holds a weak pointer, so it can tell that the badge is gone without keeping the
    // flag alive.
    std::weak_ptr<bool> alive = m_alive;
    m_timer = m_clock->schedule(std::chrono::seconds(1), [this, alive] {
        if (auto a = alive.lock(); a && *a && isVisible()) tick();
    });
}

void RecordingBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of half a pixel puts the outline, 1 wide, fully inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, QColor(0, 0, 0, qRound(0.5 * 255)));
    p.setPen(QPen(QColor(255, 255, 255, qRound(0.18 * 255)), 1));
    p.drawPath(capsule);
    const bool recording = m_controls && m_controls->isRecording();
    p.setPen(Qt::NoPen);
    const bool paused = m_controls && OverlayViewLogic::recordingBadgeShowsPause(recording, m_controls->sessionRecords(), isPaused());
    const bool interrupted = recording && m_controls->recordingIssue();
    // The order matches the label's choice in recordingBadgeText: a pause outranks an
    // interruption, which outranks plain recording.
    p.setBrush(paused        ? QColor(255, 255, 255, qRound(0.7 * 255))
               : interrupted ? QColor(255, 159, 10)
               : recording   ? QColor(255, 59, 48)
                             : QColor(255, 255, 255, qRound(0.45 * 255)));
    p.drawEllipse(QRectF(7, height() / 2.0 - 3, 6, 6));
    QFont font = uiFont(10, QFont::DemiBold);
    font.setStyleStrategy(QFont::PreferAntialias);
    p.setFont(font);
    p.setPen(QColor(255, 255, 255, qRound(0.92 * 255)));
    // The rectangle is 1 wider than the room shownText measures with, so text that just fits is
    // not clipped.
    p.drawText(QRectF(badgeTextLeft, 0, width() - badgeTextLeft - 6, height()), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

}  // namespace velunt
