#pragma once

// Making a recording whole after a crash. The recorder writes its file in fragments behind a movie
// header without a duration; only a finished file ends with the index of its fragments. A file
// cut short by a crash has no length a player can read, so it shows as empty and cannot be
// sought. Repair copies every packet that can still be read into a plain MPEG-4 file of the same
// codec (nothing is encoded again) beside it, checks that file, and only then puts it in the
// original's place.

#include <QString>

#include <optional>
#include <stop_token>

namespace velunt {

// Whether the file ends as a finished recording does: fragments followed by their index, or a
// plain movie with its packets in its header. False for a file cut short anywhere (also exactly
// between two fragments), for one that cannot be read, and when `stop` is requested while it reads.
bool isWholeRecording(const QString& path, std::stop_token stop = {});

// Whether the file is a recording that holds no audio at all: a movie header that announces
// fragments and nothing after it, as the recorder leaves a file it was killed on before its first
// fragment was complete. Reads only the file's first boxes.
bool holdsNoAudio(const QString& path);

struct RecordingRepairResult {
    enum class Outcome {
        whole,     // the file was whole already and is left as it is
        repaired,  // the file was rewritten whole, with its true length
        failed,    // the file could not be made whole; it is left as it was
        stopped,   // asked to stop: the file is left as it was
    };
    Outcome outcome = Outcome::failed;
    // The length in seconds of the file's audio as it is now (for a failed repair: of what could
    // be read); nothing when no audio could be read.
    std::optional<double> seconds;
    // Why the repair failed.
    QString error;
    // What stood in the way of a failed repair.
    enum class Failure {
        none,
        nothingRecorded,  // the file holds no audio: there is nothing to make whole
        damaged,          // the file cannot be read as a recording, or what was read makes no whole file
        notWritten,       // the new file could not be written or put in place (a folder that takes no
                          // writes, a full disk): a later attempt may get past it
    };
    Failure failure = Failure::none;
};

// Makes the recording at `path` whole when it was cut short. The new file is written under a
// temporary name in the same folder and replaces the original in one rename once it opens,
// decodes and holds the length that was read. A blocking call for a worker thread; `stop` ends it
// early without touching the original, also in the middle of a pass over the whole file.
RecordingRepairResult repairRecording(const QString& path, std::stop_token stop = {});

}  // namespace velunt
