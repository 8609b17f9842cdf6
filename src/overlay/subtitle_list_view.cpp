#include "overlay/subtitle_list_view.h"

#include "overlay/subtitle_segment_row.h"
#include "pipeline/subtitle_store.h"
#include "settings/app_settings.h"

#include <QEvent>
#include <QLayout>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>

namespace velunt {

using Phase = SubtitleListFollow::ScrollPhase;

SubtitleListView::SubtitleListView(SubtitleStore* store, AppSettings* settings, SubtitleListFollow* follow,
                                   std::shared_ptr<Clock> clock, QWidget* parent)
    : QScrollArea(parent), m_store(store), m_settings(settings), m_follow(follow), m_clock(std::move(clock)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list sizes its content itself (sizeContent): as wide as the viewport and as tall as
    // the rows at that width, never from the rows' size hints.
    setWidgetResizable(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);

    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    m_layout = new QVBoxLayout(m_content);
    m_layout->setContentsMargins(14, 12, 14, 12);
    m_layout->setSpacing(10);
    m_layout->setSizeConstraint(QLayout::SetNoConstraint);
    m_layout->addStretch(1);  // short content sits at the bottom
    setWidget(m_content);
    m_content->setAutoFillBackground(false);  // setWidget turns it on
    m_content->installEventFilter(this);
    viewport()->installEventFilter(this);

    // The rise moves the content as a whole (placeContent): the rows keep their places in it, so
    // a frame repaints what shows in the viewport and moves no row.
    m_rise = new QVariantAnimation(this);
    m_rise->setObjectName(QStringLiteral("subtitleList.rise"));
    m_rise->setDuration(260);
    m_rise->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_rise, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_follow->riseOffset = v.toDouble();
        placeContent();
    });
    m_fade = new QVariantAnimation(this);
    m_fade->setObjectName(QStringLiteral("subtitleList.fade"));
    m_fade->setDuration(200);
    m_fade->setEasingCurve(QEasingCurve::OutQuad);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_follow->enteringOpacity = v.toDouble();
        if (m_follow->enteringSegmentID)
            if (auto* row = m_rows.value(*m_follow->enteringSegmentID)) row->setEnteringOpacity(v.toDouble());
    });
    m_scroll = new QVariantAnimation(this);
    m_scroll->setObjectName(QStringLiteral("subtitleList.scroll"));
    m_scroll->setDuration(200);
    m_scroll->setEasingCurve(QEasingCurve::OutQuad);
    connect(m_scroll, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { verticalScrollBar()->setValue(v.toInt()); });
    connect(m_scroll, &QVariantAnimation::finished, this, [this] {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        setPhase(Phase::idle);
    });

    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { reportGeometry(); });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        // While following, the bottom edge stays in place as the content grows.
        if (m_follow->isFollowingLatest && m_phase != Phase::animating)
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        reportGeometry();
    });
    if (store) connect(store, &SubtitleStore::recentChanged, this, &SubtitleListView::rebuild);
    if (settings) {
        connect(settings, &AppSettings::overlayFontSizeChanged, this, &SubtitleListView::rebuild);
        connect(settings, &AppSettings::showOriginalTextChanged, this, &SubtitleListView::rebuild);
    }
    rebuild();
    if (m_store && !m_store->recent().isEmpty()) m_lastID = m_store->recent().last().id;
}

SubtitleListView::~SubtitleListView() {
    *m_alive = false;
    m_restTimer.cancel();
}

QList<SubtitleSegmentRowView*> SubtitleListView::rows() const {
    QList<SubtitleSegmentRowView*> out;
    for (int i = 0; i < m_layout->count(); ++i)
        if (auto* row = qobject_cast<SubtitleSegmentRowView*>(m_layout->itemAt(i)->widget())) out.push_back(row);
    return out;
}

int SubtitleListView::newestRowRoom() const {
    const QList<SubtitleSegmentRowView*> all = rows();
    if (all.isEmpty()) return 0;
    const QMargins margins = m_layout->contentsMargins();
    return margins.top() + all.last()->height() + margins.bottom();
}

void SubtitleListView::rebuild() {
    if (!m_store) return;
    const double fontSize = m_settings ? m_settings->overlayFontSize() : 16;
    const bool showOriginal = m_settings ? m_settings->showOriginalText() : true;
    const auto& recent = m_store->recent();
    QHash<QUuid, SubtitleSegmentRowView*> keep;
    keep.reserve(recent.size());
    // The rows are placed once, after all of them changed: showing a row would otherwise place
    // every row at once, each time.
    m_layout->setEnabled(false);
    const int column = viewport()->width() - m_layout->contentsMargins().left() - m_layout->contentsMargins().right();
    int index = 1;  // after the stretch
    for (const SubtitleSegment& segment : recent) {
        const SubtitleSegmentRow value{segment, fontSize, showOriginal};
        SubtitleSegmentRowView* row = m_rows.take(segment.id);
        if (!row) {
            row = new SubtitleSegmentRowView(value, m_content);
            row->heightForWidth(column);  // laid out at its column's width before anything asks its size
        } else {
            row->setRow(value);
        }
        row->setEnteringOpacity(m_follow->enteringSegmentID == segment.id ? m_follow->enteringOpacity : 1.0);
        QLayoutItem* atIndex = m_layout->itemAt(index);
        if (!atIndex || atIndex->widget() != row) {
            m_layout->removeWidget(row);
            m_layout->insertWidget(index, row);
        }
        row->show();
        keep.insert(segment.id, row);
        ++index;
    }
    for (SubtitleSegmentRowView* stale : std::as_const(m_rows)) {
        m_layout->removeWidget(stale);
        stale->deleteLater();
    }
    m_rows = keep;
    m_layout->setEnabled(true);

    // New-row step: only a new last id fades in, and only while following.
    std::optional<QUuid> newLast;
    if (!recent.isEmpty()) newLast = recent.last().id;
    const std::optional<QUuid> oldLast = m_lastID;
    m_lastID = newLast;
    if (m_follow->lastSegmentChanged(oldLast, newLast)) {
        for (auto it = m_rows.begin(); it != m_rows.end(); ++it) it.value()->setEnteringOpacity(it.key() == *newLast ? 0.0 : 1.0);
        m_fade->stop();
        m_fade->setStartValue(0.0);
        m_fade->setEndValue(1.0);
        m_fade->start();
    }
    // The content takes its new size at once (rows that did not change keep their layouts).
    sizeContent();
    reportContentSize();
}

SubtitleListFollow::Geometry SubtitleListView::geometry() const {
    const QScrollBar* bar = verticalScrollBar();
    return {double(bar->value()), double(viewport()->height()), double(bar->maximum() + viewport()->height())};
}

void SubtitleListView::reportGeometry() {
    if (m_follow->geometryChanged(geometry())) emit atBottomChanged(m_follow->isAtBottom);
}

int SubtitleListView::contentHeight(int width) const {
    // Each row at its height for the column's width, so that every line of it shows.
    return m_layout->hasHeightForWidth() ? m_layout->totalHeightForWidth(width) : m_layout->totalSizeHint().height();
}

void SubtitleListView::sizeContent() {
    const int width = viewport()->width();
    // At least the viewport's height: short content sits at the bottom.
    const QSize size(width, std::max(viewport()->height(), contentHeight(width)));
    if (m_content->size() != size) m_content->resize(size);
    placeContent();
}

void SubtitleListView::placeContent() {
    // The scroll position, and the rise drawn as an offset of the whole content.
    const QPoint at(0, qRound(m_follow->riseOffset) - verticalScrollBar()->value());
    if (m_content->pos() != at) m_content->move(at);
}

void SubtitleListView::reportContentSize() {
    const int width = m_content->width();
    if (auto rise = m_follow->contentSizeChanged(QSizeF(width, contentHeight(width)))) {
        m_rise->stop();
        placeContent();
        m_rise->setStartValue(*rise);
        m_rise->setEndValue(0.0);
        m_rise->start();
    }
}

void SubtitleListView::setPhase(Phase phase) {
    if (phase == m_phase) return;
    const Phase old = m_phase;
    m_phase = phase;
    m_follow->scrollPhaseChanged(old, phase, geometry());
}

void SubtitleListView::appeared() {
    m_follow->appeared();
    m_scroll->stop();
    sizeContent();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    reportContentSize();
    reportGeometry();
}

void SubtitleListView::jumpToLatest() {
    m_follow->jumpToLatest();
    scrollToBottom(true);
}

void SubtitleListView::scrollToBottom(bool animated) {
    m_restTimer.cancel();
    if (!animated) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        return;
    }
    setPhase(Phase::animating);
    m_scroll->stop();
    m_scroll->setStartValue(verticalScrollBar()->value());
    m_scroll->setEndValue(verticalScrollBar()->maximum());
    m_scroll->start();
}

bool SubtitleListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport() && event->type() == QEvent::Wheel) {
        // A user scroll: interacting until it has been quiet for a moment, then at rest.
        m_scroll->stop();
        setPhase(Phase::interacting);
        m_restTimer.cancel();
        std::weak_ptr<bool> alive = m_alive;
        m_restTimer = m_clock->schedule(restDelay, [this, alive] {
            if (auto a = alive.lock(); a && *a) setPhase(Phase::idle);
        });
    }
    // The scroll area places the content at the scroll position on many occasions (scrolls,
    // resizes, layout requests): the rise's offset goes back on each time.
    if (watched == m_content && event->type() == QEvent::Move) placeContent();
    if (watched == m_content && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        const bool result = QScrollArea::eventFilter(watched, event);
        // A row asked for another height outside a rebuild (its font or language changed).
        if (event->type() == QEvent::LayoutRequest) sizeContent();
        reportContentSize();
        placeContent();
        return result;
    }
    return QScrollArea::eventFilter(watched, event);
}

void SubtitleListView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    sizeContent();
    if (m_follow->isFollowingLatest) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    reportGeometry();
}

}  // namespace velunt
