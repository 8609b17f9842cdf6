#pragma once

// How a settings row places its label and its control: side by side while the control fits
// beside a label of at least `minimumLabelWidth`, else stacked with the control below the label.
// `measureSettingRow` is the whole decision, a pure function over the sizes the two parts
// report; `WorkspaceSettingRowLayout` is the Qt layout that applies it (height for width).

#include <QLayout>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>
#include <vector>

namespace velunt {

struct SettingRowMetrics {
    double spacing = 24;          // gap between label and control side by side
    double verticalSpacing = 8;   // gap between label and control when stacked
    double minimumLabelWidth = 200;
    double minimumHeight = 58;    // of the whole row, content centred in it
};

struct SettingRowMeasurement {
    QSizeF size;
    QRectF labelFrame;
    QRectF controlFrame;
    friend bool operator==(const SettingRowMeasurement&, const SettingRowMeasurement&) = default;
};

// A part's size for a proposed width (none: its ideal size); its height follows the width.
using SettingRowPartSize = std::function<QSizeF(std::optional<double> width)>;

// Parts: [0] the label, [1] the control. Any other count measures as zero size with empty frames.
// `width` none: the ideal size, label and control side by side.
SettingRowMeasurement measureSettingRow(std::optional<double> width, const std::vector<SettingRowPartSize>& parts,
                                        const SettingRowMetrics& metrics = {});

// The layout of one row over exactly two items (label, control). The row is at least the
// metrics' `minimumHeight` high; its content is centred vertically in a taller row. A control is
// never measured narrower than its minimum width: one that needs more than the room beside the
// label stacks the row.
class WorkspaceSettingRowLayout : public QLayout {
public:
    explicit WorkspaceSettingRowLayout(QWidget* parent = nullptr, SettingRowMetrics metrics = {});
    ~WorkspaceSettingRowLayout() override;

    static constexpr int maximumControlWidth = 280;

    // The size a widget reports for a proposed width (none: its ideal size), as the row measures
    // it; the control is capped at `maximumControlWidth`.
    static QSizeF partSize(QLayoutItem* item, std::optional<double> width, double maximumWidth = 1e9);

    SettingRowMeasurement measure(std::optional<double> width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void setGeometry(const QRect& rect) override;

private:
    SettingRowMetrics m_metrics;
    std::vector<QLayoutItem*> m_items;
};

}  // namespace velunt
