/*
 * Builds the widget that stands for one selected meeting: it keeps the meeting's identifier and
 * lays a single content widget edge to edge inside itself. The content comes from the services'
 * factory if one is set and returns a widget, and otherwise from a plain fallback with title,
 * start and duration. A content that is the full detail pane is also connected to the summary
 * jobs, when the services have them.
 */
#include "history_window/meeting_detail_view.h"
#include "history_window/meeting_summary_jobs.h"
#include "history_window/meeting_detail_host.h"

#include "history/meeting.h"
#include "history_window/history_window_widgets.h"
#include "history_window/meeting_index.h"
#include "overlay/overlay_icon.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace velunt {

namespace {

// What shows until the window is given a detail pane.
QWidget* plainMeetingView(Meeting& meeting, const HistoryWindowServices& services, QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("history.detail.plain"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(36, 32, 36, 32);
    layout->setSpacing(8);
    auto* title = new QLabel(meeting.title(), view);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(uiFont(22, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: rgb(244,245,247)"));
    title->setWordWrap(true);
    layout->addWidget(title);
    // The index is made only for its start text, with the services' time, time zone and locale. An
    // empty duration is left out, so that no separator follows a lone start.
    const MeetingIndex index(services.now(), services.timeZone, services.locale);
    QStringList facts{index.searchableStartText(meeting.startedAt())};
    if (const QString duration = MeetingIndex::durationText(meeting); !duration.isEmpty()) facts << duration;
    auto* when = new QLabel(facts.join(QStringLiteral(" · ")), view);
    when->setObjectName(QStringLiteral("facts"));
    when->setFont(uiFont(12));
    when->setStyleSheet(QStringLiteral("color: rgb(166,171,181)"));
    layout->addWidget(when);
    layout->addStretch();
    return view;
}

}  // namespace

MeetingDetailHost::MeetingDetailHost(Meeting& meeting, const HistoryWindowServices& services, QWidget* parent)
    : QWidget(parent), m_meetingID(meeting.persistentModelID()) {
    setObjectName(QStringLiteral("history.detail"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (services.makeMeetingDetail) m_content = services.makeMeetingDetail(meeting, services, this);
    // Also reached when a factory is set but returns null, so the layout below has a widget in
    // either case.
    if (!m_content) m_content = plainMeetingView(meeting, services, this);
    // The pane's summary button runs through the application's summary runner.
    if (auto* pane = qobject_cast<MeetingDetailView*>(m_content); pane && services.summaryJobs)
        attachSummaryAction(*pane, *services.summaryJobs);
    layout->addWidget(m_content);
}

// Fills the whole host, because the plain view sets only text colours and no background.
void MeetingDetailHost::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), rgb(25, 28, 34));
}

}  // namespace velunt
