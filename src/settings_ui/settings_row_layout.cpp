/*
 * Places a setting's label and control side by side when both fit, and otherwise stacks the
 * control under the label. measureSettingRow does the arithmetic on two size callbacks without
 * touching a widget; the layout feeds it sizes taken from its two items. Size hint, height for
 * width and final placement go through the same measurement, so the height a row asks for fits
 * what setGeometry then lays out. With a number of items other than two, the layout reports no
 * size and places nothing.
 */
#include "settings_ui/settings_row_layout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace velunt {

SettingRowMeasurement measureSettingRow(std::optional<double> width, const std::vector<SettingRowPartSize>& parts,
                                        const SettingRowMetrics& metrics) {
    if (parts.size() != 2) return {};
    const auto& label = parts[0];
    const auto& control = parts[1];
    const double s = metrics.spacing, v = metrics.verticalSpacing, m = metrics.minimumLabelWidth;

    // Without a width both parts take their natural size, and the lower one is centred against the
    // higher.
    if (!width) {
        const QSizeF l = label(std::nullopt), c = control(std::nullopt);
        const double h = std::max(l.height(), c.height());
        return {{l.width() + s + c.width(), h},
                {0, (h - l.height()) / 2, l.width(), l.height()},
                {l.width() + s, (h - c.height()) / 2, c.width(), c.height()}};
    }

    const double w = *width;
    const double available = w - s;
    // What the control may take while the label keeps its minimum. With w 500, s 20 and m 200,
    // room is 280: a control 240 wide leaves the label 240 and starts at 260, while one that needs
    // 300 fails the test below and is stacked.
    const double room = available - m;
    if (room > 0) {
        const QSizeF c = control(room);
        if (c.width() <= room) {
            const double labelWidth = std::max(m, available - c.width());
            const double labelHeight = label(labelWidth).height();
            const double h = std::max(labelHeight, c.height());
            return {{w, h},
                    {0, (h - labelHeight) / 2, labelWidth, labelHeight},
                    {w - c.width(), (h - c.height()) / 2, c.width(), c.height()}};
        }
    }
    const double labelHeight = label(w).height();
    // Asked again with the full width, because a control too wide for the room may fit or grow
    // here.
    const QSizeF c = control(w);
    return {{w, labelHeight + v + c.height()}, {0, 0, w, labelHeight}, {0, labelHeight + v, std::min(w, c.width()), c.height()}};
}

WorkspaceSettingRowLayout::WorkspaceSettingRowLayout(QWidget* parent, SettingRowMetrics metrics)
    : QLayout(parent), m_metrics(metrics) {
    setContentsMargins(0, 0, 0, 0);
}

WorkspaceSettingRowLayout::~WorkspaceSettingRowLayout() {
    // Deleting a layout item leaves its widget alone; the parent widget still owns label and
    // control.
    for (QLayoutItem* item : m_items) delete item;
}

void WorkspaceSettingRowLayout::addItem(QLayoutItem* item) { m_items.push_back(item); }

QLayoutItem* WorkspaceSettingRowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? m_items[size_t(index)] : nullptr;
}

QLayoutItem* WorkspaceSettingRowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = m_items[size_t(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

QSizeF WorkspaceSettingRowLayout::partSize(QLayoutItem* item, std::optional<double> width, double maximumWidth) {
    // A hidden part reports itself empty and takes no size.
    if (!item || item->isEmpty()) return {0, 0};
    const QSize hint = item->sizeHint();
    const bool expands = item->expandingDirections() & Qt::Horizontal;
    double w = std::min<double>(hint.width(), maximumWidth);
    if (width) {
        const double offered = std::min(*width, maximumWidth);
        // A part that expands fills the offer, others keep their natural width up to it: offered
        // 240, a hint of 150 becomes 240 or stays 150.
        w = expands ? offered : std::min(w, offered);
        // What the part cannot do with less it takes even beyond the offer; the row then stacks.
        w = std::max<double>(w, item->minimumSize().width());
    } else if (expands) {
        w = std::min<double>(hint.width(), maximumWidth);
    }
    // A control never gets more than its own maximum: a wider frame would leave it at the frame's
    // left edge instead of the row's right edge.
    w = std::min<double>(w, item->maximumSize().width());
    // Wider than the offer (its minimum), the part is placed at the offered width where it stacks
    // below the label: its height is the one for that width.
    const double placed = width ? std::min(w, *width) : w;
    const double h = item->hasHeightForWidth() ? item->heightForWidth(int(std::ceil(placed))) : hint.height();
    return {w, double(h)};
}

SettingRowMeasurement WorkspaceSettingRowLayout::measure(std::optional<double> width) const {
    if (m_items.size() != 2) return {};
    QLayoutItem* label = m_items[0];
    QLayoutItem* control = m_items[1];
    return measureSettingRow(
        width,
        {[label](std::optional<double> w) { return partSize(label, w); },
         [control](std::optional<double> w) { return partSize(control, w, maximumControlWidth); }},
        m_metrics);
}

QSize WorkspaceSettingRowLayout::sizeHint() const {
    if (m_items.size() != 2) return {0, 0};
    const QSizeF size = measure(std::nullopt).size;
    return {int(std::ceil(size.width())), std::max(int(m_metrics.minimumHeight), int(std::ceil(size.height())))};
}

QSize WorkspaceSettingRowLayout::minimumSize() const {
    if (m_items.size() != 2) return {0, 0};
    // A minimum width of 0 lets the row shrink until it stacks instead of holding the panel wide.
    return {0, int(m_metrics.minimumHeight)};
}

int WorkspaceSettingRowLayout::heightForWidth(int width) const {
    if (m_items.size() != 2) return 0;
    return std::max(int(m_metrics.minimumHeight), int(std::ceil(measure(double(width)).size.height())));
}

void WorkspaceSettingRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    if (m_items.size() != 2) return;
    const SettingRowMeasurement m = measure(double(rect.width()));
    // Spare height is split above and below: 52 given for 36 needed moves both parts down by 8.
    // With too little height the offset stays 0, so the top is kept.
    const double offsetY = std::max(0.0, (rect.height() - m.size.height()) / 2);
    auto place = [&](QLayoutItem* item, const QRectF& frame) {
        item->setGeometry(QRect(int(std::lround(rect.x() + frame.x())), int(std::lround(rect.y() + offsetY + frame.y())),
                                int(std::lround(frame.width())), int(std::lround(frame.height()))));
    };
    place(m_items[0], m.labelFrame);
    place(m_items[1], m.controlFrame);
}

}  // namespace velunt
