#pragma once

// The tray icon and its menu. The icon follows the session status; the menu is rebuilt from
// `MenuBarModel` whenever the controller reports a change or the update check's availability
// changes, and a chosen entry runs its command against the state of that moment.

#include "app/menu_bar_model.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

class QFont;
class QFontMetrics;

namespace velunt {

class AppControllerPort;
class UpdateChecker;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(AppControllerPort& controller, MenuBarActions& actions, UpdateChecker* updater, QObject* parent = nullptr);
    ~TrayIcon() override;

    // The picture that stands for a status, named after the symbol it shows.
    static QString statusSymbolName(MenuBarState::Status status);
    static QIcon symbolIcon(const QString& symbolName);

    // Puts the icon into the tray, now or as soon as the desktop has one.
    void show();
    // Whether the desktop has a tray host (a status notifier watcher or an XEmbed tray) now.
    static bool isHostAvailable();
    bool isShown() const { return m_tray.isVisible(); }
    void rebuild();
    void scheduleRebuild();

    QMenu* menu() const { return m_menu.get(); }
    QString currentSymbolName() const { return m_symbolName; }
    // The action of the menu entry whose title (or, for a shortened entry, whose full text) is `title`, or null.
    QAction* actionTitled(const QString& title) const;
    // Widest menu line in pixels; longer titles are cut with an ellipsis.
    static constexpr int maxMenuTextWidth = 420;
    static QString menuText(const QString& title, const QFontMetrics& metrics);
    // A text entry (a status or a problem) wrapped into lines of at most `maxMenuTextWidth`, at
    // most `maxMenuTextLines` of them; the last is cut with an ellipsis when the text goes on.
    static constexpr int maxMenuTextLines = 8;
    static QStringList menuLines(const QString& title, const QFont& font);

private:
    AppControllerPort& m_controller;
    MenuBarActions& m_actions;
    UpdateChecker* m_updater;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon m_tray;
    QString m_symbolName;
    bool m_rebuildPending = false;
};

}  // namespace velunt
