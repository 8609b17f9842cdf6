/*
 * Tests a layout that breaks items into rows like words in a paragraph. The static row and size
 * calculations are checked first with plain sizes and no widgets, then the same rules are checked
 * through a real layout whose geometry is set by hand. Spacing counts only between items and
 * between rows, never at the edges.
 */
#include "history_window/meeting_metadata_flow.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <limits>

namespace velunt {
namespace {

using Row = MeetingMetadataFlow::Row;
// Stands for a width without limit, under which nothing wraps.
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(MeetingMetadataFlow, RowsTable) {
    struct Case {
        const char* name;
        std::vector<QSizeF> sizes;
        double width;
        std::vector<Row> expected;
    };
    // Each expected row lists item indexes, then the row's width and height. With a spacing of 6,
    // 47 + 6 + 47 is exactly 100 and stays on one row, while 47 + 6 + 48 is 101 and wraps. The
    // tallest item sets the height.
    const std::vector<Case> cases = {
        {"nothing", {}, 100, {}},
        {"one row when everything fits", {{30, 24}, {40, 20}}, 100, {{{0, 1}, 76, 24}}},
        {"fits exactly", {{47, 24}, {47, 24}}, 100, {{{0, 1}, 100, 24}}},
        {"one point too wide wraps", {{47, 24}, {48, 24}}, 100, {{{0}, 47, 24}, {{1}, 48, 24}}},
        {"a wide item gets a row of its own", {{30, 24}, {150, 24}, {30, 24}}, 100,
         {{{0}, 30, 24}, {{1}, 150, 24}, {{2}, 30, 24}}},
        {"wide item first", {{150, 20}, {30, 24}}, 100, {{{0}, 150, 20}, {{1}, 30, 24}}},
        {"unlimited width: one row", {{300, 24}, {300, 24}, {300, 22}}, inf, {{{0, 1, 2}, 912, 24}}},
        {"zero width: a row each", {{10, 5}, {10, 6}}, 0, {{{0}, 10, 5}, {{1}, 10, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MeetingMetadataFlow::rows(c.sizes, c.width, 6), c.expected);
    }
}

TEST(MeetingMetadataFlow, SizeThatFits) {
    EXPECT_EQ(MeetingMetadataFlow::sizeThatFits({}, 100, 6, 6), QSizeF(0, 0));
    // The width is that of the widest row, 48, not the 100 offered.
    EXPECT_EQ(MeetingMetadataFlow::sizeThatFits({{47, 24}, {48, 20}}, 100, 6, 6), QSizeF(48, 24 + 20 + 6))
        << "two rows: both heights plus the line spacing";
    EXPECT_EQ(MeetingMetadataFlow::sizeThatFits({{47, 24}, {48, 20}}, inf, 6, 6), QSizeF(101, 24));
}

// A fixed-size widget for the layout tests.
class Box : public QWidget {
public:
    Box(QSize size, QWidget* parent) : QWidget(parent), m_size(size) {}
    // The fixed hint gives the layout a known size to place.
    QSize sizeHint() const override { return m_size; }

private:
    QSize m_size;
};

TEST(MeetingMetadataFlow, PlacesRowsLeftAlignedAndCentresLowerItems) {
    QWidget host;
    auto* flow = new MeetingMetadataFlow(6, 6, &host);
    auto* a = new Box({40, 24}, &host);
    auto* b = new Box({30, 10}, &host);
    auto* c = new Box({60, 20}, &host);
    flow->addWidget(a);
    flow->addWidget(b);
    flow->addWidget(c);
    EXPECT_TRUE(flow->hasHeightForWidth());
    EXPECT_EQ(flow->heightForWidth(100), 24 + 6 + 20);
    EXPECT_EQ(flow->sizeHint(), QSize(40 + 6 + 30 + 6 + 60, 24));
    // The three boxes need 142, so the third wraps at 100. The second starts at 10 + 40 + 6 = 56
    // and is lowered by (24 - 10) / 2 = 7 to 12; the third row item starts at 5 + 24 + 6 = 35.
    flow->setGeometry(QRect(10, 5, 100, 100));
    EXPECT_EQ(a->geometry(), QRect(10, 5, 40, 24));
    EXPECT_EQ(b->geometry(), QRect(56, 12, 30, 10)) << "centred in its 24 pt row";
    EXPECT_EQ(c->geometry(), QRect(10, 35, 60, 20)) << "second row below the first and the line spacing";
}

}  // namespace
}  // namespace velunt
