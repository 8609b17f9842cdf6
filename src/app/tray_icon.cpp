#include "app/tray_icon.h"

#include <QFontMetrics>

#include "app/app_controller_port.h"
#include "app/update_checker.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QKeySequence>
#include <QTextLayout>

namespace velunt {

TrayIcon::TrayIcon(AppControllerPort& controller, MenuBarActions& actions, UpdateChecker* updater, QObject* parent)
    : QObject(parent), m_controller(controller), m_actions(actions), m_updater(updater), m_menu(new QMenu()) {
    m_menu->setToolTipsVisible(true);
    m_tray.setContextMenu(m_menu.get());
    m_tray.setToolTip(QStringLiteral("Velunt"));
    // Rebuilt from the event loop: a change may be reported from inside a chosen entry's action.
    connect(&m_controller, &AppControllerPort::menuStateChanged, this, &TrayIcon::scheduleRebuild);
    if (m_updater) connect(m_updater, &UpdateChecker::canCheckForUpdatesChanged, this, &TrayIcon::scheduleRebuild);
    // A left click opens the same menu.
    connect(&m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) m_menu->popup(QCursor::pos());
    });
    rebuild();
}

TrayIcon::~TrayIcon() { m_tray.setContextMenu(nullptr); }

QString TrayIcon::statusSymbolName(MenuBarState::Status status) {
    switch (status) {
    case MenuBarState::Status::idle: return QStringLiteral("captions.bubble");
    case MenuBarState::Status::starting:
    case MenuBarState::Status::translating: return QStringLiteral("captions.bubble.fill");
    case MenuBarState::Status::paused: return QStringLiteral("pause.circle");
    case MenuBarState::Status::failed: return QStringLiteral("exclamationmark.bubble");
    }
    return QStringLiteral("captions.bubble");
}

QIcon TrayIcon::symbolIcon(const QString& symbolName) {
    return QIcon(QStringLiteral(":/velunt/icons/%1.svg").arg(symbolName));
}

void TrayIcon::show() {
    // Shown even without a tray host: the icon goes into the tray as soon as one appears.
    m_tray.show();
}

bool TrayIcon::isHostAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayIcon::scheduleRebuild() {
    if (m_rebuildPending) return;
    m_rebuildPending = true;
    QMetaObject::invokeMethod(this, [this] {
        if (m_rebuildPending) rebuild();
    }, Qt::QueuedConnection);
}

void TrayIcon::rebuild() {
    m_rebuildPending = false;
    const MenuBarState state = m_controller.menuState();
    const QString symbol = statusSymbolName(state.status);
    if (symbol != m_symbolName) {
        m_symbolName = symbol;
        m_tray.setIcon(symbolIcon(symbol));
    }
    m_menu->clear();
    const bool canCheck = m_updater && m_updater->canCheckForUpdates();
    for (const MenuEntry& entry : MenuBarModel::entries(state, canCheck)) {
        if (entry.kind == MenuEntry::Kind::divider) {
            m_menu->addSeparator();
            continue;
        }
        if (entry.kind == MenuEntry::Kind::text) {
            // A status or a problem is read, not chosen: shown whole over as many lines as it
            // needs (tray hosts that draw the menu themselves show no tooltips).
            const QStringList lines = menuLines(entry.title, m_menu->font());
            for (const QString& line : lines) {
                QAction* action = m_menu->addAction(line);
                if (lines.size() > 1 || action->text() != entry.title) action->setToolTip(entry.title);
                action->setEnabled(false);
            }
            continue;
        }
        QAction* action = m_menu->addAction(menuText(entry.title, m_menu->fontMetrics()));
        if (action->text() != entry.title) action->setToolTip(entry.title);
        action->setEnabled(entry.kind != MenuEntry::Kind::text && entry.enabled);
        if (entry.kind == MenuEntry::Kind::toggle) {
            action->setCheckable(true);
            action->setChecked(entry.checked);
        }
        if (entry.command == MenuCommand::openSettings) action->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
        if (entry.command == MenuCommand::none) continue;
        // The command runs against the state when it is chosen, not when the menu was built.
        connect(action, &QAction::triggered, this, [this, command = entry.command] {
            MenuBarModel::perform(command, m_controller.menuState(), m_actions);
        });
    }
}

QString TrayIcon::menuText(const QString& title, const QFontMetrics& metrics) {
    // Error texts can be long and hold "&": the menu shows one line of bounded width, without
    // mnemonics; the whole text is the entry's tooltip.
    QString line = title;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line = metrics.elidedText(line, Qt::ElideRight, maxMenuTextWidth);
    line.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return line;
}

QStringList TrayIcon::menuLines(const QString& title, const QFont& font) {
    QString text = title;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(maxMenuTextWidth);
        const QString rest = text.mid(line.textStart());
        // The last line that is shown takes the rest of the text, cut with an ellipsis.
        QString piece = lines.size() + 1 == maxMenuTextLines ? rest : text.mid(line.textStart(), line.textLength());
        piece = metrics.elidedText(piece.trimmed(), Qt::ElideRight, maxMenuTextWidth);
        if (!piece.isEmpty()) lines << piece;
        if (lines.size() == maxMenuTextLines) break;
    }
    layout.endLayout();
    if (lines.isEmpty()) lines << QString();
    for (QString& line : lines) line.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return lines;
}

QAction* TrayIcon::actionTitled(const QString& title) const {
    for (QAction* action : m_menu->actions())
        if (action->text() == title || action->toolTip() == title) return action;
    return nullptr;
}

}  // namespace velunt
