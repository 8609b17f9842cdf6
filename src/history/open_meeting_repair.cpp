#include "history/open_meeting_repair.h"

#include "core/main_thread.h"
#include "history/meeting.h"
#include "history/meeting_segment.h"
#include "history/model_context.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace velunt {

OpenMeetingRepair::OpenMeetingRepair(std::shared_ptr<ModelContainer> container, RecordingRepair repairRecording,
                                     QObject* parent)
    : QObject(parent), m_container(std::move(container)) {
    MeetingFetchDescriptor all;
    all.newestFirst = false;
    std::vector<Work> work;
    std::vector<PersistentIdentifier> withoutRecording;
    {
        ModelContext context(m_container);
        for (Meeting* meeting : context.fetchMeetings(all)) {
            if (meeting->endedAt()) continue;
            ++m_open;
            if (const auto url = meeting->recordingURL(); url && repairRecording)
                work.push_back({meeting->persistentModelID(), url->toLocalFile()});
            else
                withoutRecording.push_back(meeting->persistentModelID());
        }
    }
    for (const auto& id : withoutRecording) close(id, RepairedRecording());
    if (work.empty()) return;
    m_worker = std::jthread([this, work = std::move(work), repair = std::move(repairRecording)](std::stop_token stop) {
        for (const Work& item : work) {
            if (stop.stop_requested()) return;
            RepairedRecording repaired;
            try {
                repaired = repair(item.recordingPath, stop);
            } catch (...) {
            }
            if (stop.stop_requested()) return;
            runOn(this, [this, item, repaired] { close(item.meeting, repaired, item.recordingPath); });
        }
    });
}

OpenMeetingRepair::~OpenMeetingRepair() {
    m_worker.request_stop();
    if (m_worker.joinable()) m_worker.join();
}

void OpenMeetingRepair::close(const PersistentIdentifier& id, const RepairedRecording& recording,
                              const QString& recordingPath) {
    --m_open;
    ModelContext context(m_container);
    Meeting* meeting = nullptr;
    try {
        // Read from the store, so that a meeting that cannot be read is not taken for a deleted one.
        MeetingFetchDescriptor all;
        for (Meeting* stored : context.fetchMeetings(all))
            if (stored->persistentModelID() == id) meeting = stored;
    } catch (const std::exception&) {
        return;  // the store cannot be read now: the next launch closes the meeting
    }
    // Deleted in the meantime: the deletion took the recording along, which the repair may have
    // put back in place.
    if (!meeting && !recordingPath.isEmpty()) QFile::remove(recordingPath);
    if (!meeting || meeting->endedAt()) return;
    if (recording.failure) {
        // Closed, the meeting would never be taken up again: its recording stays cut, and the
        // meeting open with the reason until a launch can make it whole.
        meeting->setRecordingRepairError(*recording.failure);
    } else {
        double seconds = 0;
        for (MeetingSegment* segment : meeting->segments()) {
            const double end = segment->end().value_or(segment->start());
            if (std::isfinite(end)) seconds = std::max(seconds, end);
        }
        if (recording.seconds && std::isfinite(*recording.seconds)) seconds = std::max(seconds, *recording.seconds);
        // The meeting's timeline leaves its pauses out; the clock does not.
        if (const auto paused = meeting->pausedSeconds(); paused && std::isfinite(*paused) && *paused > 0) seconds += *paused;
        meeting->setEndedAt(meeting->startedAt().addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0))));
        meeting->setRecordingRepairError(std::nullopt);
    }
    try {
        context.save();
    } catch (const std::exception&) {
        // The store takes no writes now: the meeting stays open there and the next launch
        // closes it.
    }
}

}  // namespace velunt
