#pragma once

// The detail side of the meeting-notes mode for one selected meeting: the pane that
// `HistoryWindowServices::makeMeetingDetail` builds, or, without one, a plain view of the
// meeting's title, times and transcript size. A new host (and pane) is made for every selection,
// so a pane always starts with fresh state. Main thread.

#include "history/persistent_identifier.h"
#include "history_window/history_window_services.h"

#include <QWidget>

namespace velunt {

class Meeting;

class MeetingDetailHost : public QWidget {
    Q_OBJECT
public:
    MeetingDetailHost(Meeting& meeting, const HistoryWindowServices& services, QWidget* parent = nullptr);

    const PersistentIdentifier& meetingID() const { return m_meetingID; }
    // The pane built by the factory, or the plain view.
    QWidget* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PersistentIdentifier m_meetingID;
    QWidget* m_content = nullptr;
};

}  // namespace velunt
