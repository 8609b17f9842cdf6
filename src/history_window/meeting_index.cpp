/*
 * Turns a list of meetings into what a history list shows: which meetings pass a search and
 * filter, the date heading each falls under, and its time, duration and accessibility texts.
 * Filtering and grouping are separate passes that keep the order of the pointers they are given.
 * Days, weeks and "today" are all judged against the stored m_now, with both sides converted
 * through local(). Search matches the title or a date text built by the free formatting functions
 * at the top.
 */
#include "history_window/meeting_index.h"

#include "history/meeting.h"
#include "history/meeting_segment.h"
#include "history/meeting_usage_statistics.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace velunt {

namespace {

// The Korean literal is also the translation key, so it is what shows when no translation is
// installed; changing one orphans its translations.
QString ui(const char* text) { return QCoreApplication::translate("MeetingIndex", text); }

}  // namespace

// The locale's long date without the weekday and with abbreviated month names.
QString abbreviatedDateFormat(const QLocale& locale) {
    // For example, "dddd, MMMM d, yyyy" loses "dddd, " and ends as "MMM d, yyyy".
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.replace(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")), QString());
    format.replace(QRegularExpression(QStringLiteral("\\s*,?\\s*d{4}")), QString());
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

QString monthDayFormat(const QLocale& locale) {
    QString format = abbreviatedDateFormat(locale);
    // The year goes together with a suffix attached to it and the separator before it: "MMM d,
    // yyyy" becomes "MMM d", and "yyyy년 M월 d일" becomes "M월 d일". The single space put in its place
    // keeps neighbours apart when the year stands in the middle.
    format.replace(QRegularExpression(QStringLiteral("[,.]?\\s*y+[^\\sdM]*\\s*")), QStringLiteral(" "));
    format = format.trimmed();
    while (format.endsWith(u',') || format.endsWith(u'.')) format.chop(1);
    return format.trimmed();
}

QString meetingIndexFilterRawValue(MeetingIndexFilter filter) {
    switch (filter) {
    case MeetingIndexFilter::all: return QStringLiteral("all");
    case MeetingIndexFilter::week: return QStringLiteral("week");
    case MeetingIndexFilter::translated: return QStringLiteral("translated");
    }
    return {};
}

// Searches by way of meetingIndexFilterRawValue, so both directions agree; a filter left out of
// allMeetingIndexFilters cannot be read back. Matching is case-sensitive, and unknown text gives
// nullopt.
std::optional<MeetingIndexFilter> meetingIndexFilterFromRawValue(const QString& raw) {
    for (MeetingIndexFilter filter : allMeetingIndexFilters())
        if (meetingIndexFilterRawValue(filter) == raw) return filter;
    return std::nullopt;
}

QString meetingIndexFilterTitle(MeetingIndexFilter filter) {
    switch (filter) {
    case MeetingIndexFilter::all: return ui("전체");
    case MeetingIndexFilter::week: return ui("이번 주");
    case MeetingIndexFilter::translated: return ui("번역 있음");
    }
    return {};
}

const QList<MeetingIndexFilter>& allMeetingIndexFilters() {
    static const QList<MeetingIndexFilter> filters{MeetingIndexFilter::all, MeetingIndexFilter::week,
                                                   MeetingIndexFilter::translated};
    return filters;
}

MeetingIndex::MeetingIndex(QDateTime now, QTimeZone timeZone, QLocale locale)
    : m_now(std::move(now)), m_timeZone(std::move(timeZone)), m_locale(std::move(locale)) {}

QDate MeetingIndex::day(const QDateTime& moment) const { return local(moment).date(); }

std::optional<std::pair<QDate, QDate>> MeetingIndex::weekInterval(const QDate& day) const {
    if (!day.isValid()) return std::nullopt;
    const int firstDay = static_cast<int>(m_locale.firstDayOfWeek());
    // Adding 7 keeps the remainder from going negative. On a Wednesday (3) with weeks starting on
    // Sunday (7), (3 - 7 + 7) % 7 = 3 days back. The end date is exclusive.
    const QDate start = day.addDays(-((day.dayOfWeek() - firstDay + 7) % 7));
    return std::pair{start, start.addDays(7)};
}

std::vector<Meeting*> MeetingIndex::filteredMeetings(const std::vector<Meeting*>& meetings, const QString& query,
                                                     MeetingIndexFilter filter) const {
    const QString trimmed = query.trimmed();
    const auto week = weekInterval(day(m_now));
    std::vector<Meeting*> result;
    for (Meeting* meeting : meetings) {
        const QDateTime start = meeting->startedAt();
        const bool matches = trimmed.isEmpty() || meeting->title().contains(trimmed, Qt::CaseInsensitive) ||
                             searchableStartText(start).contains(trimmed, Qt::CaseInsensitive);
        // The text test comes first, so translations are looked up only for meetings that match
        // the query.
        if (!matches) continue;
        bool passes = true;
        switch (filter) {
        case MeetingIndexFilter::all: break;
        case MeetingIndexFilter::week: {
            const QDate startDay = day(start);
            passes = week && startDay >= week->first && startDay < week->second;
            break;
        }
        case MeetingIndexFilter::translated: passes = hasTranslation(*meeting); break;
        }
        if (passes) result.push_back(meeting);
    }
    return result;
}

QString MeetingIndex::groupTitle(const QDateTime& start) const {
    const QDate date = day(start);
    const QDate today = day(m_now);
    // The order matters: today and yesterday usually lie in this week too, and on the first day of
    // a week yesterday belongs to the previous one.
    if (date == today) return ui("오늘");
    if (date == today.addDays(-1)) return ui("어제");
    if (const auto week = weekInterval(today); week && date >= week->first && date < week->second)
        return ui("이번 주");
    if (const auto previous = weekInterval(today.addDays(-7));
        previous && date >= previous->first && date < previous->second)
        return ui("지난주");
    const QLocale korean(QLocale::Korean, QLocale::SouthKorea);
    return korean.toString(date, date.year() == today.year() ? QStringLiteral("M월") : QStringLiteral("yyyy년 M월"));
}

// Only neighbours are merged, so the meetings must come sorted by start; otherwise the same title
// can head several groups.
std::vector<MeetingDateGroup> MeetingIndex::groups(const std::vector<Meeting*>& meetings) const {
    std::vector<MeetingDateGroup> groups;
    for (Meeting* meeting : meetings) {
        const QString title = groupTitle(meeting->startedAt());
        if (!groups.empty() && groups.back().title == title) groups.back().meetings.push_back(meeting);
        else groups.push_back({title, {meeting}});
    }
    return groups;
}

QString abbreviatedDateTimeText(const QDateTime& moment, const QLocale& locale) {
    return locale.toString(moment.date(), abbreviatedDateFormat(locale)) + QStringLiteral(" ") +
           locale.toString(moment.time(), QLocale::ShortFormat);
}

QString MeetingIndex::searchableStartText(const QDateTime& start) const {
    return abbreviatedDateTimeText(local(start), m_locale);
}

QString MeetingIndex::timeText(const Meeting& meeting) const {
    const QDateTime moment = local(meeting.startedAt());
    const QString time = m_locale.toString(moment.time(), QLocale::ShortFormat);
    if (moment.date() == day(m_now)) return time;
    return m_locale.toString(moment.date(), monthDayFormat(m_locale)) + QStringLiteral(" ") + time;
}

bool MeetingIndex::hasTranslation(Meeting& meeting) {
    // Cached counters are trusted even when they say zero; the segments are counted only when
    // there are none.
    if (const auto counters = meeting.cachedCounters()) return counters->translatedSegmentCount > 0;
    return MeetingUsageStatistics::segmentCounters(meeting.segments()).translatedSegmentCount > 0;
}

QString MeetingIndex::durationText(const Meeting& meeting) {
    const auto minutes = meeting.durationMinutes();
    // An absent duration gives an empty string, which accessibilityText leaves out; zero minutes
    // still gives a text.
    if (!minutes) return {};
    return QCoreApplication::translate("MeetingIndex", "%n분", nullptr, int(*minutes));
}

QString MeetingIndex::accessibilityText(Meeting& meeting) const {
    QStringList parts{meeting.title(), timeText(meeting)};
    if (hasTranslation(meeting)) parts << ui("번역 있음");
    if (const QString duration = durationText(meeting); !duration.isEmpty()) parts << duration;
    return parts.join(QStringLiteral(", "));
}

}  // namespace velunt
