/*
 * Runs a frameless window that stays on top and asks not to get focus, and keeps its geometry,
 * stored frame and mouse input shape in step. Besides its normal size it can be grown for tall
 * content or shrunk to a compact bar. Both remember the earlier frame and clear the autosave name,
 * so moves and resizes in these states are not stored as the normal frame. Going back restores the
 * name. Changes to what can be clicked end in applyInputRegion().
 */
#include "overlay/overlay_panel.h"

#include "overlay/overlay_x11.h"

#include <QMouseEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace velunt {

using namespace OverlayPanelGeometry;

OverlayPanel::OverlayPanel(std::shared_ptr<OverlayFrameStore> frameStore, std::shared_ptr<OverlayScreens> screens)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::NoDropShadowWindowHint),
      m_frameStore(frameStore ? std::move(frameStore) : std::make_shared<SettingsOverlayFrameStore>()),
      m_screens(screens ? std::move(screens) : std::make_shared<QtOverlayScreens>()) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Closing only hides the panel, so it can be shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(false);
    setWindowTitle(QStringLiteral("Velunt"));

    setGeometry(defaultFrame(m_screens->mainVisibleFrame()));
    setMinimumSize(OverlayPanelGeometry::minimumSize);

    if (auto saved = m_frameStore->load(autosaveName)) setGeometry(restoredFrame(*saved, *m_screens));
    else setGeometry(defaultFrame(m_screens->mainVisibleFrame()));
    // From here on, moves and resizes of the visible panel are stored under this name.
    m_frameAutosaveName = autosaveName;
}

OverlayPanel::~OverlayPanel() = default;

void OverlayPanel::setFrameAutosaveName(const QString& name) { m_frameAutosaveName = name; }

void OverlayPanel::saveFrame(const QString& name) { m_frameStore->save(name, frame()); }

void OverlayPanel::setFrame(const QRect& newFrame) {
    setGeometry(newFrame);
    // Qt holds back the resize event of a hidden widget until it is shown, so the content is sized
    // here directly.
    if (m_content) m_content->setGeometry(rect());
}

// Zero or less ends the growth. A panel 400 high grows to 600 on request; a later request for 300
// brings it to 400 but keeps the growth active, and 0 then ends it and restores autosaving.
void OverlayPanel::setRequiredContentHeight(int height) {
    if (isCompact()) return;
    if (height <= 0 || (!m_frameBeforeGrowth && height <= frame().height())) {
        if (!m_frameBeforeGrowth) return;
        // Back to the height from before, the bottom edge where it is now.
        const QRect now = frame();
        const int restoredHeight = m_frameBeforeGrowth->height();
        m_frameBeforeGrowth.reset();
        setFrame(QRect(now.x(), now.bottom() + 1 - restoredHeight, now.width(), restoredHeight));
        m_frameAutosaveName = autosaveName;
        applyInputRegion();
        return;
    }
    if (!m_frameBeforeGrowth) {
        m_frameBeforeGrowth = frame();
        m_frameAutosaveName.clear();
    }
    const QRect now = frame();
    int target = std::max(height, m_frameBeforeGrowth->height());
    // QRect::bottom() is the last row inside, hence the + 1. The bottom edge stays put: a panel at
    // y 500 and 400 high grows to 600 by moving its top to 300.
    int top = now.bottom() + 1 - target;
    if (const std::optional<QRect> visible = m_screens->visibleFrameFor(now)) {
        // Limited to the screen height first; otherwise the lower bound of the clamp below could
        // exceed the upper one, which std::clamp does not allow.
        target = std::min(target, visible->height());
        top = std::clamp(now.bottom() + 1 - target, visible->top(), visible->bottom() + 1 - target);
    }
    if (target == now.height() && top == now.y()) return;
    setFrame(QRect(now.x(), top, now.width(), target));
    applyInputRegion();
}

void OverlayPanel::compact(double width, double height) {
    // Ends any growth first, so that the frame remembered below is the normal one and not the
    // stretched one.
    setRequiredContentHeight(0);
    // A second call while compact only changes the bar's size; the remembered frame stays.
    if (!m_expandedFrameBeforeCompact) {
        saveFrame(autosaveName);
        m_expandedFrameBeforeCompact = frame();
        m_frameAutosaveName.clear();
        m_resizable = false;
    }
    const QSize content(roundPoint(width), roundPoint(height));
    const QRect target = compactFrame(frame(), content);
    // Equal limits fix the size. The minimum has to change before setFrame(), or the normal
    // minimum would keep the panel too large.
    setMinimumSize(target.size());
    setMaximumSize(target.size());
    setFrame(target);
    applyInputRegion();
}

void OverlayPanel::expandFromCompact() {
    if (!m_expandedFrameBeforeCompact) return;
    const QSize remembered = m_expandedFrameBeforeCompact->size();
    m_expandedFrameBeforeCompact.reset();
    // The compact limits must go before setFrame(), which would otherwise be held to the bar's
    // size.
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setMinimumSize(OverlayPanelGeometry::minimumSize);
    m_resizable = true;
    // The panel's own screen, else the main screen; without any, no clamping.
    const std::optional<QRect> visible = m_screens->visibleFrameFor(frame());
    // Only the size is remembered. The position follows from where the bar is now, as it may have
    // been dragged.
    setFrame(expandedFrame(frame(), remembered, visible));
    m_frameAutosaveName = autosaveName;
    // Stored explicitly, because frameDidChange() saves nothing while the panel is hidden.
    saveFrame(autosaveName);
    applyInputRegion();
}

void OverlayPanel::setContentView(QWidget* view) {
    if (m_content == view) return;
    // The panel owns its content. Deleting later lets a replacement be made from within the old
    // view's own handler.
    if (m_content) m_content->deleteLater();
    m_content = view;
    if (view) {
        view->setParent(this);
        view->setGeometry(rect());
        // setParent() hides a widget, so it has to be shown again.
        view->show();
    }
}

void OverlayPanel::setIgnoresMouseEvents(bool ignores) {
    if (m_ignoresMouseEvents == ignores) return;
    m_ignoresMouseEvents = ignores;
    applyInputRegion();
}

void OverlayPanel::setContentShown(bool shown) {
    if (m_contentShown == shown) return;
    m_contentShown = shown;
    applyInputRegion();
}

namespace {
// The area of a rounded rectangle, scan line by scan line.
QRegion roundedRegion(const QRect& rect, int radius) {
    if (rect.isEmpty()) return {};
    // At most half the shorter side, so the corner rows from top and bottom cannot overlap.
    radius = std::min({radius, rect.width() / 2, rect.height() / 2});
    QRegion region(rect.adjusted(0, radius, 0, -radius));
    for (int i = 0; i < radius; ++i) {
        // Measures at the middle of each row. With radius 10 the first row has dy 9.5 and is inset
        // by 7 pixels; the tenth has dy 0.5 and no inset.
        const double dy = radius - i - 0.5;
        const int inset = static_cast<int>(std::ceil(radius - std::sqrt(double(radius) * radius - dy * dy) - 0.5));
        const int w = rect.width() - 2 * inset;
        region += QRect(rect.x() + inset, rect.y() + i, w, 1);
        region += QRect(rect.x() + inset, rect.bottom() - i, w, 1);
    }
    return region;
}
}  // namespace

QRegion OverlayPanel::inputRegion() const {
    if (!m_contentShown) return {};
    if (isCompact())
        return roundedRegion(rect().adjusted(compactBarMargin, compactBarMargin, -compactBarMargin, -compactBarMargin),
                             compactBarRadius);
    const QRegion card = roundedRegion(rect().adjusted(cardMargin, cardMargin, -cardMargin, -cardMargin), cardRadius);
    // While mouse events are ignored, the header strip still takes them. The compact bar has
    // returned above and is not affected by the flag.
    if (m_ignoresMouseEvents) return card.intersected(QRect(0, 0, width(), headerStripHeight));
    return card;
}

void OverlayPanel::applyInputRegion() {
    // Does nothing before the native window exists; showing the panel applies the region again.
    if (QWindow* window = windowHandle(); window && testAttribute(Qt::WA_WState_Created))
        OverlayX11::setInputRegion(window, inputRegion());
}

void OverlayPanel::orderFrontWithoutActivating() {
    winId();  // the native window must exist before its states are written
    const bool wasVisible = isVisible();
    if (!wasVisible) OverlayX11::applyOverlayStates(windowHandle(), false);
    // Set before show(), so the window does not appear with an outdated input shape.
    applyInputRegion();
    show();
    raise();
    // The window manager may have dropped the states when the window was withdrawn: ask again.
    if (!wasVisible) OverlayX11::applyOverlayStates(windowHandle(), true);
}

void OverlayPanel::orderOut() {
    // The release that normally ends a drag may not reach a hidden window.
    m_manualDragOffset.reset();
    hide();
}

void OverlayPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyInputRegion();
}

bool OverlayPanel::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    // A reparenting window manager reads the input shape when it takes the window over and then
    // follows shape changes: set it again once the window is managed and mapped.
    if (eventType == "xcb_generic_event_t" && OverlayX11::isManagementEvent(message)) applyInputRegion();
    return QWidget::nativeEvent(eventType, message, result);
}

void OverlayPanel::beginDrag(const QPointF& globalPosition) {
    // The window manager does the move if it can. Otherwise the distance from pointer to corner is
    // kept: pressing at (510, 320) on a panel at (500, 300) stores (10, 20), and moving to (530,
    // 330) puts it at (520, 310).
    if (QWindow* window = windowHandle(); window && window->startSystemMove()) return;
    m_manualDragOffset = globalPosition - QPointF(frame().topLeft());
}

void OverlayPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        beginDrag(event->globalPosition());
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void OverlayPanel::mouseMoveEvent(QMouseEvent* event) {
    if (m_manualDragOffset && (event->buttons() & Qt::LeftButton)) {
        move((event->globalPosition() - *m_manualDragOffset).toPoint());
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void OverlayPanel::mouseReleaseEvent(QMouseEvent* event) {
    m_manualDragOffset.reset();
    QWidget::mouseReleaseEvent(event);
}

void OverlayPanel::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    frameDidChange();
}

void OverlayPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_content) m_content->setGeometry(rect());
    applyInputRegion();
    frameDidChange();
}

void OverlayPanel::frameDidChange() {
    // An empty name switches saving off during growth and compact mode; the signal is sent in
    // either case.
    if (!m_frameAutosaveName.isEmpty() && isVisible()) m_frameStore->save(m_frameAutosaveName, frame());
    emit frameChanged();
}

}  // namespace velunt
