#pragma once

// The overlay's own SVG icons (resources/icons/overlay/<name>.svg), drawn tinted in one colour,
// and the UI font in logical pixels (the sizes the views are laid out in).

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace velunt {

// Resource path of an icon by name ("xmark" → ":/overlay/icons/xmark.svg").
QString overlayIconPath(const QString& name);
bool hasOverlayIcon(const QString& name);

// Paints the icon into `rect` (aspect kept, centred) in `color`.
void paintOverlayIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);

// The application's UI font at `pixelSize` logical pixels and the given weight.
QFont uiFont(double pixelSize, QFont::Weight weight = QFont::Normal);

}  // namespace velunt
