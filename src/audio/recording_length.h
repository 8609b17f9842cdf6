#pragma once

// The playable length of a recording file, read from its packets rather than its header: a
// recording cut short by a crash has fragments but no final duration in its header.

#include <QString>

#include <optional>

namespace velunt {

// Seconds from the first to the end of the last audio packet; nothing when the file cannot be
// opened or holds no audio stream.
std::optional<double> recordingLengthSeconds(const QString& path);

}  // namespace velunt
