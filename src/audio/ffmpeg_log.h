#pragma once

// FFmpeg's own messages (a cut recording's "partial file", a missing "moov atom", a decoder that
// trips over damaged sound) go to the logging category `velunt.ffmpeg` instead of the terminal.
// The reading and writing code reports every failure in its own words, so what FFmpeg says is
// detail for whoever looks into a file: its errors are logged as info, its warnings and notes as
// debug, and neither is shown unless that category is switched on, e.g.
//     QT_LOGGING_RULES="velunt.ffmpeg*=true"
// Only its fatal messages are warnings.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcFfmpeg)

namespace velunt {

// Installs the routing for the whole process; every function that uses FFmpeg calls it before
// anything else. Thread-safe and cheap after the first call.
void routeFfmpegLog();

}  // namespace velunt
