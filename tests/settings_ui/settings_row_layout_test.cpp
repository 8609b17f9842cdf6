// The row measurement: where label and control go for a given width, and the Qt layout that
// applies it to real widgets.

#include "settings_ui/settings_kit.h"
#include "settings_ui/settings_row_layout.h"
#include "support/test_env.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace velunt;

namespace {

// A part that is `idealWidth` wide when it has the room and wraps into more lines when narrower:
// height = lineHeight × ceil(idealWidth / width). A fixed part keeps its size.
struct FakePart {
    double idealWidth;
    double lineHeight;
    bool wraps = false;
    // The returned function holds a copy of the part, so it stays usable after the part itself is
    // gone. Called without a width it answers with the ideal size on one line.
    SettingRowPartSize size() const {
        return [*this](std::optional<double> width) {
            if (!width || !wraps || *width >= idealWidth) return QSizeF(width && wraps ? std::min(*width, idealWidth) : idealWidth, lineHeight);
            // A part of ideal width 300 and line height 18, given 286, needs ceil(300 / 286) = 2
            // lines and so is 36 high. The lower bound of 1 keeps a zero width from dividing by
            // zero.
            return QSizeF(*width, lineHeight * std::ceil(idealWidth / std::max(1.0, *width)));
        };
    }
};

// One line of the table. The expected value lists the row's size, then the label's frame, then the
// control's, each frame as x, y, width and height.
struct RowCase {
    const char* name;
    std::optional<double> width;
    FakePart label;
    FakePart control;
    SettingRowMeasurement expected;
};

}  // namespace

TEST(SettingRowLayout, MeasuresEachWidthAsTheTableSays) {
    // Side by side, a gap of 24 separates the parts: 150 + 24 + 90 = 264. At 314 the label gets
    // 314 - 24 - 90 = 200, the least it accepts; at 313 only 199 would remain, so the row stacks
    // with a gap of 8, giving 20 + 8 + 30 = 58. At 224 a label of 200 and the gap leave nothing
    // for a control. In the last case the label gets 286 and wraps to 36, so a control 20 high
    // starts at (36 - 20) / 2 = 8.
    const RowCase cases[] = {
        {"unspecified width: ideal sizes side by side, centred on the taller",
         std::nullopt, {150, 20}, {90, 30}, {{264, 30}, {0, 5, 150, 20}, {174, 0, 90, 30}}},
        {"a roomy row keeps the control at the trailing edge, the label takes the rest",
         600.0, {150, 20}, {90, 30}, {{600, 30}, {0, 5, 486, 20}, {510, 0, 90, 30}}},
        {"exact fit: the control is exactly as wide as the room beside a 200 label",
         314.0, {150, 20}, {90, 30}, {{314, 30}, {0, 5, 200, 20}, {224, 0, 90, 30}}},
        {"one point short: stacked, the control below at the leading edge",
         313.0, {150, 20}, {90, 30}, {{313, 58}, {0, 0, 313, 20}, {0, 28, 90, 30}}},
        {"224 or less always stacks, control no wider than the row",
         224.0, {150, 20}, {240, 30}, {{224, 58}, {0, 0, 224, 20}, {0, 28, 224, 30}}},
        {"narrow width also stacks a tiny control",
         100.0, {150, 20}, {10, 10}, {{100, 38}, {0, 0, 100, 20}, {0, 28, 10, 10}}},
        {"tall help text: the control is centred against the taller label",
         400.0, {300, 18, true}, {90, 20}, {{400, 36}, {0, 0, 286, 36}, {310, 8, 90, 20}}},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SettingRowMeasurement m = measureSettingRow(c.width, {c.label.size(), c.control.size()});
        EXPECT_EQ(m.size, c.expected.size);
        EXPECT_EQ(m.labelFrame, c.expected.labelFrame);
        EXPECT_EQ(m.controlFrame, c.expected.controlFrame);
        // Without a given width there is nothing to fill: the row is then as wide as its parts and
        // the gap.
        if (c.width) {
            EXPECT_EQ(m.size.width(), *c.width) << "the row always takes the full width";
        }
    }
}

// A row is exactly one label and one control. One part, three parts or none give the empty
// measurement, and the real layout then leaves its widget where it was.
TEST(SettingRowLayout, AnyOtherNumberOfPartsMeasuresNothing) {
    const FakePart part{50, 10};
    EXPECT_EQ(measureSettingRow(300.0, {part.size()}), SettingRowMeasurement{});
    EXPECT_EQ(measureSettingRow(300.0, {part.size(), part.size(), part.size()}), SettingRowMeasurement{});
    EXPECT_EQ(measureSettingRow(std::nullopt, {}), SettingRowMeasurement{});

    QWidget host;
    auto* layout = new WorkspaceSettingRowLayout(&host);
    auto* only = new QLabel(QStringLiteral("only"));
    layout->addWidget(only);
    EXPECT_EQ(layout->sizeHint(), QSize(0, 0));
    const QRect before = only->geometry();
    // Called directly on a host that is not shown, so nothing but this layout could move the
    // label.
    layout->setGeometry(QRect(0, 0, 400, 60));
    EXPECT_EQ(only->geometry(), before) << "untouched";
}

TEST(SettingRowLayout, ARealRowPlacesItsWidgetsAndIsAtLeast58High) {
    auto* control = new QPushButton(QStringLiteral("Button"));
    control->setFixedSize(120, 30);
    WorkspaceSettingRow row(QStringLiteral("제목"), QStringLiteral("도움말"), control);
    // The height depends on the width, so it is asked for first and then applied together with it.
    row.resize(600, row.heightForWidth(600));
    row.show();
    test::drainEvents();
    EXPECT_EQ(row.height(), 58);
    // QRect::right() is the last column inside the rectangle, so a control ending at width 600
    // reports 599.
    EXPECT_EQ(control->geometry().right(), 599) << "hugs the trailing edge";
    EXPECT_EQ(control->y(), (58 - 30) / 2) << "centred vertically";
    EXPECT_EQ(row.label()->x(), 0);

    // Narrow: the control goes below the label and the row grows.
    const int stackedHeight = row.heightForWidth(200);
    // At 200 the row is below the 224 limit and stacks, so the label, the gap and the 30 high
    // button together exceed the minimum height.
    EXPECT_GT(stackedHeight, 58);
    row.resize(200, stackedHeight);
    test::drainEvents();
    EXPECT_EQ(control->x(), 0);
    // bottom() is the label's last row of pixels, one less than its y plus its height, so a full
    // gap of 8 passes with one pixel to spare.
    EXPECT_GE(control->y(), row.label()->geometry().bottom() + 8);
}

TEST(SettingRowLayout, AGrowingControlOfFixedWidthStillHugsTheTrailingEdge) {
    // A fixed-width box around a growing picker (the summary model row: picker and refresh button).
    auto* control = new QWidget();
    control->setFixedWidth(240);
    auto* line = new QHBoxLayout(control);
    line->setContentsMargins(0, 0, 0, 0);
    auto* picker = new QComboBox(control);
    // The picker asks for all the width it can get. The row must go by the box's fixed 240 and not
    // stretch or shift it because of what is inside.
    picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    line->addWidget(picker, 1);
    WorkspaceSettingRow row(QStringLiteral("제목"), std::nullopt, control);
    row.resize(760, row.heightForWidth(760));
    row.show();
    test::drainEvents();
    EXPECT_EQ(control->width(), 240);
    // The box covers columns 520 to 759 of the 760 wide row.
    EXPECT_EQ(control->geometry().right(), 759);
}

TEST(SettingRowLayout, ALongTitleIsElidedInTheMiddleAndHelpWraps) {
    auto* control = new QPushButton(QStringLiteral("x"));
    control->setFixedSize(60, 24);
    // Distinct words at both ends make it possible to tell which part of the title was cut.
    const QString title = QStringLiteral("아주 긴 제목 ") + QString(QStringLiteral("가나다라 ")).repeated(20) + QStringLiteral("끝");
    const QString help = QString(QStringLiteral("도움말 문장이 길게 이어집니다. ")).repeated(10);
    WorkspaceSettingRow row(title, help, control);
    const int height = row.heightForWidth(400);
    row.resize(400, height);
    // The row is not shown here, so the layout is applied by hand; the displayed title depends on
    // the label's final width.
    row.layout()->activate();
    const QString shown = row.label()->displayedTitle();
    // U+2026 is the ellipsis character. Together with the kept start and end, it shows that the
    // cut was made in the middle.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("아주"))) << "start kept";
    EXPECT_TRUE(shown.endsWith(QStringLiteral("끝"))) << "end kept";
    // The label is measured at the width the layout gave it, about 400 - 24 - 60 = 316, and must
    // be higher than three lines of 14.
    EXPECT_GT(row.label()->heightForWidth(row.label()->width()), 3 * 14) << "the help text wraps onto several lines";
}

// The first flag makes a button primary, the second destructive. With both set, the fill follows
// primary while text and outline follow destructive.
TEST(SettingsButtonStyle, DestructiveWinsForTextAndOutlineButNotFillAndPressDims) {
    const WorkspaceSettingsButtonStyle both{true, true};
    const WorkspaceSettingsButtonStyle primary{true, false};
    const WorkspaceSettingsButtonStyle destructive{false, true};
    EXPECT_EQ(both.fill(false), primary.fill(false));
    EXPECT_EQ(both.foreground(false), destructive.foreground(false));
    EXPECT_EQ(both.outline(), destructive.outline());
    EXPECT_EQ(WorkspaceSettingsButtonStyle{}.foreground(false), QColor(120, 164, 255));
    EXPECT_EQ(WorkspaceSettingsButtonStyle{}.fill(false), QColor(31, 35, 42));
    // Pressing multiplies the opacity by 0.72 and the tolerance absorbs rounding of the stored
    // alpha. The text starts opaque, so its pressed alpha is 0.72 itself.
    EXPECT_NEAR(primary.fill(true).alphaF(), primary.fill(false).alphaF() * 0.72, 0.01);
    EXPECT_NEAR(primary.foreground(true).alphaF(), 0.72, 0.01);
}

// Drawn pressed, a plain button's fill dims while its outline stays as it is.
TEST(SettingsButtonStyle, PressingDimsTheFillButNotTheOutline) {
    const WorkspaceSettingsButtonStyle plain{};
    auto draw = [&](bool pressed) {
        QImage image(80, 32, QImage::Format_ARGB32_Premultiplied);
        // Both images start from the same colour, so a difference between them comes from the
        // pressed state; a fill that has become translucent lets this colour through.
        image.fill(QColor(25, 28, 34));
        QPainter painter(&image);
        plain.paint(painter, QRectF(0, 0, 80, 32), QString(), pressed);
        return image;
    };
    const QImage up = draw(false), down = draw(true);
    // The middle of the top edge lies on the outline; a point well inside lies on the fill.
    EXPECT_EQ(up.pixelColor(40, 0), down.pixelColor(40, 0));
    EXPECT_EQ(up.pixelColor(40, 0), plain.outline());
    EXPECT_NE(up.pixelColor(20, 16), down.pixelColor(20, 16));
    EXPECT_EQ(up.pixelColor(20, 16), plain.fill(false));
}

// A button that cannot be pressed is drawn dimmed against the window; enabled again, at full
// strength.
TEST(SettingsButtonStyle, ADisabledButtonIsDimmed) {
    WorkspaceSettingsButton button(QStringLiteral("저장"), WorkspaceSettingsButtonStyle{true, false});
    button.resize(80, 32);
    auto fillAt = [&] {
        QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(25, 28, 34));
        // The window background is left out of the flags, so the button blends with the colour
        // filled in above.
        button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.pixelColor(6, 16);
    };
    const QColor enabled = fillAt();
    button.setEnabled(false);
    const QColor disabled = fillAt();
    EXPECT_LT(disabled.blue(), enabled.blue() - 40) << "the primary fill is much fainter while disabled";
    // 34 is the blue value of the background, so anything higher means that the fill still
    // contributes.
    EXPECT_GT(disabled.blue(), 34) << "but still drawn";
}
