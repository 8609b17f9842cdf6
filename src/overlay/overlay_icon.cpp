/*
 * Looks up SVG icons by name, paints them in a single colour and builds a font from a pixel size.
 * The existence check and the painting share one cached lookup, so each name is loaded once and a
 * failed load is remembered as null.
 */
#include "overlay/overlay_icon.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

// Kept outside the namespace because Q_INIT_RESOURCE declares an external function, which would
// not link if declared inside velunt.
static void initOverlayResources() { Q_INIT_RESOURCE(overlay_icons); }

namespace velunt {

namespace {
QSvgRenderer* renderer(const QString& name) {
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    static bool initialised = false;
    if (!initialised) {
        initOverlayResources();
        initialised = true;
    }
    auto it = cache.find(name);
    if (it == cache.end()) {
        auto r = std::make_shared<QSvgRenderer>(overlayIconPath(name));
        it = cache.insert(name, r->isValid() ? r : nullptr);
    }
    return it.value().get();
}
}  // namespace

QString overlayIconPath(const QString& name) { return QStringLiteral(":/overlay/icons/%1.svg").arg(name); }

bool hasOverlayIcon(const QString& name) { return renderer(name) != nullptr; }

void paintOverlayIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color) {
    QSvgRenderer* svg = renderer(name);
    if (!svg || rect.isEmpty()) return;
    QSizeF size = svg->defaultSize();
    size.scale(rect.size(), Qt::KeepAspectRatio);
    const QRectF target(rect.center() - QPointF(size.width() / 2, size.height() / 2), size);
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // At least 1×1, since a tiny rect rounds to a null image that QPainter cannot open.
    QImage image((target.size() * dpr).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        svg->render(&p, QRectF(QPointF(0, 0), target.size()));
        // SourceIn keeps the alpha already drawn and replaces its colour, so the fill tints only
        // the icon's shape.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRectF(QPointF(0, 0), target.size()), color);
    }
    painter.drawImage(target, image);
}

QFont uiFont(double pixelSize, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    double dpi = 96;
    if (QScreen* screen = QGuiApplication::primaryScreen()) dpi = screen->logicalDotsPerInchY();
    // Points are 1/72 inch: 16 pixels at 96 dpi become 12 points.
    font.setPointSizeF(pixelSize * 72.0 / (dpi > 0 ? dpi : 96));
    font.setWeight(weight);
    return font;
}

}  // namespace velunt
