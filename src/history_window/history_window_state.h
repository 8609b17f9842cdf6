#pragma once

// The state of one history window and the rules that change it: the mode, the selection, the
// product sidebar's collapse (by the user or because the window is narrow) and the consumption of
// the mode and meeting requests the session controller posts. A plain value class; the window
// view holds one and redraws after every change. Main thread.

#include "app/app_state.h"
#include "history/persistent_identifier.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace velunt {

class Meeting;

// The localized title and the symbol name of a mode.
QString historyWindowModeTitle(HistoryWindowMode mode);
QString historyWindowModeSystemImage(HistoryWindowMode mode);
const QList<HistoryWindowMode>& allHistoryWindowModes();

// Only two values occur: the product sidebar expanded (`all`) or collapsed by the user.
enum class NavigationSplitViewVisibility { all, detailOnly };

struct HistoryWindowSessionState {
    std::optional<PersistentIdentifier> selectedID;
    HistoryWindowMode mode = HistoryWindowMode::records;
    NavigationSplitViewVisibility columnVisibility = NavigationSplitViewVisibility::all;
    bool operator==(const HistoryWindowSessionState&) const = default;
};

// A meeting identifier as the session controller carries it (the identifier's JSON text); none
// for anything else.
std::optional<PersistentIdentifier> meetingIDFromRequest(const QVariant& request);

class HistoryWindowState {
public:
    static constexpr int compactColumnWidth = 66;
    static constexpr int expandedColumnWidth = 204;
    static constexpr int indexColumnWidth = 292;
    static constexpr int automaticCompactWidth = 980;

    const HistoryWindowSessionState& session() const { return m_session; }
    HistoryWindowMode mode() const { return m_session.mode; }
    const std::optional<PersistentIdentifier>& selectedID() const { return m_session.selectedID; }
    bool isAutomaticallyCompact() const { return m_isAutomaticallyCompact; }
    bool isCompact() const;
    int productColumnWidth() const { return isCompact() ? compactColumnWidth : expandedColumnWidth; }

    // A destination button.
    void setMode(HistoryWindowMode mode) { m_session.mode = mode; }
    // A row was chosen (or a request): a meeting always shows in the meeting notes. None changes
    // nothing else.
    void setSelectedID(const std::optional<PersistentIdentifier>& id);
    void toggleProductSidebar();
    // The window's content width; only ever turns the automatic collapse on.
    void updateAutomaticCompact(double width);
    // The requests read from the session controller (the caller clears them there). A meeting
    // wins over a mode asked for at the same time.
    void applyRequests(std::optional<HistoryWindowMode> mode, std::optional<PersistentIdentifier> meeting);
    // The window closed.
    void resetAfterClose();

    QString selectedSettingsTab() const { return m_selectedSettingsTab; }
    void setSelectedSettingsTab(const QString& tab) { m_selectedSettingsTab = tab; }

    // The meeting awaiting the deletion confirmation, the meeting whose text was just copied and
    // the message of a failed deletion (kept across a close), for the window's actions.
    Meeting* meetingPendingDeletion() const { return m_meetingPendingDeletion; }
    void setMeetingPendingDeletion(Meeting* meeting) { m_meetingPendingDeletion = meeting; }
    const std::optional<PersistentIdentifier>& copiedMeetingID() const { return m_copiedMeetingID; }
    void setCopiedMeetingID(const std::optional<PersistentIdentifier>& id) { m_copiedMeetingID = id; }
    const std::optional<QString>& deletionError() const { return m_deletionError; }
    void setDeletionError(const std::optional<QString>& error) { m_deletionError = error; }

private:
    HistoryWindowSessionState m_session;
    QString m_selectedSettingsTab = QStringLiteral("general");
    Meeting* m_meetingPendingDeletion = nullptr;
    std::optional<PersistentIdentifier> m_copiedMeetingID;
    std::optional<QString> m_deletionError;
    bool m_isAutomaticallyCompact = false;
};

}  // namespace velunt
