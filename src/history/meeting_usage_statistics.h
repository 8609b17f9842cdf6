#pragma once

#include "core/clock.h"
#include "history/meeting_counters.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <vector>

namespace velunt {

class Meeting;
class MeetingSegment;
class ModelContainer;

// One calendar day's figures: the meetings that started on it and what they hold.
struct DailyMeetingUsageStatistics {
    QDateTime date;  // start of the day
    std::int64_t meetingCount = 0;
    std::int64_t segmentCount = 0;
    std::int64_t originalWordCount = 0;
    std::int64_t translatedWordCount = 0;
    double durationSeconds = 0;

    // Whole minutes, rounded up, at least 1 when anything was recorded; 0 otherwise.
    std::int64_t durationMinutes() const;
    bool operator==(const DailyMeetingUsageStatistics&) const = default;
};

// Per-day usage figures of stored meetings, newest day first, plus the counting rules that the
// cached counters of a meeting follow.
class MeetingUsageStatistics {
public:
    // Days are calendar days in `timeZone` (the user's zone unless told otherwise).
    explicit MeetingUsageStatistics(const std::vector<Meeting*>& meetings,
                                    const QTimeZone& timeZone = QTimeZone::systemTimeZone());

    std::vector<DailyMeetingUsageStatistics> dailySummaries;
    std::int64_t totalMeetingCount() const;

    // Seconds, never negative: start to end, or for an open meeting the latest segment time.
    static double meetingDuration(Meeting& meeting);

    // Words are the maximal runs of code points that are neither white space, line breaks nor
    // punctuation.
    static QStringList splitWords(const QString& text);
    static std::int64_t wordCount(const QString& text);
    static MeetingCounters segmentContribution(const MeetingSegment& segment);
    static MeetingCounters segmentCounters(const std::vector<MeetingSegment*>& segments);

    // Gives every stored meeting without counters its counters, one meeting per pass on a fresh
    // context, waiting `pause` between passes. Ends quietly when nothing is left, on any error
    // and when `stop` is requested. Main thread.
    static QCoro::Task<> backfillCachedCounters(std::shared_ptr<ModelContainer> container,
                                                std::chrono::milliseconds pause, std::stop_token stop = {},
                                                std::shared_ptr<Clock> clock = Clock::system());
};

}  // namespace velunt
