#pragma once

// The dark look of the workspace windows (history, statistics, settings): a fixed palette and
// two button styles. The overlay itself only borrows the accent colour.

#include <QAbstractButton>
#include <QColor>
#include <QSize>

class QPainter;

namespace velunt {

namespace VeluntWorkspaceStyle {
// Opaque sRGB constants, created once and shared read-only.
const QColor& workspaceCanvas();
const QColor& workspaceSidebar();
const QColor& workspacePane();
const QColor& workspaceSurface();
const QColor& workspaceControl();
const QColor& workspaceInset();
const QColor& workspaceControlBorder();
const QColor& workspaceBorder();
const QColor& workspaceDivider();
const QColor& workspaceTextPrimary();
const QColor& workspaceTextSecondary();
const QColor& workspaceTextTertiary();
const QColor& workspaceAccent();
const QColor& workspaceAccentBright();
const QColor& workspaceAccentMuted();
const QColor& workspaceWarning();
const QColor& workspaceSuccess();
const QColor& workspaceDanger();
}  // namespace VeluntWorkspaceStyle

// `color` with its alpha multiplied by `opacity`.
QColor withOpacity(const QColor& color, double opacity);

// Text button: primary (accent fill) or secondary (control fill). Holds no state between drawings.
struct VeluntSoftButtonStyle {
    bool isPrimary = false;

    static constexpr double fontSize = 11.5;
    static constexpr int horizontalPadding = 11;
    static constexpr int minimumHeight = 31;
    static constexpr double cornerRadius = 8;

    QColor foreground(bool pressed) const;
    QColor fill(bool pressed) const;
    QColor border() const;
    QSize sizeFor(const QString& label) const;
    void paint(QPainter& painter, const QRectF& rect, const QString& label, bool pressed) const;
};

// Square icon button, 30 × 30; only the pressed state shows a background.
struct VeluntIconButtonStyle {
    static constexpr int side = 30;
    static constexpr double cornerRadius = 7;

    QColor foreground(bool pressed) const;
    std::optional<QColor> background(bool pressed) const;
    QSize size() const { return {side, side}; }
    // Paints the icon (an SVG resource path or a text glyph) tinted with the foreground colour.
    void paint(QPainter& painter, const QRectF& rect, const QString& iconPathOrGlyph, bool pressed) const;
};

// Push buttons drawn with the two styles. The whole rounded rectangle takes clicks.
class VeluntSoftButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit VeluntSoftButton(const QString& text, bool isPrimary, QWidget* parent = nullptr);
    VeluntSoftButtonStyle style() const { return m_style; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    VeluntSoftButtonStyle m_style;
};

class VeluntIconButton : public QAbstractButton {
    Q_OBJECT
public:
    // `icon`: a resource path of an SVG icon (":/…") or a short text glyph.
    explicit VeluntIconButton(const QString& icon, QWidget* parent = nullptr);
    QSize sizeHint() const override { return VeluntIconButtonStyle().size(); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QString m_icon;
};

}  // namespace velunt
