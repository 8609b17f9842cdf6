/*
 * Shows the level display styles as clickable cards and arranges them in a grid that follows the
 * available width. A card paints its background, a replica of the compact bar, its texts and its
 * outline, while a child view placed over the bar runs the live preview. Clicks travel from the
 * card to the picker's `onSelect`; the picker does not change the selection itself, so the owner
 * answers with setSelection(). Card height does not depend on width, and the grid's height
 * calculation relies on this. resizeEvent() positions the preview in a card and the cards in the
 * picker.
 */
#include "settings_ui/mini_waveform_style_picker.h"

#include "overlay/overlay_icon.h"
#include "overlay/overlay_mini_waveform.h"
#include "overlay/velunt_workspace_style.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace velunt {

using namespace VeluntWorkspaceStyle;

namespace {

constexpr double kPadding = 10;
constexpr double kWellHeight = 56;
constexpr double kBarHeight = 34;
constexpr double kDetailLineSpacing = 2;
constexpr int kDetailLines = 3;

QFont titleFont() { return uiFont(13, QFont::Medium); }
QFont detailFont() { return uiFont(11); }

double detailLineHeight() { return QFontMetricsF(detailFont()).height(); }
// Room for three description lines and the two gaps between them is reserved even when the text is
// shorter, which keeps the cards equally high. With line heights of 16 and 13 this is 16 + 3 + 39
// + 4 = 62.
double textBlockHeight() {
    return QFontMetricsF(titleFont()).height() + 3 + kDetailLines * detailLineHeight() +
           (kDetailLines - 1) * kDetailLineSpacing;
}

}  // namespace

// ---- Card -----------------------------------------------------------------------------------

OverlayMiniWaveformStyleCard::OverlayMiniWaveformStyleCard(OverlayMiniWaveformStyle style, std::shared_ptr<Clock> clock,
                                                           QWidget* parent)
    : QAbstractButton(parent), m_style(style), m_source(std::make_unique<OverlaySimulatedLevelSource>(clock)),
      m_preview(new OverlayMiniWaveformView(style, m_source.get(), clock, this)) {
    setObjectName(QStringLiteral("styleCard_") + rawValue(style));
    setAccessibleName(title(style));
    setAccessibleDescription(detail(style));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The preview lies over the card and would otherwise take the clicks and the cursor meant for
    // it.
    m_preview->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Members are destroyed before QWidget deletes its children, so without the explicit delete the
// preview would briefly outlive `m_source`. Deleting a child also detaches it from its parent, so
// it is not deleted twice.
OverlayMiniWaveformStyleCard::~OverlayMiniWaveformStyleCard() {
    // The preview reads the source: it goes first.
    delete m_preview;
}

void OverlayMiniWaveformStyleCard::setSelected(bool selected) {
    if (m_selected == selected) return;
    m_selected = selected;
    update();
}

void OverlayMiniWaveformStyleCard::setBackgroundOpacity(double opacity) {
    if (m_backgroundOpacity == opacity) return;
    m_backgroundOpacity = opacity;
    update();
}

QColor OverlayMiniWaveformStyleCard::fillColor() const {
    // Hovering changes the fill of an unselected card; a selected one keeps its fill and stands
    // out by its outline.
    return m_hovering && !m_selected ? workspaceControl() : workspaceInset();
}

QColor OverlayMiniWaveformStyleCard::outlineColor() const {
    return m_selected ? workspaceAccent() : workspaceBorder();
}

QSize OverlayMiniWaveformStyleCard::sizeHint() const { return {240, heightForWidth(240)}; }

int OverlayMiniWaveformStyleCard::heightForWidth(int) const {
    // The parts are padding, well, a gap of 10, text and padding again: with a text block of 62
    // that is 10 + 56 + 10 + 62 + 10 = 148.
    return int(std::ceil(kPadding + kWellHeight + 10 + textBlockHeight() + kPadding));
}

QRectF OverlayMiniWaveformStyleCard::previewBar() const {
    const QSize wave = OverlayMiniWaveform::frameSize(m_style);
    // Left margin, recording dot, gap, waveform and right margin. A waveform 40 wide gives a bar
    // of 74; in a card 240 wide the well's centre is x = 120, so the bar starts at 83.
    const double barWidth = 10 + 6 + 8 + wave.width() + 10;
    const QRectF well(kPadding, kPadding, width() - 2 * kPadding, kWellHeight);
    return {well.center().x() - barWidth / 2, well.center().y() - kBarHeight / 2, barWidth, kBarHeight};
}

void OverlayMiniWaveformStyleCard::resizeEvent(QResizeEvent*) {
    const QRectF bar = previewBar();
    const QSize wave = OverlayMiniWaveform::frameSize(m_style);
    // The offset of 24 repeats the margin, dot and gap from previewBar(), so the two must change
    // together. A bar at x = 83 puts the waveform at 107.
    m_preview->setGeometry(int(std::lround(bar.x() + 10 + 6 + 8)),
                           int(std::lround(bar.center().y() - wave.height() / 2.0)), wave.width(), wave.height());
}

QStringList OverlayMiniWaveformStyleCard::detailLines(double width) const {
    const QFont font = detailFont();
    const QString text = detail(m_style);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // A card narrower than its paddings yields a negative width; the floor of 1 keeps the line
        // width positive.
        line.setLineWidth(std::max(1.0, width));
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    // Everything from the third line on is joined again and elided as one line, so five wrapped
    // lines become lines one, two and a shortened mix of three to five.
    if (lines.size() > kDetailLines) {
        QString rest;
        for (qsizetype i = kDetailLines - 1; i < lines.size(); ++i) rest += lines[i];
        lines = lines.mid(0, kDetailLines - 1);
        lines << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
    }
    // Wrapping leaves the space at a break on the end of the line; it is trimmed after the joining
    // above, which needs it between words.
    for (QString& line : lines) line = line.trimmed();
    return lines;
}

void OverlayMiniWaveformStyleCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());

    QPainterPath shape;
    shape.addRoundedRect(bounds, 10, 10);
    painter.fillPath(shape, fillColor());

    // The well and the replica of the compact bar.
    QPainterPath well;
    well.addRoundedRect(QRectF(kPadding, kPadding, width() - 2 * kPadding, kWellHeight), 7, 7);
    painter.fillPath(well, workspaceCanvas());
    const QRectF bar = previewBar();
    QPainterPath barShape;
    barShape.addRoundedRect(bar, 9, 9);
    // The clamp keeps the alpha within 0 to 255, as QColor requires. The initial opacity 0.92
    // becomes 234.6, rounded to 235.
    painter.fillPath(barShape, QColor(0, 0, 0, int(std::lround(std::clamp(m_backgroundOpacity, 0.0, 1.0) * 255))));
    painter.setPen(QPen(QColor(255, 255, 255, int(std::lround(0.09 * 255))), 0.5));
    painter.setBrush(Qt::NoBrush);
    // Moving the path in by half of the 0.5 pen keeps the whole stroke inside the bar.
    painter.drawRoundedRect(bar.adjusted(0.25, 0.25, -0.25, -0.25), 9, 9);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 59, 48));
    painter.drawEllipse(QRectF(bar.x() + 10, bar.center().y() - 3, 6, 6));

    // Title, checkmark, description.
    const double textTop = kPadding + kWellHeight + 10;
    const double textWidth = width() - 2 * kPadding;
    const QFont tFont = titleFont();
    const QFontMetricsF tMetrics(tFont);
    const double checkSize = m_selected ? 13 : 0;
    painter.setFont(tFont);
    painter.setPen(workspaceTextPrimary());
    // The gap of 6 is kept even without a checkmark. In a card 240 wide the title gets 220 - 6 =
    // 214, or 201 once the checkmark takes its 13.
    painter.drawText(QPointF(kPadding, textTop + tMetrics.ascent()),
                     tMetrics.elidedText(title(m_style), Qt::ElideRight, textWidth - checkSize - 6));
    if (m_selected)
        paintOverlayIcon(painter,
                         QRectF(width() - kPadding - checkSize, textTop + (tMetrics.height() - checkSize) / 2, checkSize,
                                checkSize),
                         QStringLiteral("checkmark.circle.fill"), workspaceAccent());
    const QFont dFont = detailFont();
    const QFontMetricsF dMetrics(dFont);
    painter.setFont(dFont);
    painter.setPen(workspaceTextSecondary());
    double y = textTop + tMetrics.height() + 3;
    for (const QString& line : detailLines(textWidth)) {
        painter.drawText(QPointF(kPadding, y + dMetrics.ascent()), line);
        y += dMetrics.height() + kDetailLineSpacing;
    }

    // The outline, inside the edge.
    const double w = outlineWidth();
    // Drawn last, over the fill. The stroke is centred on its path, so the path moves in by half
    // the width and the radius shrinks to match: 1.5 gives an inset of 0.75 and a radius of 9.25.
    painter.setPen(QPen(outlineColor(), w));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(w / 2, w / 2, -w / 2, -w / 2), 10 - w / 2, 10 - w / 2);
}

void OverlayMiniWaveformStyleCard::enterEvent(QEnterEvent* event) {
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void OverlayMiniWaveformStyleCard::leaveEvent(QEvent* event) {
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Clicks in the cut-off corners do not count, because the test uses the same rounded shape that is
// painted.
bool OverlayMiniWaveformStyleCard::hitButton(const QPoint& pos) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    return shape.contains(pos);
}

// ---- Picker ---------------------------------------------------------------------------------

OverlayMiniWaveformStylePicker::OverlayMiniWaveformStylePicker(std::shared_ptr<Clock> clock, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("miniWaveformStylePicker"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The cards are children of the picker, which owns them; `m_cards` keeps plain pointers in
    // display order. They share one clock.
    for (OverlayMiniWaveformStyle style : allCases<OverlayMiniWaveformStyle>()) {
        auto* card = new OverlayMiniWaveformStyleCard(style, clock, this);
        card->setSelected(style == m_selection);
        connect(card, &QAbstractButton::clicked, this, [this, style] {
            // `onSelect` is looked up at the click, so it can be assigned after construction or
            // left empty.
            if (onSelect) onSelect(style);
        });
        m_cards.push_back(card);
    }
}

void OverlayMiniWaveformStylePicker::setSelection(OverlayMiniWaveformStyle style) {
    m_selection = style;
    for (auto* card : m_cards) card->setSelected(card->style() == style);
}

void OverlayMiniWaveformStylePicker::setBackgroundOpacity(double opacity) {
    for (auto* card : m_cards) card->setBackgroundOpacity(opacity);
}

int OverlayMiniWaveformStylePicker::columnCount(int width) const {
    // n columns need n * 196 + (n - 1) * 10, which is solved for n by adding one spacing to both
    // sides. A width of 600 gives 610 / 206 = 2 columns, and 608 is the first width with 3.
    // Narrower widths still get one column.
    return std::max(1, (width + spacing) / (minimumColumnWidth + spacing));
}

QSize OverlayMiniWaveformStylePicker::sizeHint() const { return {280, heightForWidth(280)}; }

int OverlayMiniWaveformStylePicker::heightForWidth(int width) const {
    const int columns = columnCount(width);
    // Division rounded up: seven cards in three columns give (7 + 2) / 3 = 3 rows. At a card
    // height of 148 the grid is 3 * 148 + 2 * 10 = 464 high.
    const int rows = (int(m_cards.size()) + columns - 1) / columns;
    // The full width is passed instead of a column's, which works because a card's height ignores
    // it. A card whose height followed its width would need the column width here, as place()
    // passes it.
    const int cardHeight = m_cards.empty() ? 0 : m_cards.front()->heightForWidth(width);
    return rows * cardHeight + std::max(0, rows - 1) * spacing;
}

void OverlayMiniWaveformStylePicker::resizeEvent(QResizeEvent*) { place(); }

void OverlayMiniWaveformStylePicker::place() {
    const int columns = columnCount(width());
    // Columns stretch to fill the row: a width of 640 gives three columns of 206.67. Positions are
    // rounded from the exact value, here 0, 217 and 433, so rounding errors do not add up across
    // the row.
    const double columnWidth = (width() - (columns - 1) * spacing) / double(columns);
    for (size_t i = 0; i < m_cards.size(); ++i) {
        const int row = int(i) / columns, column = int(i) % columns;
        const int cardHeight = m_cards[i]->heightForWidth(int(columnWidth));
        m_cards[i]->setGeometry(int(std::lround(column * (columnWidth + spacing))), row * (cardHeight + spacing),
                                int(std::lround(columnWidth)), cardHeight);
    }
}

}  // namespace velunt
