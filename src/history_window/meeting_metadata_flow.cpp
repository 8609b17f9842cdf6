/*
 * Arranges items from left to right and starts a new row when the next one doesn't fit. The static
 * rows function makes the break decisions for measuring and for placing alike, so the height
 * reported for a width matches the rows that setGeometry builds.
 */
#include "history_window/meeting_metadata_flow.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace velunt {

// Fills rows greedily in the given order. With widths 100, 80 and 60, spacing 10 and a limit of
// 200, the first two make 190; adding the third would make 260, so it starts a second row.
std::vector<MeetingMetadataFlow::Row> MeetingMetadataFlow::rows(const std::vector<QSizeF>& sizes, double width,
                                                                 double spacing) {
    std::vector<Row> rows;
    if (sizes.empty()) return rows;
    Row current;
    for (int i = 0; i < static_cast<int>(sizes.size()); ++i) {
        const double w = sizes[static_cast<std::size_t>(i)].width();
        const double h = sizes[static_cast<std::size_t>(i)].height();
        // An empty row takes its first item whatever the width, so an item wider than the limit
        // gets a row of its own.
        if (!current.indices.empty() && current.width + spacing + w > width) {
            rows.push_back(std::move(current));
            current = Row{{}, w, 0};
        } else {
            current.width = current.indices.empty() ? w : current.width + spacing + w;
        }
        current.height = std::max(current.height, h);
        current.indices.push_back(i);
    }
    rows.push_back(std::move(current));
    return rows;
}

QSizeF MeetingMetadataFlow::sizeThatFits(const std::vector<QSizeF>& sizes, double width, double spacing,
                                         double lineSpacing) {
    const auto all = rows(sizes, width, spacing);
    if (all.empty()) return {0, 0};
    double maxWidth = 0, height = 0;
    for (const Row& row : all) {
        maxWidth = std::max(maxWidth, row.width);
        height += row.height;
    }
    // Line spacing goes between rows only: two rows 20 high with a spacing of 6 give 46.
    height += lineSpacing * static_cast<double>(all.size() - 1);
    return {maxWidth, height};
}

MeetingMetadataFlow::MeetingMetadataFlow(double spacing, double lineSpacing, QWidget* parent)
    : QLayout(parent), m_spacing(spacing), m_lineSpacing(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items; takeAt hands each one over for deletion and ends the loop with null.
MeetingMetadataFlow::~MeetingMetadataFlow() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void MeetingMetadataFlow::addItem(QLayoutItem* item) { m_items.append(item); }

QLayoutItem* MeetingMetadataFlow::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* MeetingMetadataFlow::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

std::vector<QSizeF> MeetingMetadataFlow::itemSizes() const {
    std::vector<QSizeF> sizes;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) {
            // Empty items, such as those of hidden widgets, keep a zero-sized entry so that
            // indices still match m_items.
            sizes.emplace_back(0, 0);
            continue;
        }
        sizes.emplace_back(item->sizeHint());
    }
    return sizes;
}

int MeetingMetadataFlow::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(sizeThatFits(itemSizes(), width, m_spacing, m_lineSpacing).height()));
}

QSize MeetingMetadataFlow::sizeHint() const {
    // With unlimited width no row ever breaks, so the preferred size is a single line.
    const QSizeF size = sizeThatFits(itemSizes(), std::numeric_limits<double>::infinity(), m_spacing, m_lineSpacing);
    return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))};
}

QSize MeetingMetadataFlow::minimumSize() const {
    // Narrow enough for the widest single item; the height then follows heightForWidth.
    QSize minimum(0, 0);
    for (const QSizeF& size : itemSizes()) minimum = minimum.expandedTo(size.toSize());
    return minimum;
}

void MeetingMetadataFlow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const auto sizes = itemSizes();
    double y = rect.top();
    for (const Row& row : rows(sizes, rect.width(), m_spacing)) {
        double x = rect.left();
        for (const int index : row.indices) {
            const QSizeF size = sizes[static_cast<std::size_t>(index)];
            // Centres each item vertically in its row: an item 14 high in a row 20 high moves down
            // by 3.
            m_items.at(index)->setGeometry(QRectF(QPointF(x, y + (row.height - size.height()) * 0.5), size).toRect());
            x += size.width() + m_spacing;
        }
        y += row.height + m_lineSpacing;
    }
}

}  // namespace velunt
