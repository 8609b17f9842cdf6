#pragma once

// The settings: a fixed sidebar listing the five destinations and a detail column with the chosen
// destination's title, one-line description and panel. It is a plain widget, so the history
// window can host it in its settings mode; it also works as a window of its own. The selected
// destination belongs to the host, reached through a `SettingsSelectionBinding`: read when the
// view is built, written on every change. A destination's panel is made afresh each time it is
// selected, and only then. Main thread.

#include "settings_ui/settings_services.h"
#include "settings_ui/settings_tab.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace velunt {

// One sidebar entry: symbol and title, selected / hovered backgrounds.
class WorkspaceSettingsDestinationButton : public QAbstractButton {
    Q_OBJECT
public:
    WorkspaceSettingsDestinationButton(SettingsTab tab, QWidget* parent = nullptr);
    SettingsTab tab() const { return m_tab; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isHovering() const { return m_hovering; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    SettingsTab m_tab;
    bool m_selected = false;
    bool m_hovering = false;
};

// The host's hold on the selected destination. Without `get` the view starts on general; without
// `set` only the view itself remembers the choice.
struct SettingsSelectionBinding {
    std::function<SettingsTab()> get;
    std::function<void(SettingsTab)> set;
};

class WorkspaceSettingsView : public QWidget {
    Q_OBJECT
public:
    WorkspaceSettingsView(const SettingsServices& services, QWidget* parent = nullptr);
    WorkspaceSettingsView(const SettingsServices& services, SettingsSelectionBinding selection, QWidget* parent = nullptr);

    static constexpr int sidebarWidth = 166;

    SettingsTab selection() const { return m_selection; }
    // Shows `tab`; the same destination again changes nothing.
    void setSelection(SettingsTab tab);
    QWidget* panel() const { return m_panel; }
    WorkspaceSettingsDestinationButton* destinationButton(SettingsTab tab) const;
    // How often the shell asked the model manager to rescan (once per showing).
    int refreshCount() const { return m_refreshCount; }

signals:
    void selectionChanged(velunt::SettingsTab tab);

protected:
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void showPanel();
    void refreshModels();

    SettingsServices m_services;
    SettingsSelectionBinding m_binding;
    SettingsTab m_selection = SettingsTab::general;
    QWidget* m_sidebar;
    QLabel* m_title;
    QLabel* m_subtitle;
    QVBoxLayout* m_detail;
    QPointer<QWidget> m_panel;
    int m_refreshCount = 0;
};

// Paints a settings symbol ("gear", …) tinted in `color`, centred in `rect`.
void paintSettingsSymbol(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);

}  // namespace velunt
