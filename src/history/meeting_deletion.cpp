/*
 * Deletes a meeting from the history store, then its recording file from disk, and reports how far
 * it got. The store comes first: a failed save leaves both the meeting and its file, while a
 * failed file removal leaves just the file behind.
 */
#include "history/meeting_deletion.h"

#include "core/errors.h"
#include "core/system_error_text.h"
#include "history/history_writer.h"
#include "history/meeting.h"
#include "history/model_context.h"

#include <QCoreApplication>
#include <QFile>

namespace velunt {

MeetingDeletionResult deleteMeetingWithRecording(Meeting& meeting, const HistoryWriter* writer) {
    using Outcome = MeetingDeletionResult::Outcome;
    if (writer && writer->currentMeeting() == &meeting) return {Outcome::refusedWhileRecording, {}};

    // Read before the deletion, since afterwards the context has let go of the meeting.
    const auto recording = meeting.recordingURL();
    // A meeting that belongs to no context skips this step, and just its file is removed.
    if (auto* context = meeting.modelContext()) {
        try {
            // A refused save leaves the meeting in the context as it was: no later save deletes it.
            context->deleteAndSave(&meeting);
        } catch (const std::exception& e) {
            return {Outcome::saveFailed, describeException(e)};
        }
    }
    if (recording) {
        QFile file(recording->toLocalFile());
        if (file.exists() && !file.remove())
            return {Outcome::recordingRemovalFailed,
                    QCoreApplication::translate("MeetingDeletion", "녹음 파일을 지우지 못했습니다: %1").arg(localizedSystemErrorText(file.errorString()))};
    }
    return {Outcome::deleted, {}};
}

}  // namespace velunt
