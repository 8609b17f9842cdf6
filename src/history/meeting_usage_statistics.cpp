/*
 * Turns stored meetings into per-day usage figures and fills in the counters that meetings cache.
 * The constructor groups meetings by the day they started, taking cached counters where they exist
 * and counting the segments otherwise. backfillCachedCounters stores the same counts, computed by
 * segmentCounters, so cached and fresh figures follow one set of rules. Changing a counting rule
 * leaves counters that are already cached as they were.
 */
#include "history/meeting_usage_statistics.h"

#include "core/errors.h"
#include "core/text.h"
#include "history/meeting.h"
#include "history/meeting_segment.h"
#include "history/model_container.h"
#include "history/model_context.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace velunt {

namespace {

bool isWordSeparator(char32_t c) { return text::isWhitespaceOrNewline(c) || text::isPunctuation(c); }

// Counts made here are not written back to the meeting; storing them is the work of
// backfillCachedCounters.
MeetingCounters countersOf(Meeting& meeting) {
    if (const auto cached = meeting.cachedCounters()) return *cached;
    return MeetingUsageStatistics::segmentCounters(meeting.segments());
}

}  // namespace

std::int64_t DailyMeetingUsageStatistics::durationMinutes() const {
    // Written as a negated comparison so that NaN also gives 0. Past this point 60 seconds give 1
    // minute and 61 give 2.
    if (!(durationSeconds > 0)) return 0;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(durationSeconds / 60.0)));
}

MeetingUsageStatistics::MeetingUsageStatistics(const std::vector<Meeting*>& meetings, const QTimeZone& timeZone) {
    std::map<QDateTime, DailyMeetingUsageStatistics> days;
    for (Meeting* meeting : meetings) {
        // The whole meeting belongs to the day it started: one from 23:50 to 00:20 adds its 1800
        // seconds to the first day.
        const QDateTime day = meeting->startedAt().toTimeZone(timeZone).date().startOfDay(timeZone);
        const MeetingCounters counters = countersOf(*meeting);
        auto [it, isNew] = days.try_emplace(day);
        auto& entry = it->second;
        if (isNew) entry.date = day;
        entry.meetingCount += 1;
        entry.segmentCount += counters.segmentCount;
        entry.originalWordCount += counters.originalWordCount;
        entry.translatedWordCount += counters.translatedWordCount;
        entry.durationSeconds += meetingDuration(*meeting);
    }
    // The map sorts by day in ascending order, so walking it backwards puts the newest day first.
    for (auto it = days.rbegin(); it != days.rend(); ++it) dailySummaries.push_back(it->second);
}

std::int64_t MeetingUsageStatistics::totalMeetingCount() const {
    std::int64_t total = 0;
    for (const auto& day : dailySummaries) total += day.meetingCount;
    return total;
}

double MeetingUsageStatistics::meetingDuration(Meeting& meeting) {
    if (const auto ended = meeting.endedAt()) {
        const double seconds = static_cast<double>(meeting.startedAt().msecsTo(*ended)) / 1000.0;
        // An end before the start, as after a clock change, gives 0 instead of a negative length.
        return std::max(0.0, seconds);
    }
    // The maximum over all segments, so their order does not matter. With one segment from 10 to
    // 14 and one starting at 20 without an end, the result is 20.
    double latest = 0;
    for (const MeetingSegment* segment : meeting.segments())
        latest = std::max(latest, segment->end().value_or(segment->start()));
    return latest;
}

QStringList MeetingUsageStatistics::splitWords(const QString& text) {
    QStringList words;
    std::u32string current;
    for (char32_t c : text::codePoints(text)) {
        if (isWordSeparator(c)) {
            // Separators in a row add no empty words: in "one, two" the comma closes "one" and the
            // space finds nothing to close.
            if (!current.empty()) words.push_back(text::fromCodePoints(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // Text that ends inside a word has no separator to close it.
    if (!current.empty()) words.push_back(text::fromCodePoints(current));
    return words;
}

// Gives the size of splitWords' result without building the strings, by counting each step from a
// separator into a word. "one, two" gives 2. Both methods must keep using the same separator test.
std::int64_t MeetingUsageStatistics::wordCount(const QString& text) {
    std::int64_t count = 0;
    bool inWord = false;
    for (char32_t c : text::codePoints(text)) {
        if (isWordSeparator(c)) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

MeetingCounters MeetingUsageStatistics::segmentContribution(const MeetingSegment& segment) {
    const QString translation = segment.translatedText().value_or(QString());
    // The last field depends on whether the translation is blank, not on its word count.
    return {1, wordCount(segment.originalText()), wordCount(translation), text::isBlank(translation) ? 0 : 1};
}

MeetingCounters MeetingUsageStatistics::segmentCounters(const std::vector<MeetingSegment*>& segments) {
    MeetingCounters sum;
    for (const MeetingSegment* segment : segments) sum += segmentContribution(*segment);
    return sum;
}

// The parameters are taken by value so that the coroutine frame owns them across each co_await.
QCoro::Task<> MeetingUsageStatistics::backfillCachedCounters(std::shared_ptr<ModelContainer> container,
                                                             std::chrono::milliseconds pause, std::stop_token stop,
                                                             std::shared_ptr<Clock> clock) {
    while (true) {
        if (stop.stop_requested()) co_return;
        {
            // A fresh context per pass, so that no pass keeps the segments of the one before.
            ModelContext context(container);
            try {
                MeetingFetchDescriptor descriptor;
                descriptor.onlyWithoutSegmentCount = true;
                descriptor.newestFirst = false;
                descriptor.limit = 1;
                const auto found = context.fetchMeetings(descriptor);
                if (found.empty()) co_return;
                Meeting* meeting = found.front();
                // Loaded explicitly because loadSegments throws when the read fails. A silent
                // failure would store zero counters for a meeting that has segments.
                context.loadSegments(meeting);
                meeting->setCachedCounters(segmentCounters(meeting->segments()));
                // Once saved, the counters take the meeting out of the next pass's query. That is
                // what moves the loop on.
                context.save();
            } catch (const std::exception&) {
                // Trying again could pick the same failing meeting each time, so the first error
                // ends the run.
                co_return;
            }
        }
        try {
            co_await clock->sleep(pause, stop);
        } catch (const Cancelled&) {
            co_return;
        }
    }
}

}  // namespace velunt
