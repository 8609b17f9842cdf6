#include "history/open_meeting_repair.h"

#include "history/meeting.h"
#include "history/meeting_segment.h"
#include "history/model_context.h"

#include <algorithm>
#include <cmath>

namespace velunt {

int closeMeetingsLeftOpen(const std::shared_ptr<ModelContainer>& container, const RecordingLengthProbe& recordingLength) {
    ModelContext context(container);
    MeetingFetchDescriptor all;
    all.newestFirst = false;
    int closed = 0;
    for (Meeting* meeting : context.fetchMeetings(all)) {
        if (meeting->endedAt()) continue;
        double seconds = 0;
        for (MeetingSegment* segment : meeting->segments()) {
            const double end = segment->end().value_or(segment->start());
            if (std::isfinite(end)) seconds = std::max(seconds, end);
        }
        if (const auto name = meeting->recordingFileName(); name && recordingLength) {
            if (const auto length = recordingLength(*name); length && std::isfinite(*length))
                seconds = std::max(seconds, *length);
        }
        meeting->setEndedAt(meeting->startedAt().addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0))));
        ++closed;
    }
    if (closed > 0) context.save();
    return closed;
}

}  // namespace velunt
