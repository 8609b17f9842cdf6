#pragma once

// The figures of the usage statistics screen, from one MeetingUsageStatistics value, the chosen
// period and an injected now, time zone and locale: the period's days, the four totals, the
// recorded-time card, the busiest day, the 14 chart days with their bar heights and hover texts,
// and the recent-day rows. A plain value class; the screen draws what it says. Main thread.

#include "history/meeting_usage_statistics.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <utility>
#include <vector>

namespace velunt {

enum class StatisticsRange { sevenDays, thirtyDays, all };

QString statisticsRangeRawValue(StatisticsRange range);
std::optional<StatisticsRange> statisticsRangeFromRawValue(const QString& raw);
QString statisticsRangeTitle(StatisticsRange range);
const QList<StatisticsRange>& allStatisticsRanges();

struct StatisticsChartDay {
    QDateTime date;  // start of the day
    std::int64_t minutes = 0;
    bool operator==(const StatisticsChartDay&) const = default;
};

struct StatisticsMetric {
    QString title;
    QString value;
    QString unit;
    bool operator==(const StatisticsMetric&) const = default;
};

class HistoryStatisticsModel {
public:
    static constexpr int chartDayCount = 14;
    static constexpr double barAreaHeight = 176;
    static constexpr int recentRowLimit = 6;

    HistoryStatisticsModel(const MeetingUsageStatistics& statistics, StatisticsRange range, QDateTime now,
                           QTimeZone timeZone, QLocale locale);

    // No stored meeting at all (whatever the period): the screen is only its empty state.
    bool isEmpty() const { return m_statistics.totalMeetingCount() <= 0; }

    std::optional<QDateTime> rangeStartDate() const;
    const std::vector<DailyMeetingUsageStatistics>& summariesInRange() const { return m_inRange; }
    std::int64_t totalMeetings() const;
    std::int64_t totalRecordedMinutes() const;
    std::int64_t totalOriginalWords() const;
    std::int64_t totalTranslatedWords() const;
    // Value and unit: minutes below an hour ("분"), else hours with one decimal ("시간").
    std::pair<QString, QString> recordedTimeDisplay() const;
    std::vector<StatisticsMetric> metrics() const;
    // The day in range with the most minutes; the newest among equals.
    std::optional<DailyMeetingUsageStatistics> busiestDay() const;
    // "가장 많이 기록한 날 · <date>, <n>분", or empty without a busiest day.
    QString busiestDayText() const;

    // The last 14 days, oldest first; days outside the period or without meetings have 0.
    std::vector<StatisticsChartDay> chartDays() const;
    // The largest minutes of the chart days, at least 1.
    std::int64_t chartScale() const;
    static double barHeight(std::int64_t minutes, std::int64_t scale, double areaHeight = barAreaHeight);
    QString barTooltip(const StatisticsChartDay& day) const;
    // The day of the month as the bar's label ("3일").
    QString dayLabel(const QDateTime& day) const;

    // The newest six days of the period.
    std::vector<DailyMeetingUsageStatistics> recentRows() const;
    // "12월 3일 목요일".
    QString recentDateText(const QDateTime& day) const;

    QString formatInteger(std::int64_t value) const { return m_locale.toString(static_cast<qlonglong>(value)); }
    // Abbreviated month and day ("12월 3일", "Dec 3").
    QString monthDayText(const QDateTime& day) const;

private:
    QDate today() const;

    MeetingUsageStatistics m_statistics;
    StatisticsRange m_range;
    QDateTime m_now;
    QTimeZone m_timeZone;
    QLocale m_locale;
    std::vector<DailyMeetingUsageStatistics> m_inRange;
};

}  // namespace velunt
