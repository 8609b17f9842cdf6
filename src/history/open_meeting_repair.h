#pragma once

// A meeting that was being recorded when the process died has no end time: the history would
// show it as still running forever. At launch, before a new session can open a meeting, each such
// meeting is closed at the latest moment it is known to have reached: the end of its last segment
// or the end of its recording, whichever is later, and never before it started.

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velunt {

class ModelContainer;

// The length in seconds of a stored recording (its bare file name), or nothing when it cannot be
// read.
using RecordingLengthProbe = std::function<std::optional<double>(const QString& recordingFileName)>;

// Closes every meeting of the store that has no end time; returns how many were closed. Throws
// the store's error when the store cannot be read or written.
int closeMeetingsLeftOpen(const std::shared_ptr<ModelContainer>& container, const RecordingLengthProbe& recordingLength);

}  // namespace velunt
