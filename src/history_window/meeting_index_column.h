#pragma once

// The meeting index column of the meeting-notes mode: a title line with the count of the meetings
// that pass, the search box (Ctrl+K focuses it), the filter chips and the grouped list, or an
// empty state. The list is a list view over a flat model of headings and meeting rows, painted
// by a delegate. The selection belongs to the window: the column only reports a chosen row and
// marks the row the window says is selected; searching and filtering never change it.

#include "history/persistent_identifier.h"
#include "history_window/meeting_index.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QKeyEvent;

namespace velunt {

class Meeting;

// Headings and meetings, in the order they are shown.
class MeetingIndexListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        isHeadingRole = Qt::UserRole + 1,
        meetingRole,        // Meeting* as a pointer value
        timeTextRole,
        hasTranslationRole,
        durationTextRole,
        isSelectedRole,
    };

    using QAbstractListModel::QAbstractListModel;

    void setGroups(const std::vector<MeetingDateGroup>& groups, const MeetingIndex& index);
    void setSelection(const std::optional<PersistentIdentifier>& id);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Meeting* meetingAt(int row) const;
    // The row of the selected meeting, or -1 when it is not in the list.
    int selectedRow() const;

private:
    struct Row {
        QString heading;
        Meeting* meeting = nullptr;
        PersistentIdentifier id;
        QString title;
        QString timeText;
        QString durationText;
        QString accessibleText;
        bool hasTranslation = false;
    };
    std::vector<Row> m_rows;
    std::optional<PersistentIdentifier> m_selection;
};

class MeetingRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// One filter chip.
class MeetingFilterButton : public QAbstractButton {
    Q_OBJECT
public:
    MeetingFilterButton(MeetingIndexFilter filter, QWidget* parent = nullptr);
    MeetingIndexFilter filter() const { return m_filter; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    MeetingIndexFilter m_filter;
    bool m_selected = false;
    bool m_hovering = false;
};

class MeetingIndexColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr int columnWidth = 292;

    // `makeIndex` gives the rules with the current now, zone and locale; asked at each refilter.
    explicit MeetingIndexColumn(std::function<MeetingIndex()> makeIndex, QWidget* parent = nullptr);

    // All stored meetings, newest first, and the window's selection.
    void setMeetings(std::vector<Meeting*> meetings);
    void setSelection(const std::optional<PersistentIdentifier>& id);

    QString query() const { return m_search->text(); }
    void setQuery(const QString& query) { m_search->setText(query); }
    MeetingIndexFilter filter() const { return m_filter; }
    void setFilter(MeetingIndexFilter filter);
    void focusSearch();

    const std::vector<Meeting*>& filteredMeetings() const { return m_filtered; }
    QString countText() const;
    QListView* listView() const { return m_list; }
    MeetingIndexListModel* listModel() const { return m_model; }
    QLineEdit* searchField() const { return m_search; }
    MeetingFilterButton* chip(MeetingIndexFilter filter) const;
    // The empty state's title and description, or empty texts while the list shows.
    QString emptyTitle() const;
    QString emptyDescription() const;

signals:
    void meetingChosen(const PersistentIdentifier& id);
    void deleteRequested(Meeting* meeting);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refilter();
    void showContextMenu(const QPoint& position);
    // The row the keyboard works on: the current row, else the selected meeting's.
    int currentRow() const;
    bool handleListKey(QKeyEvent* event);

    std::function<MeetingIndex()> m_makeIndex;
    std::vector<Meeting*> m_meetings;
    std::vector<Meeting*> m_filtered;
    std::optional<PersistentIdentifier> m_selection;
    MeetingIndexFilter m_filter = MeetingIndexFilter::all;
    QLabel* m_count;
    QWidget* m_searchBox;
    QLineEdit* m_search;
    QList<MeetingFilterButton*> m_chips;
    QListView* m_list;
    MeetingIndexListModel* m_model;
    QWidget* m_empty;
    QLabel* m_emptyTitle;
    QLabel* m_emptyDescription;
};

}  // namespace velunt
