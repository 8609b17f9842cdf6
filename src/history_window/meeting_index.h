#pragma once

// The rules of the meeting index: which meetings pass the search and the filter chips, the date
// heading of each meeting, the grouping of neighbours under equal headings, a row's time text and
// translation mark. A plain class over an injected now, time zone and locale, so that the same
// store shows the same headings in every test. Main thread (it reads store records).

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <utility>
#include <vector>

namespace velunt {

class Meeting;

enum class MeetingIndexFilter { all, week, translated };

QString meetingIndexFilterRawValue(MeetingIndexFilter filter);
std::optional<MeetingIndexFilter> meetingIndexFilterFromRawValue(const QString& raw);
QString meetingIndexFilterTitle(MeetingIndexFilter filter);
const QList<MeetingIndexFilter>& allMeetingIndexFilters();

// Date formats of the locale: abbreviated month, day and year ("Dec 3, 2026", "2026년 12월 3일"),
// and the same without the year ("Dec 3", "12월 3일").
QString abbreviatedDateFormat(const QLocale& locale);
QString monthDayFormat(const QLocale& locale);
// A moment (already in the zone it is shown in) in the abbreviated date style with the shortened
// time style: what the index searches and what the detail's date chip shows.
QString abbreviatedDateTimeText(const QDateTime& moment, const QLocale& locale);

struct MeetingDateGroup {
    QString title;
    std::vector<Meeting*> meetings;
};

class MeetingIndex {
public:
    MeetingIndex(QDateTime now, QTimeZone timeZone, QLocale locale);

    const QDateTime& now() const { return m_now; }
    const QTimeZone& timeZone() const { return m_timeZone; }
    const QLocale& locale() const { return m_locale; }

    // The calendar day of a moment in the index's time zone.
    QDate day(const QDateTime& moment) const;
    // The week (first day, and the day after its last) that holds `day`; the locale's first
    // weekday decides where a week starts. None for an invalid day.
    std::optional<std::pair<QDate, QDate>> weekInterval(const QDate& day) const;

    // The meetings that match the query (trimmed; title or formatted start) and pass the filter,
    // in their given order.
    std::vector<Meeting*> filteredMeetings(const std::vector<Meeting*>& meetings, const QString& query,
                                           MeetingIndexFilter filter) const;
    // "오늘", "어제", "이번 주", "지난주", else the month ("M월", or "yyyy년 M월" in another year,
    // always Korean).
    QString groupTitle(const QDateTime& start) const;
    // Neighbours with equal headings share a group.
    std::vector<MeetingDateGroup> groups(const std::vector<Meeting*>& meetings) const;

    // The start as the search sees it: abbreviated date and short time in the locale.
    QString searchableStartText(const QDateTime& start) const;
    // Today: the short time; otherwise abbreviated month, day, hour and minute.
    QString timeText(const Meeting& meeting) const;
    // Stored counters decide; without them, a segment with a non-blank translation.
    static bool hasTranslation(Meeting& meeting);
    // "%1분" of a finished meeting; empty while it is open.
    static QString durationText(const Meeting& meeting);
    QString accessibilityText(Meeting& meeting) const;

private:
    QDateTime local(const QDateTime& moment) const { return moment.toTimeZone(m_timeZone); }

    QDateTime m_now;
    QTimeZone m_timeZone;
    QLocale m_locale;
};

}  // namespace velunt
