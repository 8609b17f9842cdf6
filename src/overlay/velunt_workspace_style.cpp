/*
 * Defines the palette colours and draws two kinds of button with them. The style structs work out
 * colours, size and painting from their arguments, while the widgets keep the label or icon and
 * pass Qt's down state to the style's paint() on each paint event. Filling and hit testing build
 * their outline with the same helper and corner radius, so the area that takes clicks follows the
 * painted shape. Each paint() saves and restores the painter, leaving the caller's pen, font and
 * render hints as they were.
 */
#include "overlay/velunt_workspace_style.h"

#include "overlay/overlay_icon.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velunt {

namespace VeluntWorkspaceStyle {
namespace {
// Function-local statics: created once on first use, thread-safe.
#define VELUNT_COLOR(name, r, g, b)            \
    const QColor& name() {                     \
        static const QColor c = QColor(r, g, b); \
        return c;                              \
    }
}  // namespace
// The macro is defined inside the unnamed namespace, but macros ignore scopes; what counts is
// where it is expanded. These uses must stay outside that namespace, or the accessors would get
// internal linkage and the header's declarations would have no definition.
VELUNT_COLOR(workspaceCanvas, 10, 12, 15)
VELUNT_COLOR(workspaceSidebar, 11, 13, 16)
VELUNT_COLOR(workspacePane, 18, 21, 26)
VELUNT_COLOR(workspaceSurface, 25, 28, 34)
VELUNT_COLOR(workspaceControl, 31, 35, 42)
VELUNT_COLOR(workspaceInset, 17, 20, 25)
VELUNT_COLOR(workspaceControlBorder, 48, 52, 60)
VELUNT_COLOR(workspaceBorder, 40, 44, 51)
VELUNT_COLOR(workspaceDivider, 34, 38, 44)
VELUNT_COLOR(workspaceTextPrimary, 244, 245, 247)
VELUNT_COLOR(workspaceTextSecondary, 166, 171, 181)
VELUNT_COLOR(workspaceTextTertiary, 114, 120, 132)
VELUNT_COLOR(workspaceAccent, 92, 145, 255)
VELUNT_COLOR(workspaceAccentBright, 120, 164, 255)
VELUNT_COLOR(workspaceAccentMuted, 38, 58, 96)
VELUNT_COLOR(workspaceWarning, 245, 212, 105)
VELUNT_COLOR(workspaceSuccess, 103, 201, 143)
VELUNT_COLOR(workspaceDanger, 241, 109, 120)
#undef VELUNT_COLOR
}  // namespace VeluntWorkspaceStyle

using namespace VeluntWorkspaceStyle;

// Works on a copy because the palette accessors return shared constants. A palette colour starts
// at alpha 1, so 0.78 gives alpha 0.78; applying 0.5 to that result gives 0.39, as opacities
// multiply.
QColor withOpacity(const QColor& color, double opacity) {
    QColor c = color;
    c.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return c;
}

namespace {
QPainterPath roundedPath(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}
}  // namespace

QColor VeluntSoftButtonStyle::foreground(bool pressed) const {
    return withOpacity(workspaceTextPrimary(), pressed ? 0.78 : 0.94);
}

QColor VeluntSoftButtonStyle::fill(bool pressed) const {
    if (isPrimary) return withOpacity(workspaceAccent(), pressed ? 0.68 : 0.78);
    return withOpacity(workspaceControl(), pressed ? 0.72 : 1.0);
}

QColor VeluntSoftButtonStyle::border() const {
    return isPrimary ? withOpacity(workspaceAccentBright(), 0.55) : workspaceControlBorder();
}

// Must measure with the same font that paint() sets, or the label would not fit its padding. The
// advance is rounded up before padding is added: 40.2 becomes 41, plus 2 × 11 gives a width of 63.
// The height stays 31 unless the font is taller.
QSize VeluntSoftButtonStyle::sizeFor(const QString& label) const {
    const QFontMetricsF metrics(uiFont(fontSize, QFont::Medium));
    const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(label))) + 2 * horizontalPadding;
    const int height = std::max(minimumHeight, static_cast<int>(std::ceil(metrics.height())));
    return {width, height};
}

void VeluntSoftButtonStyle::paint(QPainter& painter, const QRectF& rect, const QString& label, bool pressed) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedPath(rect, cornerRadius);
    painter.fillPath(shape, fill(pressed));
    // A stroke is centred on its path, so a 1-wide border drawn on the rectangle itself would
    // spill half a unit outside. With the inset, a height of 31 puts the path at 0.5 to 30.5 and
    // the stroke covers 0 to 31. The radius shrinks by the same half, 8 to 7.5, to keep the
    // corners concentric with the fill.
    QPen pen(border(), 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.drawPath(roundedPath(rect.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));
    painter.setFont(uiFont(fontSize, QFont::Medium));
    // Text is drawn with the current pen, which still holds the border colour at this point.
    painter.setPen(foreground(pressed));
    painter.drawText(rect.adjusted(horizontalPadding, 0, -horizontalPadding, 0), Qt::AlignCenter, label);
    painter.restore();
}

QColor VeluntIconButtonStyle::foreground(bool) const { return workspaceTextTertiary(); }

// An empty result tells paint() to skip the fill, so whatever lies behind the button shows
// through.
std::optional<QColor> VeluntIconButtonStyle::background(bool pressed) const {
    if (pressed) return workspaceControlBorder();
    return std::nullopt;
}

void VeluntIconButtonStyle::paint(QPainter& painter, const QRectF& rect, const QString& icon, bool pressed) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (auto bg = background(pressed)) painter.fillPath(roundedPath(rect, cornerRadius), *bg);
    if (hasOverlayIcon(icon)) {
        // Centres a 14 × 14 box: in the 30 × 30 button the centre is 15, so the icon spans 8 to 22
        // on both axes.
        const QRectF glyph(rect.center() - QPointF(7, 7), QSizeF(14, 14));
        paintOverlayIcon(painter, glyph, icon, foreground(pressed));
    } else {
        // A string that is not a known icon is itself drawn as text.
        painter.setFont(uiFont(13, QFont::Medium));
        painter.setPen(foreground(pressed));
        painter.drawText(rect, Qt::AlignCenter, icon);
    }
    painter.restore();
}

VeluntSoftButton::VeluntSoftButton(const QString& text, bool isPrimary, QWidget* parent)
    : QAbstractButton(parent), m_style{isPrimary} {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    // With a fixed policy a layout gives the button exactly its sizeHint(), which follows the
    // current label.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize VeluntSoftButton::sizeHint() const { return m_style.sizeFor(text()); }

void VeluntSoftButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_style.paint(painter, QRectF(rect()), text(), isDown());
}

// QAbstractButton asks this before it reacts to a mouse press, so the cut-off corners don't
// respond: the point (0, 0) lies about 11.3 from the corner's centre at (8, 8), beyond the radius
// of 8.
bool VeluntSoftButton::hitButton(const QPoint& pos) const {
    return roundedPath(QRectF(rect()), VeluntSoftButtonStyle::cornerRadius).contains(QPointF(pos));
}

VeluntIconButton::VeluntIconButton(const QString& icon, QWidget* parent) : QAbstractButton(parent), m_icon(icon) {
    setFixedSize(VeluntIconButtonStyle().size());
}

void VeluntIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    VeluntIconButtonStyle().paint(painter, QRectF(rect()), m_icon, isDown());
}

bool VeluntIconButton::hitButton(const QPoint& pos) const {
    return roundedPath(QRectF(rect()), VeluntIconButtonStyle::cornerRadius).contains(QPointF(pos));
}

}  // namespace velunt
