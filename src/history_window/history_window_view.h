#pragma once

// The history window's content: a titlebar strip, the product sidebar and, by mode, the meeting
// index with the detail side, the usage statistics or the settings view. It owns the window's
// state (HistoryWindowState), lists the stored meetings of the store's main context newest first,
// follows the store's changes and consumes the mode and meeting requests of the session
// controller when shown and whenever they change. Main thread.

#include "history_window/history_statistics_view.h"
#include "history_window/history_window_services.h"
#include "history_window/history_window_state.h"
#include "history_window/meeting_index_column.h"
#include "overlay/overlay_motion.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QAbstractButton;
class QAction;
class QHBoxLayout;
class QLabel;
class QMenu;
class QVBoxLayout;

namespace velunt {

class HistoryProductSidebar;
class HistoryWorkspaceTitlebar;
class Meeting;

class HistoryWindowView : public QWidget {
    Q_OBJECT
public:
    static constexpr int titlebarHeight = 38;
    static constexpr QSize minimumContentSize{820, 560};
    // Mode and sidebar changes, and the index column coming and going, move over this time.
    static constexpr std::chrono::milliseconds columnMotionDuration{240};

    explicit HistoryWindowView(HistoryWindowServices services, QWidget* parent = nullptr);
    ~HistoryWindowView() override;

    const HistoryWindowServices& services() const { return m_services; }
    const HistoryWindowState& state() const { return m_state; }
    HistoryWindowMode mode() const { return m_state.mode(); }
    // Every stored meeting, newest start first.
    const std::vector<Meeting*>& meetings() const { return m_meetings; }
    // The selected meeting when it is still stored, else none.
    Meeting* selectedMeeting() const;
    MeetingIndex meetingIndex() const;

    void setMode(HistoryWindowMode mode);
    void select(const std::optional<PersistentIdentifier>& id);
    void toggleProductSidebar();
    void applyPendingRequests();
    void resetAfterClose();
    // Marks a meeting for deletion; the confirmation is presented from the event loop and runs
    // `deleteMeeting` for "삭제".
    void requestDeletion(Meeting* meeting);

    // The meeting actions of the titlebar. Each does nothing without a selected meeting.
    enum class ExportFormat { markdown, plainText };
    bool isSelectedMeetingCopied() const;
    void copySelectedMeeting();
    void exportSelectedMeeting(ExportFormat format);
    void saveToTranscriptFolder();
    void exportAllMeetings();
    // Deletes the meeting with its recording (not the one being recorded). The selection is
    // cleared once the deletion is saved; a failure is shown in the deletion alert.
    void deleteMeeting(Meeting* meeting);
    // The titlebar's copy and export buttons and its actions menu.
    QAbstractButton* copyButton() const;
    QAbstractButton* exportButton() const;
    QAbstractButton* actionsMenuButton() const;
    QMenu* actionsMenu() const;
    // The menu's item with this object name ("exportToFolder", "exportMarkdown", "exportPlainText",
    // "exportAll", "delete").
    QAction* menuAction(const QString& name) const;
    // Reads the meeting list again (the view does so itself when the store changes).
    void reloadMeetings();

    HistoryWorkspaceTitlebar* titlebar() const { return m_titlebar; }
    // Where the column motions are now: the product column's shown width, and how far the index
    // column is in (0 away … 1 in place).
    int productColumnWidthShown() const;
    double indexPresence() const;
    HistoryProductSidebar* sidebar() const { return m_sidebar; }
    // Present only in the meeting-notes mode.
    MeetingIndexColumn* indexColumn() const { return m_index; }
    // The widget on the detail side: the detail host, an empty state, the statistics or the
    // settings view.
    QWidget* detailWidget() const { return m_detail; }

signals:
    // Something of the window's state changed (mode, selection, sidebar, meetings).
    void stateChanged();
    void meetingPendingDeletionChanged(Meeting* meeting);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateTitlebar();
    void applyProductWidth(double width);
    void applyIndexPresence(double presence);
    // Refilters the index when the date changes at midnight.
    void scheduleDayChange();
    void presentPendingDeletion();
    void presentDeletionError();
    void reportExportFailure(const QString& description);
    const HistoryWindowPlatform& platform() const { return m_platform; }
    void scheduleReload();
    void refresh();
    void rebuildDetail();
    QWidget* makeDetail();

    HistoryWindowServices m_services;
    HistoryWindowState m_state;
    std::vector<Meeting*> m_meetings;
    bool m_reloadScheduled = false;
    bool m_applyingRequests = false;
    bool m_shownOnce = false;
    bool m_motionsReady = false;

    HistoryWindowPlatform m_platform;
    HistoryWorkspaceTitlebar* m_titlebar = nullptr;
    HistoryProductSidebar* m_sidebar = nullptr;
    QHBoxLayout* m_body = nullptr;
    QWidget* m_indexSlot = nullptr;
    QPointer<MeetingIndexColumn> m_index;
    QPointer<MeetingIndexColumn> m_leavingIndex;
    std::unique_ptr<OverlayMotion> m_productWidth;
    std::unique_ptr<OverlayMotion> m_indexPresence;
    TimerHandle m_dayChange;
    QPointer<QWidget> m_detail;
    QPointer<HistoryStatisticsView> m_statistics;
    // What the detail side was built for.
    struct DetailKey {
        HistoryWindowMode mode = HistoryWindowMode::records;
        Meeting* meeting = nullptr;
        bool storeEmpty = true;
        bool operator==(const DetailKey&) const = default;
    };
    std::optional<DetailKey> m_detailKey;
    QPointer<QWidget> m_observedWindow;
};

}  // namespace velunt
