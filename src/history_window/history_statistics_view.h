#pragma once

// The usage statistics screen of the history window: the period picker, four totals, the
// 14-day bar chart with the busiest day, and the newest days of the period; only an empty state
// while nothing is stored. Everything is drawn from HistoryStatisticsModel. Main thread.

#include "history/meeting_usage_statistics.h"
#include "history_window/history_statistics_model.h"

#include <QComboBox>
#include <QLocale>
#include <QTimeZone>
#include <QWidget>

#include <functional>

class QScrollArea;

namespace velunt {

// The bars of the chart, with their hover texts.
class StatisticsBarChart : public QWidget {
    Q_OBJECT
public:
    StatisticsBarChart(std::vector<StatisticsChartDay> days, std::int64_t scale, std::vector<QString> tooltips,
                       std::vector<QString> labels, QWidget* parent = nullptr);
    // The bar of each day in widget coordinates, oldest first.
    std::vector<QRectF> barRects() const;
    const std::vector<StatisticsChartDay>& days() const { return m_days; }
    std::int64_t scale() const { return m_scale; }
    QString tooltipAt(const QPoint& position) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::vector<StatisticsChartDay> m_days;
    std::int64_t m_scale;
    std::vector<QString> m_tooltips;
    std::vector<QString> m_labels;
};

class HistoryStatisticsView : public QWidget {
    Q_OBJECT
public:
    HistoryStatisticsView(MeetingUsageStatistics statistics, std::function<QDateTime()> now,
                          QTimeZone timeZone = QTimeZone::systemTimeZone(), QLocale locale = QLocale(),
                          QWidget* parent = nullptr);

    // New figures (the store changed); the chosen period stays.
    void setStatistics(MeetingUsageStatistics statistics);
    StatisticsRange range() const { return m_range; }
    void setRange(StatisticsRange range);
    HistoryStatisticsModel model() const;
    bool showsEmptyState() const;
    QComboBox* rangePicker() const { return m_picker; }
    StatisticsBarChart* chart() const { return m_chart; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    MeetingUsageStatistics m_statistics;
    std::function<QDateTime()> m_now;
    QTimeZone m_timeZone;
    QLocale m_locale;
    StatisticsRange m_range = StatisticsRange::thirtyDays;
    QWidget* m_content = nullptr;
    QComboBox* m_picker = nullptr;
    StatisticsBarChart* m_chart = nullptr;
};

}  // namespace velunt
