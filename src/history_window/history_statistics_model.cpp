#include "history_window/history_statistics_model.h"

#include "history_window/meeting_index.h"

#include <QCoreApplication>
#include <QHash>

#include <algorithm>

namespace velunt {

namespace {

QString ui(const char* text) { return QCoreApplication::translate("HistoryStatisticsView", text); }

}  // namespace

QString statisticsRangeRawValue(StatisticsRange range) {
    switch (range) {
    case StatisticsRange::sevenDays: return QStringLiteral("sevenDays");
    case StatisticsRange::thirtyDays: return QStringLiteral("thirtyDays");
    case StatisticsRange::all: return QStringLiteral("all");
    }
    return {};
}

std::optional<StatisticsRange> statisticsRangeFromRawValue(const QString& raw) {
    for (StatisticsRange range : allStatisticsRanges())
        if (statisticsRangeRawValue(range) == raw) return range;
    return std::nullopt;
}

QString statisticsRangeTitle(StatisticsRange range) {
    switch (range) {
    case StatisticsRange::sevenDays: return ui("최근 7일");
    case StatisticsRange::thirtyDays: return ui("최근 30일");
    case StatisticsRange::all: return ui("전체 기간");
    }
    return {};
}

const QList<StatisticsRange>& allStatisticsRanges() {
    static const QList<StatisticsRange> ranges{StatisticsRange::sevenDays, StatisticsRange::thirtyDays,
                                               StatisticsRange::all};
    return ranges;
}

HistoryStatisticsModel::HistoryStatisticsModel(const MeetingUsageStatistics& statistics, StatisticsRange range,
                                               QDateTime now, QTimeZone timeZone, QLocale locale)
    : m_statistics(statistics), m_range(range), m_now(std::move(now)), m_timeZone(std::move(timeZone)),
      m_locale(std::move(locale)) {
    const auto start = rangeStartDate();
    for (const DailyMeetingUsageStatistics& day : m_statistics.dailySummaries)
        if (!start || day.date >= *start) m_inRange.push_back(day);
}

QDate HistoryStatisticsModel::today() const { return m_now.toTimeZone(m_timeZone).date(); }

std::optional<QDateTime> HistoryStatisticsModel::rangeStartDate() const {
    int back = 0;
    switch (m_range) {
    case StatisticsRange::sevenDays: back = 6; break;
    case StatisticsRange::thirtyDays: back = 29; break;
    case StatisticsRange::all: return std::nullopt;
    }
    const QDate first = today().addDays(-back);
    if (!first.isValid()) return std::nullopt;
    const QDateTime start = first.startOfDay(m_timeZone);
    if (!start.isValid()) return std::nullopt;
    return start;
}

std::int64_t HistoryStatisticsModel::totalMeetings() const {
    std::int64_t total = 0;
    for (const auto& day : m_inRange) total += day.meetingCount;
    return total;
}

std::int64_t HistoryStatisticsModel::totalRecordedMinutes() const {
    std::int64_t total = 0;
    for (const auto& day : m_inRange) total += day.durationMinutes();
    return total;
}

std::int64_t HistoryStatisticsModel::totalOriginalWords() const {
    std::int64_t total = 0;
    for (const auto& day : m_inRange) total += day.originalWordCount;
    return total;
}

std::int64_t HistoryStatisticsModel::totalTranslatedWords() const {
    std::int64_t total = 0;
    for (const auto& day : m_inRange) total += day.translatedWordCount;
    return total;
}

std::pair<QString, QString> HistoryStatisticsModel::recordedTimeDisplay() const {
    const std::int64_t minutes = totalRecordedMinutes();
    if (minutes < 60) return {formatInteger(minutes), ui("분")};
    return {m_locale.toString(static_cast<double>(minutes) / 60.0, 'f', 1), ui("시간")};
}

std::vector<StatisticsMetric> HistoryStatisticsModel::metrics() const {
    const auto [timeValue, timeUnit] = recordedTimeDisplay();
    return {
        {ui("미팅"), formatInteger(totalMeetings()), ui("건")},
        {ui("기록 시간"), timeValue, timeUnit},
        {ui("원문 단어"), formatInteger(totalOriginalWords()), ui("개")},
        {ui("번역 단어"), formatInteger(totalTranslatedWords()), ui("개")},
    };
}

std::optional<DailyMeetingUsageStatistics> HistoryStatisticsModel::busiestDay() const {
    std::optional<DailyMeetingUsageStatistics> busiest;
    for (const auto& day : m_inRange)
        if (!busiest || day.durationMinutes() > busiest->durationMinutes()) busiest = day;
    return busiest;
}

QString HistoryStatisticsModel::busiestDayText() const {
    const auto day = busiestDay();
    if (!day) return {};
    return QCoreApplication::translate("HistoryStatisticsView", "가장 많이 기록한 날 · %1, %n분", nullptr,
                                       int(day->durationMinutes()))
        .arg(monthDayText(day->date));
}

std::vector<StatisticsChartDay> HistoryStatisticsModel::chartDays() const {
    QHash<QDate, std::int64_t> minutesByDay;
    for (const auto& day : m_inRange) {
        const QDate key = day.date.toTimeZone(m_timeZone).date();
        if (!minutesByDay.contains(key)) minutesByDay.insert(key, day.durationMinutes());
    }
    std::vector<StatisticsChartDay> days;
    const QDate current = today();
    for (int offset = -(chartDayCount - 1); offset <= 0; ++offset) {
        const QDate date = current.addDays(offset);
        if (!date.isValid()) continue;
        const QDateTime start = date.startOfDay(m_timeZone);
        if (!start.isValid()) continue;
        days.push_back({start, minutesByDay.value(date, 0)});
    }
    return days;
}

std::int64_t HistoryStatisticsModel::chartScale() const {
    std::int64_t scale = 1;
    for (const auto& day : chartDays()) scale = std::max(scale, day.minutes);
    return scale;
}

double HistoryStatisticsModel::barHeight(std::int64_t minutes, std::int64_t scale, double areaHeight) {
    const double share = static_cast<double>(minutes) * (areaHeight - 47.0) / static_cast<double>(std::max<std::int64_t>(1, scale));
    return std::max(3.0, share);
}

QString HistoryStatisticsModel::monthDayText(const QDateTime& day) const {
    return m_locale.toString(day.toTimeZone(m_timeZone).date(), monthDayFormat(m_locale));
}

QString HistoryStatisticsModel::barTooltip(const StatisticsChartDay& day) const {
    if (day.minutes <= 0) return ui("%1 · 기록 없음").arg(monthDayText(day.date));
    return QCoreApplication::translate("HistoryStatisticsView", "%1 · %n분", nullptr, int(day.minutes))
        .arg(monthDayText(day.date));
}

QString HistoryStatisticsModel::dayLabel(const QDateTime& day) const {
    const QDate date = day.toTimeZone(m_timeZone).date();
    if (m_locale.language() == QLocale::Korean) return m_locale.toString(date, QStringLiteral("d일"));
    return m_locale.toString(date, QStringLiteral("d"));
}

std::vector<DailyMeetingUsageStatistics> HistoryStatisticsModel::recentRows() const {
    const auto count = std::min<std::size_t>(m_inRange.size(), recentRowLimit);
    return {m_inRange.begin(), m_inRange.begin() + static_cast<std::ptrdiff_t>(count)};
}

QString HistoryStatisticsModel::recentDateText(const QDateTime& day) const {
    const QDate date = day.toTimeZone(m_timeZone).date();
    return monthDayText(day) + QStringLiteral(" ") + m_locale.dayName(date.dayOfWeek(), QLocale::LongFormat);
}

}  // namespace velunt
