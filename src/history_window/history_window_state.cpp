/*
 * Holds the transitions of the window's state as plain assignments: nothing here touches a widget
 * or emits a signal, so a caller redraws afterwards. Choosing a meeting and applying a requested
 * one both end in the records mode. The sidebar is collapsed by either of two separate facts, the
 * user's choice in the session and the automatic flag beside it, and a toggle has to settle both.
 */
#include "history_window/history_window_state.h"

#include <QCoreApplication>

namespace velunt {

QString historyWindowModeTitle(HistoryWindowMode mode) {
    switch (mode) {
    case HistoryWindowMode::records: return QCoreApplication::translate("HistoryWindowMode", "미팅 노트");
    case HistoryWindowMode::statistics: return QCoreApplication::translate("HistoryWindowMode", "통계");
    case HistoryWindowMode::settings: return QCoreApplication::translate("HistoryWindowMode", "설정");
    }
    return {};
}

QString historyWindowModeSystemImage(HistoryWindowMode mode) {
    switch (mode) {
    case HistoryWindowMode::records: return QStringLiteral("doc.text");
    case HistoryWindowMode::statistics: return QStringLiteral("chart.bar.xaxis");
    case HistoryWindowMode::settings: return QStringLiteral("gearshape");
    }
    return {};
}

const QList<HistoryWindowMode>& allHistoryWindowModes() {
    static const QList<HistoryWindowMode> modes{HistoryWindowMode::records, HistoryWindowMode::statistics,
                                                HistoryWindowMode::settings};
    return modes;
}

// A byte array is used as it is and other convertible values go through their string as UTF-8.
// Empty text ends before the parser is called.
std::optional<PersistentIdentifier> meetingIDFromRequest(const QVariant& request) {
    if (!request.isValid() || request.isNull()) return std::nullopt;
    QByteArray json;
    if (request.typeId() == QMetaType::QByteArray) json = request.toByteArray();
    else if (request.canConvert<QString>()) json = request.toString().toUtf8();
    if (json.isEmpty()) return std::nullopt;
    return PersistentIdentifier::fromJson(json);
}

bool HistoryWindowState::isCompact() const {
    return m_session.columnVisibility == NavigationSplitViewVisibility::detailOnly || m_isAutomaticallyCompact;
}

void HistoryWindowState::setSelectedID(const std::optional<PersistentIdentifier>& id) {
    if (m_session.selectedID == id) return;
    m_session.selectedID = id;
    if (id) m_session.mode = HistoryWindowMode::records;
}

void HistoryWindowState::toggleProductSidebar() {
    // One press expands the sidebar even when both causes hold: clearing the flag alone would
    // leave a column the user had also collapsed at its compact width.
    if (m_isAutomaticallyCompact) {
        m_isAutomaticallyCompact = false;
        m_session.columnVisibility = NavigationSplitViewVisibility::all;
        return;
    }
    m_session.columnVisibility = m_session.columnVisibility == NavigationSplitViewVisibility::detailOnly
                                     ? NavigationSplitViewVisibility::all
                                     : NavigationSplitViewVisibility::detailOnly;
}

void HistoryWindowState::updateAutomaticCompact(double width) {
    // A width of 979 sets the flag. Going back to 980 or more does not clear it; a toggle or the
    // reset after a close does.
    if (width < automaticCompactWidth) m_isAutomaticallyCompact = true;
}

void HistoryWindowState::applyRequests(std::optional<HistoryWindowMode> mode,
                                       std::optional<PersistentIdentifier> meeting) {
    if (meeting) {
        m_session.selectedID = meeting;
        m_session.mode = HistoryWindowMode::records;
        return;
    }
    if (mode) m_session.mode = *mode;
}

void HistoryWindowState::resetAfterClose() {
    m_session = HistoryWindowSessionState{};
    m_selectedSettingsTab = QStringLiteral("general");
    m_meetingPendingDeletion = nullptr;
    m_copiedMeetingID.reset();
    m_isAutomaticallyCompact = false;
}

}  // namespace velunt
