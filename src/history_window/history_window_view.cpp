#include "history_window/history_window_view.h"

#include "history/history_store_error.h"
#include "history/meeting.h"
#include "history/meeting_usage_statistics.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "history_window/history_statistics_view.h"
#include "history_window/history_window_widgets.h"
#include "history_window/meeting_detail_host.h"
#include "history_window/meeting_index.h"
#include "history_window/meeting_index_column.h"
#include "overlay/overlay_icon.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace velunt {

namespace {

QString ui(const char* text) { return QCoreApplication::translate("HistoryWindowView", text); }

// The strip across the top: the sidebar toggle and the product mark. The meeting actions sit at
// its trailing end.
class TitlebarStrip : public QWidget {
public:
    explicit TitlebarStrip(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("history.titlebar"));
        setFixedHeight(HistoryWindowView::titlebarHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), rgb(11, 13, 16));
        painter.fillRect(QRect(0, height() - 1, width(), 1), rgb(34, 38, 44));
    }
};

class SidebarToggle : public QToolButton {
public:
    explicit SidebarToggle(QWidget* parent) : QToolButton(parent) {
        setObjectName(QStringLiteral("history.titlebar.toggleSidebar"));
        setFixedSize(30, 30);
        setCursor(Qt::PointingHandCursor);
        setToolTip(ui("사이드바 전환"));
        setAccessibleName(toolTip());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isDown()) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 7, 7);
            painter.fillPath(path, rgb(31, 35, 42));
        }
        paintHistoryIcon(painter, QRectF(7, 7, 16, 16), QStringLiteral("sidebar.left"), rgb(166, 171, 181));
    }
};

// The settings mode until the window is given its settings view.
QWidget* settingsPlaceholder(QWidget* parent) {
    auto* view = new MeetingDetailEmptyState(ui("설정"), QString(), parent);
    view->setObjectName(QStringLiteral("history.settings.placeholder"));
    return view;
}

}  // namespace

HistoryWindowView::HistoryWindowView(HistoryWindowServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
    setObjectName(QStringLiteral("history.window"));
    setMinimumSize(minimumContentSize);
    setAutoFillBackground(false);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_titlebar = new TitlebarStrip(this);
    auto* titleLine = new QHBoxLayout(m_titlebar);
    titleLine->setContentsMargins(12, 4, 12, 4);
    titleLine->setSpacing(8);
    auto* toggle = new SidebarToggle(m_titlebar);
    connect(toggle, &QToolButton::clicked, this, &HistoryWindowView::toggleProductSidebar);
    titleLine->addWidget(toggle);
    auto* mark = new QLabel(QStringLiteral("Velunt"), m_titlebar);
    mark->setObjectName(QStringLiteral("history.titlebar.mark"));
    mark->setFont(uiFont(12.5, QFont::DemiBold));
    mark->setStyleSheet(QStringLiteral("color: rgb(244,245,247)"));
    titleLine->addWidget(mark);
    titleLine->addStretch();
    root->addWidget(m_titlebar);

    m_body = new QHBoxLayout();
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);
    m_sidebar = new HistoryProductSidebar(m_services.settings, this);
    connect(m_sidebar, &HistoryProductSidebar::modeChosen, this, &HistoryWindowView::setMode);
    m_body->addWidget(m_sidebar);
    root->addLayout(m_body, 1);

    if (m_services.container) {
        ModelContext& context = m_services.container->mainContext();
        connect(&context, &ModelContext::meetingsChanged, this, &HistoryWindowView::scheduleReload);
        connect(&context, &ModelContext::didSave, this, &HistoryWindowView::scheduleReload);
    }
    if (m_services.appState) {
        connect(m_services.appState, &AppState::requestedHistoryWindowModeChanged, this,
                &HistoryWindowView::applyPendingRequests);
        connect(m_services.appState, &AppState::requestedHistoryMeetingIDChanged, this,
                &HistoryWindowView::applyPendingRequests);
    }
    reloadMeetings();
    // Requests posted before the window existed take effect at once.
    applyPendingRequests();
}

HistoryWindowView::~HistoryWindowView() = default;

MeetingIndex HistoryWindowView::meetingIndex() const {
    return MeetingIndex(m_services.now(), m_services.timeZone, m_services.locale);
}

Meeting* HistoryWindowView::selectedMeeting() const {
    const auto& id = m_state.selectedID();
    if (!id) return nullptr;
    for (Meeting* meeting : m_meetings)
        if (meeting->persistentModelID() == *id) return meeting;
    return nullptr;
}

void HistoryWindowView::setMode(HistoryWindowMode mode) {
    m_state.setMode(mode);
    refresh();
}

void HistoryWindowView::select(const std::optional<PersistentIdentifier>& id) {
    m_state.setSelectedID(id);
    refresh();
}

void HistoryWindowView::toggleProductSidebar() {
    m_state.toggleProductSidebar();
    refresh();
}

void HistoryWindowView::applyPendingRequests() {
    AppState* appState = m_services.appState;
    if (!appState || m_applyingRequests) return;
    m_applyingRequests = true;
    const std::optional<HistoryWindowMode> mode = appState->requestedHistoryWindowMode();
    if (mode) appState->setRequestedHistoryWindowMode(std::nullopt);
    const std::optional<PersistentIdentifier> meeting = meetingIDFromRequest(appState->requestedHistoryMeetingID());
    appState->setRequestedHistoryMeetingID(QVariant());
    m_applyingRequests = false;
    if (!mode && !meeting) return;
    m_state.applyRequests(mode, meeting);
    refresh();
}

void HistoryWindowView::resetAfterClose() {
    m_state.resetAfterClose();
    refresh();
}

void HistoryWindowView::requestDeletion(Meeting* meeting) {
    m_state.setMeetingPendingDeletion(meeting);
    emit meetingPendingDeletionChanged(meeting);
}

void HistoryWindowView::scheduleReload() {
    // Store notifications can arrive in the middle of a save; the list is read again afterwards.
    if (m_reloadScheduled) return;
    m_reloadScheduled = true;
    QMetaObject::invokeMethod(this, [this] {
        m_reloadScheduled = false;
        reloadMeetings();
    }, Qt::QueuedConnection);
}

void HistoryWindowView::reloadMeetings() {
    std::vector<Meeting*> meetings;
    if (m_services.container) {
        try {
            meetings = m_services.container->mainContext().fetchMeetings();
        } catch (const HistoryStoreError&) {
            meetings = m_meetings;  // keep what is shown; the next change reads again
        }
    }
    std::erase_if(meetings, [](Meeting* meeting) { return meeting->isDeleted(); });
    for (Meeting* meeting : meetings) {
        connect(meeting, &Meeting::changed, this, &HistoryWindowView::scheduleReload, Qt::UniqueConnection);
        connect(meeting, &Meeting::segmentsChanged, this, &HistoryWindowView::scheduleReload, Qt::UniqueConnection);
    }
    m_meetings = std::move(meetings);
    if (m_statistics) m_statistics->setStatistics(MeetingUsageStatistics(m_meetings, m_services.timeZone));
    refresh();
}

void HistoryWindowView::refresh() {
    const HistoryWindowMode mode = m_state.mode();
    m_sidebar->setFixedWidth(m_state.productColumnWidth());
    m_sidebar->setState(mode, static_cast<qint64>(m_meetings.size()), m_state.isCompact());

    if (mode == HistoryWindowMode::records) {
        if (!m_index) {
            m_index = new MeetingIndexColumn([this] { return meetingIndex(); }, this);
            connect(m_index, &MeetingIndexColumn::meetingChosen, this,
                    [this](const PersistentIdentifier& id) { select(id); });
            connect(m_index, &MeetingIndexColumn::deleteRequested, this, &HistoryWindowView::requestDeletion);
            m_body->insertWidget(1, m_index);
            m_index->show();
        }
        m_index->setSelection(m_state.selectedID());
        m_index->setMeetings(m_meetings);
    } else if (m_index) {
        m_index->hide();
        m_index->deleteLater();
        m_index = nullptr;
    }
    rebuildDetail();
    emit stateChanged();
}

void HistoryWindowView::rebuildDetail() {
    const DetailKey key{m_state.mode(), m_state.mode() == HistoryWindowMode::records ? selectedMeeting() : nullptr,
                        m_meetings.empty()};
    if (m_detail && m_detailKey == key) return;
    if (m_detail) {
        m_detail->hide();
        m_detail->deleteLater();
    }
    m_detailKey = key;
    m_detail = makeDetail();
    m_body->addWidget(m_detail, 1);
    m_detail->show();
}

QWidget* HistoryWindowView::makeDetail() {
    switch (m_state.mode()) {
    case HistoryWindowMode::records:
        if (Meeting* meeting = selectedMeeting()) return new MeetingDetailHost(*meeting, m_services, this);
        if (m_meetings.empty())
            return new MeetingDetailEmptyState(ui("아직 저장된 미팅이 없습니다"),
                                               ui("미팅 기록을 시작하면 요약과 근거 트랜스크립트가 이곳에 쌓입니다."), this);
        return new MeetingDetailEmptyState(
            ui("미팅을 선택하세요"),
            ui("왼쪽 목록에서 미팅을 선택하면 요약, 결정 사항, 액션 아이템과 근거 트랜스크립트가 표시됩니다."), this);
    case HistoryWindowMode::statistics: {
        auto* view = new HistoryStatisticsView(MeetingUsageStatistics(m_meetings, m_services.timeZone), m_services.now,
                                               m_services.timeZone, m_services.locale, this);
        m_statistics = view;
        return view;
    }
    case HistoryWindowMode::settings: {
        QWidget* view = m_services.makeSettingsView ? m_services.makeSettingsView(this) : nullptr;
        return view ? view : settingsPlaceholder(this);
    }
    }
    return nullptr;
}

void HistoryWindowView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!m_shownOnce) return;
    if (event->oldSize().width() == event->size().width()) return;
    const bool wasCompact = m_state.isCompact();
    m_state.updateAutomaticCompact(event->size().width());
    if (wasCompact != m_state.isCompact()) refresh();
}

void HistoryWindowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QWidget* top = window(); top != m_observedWindow) {
        if (m_observedWindow) m_observedWindow->removeEventFilter(this);
        m_observedWindow = top;
        if (top && top != this) top->installEventFilter(this);
    }
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_state.updateAutomaticCompact(width());
    }
    applyPendingRequests();
    refresh();
}

bool HistoryWindowView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_observedWindow && event->type() == QEvent::Close) resetAfterClose();
    return QWidget::eventFilter(watched, event);
}

void HistoryWindowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), rgb(10, 12, 15));
}

}  // namespace velunt
