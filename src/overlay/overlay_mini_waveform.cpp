/*
 * Turns audio level readings into small animated displays. While the widget is visible, a chain of
 * single timers calls frame(), which lets the model take a reading, requests a repaint and
 * schedules the next frame. The model folds each reading into the state of all five styles, and
 * the paint functions only read that state, so a style can change at any time without losing
 * history. A simulated source can stand in for real audio, with speech-like phrases and gaps.
 */
#include "overlay/overlay_mini_waveform.h"

#include "overlay/velunt_workspace_style.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velunt {

OverlayRandom systemOverlayRandom() {
    // The engine is shared, so copies of the returned function continue one sequence instead of
    // each replaying the same numbers.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [engine](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(*engine); };
}

namespace {
// NaN, infinities and negative values become 0. There is no upper limit here, so code that needs
// one applies it itself.
float sanitized(float level) { return std::isfinite(level) ? std::max(0.0f, level) : 0.0f; }

template <std::size_t N>
void push(std::array<float, N>& history, float value) {
    // Drops the oldest value at the front; the newest is always last, which the renderers rely on
    // when they index from the end.
    std::move(history.begin() + 1, history.end(), history.begin());
    history.back() = value;
}

int roundHalfAway(double v) { return static_cast<int>(std::round(v)); }
}  // namespace

OverlayMiniWaveformModel::OverlayMiniWaveformModel(OverlayRandom random) : m_random(std::move(random)) {}

void OverlayMiniWaveformModel::tick(Clock::TimePoint at, double interval, OverlayLevelSource& source) {
    if (lastTick) {
        const double elapsed = std::chrono::duration<double>(at - *lastTick).count();
        // A call that comes too early leaves the source unread and lastTick unchanged. At 14
        // frames a second the limit is about 36 ms.
        if (elapsed < 0.5 * interval) return;
    }
    lastTick = at;
    const OverlayLevels reading = source.takeLevels();
    apply(reading.system, reading.microphone);
}

void OverlayMiniWaveformModel::apply(float s, float m) {
    s = sanitized(s);
    m = sanitized(m);
    latest = {s, m};
    const float c = std::max(s, m);
    push(combined, c);
    push(system, s);
    push(microphone, m);
    // A ring, unlike the shifted histories. The head starts at the last slot, so the first reading
    // lands in slot 0.
    clockHead = (clockHead + 1) % clockSlots;
    clock[clockHead] = c;
    for (int i = 0; i < matrixColumns; ++i) {
        // Highest in the middle: columns 7 and 8 get about 0.97, columns 0 and 15 about 0.48.
        const double weight = 1.0 - 0.55 * std::abs(i - 7.5) / 8.0;
        // A closed range: the upper end is reachable.
        const double jitter = m_random(0.35, std::nextafter(1.25, 2.0));
        const float v = static_cast<float>(std::min(1.0, weight * c * jitter));
        matrix[i] = v;
        // The peak jumps up with the value and falls by 0.12 per reading, so in silence a full
        // peak is gone after nine readings.
        matrixPeak[i] = std::max(v, matrixPeak[i] - 0.12f);
    }
    const float levels[2] = {s, m};
    for (int k = 0; k < 2; ++k) {
        // The factor 1.15 fills the meter before full level: 0.5 gives 10.925, so 11 cells, and
        // about 0.85 already lights all 19.
        const int lit = std::min(meterCells, roundHalfAway(double(levels[k]) * meterCells * 1.15));
        meterLit[k] = lit;
        if (lit < meterPeak[k]) {
            // After the last reading that reached the peak, nine lower readings leave it in place;
            // from the tenth on it drops one cell per reading, but not below the lit cells.
            meterHold[k] -= 1;
            if (meterHold[k] < 1) meterPeak[k] = std::max(lit, meterPeak[k] - 1);
        } else {
            meterPeak[k] = lit;
            meterHold[k] = meterHoldTicks;
        }
    }
}

OverlaySimulatedLevelSource::OverlaySimulatedLevelSource(std::shared_ptr<Clock> clock, OverlayRandom random)
    : m_clock(std::move(clock)), m_random(std::move(random)) {}

// Alternates between a phrase, while phraseLeft is positive, and a gap. Each branch counts its own
// time down and draws the length of the other when it runs out.
OverlayLevels OverlaySimulatedLevelSource::takeLevels() {
    const Clock::TimePoint now = m_clock->now();
    double dt = 0.07;
    // Time running backwards counts as 0, and a long pause as at most 0.25 s, so the speech does
    // not leap ahead after the view was hidden.
    if (lastCall) dt = std::min(0.25, std::max(0.0, std::chrono::duration<double>(now - *lastCall).count()));
    lastCall = now;
    time += dt;
    double level = 0;
    if (phraseLeft > 0) {
        phraseLeft -= dt;
        syllablePhase = std::fmod(syllablePhase + dt * syllableRate, 1.0);
        // Each syllable rises linearly over the first 18% of its phase and then decays: at phase
        // 0.59, halfway down, the envelope is about 0.33.
        double envelope = syllablePhase < 0.18 ? syllablePhase / 0.18 : std::pow(1.0 - (syllablePhase - 0.18) / 0.82, 1.6);
        if (m_random(0, 1) < 0.04) envelope *= 0.25;
        const double swing = std::abs(std::sin(2 * std::sin(0.37 * time) + 1.3 * time));
        // The slow swing scales loudness between 0.55 and 1; the small noise added last keeps the
        // level from resting at exactly zero between syllables.
        level = std::min(1.0, (swing * 0.45 + 0.55) * envelope * amplitude + m_random(0, 0.06));
        if (phraseLeft <= 0) {
            const double u = m_random(0, 1);
            const double w = m_random(0, 1);
            // Three gaps in ten may be long, 0.25 to 2.05 s; the others end within 0.85 s.
            gapLeft = 0.25 + u * (w < 0.3 ? 1.8 : 0.6);
        }
    } else {
        gapLeft -= dt;
        level = m_random(0, 0.025);
        if (gapLeft <= 0) {
            phraseLeft = 0.8 + m_random(0, 2.6);
            syllableRate = 4 + m_random(0, 2.2);
            // The speaker can change only between phrases, and the amplitude is drawn afterwards
            // because its range depends on who speaks.
            if (m_random(0, 1) < 0.35) speakerIsMe = !speakerIsMe;
            amplitude = static_cast<float>(speakerIsMe ? m_random(0.55, 0.8) : m_random(0.7, 1.0));
        }
    }
    const float l = static_cast<float>(level);
    // System level first, microphone second. The silent side gets 4% of the level, like sound
    // leaking between channels.
    if (speakerIsMe) return {0.04f * l, l};
    return {l, 0.04f * l};
}

namespace OverlayMiniWaveform {

QSize frameSize(OverlayMiniWaveformStyle style) {
    switch (style) {
        case OverlayMiniWaveformStyle::clockTicks: return {26, 26};
        case OverlayMiniWaveformStyle::levelMeter: return {96, 18};
        case OverlayMiniWaveformStyle::dotMatrix: return {96, 20};
        case OverlayMiniWaveformStyle::tickTape: return {104, 20};
        case OverlayMiniWaveformStyle::channelSplit: return {100, 22};
    }
    return {26, 26};
}

double frameInterval(bool reduceMotion) { return reduceMotion ? 0.25 : 1.0 / 14.0; }

namespace {
QColor white(double a) { return QColor(255, 255, 255, std::clamp(roundHalfAway(a * 255), 0, 255)); }
const QColor& accent() { return VeluntWorkspaceStyle::workspaceAccent(); }

void clockTicks(QPainter& p, const OverlayMiniWaveformModel& m, QSizeF size) {
    const QPointF centre(size.width() / 2, size.height() / 2);
    for (int i = 0; i < OverlayMiniWaveformModel::clockSlots; ++i) {
        // Slot 0 points straight up and each slot turns 10° clockwise, because y grows downwards:
        // slot 9 points right.
        const double angle = double(i) / 36.0 * 2 * std::numbers::pi - std::numbers::pi / 2;
        const float v = m.clock[i];
        const bool head = i == m.clockHead;
        double r = 0;
        double opacity = 0.9;
        // Below 0.06 counts as silence: a faint stub one pixel long. The head keeps its full
        // length even then, so the sweep stays visible.
        if (v < 0.06f) {
            r = head ? 12.5 : 7.5;
            opacity = 0.2;
        } else if (head) {
            r = 12.5;
        } else {
            // Ticks start at radius 6.5 and come in three lengths: a value of 0.5 ends at 10.5.
            r = 6.5 + (v < 0.35f ? 2.5 : v < 0.65f ? 4.0 : 6.0);
        }
        QPen pen(head ? accent() : white(opacity), head ? 1.6 : 1.1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.setPen(pen);
        const QPointF dir(std::cos(angle), std::sin(angle));
        p.drawLine(centre + dir * 6.5, centre + dir * r);
    }
    p.fillRect(QRectF(centre - QPointF(1, 1), QSizeF(2, 2)), white(0.9));
}

void levelMeter(QPainter& p, const OverlayMiniWaveformModel& m, QSizeF size) {
    // 19 cells at a pitch of 5, the last one 3 wide, make 18 × 5 + 3 = 93.
    const double x0 = (size.width() - 93) / 2;
    for (int row = 0; row < 2; ++row) {
        const double y = row == 0 ? 3 : size.height() - 8;
        const QColor color = row == 0 ? white(0.92) : accent();
        for (int i = 0; i < OverlayMiniWaveformModel::meterCells; ++i) {
            QColor c;
            // meterPeak is a count, so its cell has index one less; a peak of 0 gives -1 and marks
            // nothing.
            if (i < m.meterLit[row]) c = color;
            else if (i == m.meterPeak[row] - 1) c = withOpacity(color, 0.55);
            else c = white(0.1);
            p.fillRect(QRectF(x0 + 5 * i, y, 3, 5), c);
        }
    }
}

void dotMatrix(QPainter& p, const OverlayMiniWaveformModel& m, QSizeF size) {
    // 15 steps of 4.5 plus a dot of 2 make 69.5. Each column is then rounded to a whole pixel, so
    // the spacing alternates between 4 and 5.
    const double x0 = (size.width() - 69.5) / 2;
    const double y0 = (size.height() - 18) / 2;
    for (int b = 0; b < OverlayMiniWaveformModel::matrixColumns; ++b) {
        const double x = roundHalfAway(x0 + 4.5 * b);
        // 2.999 instead of 3 keeps a full value of 1.0 at level 2; 0.5 gives level 1.
        const int level = static_cast<int>(m.matrix[b] * 2.999);
        const int peakLevel = static_cast<int>(m.matrixPeak[b] * 2.999);
        const double outer = level == 2 ? 0.75 : peakLevel == 2 ? 0.42 : 0.13;
        const double inner = level >= 1 ? 0.85 : peakLevel == 1 ? 0.42 : 0.13;
        // Rows mirror around the middle one, which is always bright. Level 1 lights its neighbours
        // and level 2 the outer rows too.
        const double opacities[5] = {outer, inner, 0.95, inner, outer};
        for (int row = 0; row < 5; ++row) p.fillRect(QRectF(x, y0 + 4 * row, 2, 2), white(opacities[row]));
    }
}

void tickTape(QPainter& p, const OverlayMiniWaveformModel& m, QSizeF size) {
    const int n = 35;
    const int last = n - 1;
    const double x0 = roundHalfAway((size.width() - 3.0 * last) / 2);
    const double cy = size.height() / 2;
    for (int j = 0; j < n; ++j) {
        // Shows the newest 35 of the 40 readings, the latest at the right end.
        const float v = m.combined[OverlayMiniWaveformModel::historyLength - n + j];
        const double h = v < 0.06f ? 1 : v < 0.3f ? 5 : v < 0.6f ? 10 : 16;
        QColor c;
        // Older ticks fade out to the left, down to 0.28 opacity. The latest is in the accent
        // colour unless it is silent.
        if (j < last) c = white(double(j) / last * 0.67 + 0.28);
        else c = v >= 0.06f ? accent() : white(0.95);
        p.fillRect(QRectF(x0 + 3 * j, roundHalfAway(cy - h / 2), 1, h), c);
    }
}

void channelSplit(QPainter& p, const OverlayMiniWaveformModel& m, QSizeF size) {
    const double x0 = roundHalfAway((size.width() - 98) / 2);
    const double cy = roundHalfAway(size.height() / 2);
    p.fillRect(QRectF(x0, cy, 98, 1), white(0.18));
    const double maxLength = cy - 2;
    for (int i = 0; i < 25; ++i) {
        const double x = x0 + 4 * i;
        const int index = OverlayMiniWaveformModel::historyLength - 25 + i;
        // Snaps to quarters of the level before scaling. In the 22 pixel frame maxLength is 9, so
        // 0.5 gives a bar of 5, and anything below 0.125 gives none.
        const double up = roundHalfAway(roundHalfAway(m.system[index] * 4.0) / 4.0 * maxLength);
        if (up > 0) p.fillRect(QRectF(x, cy - up, 2, up), white(0.9));
        const double down = roundHalfAway(roundHalfAway(m.microphone[index] * 4.0) / 4.0 * maxLength);
        if (down > 0) p.fillRect(QRectF(x, cy + 1, 2, down), accent());
    }
}
}  // namespace

void paint(QPainter& painter, OverlayMiniWaveformStyle style, const OverlayMiniWaveformModel& model, QSize size) {
    painter.save();
    // Only the clock has slanted lines; the other styles draw upright rectangles, which stay crisp
    // without smoothing.
    painter.setRenderHint(QPainter::Antialiasing, style == OverlayMiniWaveformStyle::clockTicks);
    const QSizeF s(size);
    switch (style) {
        case OverlayMiniWaveformStyle::clockTicks: clockTicks(painter, model, s); break;
        case OverlayMiniWaveformStyle::levelMeter: levelMeter(painter, model, s); break;
        case OverlayMiniWaveformStyle::dotMatrix: dotMatrix(painter, model, s); break;
        case OverlayMiniWaveformStyle::tickTape: tickTape(painter, model, s); break;
        case OverlayMiniWaveformStyle::channelSplit: channelSplit(painter, model, s); break;
    }
    painter.restore();
}

}  // namespace OverlayMiniWaveform

// No timer starts here; the first show does that. The source is not owned and may be null, but the
// clock is used without a check and must exist.
OverlayMiniWaveformView::OverlayMiniWaveformView(OverlayMiniWaveformStyle style, OverlayLevelSource* source,
                                                 std::shared_ptr<Clock> clock, QWidget* parent)
    : QWidget(parent), m_style(style), m_source(source), m_clock(std::move(clock)) {
    setFixedSize(OverlayMiniWaveform::frameSize(style));
    setAccessibleName(tr("음성 레벨"));
}

// A callback that still runs after this finds the flag false or already gone and leaves the
// destroyed view alone.
OverlayMiniWaveformView::~OverlayMiniWaveformView() {
    *m_alive = false;
    m_timer.cancel();
}

void OverlayMiniWaveformView::setStyle(OverlayMiniWaveformStyle style) {
    if (style == m_style) return;
    m_style = style;
    setFixedSize(OverlayMiniWaveform::frameSize(style));
    update();
}

// Takes effect when the next frame is scheduled; a pending one keeps its delay.
void OverlayMiniWaveformView::setReduceMotion(bool reduce) { m_reduceMotion = reduce; }

void OverlayMiniWaveformView::setDrawOpacity(double opacity) {
    if (opacity == m_drawOpacity) return;
    m_drawOpacity = opacity;
    update();
}

void OverlayMiniWaveformView::showEvent(QShowEvent*) {
    // Draws a fresh frame at once and restarts the chain that hiding stopped, unless a timer is
    // already pending.
    if (!m_timer.isActive()) frame();
}

void OverlayMiniWaveformView::hideEvent(QHideEvent*) { m_timer.cancel(); }

void OverlayMiniWaveformView::frame() {
    const double interval = OverlayMiniWaveform::frameInterval(m_reduceMotion);
    // Without a source the model stays as it is, but the repaints go on.
    if (m_source) m_model.tick(m_clock->now(), interval, *m_source);
    update();
    scheduleNext();
}

void OverlayMiniWaveformView::scheduleNext() {
    // Replaces any pending frame, so two chains never run side by side.
    m_timer.cancel();
    const auto interval = std::chrono::duration_cast<Clock::Duration>(
        std::chrono::duration<double>(OverlayMiniWaveform::frameInterval(m_reduceMotion)));
    std::weak_ptr<bool> alive = m_alive;
    m_timer = m_clock->schedule(interval, [this, alive] {
        if (auto a = alive.lock(); a && *a && isVisible()) frame();
    });
}

void OverlayMiniWaveformView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(m_drawOpacity);
    OverlayMiniWaveform::paint(painter, m_style, m_model, size());
}

}  // namespace velunt
