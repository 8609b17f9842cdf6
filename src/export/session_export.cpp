/*
 * Passes a QObject on to the Markdown exporter if it is a Meeting; exporter exceptions reach the
 * caller.
 */
#include "export/session_export.h"

#include "export/history_exporter.h"
#include "history/meeting.h"

namespace velunt {

void exportKeptMeeting(QObject* meeting, const QString& folder) {
    auto* kept = qobject_cast<Meeting*>(meeting);
    if (!kept) return;
    HistoryExporter::exportMeeting(*kept, folder);
}

}  // namespace velunt
