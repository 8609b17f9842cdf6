#include "overlay/subtitle_segment_row.h"

#include "overlay/overlay_icon.h"
#include "overlay/overlay_transcript_formatter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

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

// Lays out (and with a painter, draws) one wrapped text; returns its height.
double drawWrapped(QPainter* painter, const QString& text, const QFont& font, double x, double y, double width,
                   const QColor& color) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double height = 0;
    const QFontMetricsF metrics(font);
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, width));
        if (height > 0) height += extraLineSpacing;
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    if (painter) {
        painter->save();
        // A soft shadow one point below, then the text.
        painter->setPen(QColor(0, 0, 0, qRound(0.55 * 255 * color.alphaF())));
        layout.draw(painter, QPointF(x, y + 1));
        painter->setPen(color);
        layout.draw(painter, QPointF(x, y));
        painter->restore();
    }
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

SubtitleSegmentRowView::SubtitleSegmentRowView(const SubtitleSegmentRow& row, QWidget* parent)
    : QWidget(parent), m_row(row) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SubtitleSegmentRowView::setRow(const SubtitleSegmentRow& row) {
    if (row == m_row) return;
    m_row = row;
    updateGeometry();
    update();
}

void SubtitleSegmentRowView::setEnteringOpacity(double opacity) {
    if (opacity == m_enteringOpacity) return;
    m_enteringOpacity = opacity;
    update();
}

int SubtitleSegmentRowView::heightForWidth(int width) const { return layoutText(nullptr, width); }

QSize SubtitleSegmentRowView::sizeHint() const { return {300, heightForWidth(300)}; }

int SubtitleSegmentRowView::layoutText(QPainter* painter, int width) const {
    double x = 0;
    const auto label = displayLabel(m_row.segment.speakerRole);
    if (label) {
        const double w = badgeWidth(*label);
        if (painter) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            QPainterPath capsule;
            const QRectF r(0, 1, w, 18);
            capsule.addRoundedRect(r, 9, 9);
            const bool me = m_row.segment.speakerRole == TranscriptSpeakerRole::me;
            painter->fillPath(capsule, me ? QColor(0, 122, 255, qRound(0.72 * 255)) : QColor(175, 82, 222, qRound(0.68 * 255)));
            painter->setFont(uiFont(9, QFont::Bold));
            painter->setPen(QColor(255, 255, 255, qRound(0.86 * 255)));
            painter->drawText(r, Qt::AlignCenter, *label);
            painter->restore();
        }
        x = w + badgeGap;
    }
    const double columnWidth = width - x;
    double y = 0;
    int currentOrdinal = -1;
    for (const SubtitleRowLine& line : subtitleRowLines(m_row)) {
        if (currentOrdinal != -1) y += line.blockOrdinal == currentOrdinal ? lineSpacingInBlock : blockSpacing;
        currentOrdinal = line.blockOrdinal;
        const QFont font = uiFont(line.fontSize, line.semibold ? QFont::DemiBold : QFont::Normal);
        y += drawWrapped(painter, line.text, font, x, y, columnWidth, QColor(255, 255, 255, qRound(line.opacity * 255)));
    }
    return static_cast<int>(std::ceil(std::max(y, label ? 19.0 : 0.0)));
}

void SubtitleSegmentRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(rowOpacity() * m_enteringOpacity);
    layoutText(&painter, width());
}

}  // namespace velunt
