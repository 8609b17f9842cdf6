#include "history_window/history_statistics_view.h"

#include "history_window/history_window_widgets.h"
#include "overlay/overlay_icon.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace velunt {

namespace {

QString ui(const char* text) { return QCoreApplication::translate("HistoryStatisticsView", text); }

QLabel* label(const QString& text, double size, QFont::Weight weight, const QColor& color, QWidget* parent,
              const QString& name = {}) {
    auto* l = new QLabel(text, parent);
    l->setFont(uiFont(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
    if (!name.isEmpty()) l->setObjectName(name);
    return l;
}

// Figures in columns: the UI font's digits share one width.
QFont digitsFont(double size, QFont::Weight weight = QFont::Normal) { return uiFont(size, weight); }

// The four totals with dividers between them and hairlines above and below.
class MetricsStrip : public QWidget {
public:
    MetricsStrip(std::vector<StatisticsMetric> metrics, QWidget* parent) : QWidget(parent), m_metrics(std::move(metrics)) {
        setObjectName(QStringLiteral("statistics.metrics"));
        const int titleHeight = QFontMetrics(uiFont(10.5)).height();
        const int valueHeight = QFontMetrics(digitsFont(22, QFont::Bold)).height();
        setFixedHeight(38 + titleHeight + 7 + valueHeight + 19);
        QStringList names;
        for (const auto& metric : m_metrics) names << metric.title + QStringLiteral(" ") + metric.value + metric.unit;
        setAccessibleName(names.join(QStringLiteral(", ")));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(QRect(0, 0, width(), 1), rgb(48, 52, 60));
        painter.fillRect(QRect(0, height() - 1, width(), 1), rgb(48, 52, 60));
        const int count = static_cast<int>(m_metrics.size());
        const double dividers = count - 1;
        const double cardWidth = (width() - dividers) / count;
        const QFont titleFont = uiFont(10.5);
        const QFont valueFont = digitsFont(22, QFont::Bold);
        const QFont unitFont = uiFont(10.5, QFont::Medium);
        const QFontMetricsF titleMetrics(titleFont), valueMetrics(valueFont), unitMetrics(unitFont);
        const double top = 38;
        const double cardHeight = titleMetrics.height() + 7 + valueMetrics.height();
        for (int i = 0; i < count; ++i) {
            const double x = i * (cardWidth + 1);
            if (i > 0) painter.fillRect(QRectF(x - 1, top + cardHeight / 2 - 26, 1, 52), rgb(40, 44, 51));
            const double left = x + 19;
            const StatisticsMetric& metric = m_metrics[static_cast<std::size_t>(i)];
            painter.setFont(titleFont);
            painter.setPen(rgb(136, 143, 153));
            painter.drawText(QPointF(left, top + titleMetrics.ascent()), metric.title);
            const double baseline = top + titleMetrics.height() + 7 + valueMetrics.ascent();
            painter.setFont(valueFont);
            painter.setPen(rgb(240, 242, 244));
            painter.drawText(QPointF(left, baseline), metric.value);
            painter.setFont(unitFont);
            painter.setPen(rgb(134, 141, 152));
            painter.drawText(QPointF(left + valueMetrics.horizontalAdvance(metric.value) + 3, baseline), metric.unit);
        }
    }

private:
    std::vector<StatisticsMetric> m_metrics;
};

// "최근 활동" and its day rows: five columns, the first left-aligned, the others right-aligned.
class RecentActivityGrid : public QWidget {
public:
    RecentActivityGrid(std::vector<QStringList> rows, QWidget* parent) : QWidget(parent), m_rows(std::move(rows)) {
        setObjectName(QStringLiteral("statistics.recent"));
        m_header = {ui("최근 활동"), ui("미팅"), ui("원문 단어"), ui("번역 단어"), ui("기록 시간")};
        setFixedHeight(headerHeight + rowHeight * static_cast<int>(m_rows.size()));
    }
    static constexpr int headerHeight = 24;
    static constexpr int rowHeight = 42;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QFont headerFont = uiFont(9.5, QFont::DemiBold);
        const QFont dateFont = uiFont(11, QFont::DemiBold);
        const QFont cellFont = digitsFont(11);
        // Columns 2 to 5 are as wide as their widest text; the first takes the rest.
        std::vector<double> widths(5, 0);
        for (int c = 1; c < 5; ++c) {
            widths[c] = QFontMetricsF(headerFont).horizontalAdvance(m_header[c]);
            for (const auto& row : m_rows) widths[c] = std::max(widths[c], QFontMetricsF(cellFont).horizontalAdvance(row[c]));
        }
        const double spacing = 18;
        widths[0] = std::max(0.0, width() - (widths[1] + widths[2] + widths[3] + widths[4]) - 4 * spacing);
        auto cell = [&](int column) {
            double x = 0;
            for (int c = 0; c < column; ++c) x += widths[c] + spacing;
            return std::pair{x, widths[column]};
        };
        auto draw = [&](int column, double top, double height, const QString& text) {
            const auto [x, w] = cell(column);
            painter.drawText(QRectF(x, top, w, height),
                             Qt::AlignVCenter | (column == 0 ? Qt::AlignLeft : Qt::AlignRight), text);
        };
        painter.setFont(headerFont);
        painter.setPen(rgb(119, 126, 136));
        for (int c = 0; c < 5; ++c) draw(c, 0, headerHeight, m_header[c]);
        double top = headerHeight;
        for (const auto& row : m_rows) {
            painter.fillRect(QRectF(0, top, width(), 1), rgb(40, 44, 51));
            painter.setFont(dateFont);
            painter.setPen(rgb(221, 224, 229));
            draw(0, top, rowHeight, row[0]);
            painter.setFont(cellFont);
            painter.setPen(rgb(174, 179, 188));
            for (int c = 1; c < 5; ++c) draw(c, top, rowHeight, row[c]);
            top += rowHeight;
        }
    }

private:
    QStringList m_header;
    std::vector<QStringList> m_rows;
};

}  // namespace

// MARK: chart

StatisticsBarChart::StatisticsBarChart(std::vector<StatisticsChartDay> days, std::int64_t scale,
                                       std::vector<QString> tooltips, std::vector<QString> labels, QWidget* parent)
    : QWidget(parent), m_days(std::move(days)), m_scale(scale), m_tooltips(std::move(tooltips)), m_labels(std::move(labels)) {
    setObjectName(QStringLiteral("statistics.chart"));
    setFixedHeight(static_cast<int>(HistoryStatisticsModel::barAreaHeight));
    setMouseTracking(true);
}

std::vector<QRectF> StatisticsBarChart::barRects() const {
    std::vector<QRectF> rects;
    const int count = static_cast<int>(m_days.size());
    if (count == 0) return rects;
    const double inner = width() - 8.0;
    const double columnWidth = (inner - 8.0 * (count - 1)) / count;
    const double labelHeight = QFontMetricsF(uiFont(9.5)).height();
    const double barBottom = height() - labelHeight - 7;
    for (int i = 0; i < count; ++i) {
        const double h = HistoryStatisticsModel::barHeight(m_days[static_cast<std::size_t>(i)].minutes, m_scale, height());
        rects.emplace_back(4 + i * (columnWidth + 8), barBottom - h, columnWidth, h);
    }
    return rects;
}

QString StatisticsBarChart::tooltipAt(const QPoint& position) const {
    const auto rects = barRects();
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const QRectF column(rects[i].left(), 0, rects[i].width(), height());
        if (column.contains(position)) return m_tooltips[i];
    }
    return {};
}

bool StatisticsBarChart::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = tooltipAt(help->pos());
        if (text.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}

void StatisticsBarChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double top = 14;
    const double base = height() - 26 - 1;
    painter.fillRect(QRectF(0, top, width(), 1), rgb(34, 38, 44));
    painter.fillRect(QRectF(0, (top + base) / 2, width(), 1), rgb(34, 38, 44));
    painter.fillRect(QRectF(0, base, width(), 1), rgb(48, 52, 60));
    const auto rects = barRects();
    const QFont labelFont = digitsFont(9.5);
    painter.setFont(labelFont);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        QPainterPath path;
        path.addRoundedRect(rects[i], 4, 4);
        painter.fillPath(path, m_days[i].minutes == m_scale ? rgb(92, 145, 255) : rgb(61, 99, 159));
        painter.setPen(rgb(112, 119, 131));
        painter.drawText(QRectF(rects[i].left() - 4, rects[i].bottom() + 7, rects[i].width() + 8, height()),
                         Qt::AlignTop | Qt::AlignHCenter, m_labels[i]);
    }
}

// MARK: screen

HistoryStatisticsView::HistoryStatisticsView(MeetingUsageStatistics statistics, std::function<QDateTime()> now,
                                             QTimeZone timeZone, QLocale locale, QWidget* parent)
    : QWidget(parent), m_statistics(std::move(statistics)), m_now(std::move(now)), m_timeZone(std::move(timeZone)),
      m_locale(std::move(locale)) {
    setObjectName(QStringLiteral("history.statistics"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

HistoryStatisticsModel HistoryStatisticsView::model() const {
    return HistoryStatisticsModel(m_statistics, m_range, m_now ? m_now() : QDateTime::currentDateTimeUtc(), m_timeZone,
                                  m_locale);
}

void HistoryStatisticsView::setStatistics(MeetingUsageStatistics statistics) {
    m_statistics = std::move(statistics);
    rebuild();
}

void HistoryStatisticsView::setRange(StatisticsRange range) {
    if (m_range == range) return;
    m_range = range;
    rebuild();
}

bool HistoryStatisticsView::showsEmptyState() const { return qobject_cast<MeetingDetailEmptyState*>(m_content) != nullptr; }

void HistoryStatisticsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), rgb(25, 28, 34));
}

void HistoryStatisticsView::rebuild() {
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_picker = nullptr;
    m_chart = nullptr;
    const HistoryStatisticsModel figures = model();
    if (figures.isEmpty()) {
        m_content = new MeetingDetailEmptyState(
            ui("아직 통계가 없습니다"),
            ui("회의 기록이 생기면 기록 시간, 원문과 번역 단어, 일자별 활동을 보여드립니다."), this);
        layout()->addWidget(m_content);
        return;
    }

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("statistics.scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: rgb(25,28,34); }") +
                          workspaceScrollBarStyle());
    auto* page = new QWidget();
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(36, 32, 36, 56);
    auto* columnWidget = new QWidget(page);
    columnWidget->setMaximumWidth(860);
    // As wide as the page allows up to 860, centred.
    centring->addStretch(1);
    centring->addWidget(columnWidget, 1000);
    centring->addStretch(1);
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout();
    header->setSpacing(24);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(0);
    titles->addWidget(label(ui("저장된 미팅에서 계산"), 11, QFont::Normal, rgb(141, 148, 160), columnWidget));
    titles->addSpacing(10);
    titles->addWidget(label(ui("통계"), 32, QFont::Bold, rgb(244, 245, 247), columnWidget, QStringLiteral("statistics.title")));
    titles->addSpacing(8);
    titles->addWidget(label(ui("회의 흐름과 기록량을 한 번에 확인합니다."), 12.5, QFont::Normal, rgb(157, 163, 173), columnWidget));
    header->addLayout(titles);
    header->addStretch();
    m_picker = new QComboBox(columnWidget);
    m_picker->setObjectName(QStringLiteral("statistics.range"));
    m_picker->setAccessibleName(ui("통계 기간"));
    m_picker->setFixedWidth(118);
    m_picker->setFont(uiFont(11));
    m_picker->setStyleSheet(QStringLiteral(
        "QComboBox { color: rgb(166,171,181); background: rgb(31,35,42); border: 1px solid rgb(48,52,60);"
        " border-radius: 6px; padding: 3px 8px; }"
        "QComboBox QAbstractItemView { color: rgb(244,245,247); background: rgb(31,35,42); }"));
    // The popup's frame is a window of its own; without this it showed light strips on X11.
    m_picker->view()->parentWidget()->setStyleSheet(QStringLiteral("background: rgb(31,35,42);"));
    for (StatisticsRange range : allStatisticsRanges())
        m_picker->addItem(statisticsRangeTitle(range), statisticsRangeRawValue(range));
    m_picker->setCurrentIndex(static_cast<int>(allStatisticsRanges().indexOf(m_range)));
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < allStatisticsRanges().size()) setRange(allStatisticsRanges()[index]);
    });
    header->addWidget(m_picker, 0, Qt::AlignBottom);
    column->addLayout(header);
    column->addSpacing(28);

    column->addWidget(new MetricsStrip(figures.metrics(), columnWidget));
    column->addSpacing(28);

    // Chart.
    auto* chartTitle = new QHBoxLayout();
    chartTitle->setSpacing(16);
    chartTitle->addWidget(label(ui("일자별 기록 시간"), 14, QFont::Bold, rgb(232, 234, 238), columnWidget), 0, Qt::AlignBaseline);
    chartTitle->addStretch();
    if (const QString busiest = figures.busiestDayText(); !busiest.isEmpty())
        chartTitle->addWidget(label(busiest, 10.5, QFont::Normal, rgb(119, 126, 137), columnWidget,
                                    QStringLiteral("statistics.busiest")), 0, Qt::AlignBaseline);
    column->addLayout(chartTitle);
    column->addSpacing(14);
    const auto days = figures.chartDays();
    std::vector<QString> tooltips, labels;
    for (const auto& day : days) {
        tooltips.push_back(figures.barTooltip(day));
        labels.push_back(figures.dayLabel(day.date));
    }
    m_chart = new StatisticsBarChart(days, figures.chartScale(), tooltips, labels, columnWidget);
    column->addWidget(m_chart);
    column->addSpacing(20);

    // Recent days.
    std::vector<QStringList> rows;
    for (const auto& day : figures.recentRows()) {
        rows.push_back({figures.recentDateText(day.date), QCoreApplication::translate("HistoryStatisticsView", "%n건", nullptr, int(day.meetingCount)),
                        figures.formatInteger(day.originalWordCount), figures.formatInteger(day.translatedWordCount),
                        QCoreApplication::translate("HistoryStatisticsView", "%n분", nullptr, int(day.durationMinutes()))});
    }
    column->addWidget(new RecentActivityGrid(rows, columnWidget));
    column->addStretch();

    scroll->setWidget(page);
    m_content = scroll;
    layout()->addWidget(m_content);
}

}  // namespace velunt
