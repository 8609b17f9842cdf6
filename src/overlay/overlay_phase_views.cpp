#include "overlay/overlay_phase_views.h"

#include "overlay/overlay_header_bar.h"
#include "overlay/overlay_icon.h"
#include "overlay/overlay_widgets.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velunt {

namespace {
QColor white(double a) { return QColor(255, 255, 255, qRound(a * 255)); }
QColor black(double a) { return QColor(0, 0, 0, qRound(a * 255)); }

QPainterPath rounded(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// Lines of at most `width`, broken at word boundaries, or anywhere inside a word longer than a
// line (a file path).
void layOutLines(QTextLayout& layout, double width, Qt::Alignment alignment) {
    QTextOption option(alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}
}  // namespace

QSizeF wrappedTextSize(const QString& text, const QFont& font, double width) {
    if (text.isEmpty()) return {0, 0};
    QTextLayout layout(text, font);
    layOutLines(layout, width, Qt::AlignLeft);
    double widest = 0, height = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        widest = std::max(widest, line.naturalTextWidth());
        height = line.y() + line.height();
    }
    return {std::ceil(widest), std::ceil(height)};
}

void drawWrappedText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                     Qt::Alignment alignment) {
    if (text.isEmpty()) return;
    QTextLayout layout(text, font);
    layOutLines(layout, rect.width(), alignment);
    layout.draw(&painter, rect.topLeft());
}

namespace {
// Eight strokes around `centre`, brighter along the turn; `frame` turns it by an eighth.
void paintSpinner(QPainter& p, QPointF centre, int frame, double inner, double outer) {
    for (int i = 0; i < 8; ++i) {
        const double angle = (i + frame) * std::numbers::pi / 4;
        p.setPen(QPen(white(0.25 + 0.7 * i / 7.0), 1.6, Qt::SolidLine, Qt::RoundCap));
        const QPointF d(std::cos(angle), std::sin(angle));
        p.drawLine(centre + d * inner, centre + d * outer);
    }
}
}  // namespace

// MARK: - Status line

StatusLineView::StatusLineView(std::shared_ptr<Clock> clock, QWidget* parent) : QWidget(parent), m_clock(std::move(clock)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

StatusLineView::~StatusLineView() {
    *m_alive = false;
    m_timer.cancel();
}

void StatusLineView::set(const QString& icon, const QString& text, bool spinner, const QString& modeIcon,
                         const QString& modeText) {
    m_icon = icon;
    m_text = text;
    m_spinner = spinner;
    m_modeIcon = modeIcon;
    m_modeText = modeText;
    // Read out as it is drawn: the state, then the mode.
    setAccessibleName(modeText.isEmpty() ? text : text + u'\n' + modeText);
    update();
}

QFont StatusLineView::textFont() { return uiFont(13, QFont::Medium); }
QFont StatusLineView::modeFont() { return uiFont(12, QFont::DemiBold); }

StatusLineView::Layout StatusLineView::layOut() const {
    Layout l;
    // The indicator and the text in a row, the text wrapping onto more lines when wider than the
    // card; the mode line beneath; the whole block centred.
    const double room = std::max(40.0, width() - 14.0 - 14.0 - 16 - 8);
    const QSizeF text = wrappedTextSize(m_text, textFont(), room);
    const double textWidth = std::min(room, text.width());
    const double rowWidth = 16 + 8 + textWidth;
    const double modeRoom = std::max(40.0, width() - 14.0 - 14.0 - 14 - 6);
    const QSizeF mode = m_modeText.isEmpty() ? QSizeF() : wrappedTextSize(m_modeText, modeFont(), modeRoom);
    const double block = text.height() + (m_modeText.isEmpty() ? 0 : 8 + mode.height());
    const double top = (height() - block) / 2;
    const double x = std::max(14.0, (width() - rowWidth) / 2);
    l.indicator = QRectF(x, top + text.height() / 2 - 8, 16, 16);
    l.text = QRectF(x + 24, top, textWidth + 1, text.height());
    if (!m_modeText.isEmpty()) {
        const double modeWidth = 14 + 6 + std::min(modeRoom, mode.width());
        const double mx = std::max(14.0, (width() - modeWidth) / 2);
        const double my = top + text.height() + 8;
        const double firstLine = QFontMetricsF(modeFont()).height();
        l.modeIcon = QRectF(mx, my + firstLine / 2 - 7, 14, 14);
        l.mode = QRectF(mx + 20, my, modeWidth - 20 + 1, mode.height());
    }
    return l;
}

QRectF StatusLineView::textRect() const { return layOut().text; }
QRectF StatusLineView::modeRect() const { return layOut().mode; }

void StatusLineView::showEvent(QShowEvent*) { step(); }
void StatusLineView::hideEvent(QHideEvent*) { m_timer.cancel(); }

void StatusLineView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Layout l = layOut();
    const QPointF c = l.indicator.center();
    if (m_spinner) {
        paintSpinner(p, c, m_frame, 3.5, 7);
    } else {
        // The glyph pulses: its opacity steps through a cycle.
        const double pulse = 0.55 + 0.3 * (0.5 + 0.5 * std::cos(m_frame * std::numbers::pi / 4));
        paintGlyph(p, l.indicator, m_icon, white(pulse), 14);
    }
    p.setPen(black(0.55));
    drawWrappedText(p, l.text.translated(0, 1), m_text, textFont(), Qt::AlignLeft);
    p.setPen(white(0.9));
    drawWrappedText(p, l.text, m_text, textFont(), Qt::AlignLeft);
    if (!m_modeText.isEmpty()) {
        paintGlyph(p, l.modeIcon, m_modeIcon, white(0.75), 13);
        p.setPen(black(0.55));
        drawWrappedText(p, l.mode.translated(0, 1), m_modeText, modeFont(), Qt::AlignLeft);
        p.setPen(white(0.75));
        drawWrappedText(p, l.mode, m_modeText, modeFont(), Qt::AlignLeft);
    }
}

void StatusLineView::step() {
    m_frame = (m_frame + 1) % 8;
    update();
    m_timer.cancel();
    std::weak_ptr<bool> alive = m_alive;
    m_timer = m_clock->schedule(std::chrono::milliseconds(125), [this, alive] {
        if (auto a = alive.lock(); a && *a && isVisible()) step();
    });
}

// MARK: - Refusal

namespace {
constexpr double blockedTitleHeight = 20;
constexpr double blockedGap = 6;
constexpr double blockedBottom = 14;
// Below the header strip, where the microphone toggle and, under the pointer, the header bar sit.
QRectF blockedArea(QSizeF size) {
    return QRectF(16, OverlayHeaderBar::barHeight, size.width() - 32, size.height() - OverlayHeaderBar::barHeight - blockedBottom);
}
}  // namespace

BlockedView::BlockedView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void BlockedView::set(const QString& title, const QString& message) {
    m_title = title;
    m_message = message;
    setAccessibleName(title);
    setAccessibleDescription(message);
    update();
}

QFont BlockedView::messageFont() { return uiFont(12, QFont::Medium); }

int BlockedView::requiredHeight(int width) const {
    const QRectF area = blockedArea(QSizeF(width, 0));
    const double message = wrappedTextSize(m_message, messageFont(), area.width()).height();
    return int(std::ceil(OverlayHeaderBar::barHeight + blockedTitleHeight + blockedGap + message + blockedBottom));
}

QRectF BlockedView::messageRect() const {
    const QRectF area = blockedArea(size());
    const double message = wrappedTextSize(m_message, messageFont(), area.width()).height();
    const double total = blockedTitleHeight + blockedGap + message;
    const double top = area.top() + std::max(0.0, (area.height() - total) / 2);
    return QRectF(area.left(), top + blockedTitleHeight + blockedGap, area.width(), message);
}

void BlockedView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = blockedArea(size());
    const QFont titleFont = uiFont(14, QFont::DemiBold);
    const QRectF messageRect = this->messageRect();
    const double top = messageRect.top() - blockedGap - blockedTitleHeight;
    // A title wider than the card is shortened rather than cut at both edges.
    const QString title = QFontMetricsF(titleFont).elidedText(m_title, Qt::ElideRight, area.width() - 16 - 8);
    const double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(title) + 16 + 8;
    const double tx = area.left() + std::max(0.0, (area.width() - titleWidth) / 2);
    for (int pass = 0; pass < 2; ++pass) {
        const QPointF shift(0, pass == 0 ? 1 : 0);
        paintGlyph(p, QRectF(tx, top, 16, blockedTitleHeight).translated(shift), QStringLiteral("lock.fill"),
                   pass == 0 ? black(0.55) : white(0.9), 14);
        p.setFont(titleFont);
        p.setPen(pass == 0 ? black(0.55) : QColor(Qt::white));
        p.drawText(QRectF(tx + 24, top, titleWidth, blockedTitleHeight).translated(shift), Qt::AlignVCenter | Qt::AlignLeft, title);
        p.setPen(pass == 0 ? black(0.55) : white(0.82));
        drawWrappedText(p, messageRect.translated(shift), m_message, messageFont(), Qt::AlignHCenter);
    }
}

// MARK: - Message capsule

namespace {
constexpr double messageLead = 10 + 13 + 5;  // padding, glyph, gap
constexpr double messageTrail = 10;
constexpr double messagePadding = 6;          // above and below the text
constexpr int messageLineHeight = 27;         // the capsule of one line
}  // namespace

MessageView::MessageView(std::shared_ptr<Clock> clock, QWidget* parent) : QWidget(parent), m_clock(std::move(clock)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

MessageView::~MessageView() {
    *m_alive = false;
    m_timer.cancel();
}

void MessageView::setText(const QString& text, Indicator indicator) {
    m_text = text;
    const bool turns = indicator == Indicator::spinner && m_indicator != Indicator::spinner;
    m_indicator = indicator;
    setAccessibleName(text);
    resize(sizeHint());
    if (turns && isVisible()) step();
    update();
}

void MessageView::showEvent(QShowEvent*) {
    if (m_indicator == Indicator::spinner) step();
}

void MessageView::hideEvent(QHideEvent*) { m_timer.cancel(); }

void MessageView::step() {
    m_frame = (m_frame + 1) % 8;
    update();
    m_timer.cancel();
    if (!m_clock) return;
    std::weak_ptr<bool> alive = m_alive;
    m_timer = m_clock->schedule(std::chrono::milliseconds(125), [this, alive] {
        if (auto a = alive.lock(); a && *a && isVisible() && m_indicator == Indicator::spinner) step();
    });
}

void MessageView::setAvailableSize(QSize size) {
    if (size == m_available) return;
    m_available = size;
    resize(sizeHint());
    update();
}

QFont MessageView::textFont() { return uiFont(11, QFont::DemiBold); }

QSize MessageView::sizeHint() const {
    const double room = std::max(40.0, m_available.width() - messageLead - messageTrail - 1);
    const QSizeF text = wrappedTextSize(m_text, textFont(), room);
    const int width = int(std::ceil(messageLead + text.width() + messageTrail + 1));
    // Taller than the card allows (until the panel has grown), the text is cut at the bottom.
    return {width, std::min(requiredHeight(m_available.width()), std::max(messageLineHeight, m_available.height()))};
}

int MessageView::requiredHeight(const QString& message, int width) {
    const double room = std::max(40.0, width - messageLead - messageTrail - 1);
    const QSizeF text = wrappedTextSize(message, textFont(), room);
    return std::max(messageLineHeight, int(std::ceil(text.height() + 2 * messagePadding)));
}

QRectF MessageView::textRect() const {
    const double room = std::max(1.0, width() - messageLead - messageTrail);
    const double textHeight = wrappedTextSize(m_text, textFont(), room).height();
    return QRectF(messageLead, std::max(messagePadding, (height() - textHeight) / 2), room,
                  std::min(textHeight, height() - 2 * messagePadding));
}

void MessageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    // One line is a capsule; more lines a rounded card with the capsule's end radius.
    p.fillPath(rounded(r, std::min(r.height(), double(messageLineHeight)) / 2), black(0.82));
    const QRectF text = textRect();
    const double firstLine = QFontMetricsF(textFont()).height();
    // The glyph beside the first line.
    const QRectF glyph(10, text.top() + firstLine / 2 - 13, 13, 26);
    if (m_indicator == Indicator::spinner) paintSpinner(p, glyph.center(), m_frame, 2.8, 6);
    else if (m_indicator == Indicator::lock) paintGlyph(p, glyph, QStringLiteral("lock.fill"), Qt::white, 12);
    else paintGlyph(p, glyph, QStringLiteral("checkmark.circle.fill"), Qt::white, 12);
    p.setPen(Qt::white);
    p.save();
    p.setClipRect(text.adjusted(0, 0, 1, 0));
    drawWrappedText(p, text, m_text, textFont(), Qt::AlignLeft);
    p.restore();
}

}  // namespace velunt
