#pragma once

// The session controller's export of a kept meeting, as the application installs it: the
// meeting's Markdown file is written into the export folder in the system's time zone.

#include <QObject>
#include <QString>

namespace velunt {

// `meeting` is the `Meeting` the history writer kept (anything else is ignored). Throws
// ExportError; the session controller drops export errors.
void exportKeptMeeting(QObject* meeting, const QString& folder);

}  // namespace velunt
