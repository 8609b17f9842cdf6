#pragma once

// The strip across the top of the history window, in three segments aligned over the columns
// below: the product segment over the product sidebar (the application's icon and name while the
// sidebar is expanded), the index header over the meeting index (the sidebar toggle) and the
// meeting segment over the detail side (the selected meeting's title or the mode's title, the
// copy and export buttons and the actions menu). The widths of the first two follow the columns,
// also while those move. Main thread.

#include "app/app_state.h"

#include <QToolButton>
#include <QWidget>

class QLabel;
class QMenu;

namespace velunt {

// A 30 x 30 symbol button of the titlebar.
class TitlebarIconButton : public QToolButton {
    Q_OBJECT
public:
    TitlebarIconButton(const QString& objectName, const QString& symbol, QWidget* parent);
    void setSymbol(const QString& symbol);
    QString symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_symbol;
};

// One line of text that is cut with an ellipsis where it does not fit; it never asks for more
// room than it gets.
class ElidedTitle : public QWidget {
    Q_OBJECT
public:
    explicit ElidedTitle(QWidget* parent);
    void setText(const QString& text);
    QString text() const { return m_text; }
    // What is painted now.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
};

class HistoryWorkspaceTitlebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int stripHeight = 38;

    struct State {
        HistoryWindowMode mode = HistoryWindowMode::records;
        // The selected meeting's title; none without a selected meeting.
        std::optional<QString> meetingTitle;
        bool showsMeetingIndex = true;
        bool isProductSidebarCompact = false;
        bool isCopied = false;
        bool canExportToFolder = false;
        bool canExportAll = false;
    };

    explicit HistoryWorkspaceTitlebar(QWidget* parent = nullptr);

    void setState(const State& state);
    const State& state() const { return m_state; }
    // The widths of the segments over the product sidebar and over the index (0 while the index is
    // away); set on every frame of their motions.
    void setProductSidebarWidth(int width);
    void setIndexHeaderWidth(int width);

    QWidget* productSegment() const { return m_product; }
    QWidget* indexHeaderSegment() const { return m_indexHeader; }
    QWidget* meetingSegment() const { return m_meeting; }
    QLabel* productName() const { return m_name; }
    QWidget* appIcon() const { return m_icon; }
    ElidedTitle* title() const { return m_title; }
    // The toggle shown now: in the index header, or at the start of the meeting segment when the
    // index is not shown.
    QAbstractButton* sidebarToggle() const;
    QAbstractButton* copyButton() const { return m_copy; }
    QAbstractButton* exportButton() const { return m_export; }
    QAbstractButton* actionsMenuButton() const { return m_more; }
    QMenu* actionsMenu() const { return m_menu; }
    QAction* menuAction(const QString& name) const;

signals:
    void toggleProductSidebarRequested();
    void copyRequested();
    void exportMarkdownRequested();
    void exportPlainTextRequested();
    void exportToFolderRequested();
    void exportAllRequested();
    void deleteRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyIndexHeaderWidth();

    State m_state;
    int m_indexHeaderWidth = 0;
    QWidget* m_product = nullptr;
    QWidget* m_icon = nullptr;
    QLabel* m_name = nullptr;
    QWidget* m_indexHeader = nullptr;
    TitlebarIconButton* m_indexToggle = nullptr;
    QWidget* m_meeting = nullptr;
    TitlebarIconButton* m_meetingToggle = nullptr;
    ElidedTitle* m_title = nullptr;
    TitlebarIconButton* m_copy = nullptr;
    TitlebarIconButton* m_export = nullptr;
    TitlebarIconButton* m_more = nullptr;
    QMenu* m_menu = nullptr;
    QWidget* m_bottomLine = nullptr;
};

}  // namespace velunt
