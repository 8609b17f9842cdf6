#pragma once

// A layout that flows its items into left-aligned rows: an item goes on the current row while it
// fits the width, else it starts a new row. An item wider than the width is never shrunk; it gets
// a row of its own. Items lower than their row are centred vertically in it.

#include <QLayout>
#include <QList>
#include <QSizeF>

#include <limits>
#include <vector>

namespace velunt {

class MeetingMetadataFlow : public QLayout {
public:
    struct Row {
        std::vector<int> indices;
        double width = 0;
        double height = 0;

        bool operator==(const Row&) const = default;
    };

    // The rows for items of the given sizes within `width` (infinity: everything in one row).
    static std::vector<Row> rows(const std::vector<QSizeF>& sizes, double width, double spacing);
    // The size the rows need: the widest row, and the row heights plus `lineSpacing` between rows.
    static QSizeF sizeThatFits(const std::vector<QSizeF>& sizes, double width, double spacing, double lineSpacing);

    MeetingMetadataFlow(double spacing, double lineSpacing, QWidget* parent = nullptr);
    ~MeetingMetadataFlow() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSizeF> itemSizes() const;

    double m_spacing;
    double m_lineSpacing;
    QList<QLayoutItem*> m_items;
};

}  // namespace velunt
