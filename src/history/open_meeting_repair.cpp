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
    : QObject(parent), m_context(std::make_unique<ModelContext>(std::move(container))) {
    MeetingFetchDescriptor all;
    all.newestFirst = false;
    std::vector<Work> work;
    for (Meeting* meeting : m_context->fetchMeetings(all)) {
        if (meeting->endedAt()) continue;
        ++m_open;
        if (const auto url = meeting->recordingURL(); url && repairRecording)
            work.push_back({meeting->persistentModelID(), url->toLocalFile()});
        else
            close(meeting->persistentModelID(), std::nullopt);
    }
    if (work.empty()) return;
    m_worker = std::jthread([this, work = std::move(work), repair = std::move(repairRecording)](std::stop_token stop) {
        for (const Work& item : work) {
            if (stop.stop_requested()) return;
            std::optional<double> seconds;
            try {
                seconds = repair(item.recordingPath, stop);
            } catch (...) {
            }
            if (stop.stop_requested()) return;
            runOn(this, [this, item, seconds] {
                // Deleted in the meantime: the deletion took the recording along, which the
                // repair may have put back in place.
                if (!m_context->meeting(item.meeting)) QFile::remove(item.recordingPath);
                close(item.meeting, seconds);
            });
        }
    });
}

OpenMeetingRepair::~OpenMeetingRepair() {
    m_worker.request_stop();
    if (m_worker.joinable()) m_worker.join();
}

void OpenMeetingRepair::close(const PersistentIdentifier& id, std::optional<double> recordingSeconds) {
    if (Meeting* meeting = m_context->meeting(id); meeting && !meeting->endedAt()) {
        double seconds = 0;
        for (MeetingSegment* segment : meeting->segments()) {
            const double end = segment->end().value_or(segment->start());
            if (std::isfinite(end)) seconds = std::max(seconds, end);
        }
        if (recordingSeconds && std::isfinite(*recordingSeconds)) seconds = std::max(seconds, *recordingSeconds);
        meeting->setEndedAt(meeting->startedAt().addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0))));
        try {
            m_context->save();
        } catch (const std::exception&) {
            // The store takes no writes now: the meeting stays open there and the next launch
            // closes it.
        }
    }
    if (--m_open == 0) emit finished();
}

}  // namespace velunt
