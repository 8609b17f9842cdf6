#pragma once

// The pieces every settings destination is built from: a scroll container capped at 800 wide,
// titled groups with a 1-pixel line on top, rows pairing a title and optional help text with a
// control (placed by `WorkspaceSettingRowLayout`), dividers, the settings button, a switch and a
// picker that writes only when the user chooses. Main thread.

#include "settings_ui/settings_row_layout.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace velunt {

// Title (one line, elided in the middle) over an optional wrapping help text.
class SettingRowLabel : public QWidget {
    Q_OBJECT
public:
    SettingRowLabel(const QString& title, const std::optional<QString>& help, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    std::optional<QString> help() const { return m_help; }
    void setHelp(const std::optional<QString>& help);
    void setTitle(const QString& title);
    // The title as drawn at the current width (with "…" when it does not fit).
    QString displayedTitle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double helpHeight(double width) const;

    QString m_title;
    std::optional<QString> m_help;
};

class WorkspaceSettingRow : public QWidget {
    Q_OBJECT
public:
    // `control` is reparented to the row. Its preferred width is kept (up to 280).
    WorkspaceSettingRow(const QString& title, const std::optional<QString>& help, QWidget* control,
                        QWidget* parent = nullptr);

    SettingRowLabel* label() const { return m_label; }
    QWidget* control() const { return m_control; }
    WorkspaceSettingRowLayout* rowLayout() const { return m_layout; }
    void setHelp(const std::optional<QString>& help);
    void setTitle(const QString& title);

private:
    SettingRowLabel* m_label;
    QWidget* m_control;
    WorkspaceSettingRowLayout* m_layout;
};

// A full-width 1-pixel line between rows.
class WorkspaceSettingsDivider : public QWidget {
    Q_OBJECT
public:
    explicit WorkspaceSettingsDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// A titled block of rows; its 1-pixel top line separates it from the group before.
class WorkspaceSettingsGroup : public QWidget {
    Q_OBJECT
public:
    explicit WorkspaceSettingsGroup(const QString& title, QWidget* parent = nullptr);
    QString title() const { return m_title; }
    QVBoxLayout* contentLayout() const { return m_content; }
    WorkspaceSettingRow* addRow(const QString& title, const std::optional<QString>& help, QWidget* control);
    WorkspaceSettingsDivider* addDivider();
    void addWidget(QWidget* widget);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_title;
    QVBoxLayout* m_content;
};

// The vertical scroll container of a destination: the content at most 800 wide at the leading
// edge, 24 of space on its trailing side and 20 below.
class WorkspaceSettingsScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit WorkspaceSettingsScrollView(QWidget* parent = nullptr);
    static constexpr int maximumContentWidth = 800;
    // The vertical stack the groups go into.
    QVBoxLayout* contentLayout() const { return m_stack; }
    WorkspaceSettingsGroup* addGroup(const QString& title);
    QWidget* content() const { return m_content; }

private:
    QWidget* m_content;
    QVBoxLayout* m_stack;
};

// Colours of the settings buttons.
struct WorkspaceSettingsButtonStyle {
    bool isPrimary = false;
    bool isDestructive = false;

    QColor foreground(bool pressed) const;
    QColor fill(bool pressed) const;
    QColor outline() const;
    QSize sizeFor(const QString& text) const;
    void paint(QPainter& painter, const QRectF& rect, const QString& text, bool pressed) const;
};

class WorkspaceSettingsButton : public QAbstractButton {
    Q_OBJECT
public:
    WorkspaceSettingsButton(const QString& text, WorkspaceSettingsButtonStyle style, QWidget* parent = nullptr);
    QSize sizeHint() const override { return m_style.sizeFor(text()); }
    QSize minimumSizeHint() const override { return sizeHint(); }
    WorkspaceSettingsButtonStyle buttonStyle() const { return m_style; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    WorkspaceSettingsButtonStyle m_style;
};

// On/off switch of the settings rows, 36 × 20. `toggled` also fires for programmatic changes;
// panels listen to `clicked` to write settings only on the user's action.
class SettingsToggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsToggle(const QString& accessibleName, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {36, 20}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// A drop-down list of (name, code) entries, 240 wide. A stored code that is no entry leaves the
// list without a current entry. `onChosen` runs only when the user picks an entry, with its code.
class SettingsPicker : public QComboBox {
    Q_OBJECT
public:
    struct Option {
        QString code;
        QString name;
    };
    SettingsPicker(const QString& accessibleName, QList<Option> options, QWidget* parent = nullptr);

    // Shows the entry of `code`, or none. Never calls `onChosen`.
    void setCurrentCode(const QString& code);
    std::optional<QString> currentCode() const;
    // Picks the entry of `code` as the user would (runs `onChosen`); false when there is none.
    bool choose(const QString& code);

    std::function<void(const QString& code)> onChosen;
    static constexpr int width = 240;

protected:
    // The shown entry is cut in the middle with an ellipsis when it is wider than the field (long
    // model ids keep their start and their end); the whole name is the tooltip.
    void paintEvent(QPaintEvent*) override;
};

// The shared look of the settings widgets (scroll bars, drop-down lists, menus).
QString settingsStyleSheet();

}  // namespace velunt
