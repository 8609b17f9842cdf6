#include "overlay/subtitle_segment_row.h"

#include "overlay/overlay_icon.h"
#include "overlay/overlay_transcript_formatter.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace velunt {

namespace {
constexpr double badgeGap = 7;
constexpr double blockSpacing = 9;
constexpr double lineSpacingInBlock = 3;
constexpr double extraLineSpacing = 2;

double badgeWidth(const QString& label) {
    return QFontMetricsF(uiFont(9, QFont::Bold)).horizontalAdvance(label) + 10;
}

// Rows keep the layouts of this many widths.
constexpr std::size_t keptWidths = 3;

// Lays out one wrapped text at `width`; returns its height.
double layOutWrapped(QTextLayout& layout, double width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double height = 0;
    const QFontMetricsF metrics(layout.font());
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, width));
        if (height > 0) height += extraLineSpacing;
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return std::max(height, metrics.height());
}
}  // namespace

QList<SubtitleRowLine> subtitleRowLines(const SubtitleSegmentRow& row) {
    const auto& s = row.segment;
    const auto blocks = OverlayTranscriptFormatter::displayBlocks(s.originalText, s.translatedText);
    QList<SubtitleRowLine> lines;
    const int lastOrdinal = blocks.isEmpty() ? -1 : blocks.last().ordinal;
    for (const auto& block : blocks) {
        if (row.showOriginal && block.original)
            lines.push_back({*block.original, std::max(row.fontSize * 0.72, 11.0), false, 0.65, true, block.ordinal});
        QString primary = block.primary;
        if (!s.isFinal && block.ordinal == lastOrdinal) primary += QStringLiteral(" \u2026");
        lines.push_back({primary, row.fontSize, s.translatedText.has_value(), 1.0, false, block.ordinal});
    }
    return lines;
}

struct SubtitleSegmentRowView::Layout {
    struct Text {
        Text(const QString& text, const QFont& font) : layout(text, font) {}
        QTextLayout layout;
        QPointF position;
        QColor color;
    };
    int width = 0;
    int height = 0;
    std::optional<QString> label;
    double badgeWidth = 0;
    std::vector<std::unique_ptr<Text>> texts;
};

SubtitleSegmentRowView::SubtitleSegmentRowView(const SubtitleSegmentRow& row, QWidget* parent)
    : QWidget(parent), m_row(row) {
    // Vertically the row is never less than its height for its width, whatever its hint says
    // (a fixed policy would hold it to the hint's height, and cut off lines at narrower widths).
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

SubtitleSegmentRowView::~SubtitleSegmentRowView() = default;

void SubtitleSegmentRowView::setRow(const SubtitleSegmentRow& row) {
    if (row == m_row) return;
    m_row = row;
    forgetLayouts();
    updateGeometry();
    update();
}

void SubtitleSegmentRowView::setEnteringOpacity(double opacity) {
    if (opacity == m_enteringOpacity) return;
    m_enteringOpacity = opacity;
    update();
}

void SubtitleSegmentRowView::forgetLayouts() { m_layouts.clear(); }

int SubtitleSegmentRowView::heightForWidth(int width) const { return layoutFor(width).height; }

QSize SubtitleSegmentRowView::sizeHint() const {
    // The width the row was last laid out at and its height there: layouts ask the hint of every
    // row that changed, and the row's own width is laid out anyway, so the hint costs no layout
    // of its own. Before any layout, at a width of its own.
    const int width = m_lastWidth.value_or(hintWidth);
    return {width, heightForWidth(width)};
}

const SubtitleSegmentRowView::Layout& SubtitleSegmentRowView::layoutFor(int width) const {
    for (auto it = m_layouts.begin(); it != m_layouts.end(); ++it) {
        if ((*it)->width != width) continue;
        if (it != m_layouts.begin()) std::rotate(m_layouts.begin(), it, it + 1);
        return *m_layouts.front();
    }
    ++m_layoutCount;
    m_lastWidth = width;
    auto layout = std::make_unique<Layout>();
    layout->width = width;
    layout->label = displayLabel(m_row.segment.speakerRole);
    double x = 0;
    if (layout->label) {
        layout->badgeWidth = badgeWidth(*layout->label);
        x = layout->badgeWidth + badgeGap;
    }
    const double columnWidth = width - x;
    double y = 0;
    int currentOrdinal = -1;
    for (const SubtitleRowLine& line : subtitleRowLines(m_row)) {
        if (currentOrdinal != -1) y += line.blockOrdinal == currentOrdinal ? lineSpacingInBlock : blockSpacing;
        currentOrdinal = line.blockOrdinal;
        auto text = std::make_unique<Layout::Text>(line.text, uiFont(line.fontSize, line.semibold ? QFont::DemiBold : QFont::Normal));
        text->position = QPointF(x, y);
        text->color = QColor(255, 255, 255, qRound(line.opacity * 255));
        y += layOutWrapped(text->layout, columnWidth);
        layout->texts.push_back(std::move(text));
    }
    layout->height = static_cast<int>(std::ceil(std::max(y, layout->label ? 19.0 : 0.0)));
    m_layouts.insert(m_layouts.begin(), std::move(layout));
    if (m_layouts.size() > keptWidths) m_layouts.pop_back();
    return *m_layouts.front();
}

void SubtitleSegmentRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(rowOpacity() * m_enteringOpacity);
    const Layout& layout = layoutFor(width());
    if (layout.label) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        const QRectF r(0, 1, layout.badgeWidth, 18);
        capsule.addRoundedRect(r, 9, 9);
        const bool me = m_row.segment.speakerRole == TranscriptSpeakerRole::me;
        painter.fillPath(capsule, me ? QColor(0, 122, 255, qRound(0.72 * 255)) : QColor(175, 82, 222, qRound(0.68 * 255)));
        painter.setFont(uiFont(9, QFont::Bold));
        painter.setPen(QColor(255, 255, 255, qRound(0.86 * 255)));
        painter.drawText(r, Qt::AlignCenter, *layout.label);
        painter.restore();
    }
    for (const auto& text : layout.texts) {
        painter.save();
        // A soft shadow one point below, then the text.
        painter.setPen(QColor(0, 0, 0, qRound(0.55 * 255 * text->color.alphaF())));
        text->layout.draw(&painter, text->position + QPointF(0, 1));
        painter.setPen(text->color);
        text->layout.draw(&painter, text->position);
        painter.restore();
    }
}

void SubtitleSegmentRowView::changeEvent(QEvent* event) {
    // The badge's label and the fonts come from the interface language and the application font.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange) {
        forgetLayouts();
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

}  // namespace velunt
