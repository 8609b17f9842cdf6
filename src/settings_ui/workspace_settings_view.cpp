#include "settings_ui/workspace_settings_view.h"

#include "models/model_manager.h"
#include "overlay/overlay_icon.h"
#include "settings_ui/settings_destinations.h"
#include "settings_ui/settings_kit.h"

#include <QEnterEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <cmath>

// The symbols are compiled into this static library; a library's resources are registered by hand.
static void initSettingsIcons() { Q_INIT_RESOURCE(settings_ui_icons); }

namespace velunt {

namespace {

const QColor kSurface(25, 28, 34);
const QColor kSidebar(16, 19, 23);
const QColor kSidebarLine(42, 47, 54);
const QColor kEntryText(157, 163, 173);
const QColor kEntrySelected(46, 51, 59);
const QColor kEntryHover(26, 30, 36);
const QColor kTitle(242, 243, 245);
const QColor kSubtitle(143, 150, 161);

// The sidebar: its fill and the line on its trailing edge.
class SettingsSidebar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), kSidebar);
        painter.fillRect(QRect(width() - 1, 0, 1, height()), kSidebarLine);
    }
};

QLabel* makeLabel(const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QCoro::Task<> refreshAvailableWhisperModels(QPointer<ModelManager> manager) {
    if (!manager) co_return;
    co_await manager->refreshAvailableWhisperModels();
}

}  // namespace

void paintSettingsSymbol(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color) {
    const QString path = QStringLiteral(":/settings/icons/") + name + QStringLiteral(".svg");
    QSvgRenderer svg(path);
    if (!svg.isValid()) return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QImage image((rect.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        svg.render(&p, QRectF(QPointF(0, 0), rect.size()));
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRectF(QPointF(0, 0), rect.size()), color);
    }
    painter.drawImage(rect, image);
}

// ---- Sidebar entry --------------------------------------------------------------------------

WorkspaceSettingsDestinationButton::WorkspaceSettingsDestinationButton(SettingsTab tab, QWidget* parent)
    : QAbstractButton(parent), m_tab(tab) {
    setObjectName(QStringLiteral("destination_") + rawValue(tab));
    setText(settingsTabTitle(tab));
    setAccessibleName(settingsTabTitle(tab));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void WorkspaceSettingsDestinationButton::setSelected(bool selected) {
    if (m_selected == selected) return;
    m_selected = selected;
    setAccessibleDescription(selected ? QCoreApplication::translate("WorkspaceSettingsView", "선택됨") : QString());
    update();
}

QSize WorkspaceSettingsDestinationButton::sizeHint() const {
    const QFontMetricsF metrics(uiFont(12.5, QFont::Medium));
    return {int(std::ceil(20 + 17 + 9 + metrics.horizontalAdvance(text()))), 38};
}

void WorkspaceSettingsDestinationButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    if (m_selected)
        painter.fillPath(shape, kEntrySelected);
    else if (m_hovering)
        painter.fillPath(shape, kEntryHover);
    const QColor color = m_selected ? QColor(Qt::white) : kEntryText;
    const double symbol = 15;
    paintSettingsSymbol(painter, QRectF(10 + (17 - symbol) / 2, (height() - symbol) / 2, symbol, symbol),
                        settingsTabSystemImage(m_tab), color);
    const QFont font = uiFont(12.5, QFont::Medium);
    painter.setFont(font);
    painter.setPen(color);
    const QRectF textRect(10 + 17 + 9, 0, width() - 10 - 17 - 9 - 10, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetricsF(font).elidedText(text(), Qt::ElideRight, textRect.width()));
}

void WorkspaceSettingsDestinationButton::enterEvent(QEnterEvent* event) {
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WorkspaceSettingsDestinationButton::leaveEvent(QEvent* event) {
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

bool WorkspaceSettingsDestinationButton::hitButton(const QPoint& pos) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    return shape.contains(pos);
}

// ---- Shell ----------------------------------------------------------------------------------

WorkspaceSettingsView::WorkspaceSettingsView(const SettingsServices& services, QWidget* parent)
    : WorkspaceSettingsView(services, SettingsSelectionBinding{}, parent) {}

WorkspaceSettingsView::WorkspaceSettingsView(const SettingsServices& services, SettingsSelectionBinding selection,
                                             QWidget* parent)
    : QWidget(parent), m_services(services), m_binding(std::move(selection)) {
    if (m_binding.get) m_selection = m_binding.get();
    initSettingsIcons();
    setObjectName(QStringLiteral("settingsWindow"));
    setStyleSheet(settingsStyleSheet());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_sidebar = new SettingsSidebar(this);
    m_sidebar->setObjectName(QStringLiteral("settingsSidebar"));
    m_sidebar->setFixedWidth(sidebarWidth);
    auto* entries = new QVBoxLayout(m_sidebar);
    entries->setContentsMargins(10, 14, 10, 14);
    entries->setSpacing(3);
    for (SettingsTab tab : allCases<SettingsTab>()) {
        auto* button = new WorkspaceSettingsDestinationButton(tab, m_sidebar);
        button->setSelected(tab == m_selection);
        connect(button, &QAbstractButton::clicked, this, [this, tab] { setSelection(tab); });
        entries->addWidget(button);
    }
    entries->addSpacing(16);
    entries->addStretch(1);
    row->addWidget(m_sidebar);

    auto* detail = new QWidget(this);
    detail->setObjectName(QStringLiteral("settingsDetail"));
    m_detail = new QVBoxLayout(detail);
    m_detail->setContentsMargins(34, 31, 34, 38);
    m_detail->setSpacing(0);
    m_title = makeLabel(uiFont(24, QFont::Bold), kTitle, detail);
    m_title->setObjectName(QStringLiteral("settingsTitle"));
    m_subtitle = makeLabel(uiFont(12.5), kSubtitle, detail);
    m_subtitle->setObjectName(QStringLiteral("settingsSubtitle"));
    m_subtitle->setWordWrap(true);
    m_detail->addWidget(m_title);
    m_detail->addSpacing(8);
    m_detail->addWidget(m_subtitle);
    m_detail->addSpacing(22);
    row->addWidget(detail, 1);
    setMinimumSize(sidebarWidth + 420, 420);
    showPanel();
}

WorkspaceSettingsDestinationButton* WorkspaceSettingsView::destinationButton(SettingsTab tab) const {
    return m_sidebar->findChild<WorkspaceSettingsDestinationButton*>(QStringLiteral("destination_") + rawValue(tab));
}

void WorkspaceSettingsView::setSelection(SettingsTab tab) {
    if (tab == m_selection) return;
    m_selection = tab;
    for (SettingsTab each : allCases<SettingsTab>())
        if (auto* button = destinationButton(each)) button->setSelected(each == tab);
    showPanel();
    if (m_binding.set) m_binding.set(tab);
    emit selectionChanged(tab);
}

void WorkspaceSettingsView::showPanel() {
    m_title->setText(settingsTabTitle(m_selection));
    m_subtitle->setText(settingsTabSubtitle(m_selection));
    if (m_panel) {
        m_detail->removeWidget(m_panel);
        m_panel->hide();
        m_panel->deleteLater();
    }
    QWidget* panel = makeSettingsDestinationView(m_selection, m_services, m_title->parentWidget());
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Highlight, QColor(92, 145, 255));
    panel->setPalette(palette);
    m_detail->addWidget(panel, 1);
    m_panel = panel;
    panel->show();
}

void WorkspaceSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) refreshModels();
}

void WorkspaceSettingsView::refreshModels() {
    ++m_refreshCount;
    if (!m_services.modelManager) return;
    m_services.modelManager->refreshLocalModels();
    // Runs to its end even when the settings close; the manager handles its outcome.
    refreshAvailableWhisperModels(QPointer<ModelManager>(m_services.modelManager));
}

void WorkspaceSettingsView::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), kSurface); }

}  // namespace velunt
