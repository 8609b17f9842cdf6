/*
 * Pins the look of the overlay's palette and buttons by number. The style structs are asked for
 * colors as plain values, while the button cases also build real widgets, which need a
 * QApplication to exist first. One case paints a button into an image, tying the value a style
 * returns to the pixels the widget draws.
 */
#include "overlay/overlay_icon.h"
#include "overlay/velunt_workspace_style.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace velunt;
namespace W = velunt::VeluntWorkspaceStyle;

TEST(VeluntWorkspaceStyle, PaletteIsTheTableDividedBy255) {
    struct Case {
        const QColor& color;
        int r, g, b;
    };
    const Case cases[] = {
        {W::workspaceCanvas(), 10, 12, 15},          {W::workspaceSidebar(), 11, 13, 16},
        {W::workspacePane(), 18, 21, 26},            {W::workspaceSurface(), 25, 28, 34},
        {W::workspaceControl(), 31, 35, 42},         {W::workspaceInset(), 17, 20, 25},
        {W::workspaceControlBorder(), 48, 52, 60},   {W::workspaceBorder(), 40, 44, 51},
        {W::workspaceDivider(), 34, 38, 44},         {W::workspaceTextPrimary(), 244, 245, 247},
        {W::workspaceTextSecondary(), 166, 171, 181}, {W::workspaceTextTertiary(), 114, 120, 132},
        {W::workspaceAccent(), 92, 145, 255},        {W::workspaceAccentBright(), 120, 164, 255},
        {W::workspaceAccentMuted(), 38, 58, 96},     {W::workspaceWarning(), 245, 212, 105},
        {W::workspaceSuccess(), 103, 201, 143},      {W::workspaceDanger(), 241, 109, 120},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.color.spec(), QColor::Rgb);
        // The quotient is narrowed to float because redF() returns one: EXPECT_DOUBLE_EQ widens
        // both sides, and an unrounded 92 / 255.0 would miss the stored float by far more than its
        // tolerance.
        EXPECT_DOUBLE_EQ(c.color.redF(), float(c.r / 255.0));
        EXPECT_DOUBLE_EQ(c.color.greenF(), float(c.g / 255.0));
        EXPECT_DOUBLE_EQ(c.color.blueF(), float(c.b / 255.0));
        EXPECT_EQ(c.color.alphaF(), 1.0f);
    }
    EXPECT_EQ(&W::workspaceAccent(), &W::workspaceAccent());  // one shared constant
}

TEST(VeluntSoftButtonStyle, FillBorderAndLabelOpacities) {
    const VeluntSoftButtonStyle primary{true};
    // Both sides go through withOpacity(), so these compare exactly; the alphas below are read
    // back as numbers and get a tolerance of 0.005, a little over one 8-bit step.
    EXPECT_EQ(primary.fill(false), withOpacity(W::workspaceAccent(), 0.78));
    EXPECT_EQ(primary.fill(true), withOpacity(W::workspaceAccent(), 0.68));
    EXPECT_EQ(primary.border(), withOpacity(W::workspaceAccentBright(), 0.55));
    EXPECT_NEAR(primary.foreground(false).alphaF(), 0.94, 0.005);
    EXPECT_NEAR(primary.foreground(true).alphaF(), 0.78, 0.005);

    const VeluntSoftButtonStyle secondary{false};
    EXPECT_EQ(secondary.fill(false), W::workspaceControl());
    EXPECT_NEAR(secondary.fill(true).alphaF(), 0.72, 0.005);
    EXPECT_EQ(secondary.border(), W::workspaceControlBorder());
}

TEST(VeluntSoftButton, SizeIsLabelPlus22AtLeast31High) {
    VeluntSoftButton button(QStringLiteral("내보내기"), true);
    const QSize size = button.sizeHint();
    QFontMetricsF metrics(uiFont(VeluntSoftButtonStyle::fontSize, QFont::Medium));
    // The advance is rounded up before the padding is added, so a label 50.2 wide gives 51 + 22 =
    // 73 and is not cut short.
    EXPECT_EQ(size.width(), int(std::ceil(metrics.horizontalAdvance(QStringLiteral("내보내기")))) + 22);
    EXPECT_GE(size.height(), 31);

    // Painted: the rounded corners stay transparent, the middle carries the accent fill.
    button.resize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so the corner check needs this clear first.
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out DrawWindowBackground, which would fill the corners as well.
    button.render(&image, {}, {}, QWidget::DrawChildren);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    // Sampled near the left edge, since label pixels would raise the alpha.
    const QColor middle = image.pixelColor(3, size.height() / 2);
    EXPECT_NEAR(middle.alphaF(), 0.78, 0.03);
}

TEST(VeluntIconButton, Is30SquareAndOnlyPressedShowsABackground) {
    for (const char* glyph : {"xmark", "+", "line.3.horizontal"}) {
        VeluntIconButton button(QString::fromLatin1(glyph));
        EXPECT_EQ(button.size(), QSize(30, 30));
    }
    const VeluntIconButtonStyle style;
    // At rest there is no color at all, not a transparent one, so a caller has to test the result
    // before using it.
    EXPECT_FALSE(style.background(false));
    EXPECT_EQ(style.background(true), W::workspaceControlBorder());
    EXPECT_EQ(style.foreground(true), W::workspaceTextTertiary());
    EXPECT_EQ(style.foreground(false), W::workspaceTextTertiary());
}
