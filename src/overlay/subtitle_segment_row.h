#pragma once

// One caption line of the overlay: an optional speaker badge and the segment's display blocks
// (the original small above its translation, or the text alone), painted with a soft shadow.

#include "pipeline/subtitle_segment.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QTextLayout;

namespace velunt {

struct SubtitleSegmentRow {
    SubtitleSegment segment;
    double fontSize = 16;
    bool showOriginal = true;
    bool operator==(const SubtitleSegmentRow&) const = default;
};

// The text lines a row draws, in order, for tests and painting alike.
struct SubtitleRowLine {
    QString text;
    double fontSize = 0;
    bool semibold = false;
    double opacity = 1;      // white at this opacity
    bool isOriginal = false;
    int blockOrdinal = 0;
};
QList<SubtitleRowLine> subtitleRowLines(const SubtitleSegmentRow& row);

// A row lays its text out once per content and width: the layouts of the last few widths asked
// for (the list's column, the width of the size hint) are kept until the row, the font or the
// interface language changes, and painting draws the kept layout.
class SubtitleSegmentRowView : public QWidget {
    Q_OBJECT
public:
    explicit SubtitleSegmentRowView(const SubtitleSegmentRow& row, QWidget* parent = nullptr);
    ~SubtitleSegmentRowView() override;

    const SubtitleSegmentRow& row() const { return m_row; }
    // Redraws only when the row value changed.
    void setRow(const SubtitleSegmentRow& row);
    // Extra opacity of a row that is fading in (multiplies the row's own).
    void setEnteringOpacity(double opacity);
    double enteringOpacity() const { return m_enteringOpacity; }
    double rowOpacity() const { return m_row.segment.isFinal ? 1.0 : 0.7; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // How many times this row has laid its text out since it was made.
    int layoutCount() const { return m_layoutCount; }

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    struct Layout;
    static constexpr int hintWidth = 300;
    const Layout& layoutFor(int width) const;
    void forgetLayouts();

    SubtitleSegmentRow m_row;
    double m_enteringOpacity = 1.0;
    // Most recently used first.
    mutable std::vector<std::unique_ptr<Layout>> m_layouts;
    mutable int m_layoutCount = 0;
    // The width of the row's latest layout, kept through changes of the row.
    mutable std::optional<int> m_lastWidth;
};

}  // namespace velunt
