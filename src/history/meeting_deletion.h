#pragma once

#include <QString>

namespace velunt {

class HistoryWriter;
class Meeting;

// What deleting a meeting together with its recording came to.
struct MeetingDeletionResult {
    enum class Outcome {
        deleted,                 // the meeting is gone, and its recording file when there was one
        refusedWhileRecording,   // the meeting is being recorded: nothing was deleted
        saveFailed,              // the store refused the deletion: nothing was deleted, now or later
        recordingRemovalFailed,  // the meeting is gone, its recording file could not be removed
    };
    Outcome outcome = Outcome::deleted;
    // The failure's description for saveFailed and recordingRemovalFailed.
    QString errorDescription;
};

// Deletes a stored meeting (its segments and participants go with it) and then its recording
// file, refusing the meeting that `writer` is recording. A missing recording file is no error.
MeetingDeletionResult deleteMeetingWithRecording(Meeting& meeting, const HistoryWriter* writer);

}  // namespace velunt
