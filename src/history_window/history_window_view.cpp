/*
 * Turns the window's state into widgets and carries out its actions on meetings. Button presses,
 * the session controller's requests and store changes alter the state or the meeting list and then
 * go through refresh, which sets the motion targets, feeds the sidebar and index column, replaces
 * the detail pane when its key has changed and updates the title bar. Store notifications are
 * merged into one queued reload, so the list is not read in the middle of a save. Meetings are
 * held as plain pointers from the main context, so an action that keeps one across a dialog guards
 * it and checks it again afterwards.
 */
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
#include "history_window/history_workspace_titlebar.h"
#include "history_window/meeting_recording_player.h"
#include "export/history_exporter.h"
#include "history/meeting_deletion.h"
#include "overlay/overlay_icon.h"
#include "settings/app_settings.h"
#include "core/errors.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace velunt {

namespace {

QString ui(const char* text) { return QCoreApplication::translate("HistoryWindowView", text); }

// The index column's place in the row: its width follows the column's motion, and the column
// slides in from the leading edge inside it.
class IndexSlot : public QWidget {
public:
    explicit IndexSlot(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("history.indexSlot"));
        setFixedWidth(0);
    }
    void place(QWidget* column) {
        // The column keeps its full width of 292 and its right edge follows the slot's. With the
        // slot at 100 its x is 100 - 292 = -192, and with the slot at 292 it is 0.
        if (column) column->setGeometry(width() - HistoryWindowState::indexColumnWidth, 0, HistoryWindowState::indexColumnWidth, height());
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // The slot has no layout, so a change of the window's height reaches the column only
        // through this loop.
        for (QObject* child : children())
            if (auto* widget = qobject_cast<QWidget*>(child)) place(widget);
    }
};

// The desktop's clipboard, dialogs and file browser for whatever the window was not given.
HistoryWindowPlatform withDesktopDefaults(HistoryWindowPlatform platform) {
    // Each member is tested separately, so a caller can supply one function and keep the desktop's
    // for the others.
    if (!platform.setClipboardText)
        platform.setClipboardText = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
    if (!platform.chooseSaveFile)
        platform.chooseSaveFile = [](QWidget* parent, const QString& proposedName,
                                     const QString& filter) -> std::optional<QString> {
            const QString start = QDir::home().filePath(proposedName);
            const QString path = QFileDialog::getSaveFileName(parent, QString(), start, filter);
            if (path.isEmpty()) return std::nullopt;
            return path;
        };
    if (!platform.chooseFolder)
        platform.chooseFolder = [](QWidget* parent, const QString& prompt, const QString& message) -> std::optional<QString> {
            QFileDialog dialog(parent, message, QDir::homePath());
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
            dialog.setLabelText(QFileDialog::Accept, prompt);
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
            return dialog.selectedFiles().constFirst();
        };
    if (!platform.confirm)
        platform.confirm = [](QWidget* parent, const QString& title, const QString& message, const QString& destructive) {
            QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::NoButton, parent);
            box.setTextFormat(Qt::PlainText);  // a meeting's title is shown as typed, never as markup
            QPushButton* yes = box.addButton(destructive, QMessageBox::DestructiveRole);
            // Cancel is the default button, so pressing Enter does not delete. Closing the box
            // without choosing the destructive button also compares unequal to it below and gives
            // false.
            box.setDefaultButton(box.addButton(ui("취소"), QMessageBox::RejectRole));
            box.exec();
            return box.clickedButton() == yes;
        };
    if (!platform.showAlert)
        platform.showAlert = [](QWidget* parent, const QString& title, const QString& message) {
            QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::NoButton, parent);
            box.setTextFormat(Qt::PlainText);
            box.addButton(ui("확인"), QMessageBox::AcceptRole);
            box.exec();
        };
    if (!platform.revealFile) platform.revealFile = &MeetingRecordingPlayer::revealWithDesktop;
    return platform;
}

void bringToFront(QWidget* view) {
    if (QWidget* top = view->window()) {
        top->raise();
        top->activateWindow();
    }
}

// The settings mode until the window is given its settings view.
QWidget* settingsPlaceholder(QWidget* parent) {
    auto* view = new MeetingDetailEmptyState(ui("설정"), QString(), parent);
    view->setObjectName(QStringLiteral("history.settings.placeholder"));
    return view;
}

}  // namespace

// The parameter has been moved from by the time the platform is built, so the defaults are laid
// over m_services.platform. This needs m_services to be declared before m_platform, because
// members are initialized in the order of their declaration.
HistoryWindowView::HistoryWindowView(HistoryWindowServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_platform(withDesktopDefaults(m_services.platform)) {
    setObjectName(QStringLiteral("history.window"));
    setMinimumSize(minimumContentSize);
    setAutoFillBackground(false);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_titlebar = new HistoryWorkspaceTitlebar(this);
    connect(m_titlebar, &HistoryWorkspaceTitlebar::toggleProductSidebarRequested, this, &HistoryWindowView::toggleProductSidebar);
    connect(m_titlebar, &HistoryWorkspaceTitlebar::copyRequested, this, &HistoryWindowView::copySelectedMeeting);
    connect(m_titlebar, &HistoryWorkspaceTitlebar::exportMarkdownRequested, this,
            [this] { exportSelectedMeeting(ExportFormat::markdown); });
    connect(m_titlebar, &HistoryWorkspaceTitlebar::exportPlainTextRequested, this,
            [this] { exportSelectedMeeting(ExportFormat::plainText); });
    connect(m_titlebar, &HistoryWorkspaceTitlebar::exportToFolderRequested, this, &HistoryWindowView::saveToTranscriptFolder);
    connect(m_titlebar, &HistoryWorkspaceTitlebar::exportAllRequested, this, &HistoryWindowView::exportAllMeetings);
    // The selection is looked up when the signal arrives, not when the connection is made. With no
    // meeting selected this passes null, which opens no confirmation.
    connect(m_titlebar, &HistoryWorkspaceTitlebar::deleteRequested, this, [this] { requestDeletion(selectedMeeting()); });
    root->addWidget(m_titlebar);

    m_body = new QHBoxLayout();
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);
    m_sidebar = new HistoryProductSidebar(m_services.settings, this);
    connect(m_sidebar, &HistoryProductSidebar::modeChosen, this, &HistoryWindowView::setMode);
    m_body->addWidget(m_sidebar);
    m_indexSlot = new IndexSlot(this);
    m_body->addWidget(m_indexSlot);
    root->addLayout(m_body, 1);

    // A caller can pass an empty clock. The two motions and scheduleDayChange need one, so it is
    // filled in before they are set up.
    if (!m_services.clock) m_services.clock = Clock::system();
    // The motion starts at the width the state already asks for, so the first refresh has no
    // distance to cover. The index presence starts at 0 and is raised to 1 by the first refresh in
    // the records mode.
    m_productWidth = std::make_unique<OverlayMotion>(m_services.clock, columnMotionDuration, m_state.productColumnWidth(),
                                                     [this](double width) { applyProductWidth(width); });
    m_indexPresence = std::make_unique<OverlayMotion>(m_services.clock, columnMotionDuration, 0.0,
                                                      [this](double presence) { applyIndexPresence(presence); });
    applyProductWidth(m_state.productColumnWidth());
    applyIndexPresence(0);

    if (m_services.container) {
        ModelContext& context = m_services.container->mainContext();
        // One change may raise both signals; scheduleReload merges them into a single read.
        connect(&context, &ModelContext::meetingsChanged, this, &HistoryWindowView::scheduleReload);
        connect(&context, &ModelContext::didSave, this, &HistoryWindowView::scheduleReload);
    }
    if (m_services.appState) {
        connect(m_services.appState, &AppState::requestedHistoryWindowModeChanged, this,
                &HistoryWindowView::applyPendingRequests);
        connect(m_services.appState, &AppState::requestedHistoryMeetingIDChanged, this,
                &HistoryWindowView::applyPendingRequests);
    }
    if (m_services.settings)
        connect(m_services.settings, &AppSettings::transcriptFolderPathChanged, this, &HistoryWindowView::updateTitlebar);
    // The list is read before the requests are applied, so that a requested identifier can be
    // matched to a loaded meeting when its detail pane is built.
    reloadMeetings();
    // Requests posted before the window existed take effect at once.
    applyPendingRequests();
    scheduleDayChange();
}

// The clock is shared and can outlive the window, so the pending midnight call is withdrawn.
HistoryWindowView::~HistoryWindowView() { m_dayChange.cancel(); }

void HistoryWindowView::applyProductWidth(double width) {
    // Rounded once and given to both the column and the title bar, so their edges stay on the same
    // pixel throughout the motion.
    const int shown = static_cast<int>(std::lround(width));
    m_sidebar->setFixedWidth(shown);
    m_titlebar->setProductSidebarWidth(shown);
}

void HistoryWindowView::applyIndexPresence(double presence) {
    // Presence runs from 0, gone, to 1, fully in place. At 0.5 the slot and the title bar's index
    // header are both 0.5 × 292 = 146 wide.
    const int width = static_cast<int>(std::lround(presence * HistoryWindowState::indexColumnWidth));
    m_indexSlot->setFixedWidth(width);
    m_indexSlot->setVisible(width > 0);
    m_titlebar->setIndexHeaderWidth(width);
    for (QWidget* column : {static_cast<QWidget*>(m_index.data()), static_cast<QWidget*>(m_leavingIndex.data())}) {
        if (!column) continue;
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(column->graphicsEffect());
        // The effect exists only for the fade. It is made when first needed and disabled at full
        // presence, so that a column at rest is painted directly and not through an offscreen
        // image.
        if (presence < 1) {
            if (!effect) {
                effect = new QGraphicsOpacityEffect(column);
                column->setGraphicsEffect(effect);
            }
            effect->setOpacity(presence);
            effect->setEnabled(true);
        } else if (effect) {
            effect->setEnabled(false);
        }
        // Placed here as well as in the slot's resize handler, because setting an unchanged width
        // causes no resize event and a newly made column would stay unplaced.
        static_cast<IndexSlot*>(m_indexSlot)->place(column);
    }
    // A column that has left is gone once the motion is over.
    if (presence <= 0 && m_leavingIndex) {
        m_leavingIndex->hide();
        // Deletion is left to the event loop, so that a handler of the column still on the stack
        // could return first.
        m_leavingIndex->deleteLater();
        m_leavingIndex = nullptr;
    }
}

double HistoryWindowView::indexPresence() const { return m_indexPresence->value(); }
int HistoryWindowView::productColumnWidthShown() const { return m_sidebar->width(); }

void HistoryWindowView::scheduleDayChange() {
    // Withdrawing the previous call keeps at most one pending, whoever calls this.
    m_dayChange.cancel();
    const QDateTime now = m_services.now().toTimeZone(m_services.timeZone);
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0), m_services.timeZone);
    // The extra millisecond aims just past midnight, so the date read then is the new one. At
    // 23:59:30 the wait is 30000 + 1 ms; a negative difference counts as 0.
    const qint64 wait = std::max<qint64>(0, now.msecsTo(midnight)) + 1;
    QPointer<HistoryWindowView> self(this);
    m_dayChange = m_services.clock->schedule(std::chrono::milliseconds(wait), [self] {
        if (!self) return;
        // "오늘", "어제", the week filter and the row times all move with the date.
        if (self->m_index) self->m_index->setMeetings(self->m_meetings);
        // The scheduled call covers one midnight, so each run arranges the next from the time it
        // then reads.
        self->scheduleDayChange();
    });
}

MeetingIndex HistoryWindowView::meetingIndex() const {
    // Built anew at each call because it takes the current time. The index column is given a
    // function that calls this, not a finished index, so it can follow the date.
    return MeetingIndex(m_services.now(), m_services.timeZone, m_services.locale);
}

Meeting* HistoryWindowView::selectedMeeting() const {
    // The identifier can outlast its meeting. If no loaded meeting carries it the result is null,
    // but the selection is kept, so a later reload that brings the meeting back shows it again.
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
    // Clearing a request below can emit the signal that calls this method. The flag turns such a
    // nested call away, so the mode and the meeting are taken as one pair.
    if (!appState || m_applyingRequests) return;
    m_applyingRequests = true;
    const std::optional<HistoryWindowMode> mode = appState->requestedHistoryWindowMode();
    if (mode) appState->setRequestedHistoryWindowMode(std::nullopt);
    const std::optional<PersistentIdentifier> meeting = meetingIDFromRequest(appState->requestedHistoryMeetingID());
    // Cleared even when the value gave no identifier, so an unreadable request is not tried again
    // at the next show.
    appState->setRequestedHistoryMeetingID(QVariant());
    m_applyingRequests = false;
    if (!mode && !meeting) return;
    m_state.applyRequests(mode, meeting);
    refresh();
}

void HistoryWindowView::resetAfterClose() {
    m_state.resetAfterClose();
    // The window is going: it opens again as it was reset, nothing moving.
    m_motionsReady = false;
    refresh();
}

void HistoryWindowView::requestDeletion(Meeting* meeting) {
    m_state.setMeetingPendingDeletion(meeting);
    emit meetingPendingDeletionChanged(meeting);
    // The confirmation is opened from the event loop, after the menu or row that asked for it has
    // finished its own handling. Null only clears the pending meeting.
    if (meeting) QMetaObject::invokeMethod(this, &HistoryWindowView::presentPendingDeletion, Qt::QueuedConnection);
}

void HistoryWindowView::presentPendingDeletion() {
    Meeting* meeting = m_state.meetingPendingDeletion();
    if (!meeting) return;
    // The confirmation runs its own event loop, during which the meeting may be deleted or its
    // object destroyed. The guard turns null in the second case.
    QPointer<Meeting> guard(meeting);
    // The title as it is now, so a rename just before shows.
    const QString message = ui("\"%1\" 기록, 트랜스크립트와 녹음 파일이 삭제됩니다. 되돌릴 수 없습니다.").arg(meeting->title());
    const bool confirmed = m_platform.confirm(this, ui("회의 기록을 삭제할까요?"), message, ui("삭제"));
    // Cleared for either answer and before the deletion starts, so the state does not keep a
    // pointer to a meeting about to go.
    m_state.setMeetingPendingDeletion(nullptr);
    emit meetingPendingDeletionChanged(nullptr);
    // Two checks are needed: the object can be gone, or it can still exist while already deleted
    // from the store.
    if (confirmed && guard && !guard->isDeleted()) deleteMeeting(guard);
}

void HistoryWindowView::deleteMeeting(Meeting* meeting) {
    if (!meeting) return;
    // Copied before the deletion, since the meeting may not be usable afterwards and the selection
    // is compared below.
    const PersistentIdentifier id = meeting->persistentModelID();
    const MeetingDeletionResult result = deleteMeetingWithRecording(*meeting, m_services.historyWriter);
    using Outcome = MeetingDeletionResult::Outcome;
    switch (result.outcome) {
    case Outcome::refusedWhileRecording:
        m_state.setDeletionError(ui("진행 중인 회의입니다. 회의 기록을 종료한 뒤 삭제해 주세요."));
        break;
    case Outcome::saveFailed:
        // Nothing was deleted: the selection and the recording stay.
        m_state.setDeletionError(result.errorDescription);
        break;
    case Outcome::deleted:
    case Outcome::recordingRemovalFailed:
        // In both outcomes the record is gone, even if its recording file could not be removed.
        // The selection is cleared only when it was this meeting; deleting another row leaves it
        // alone.
        if (m_state.selectedID() == id) m_state.setSelectedID(std::nullopt);
        if (result.outcome == Outcome::recordingRemovalFailed) m_state.setDeletionError(result.errorDescription);
        // Read at once and not through scheduleReload, so the list drops the deleted meeting
        // before control returns to the event loop.
        reloadMeetings();
        break;
    }
    if (m_state.deletionError()) QMetaObject::invokeMethod(this, &HistoryWindowView::presentDeletionError, Qt::QueuedConnection);
}

void HistoryWindowView::presentDeletionError() {
    // A copy, because the state can change while the alert is open and its message is passed by
    // reference.
    const std::optional<QString> error = m_state.deletionError();
    if (!error) return;
    m_platform.showAlert(this, ui("회의 기록을 삭제하지 못했습니다"), *error);
    m_state.setDeletionError(std::nullopt);
}

bool HistoryWindowView::isSelectedMeetingCopied() const {
    // A selection is required first: with nothing selected and nothing copied, the two empty
    // optionals would compare equal and the title bar would show a copy.
    return m_state.selectedID() && m_state.copiedMeetingID() == m_state.selectedID();
}

void HistoryWindowView::copySelectedMeeting() {
    Meeting* meeting = selectedMeeting();
    if (!meeting) return;
    m_platform.setClipboardText(HistoryExporter::markdown(*meeting, std::nullopt, m_services.timeZone));
    const PersistentIdentifier id = meeting->persistentModelID();
    m_state.setCopiedMeetingID(id);
    updateTitlebar();
    QTimer::singleShot(1500, this, [this, id] {
        // Another meeting may have been copied in the meantime. With A copied at 0 ms and B at
        // 1000 ms, A's timer finds B at 1500 and leaves the mark, and B's own timer clears it at
        // 2500. The timer's context object drops the call if the window is destroyed.
        if (m_state.copiedMeetingID() != id) return;
        m_state.setCopiedMeetingID(std::nullopt);
        updateTitlebar();
    });
}

void HistoryWindowView::exportSelectedMeeting(ExportFormat format) {
    Meeting* meeting = selectedMeeting();
    if (!meeting) return;
    // The save chooser runs an event loop too, so the meeting is checked again before anything is
    // written.
    QPointer<Meeting> guard(meeting);
    bringToFront(this);
    const bool markdown = format == ExportFormat::markdown;
    // An untitled meeting is proposed as "회의" in both formats, never as a bare extension.
    const QString name = HistoryExporter::fileTitle(meeting->title()) + (markdown ? QStringLiteral(".md") : QStringLiteral(".txt"));
    const QString filter = markdown ? ui("Markdown (*.md)") : ui("텍스트 (*.txt)");
    const std::optional<QString> path = m_platform.chooseSaveFile(this, name, filter);
    if (!path || path->isEmpty() || !guard || guard->isDeleted()) return;
    try {
        if (markdown) {
            HistoryExporter::writeMarkdown(*guard, *path, m_services.timeZone);
        } else {
            HistoryExporter::writePlainText(*guard, *path, m_services.timeZone);
        }
    } catch (const std::exception& e) {
        reportExportFailure(describeException(e));
    }
}

void HistoryWindowView::saveToTranscriptFolder() {
    Meeting* meeting = selectedMeeting();
    // The same folder condition decides canExportToFolder in updateTitlebar; the two have to agree
    // for the menu to offer what this can do. No dialog comes between the lookup and the export,
    // so the plain pointer suffices.
    if (!meeting || !m_services.settings || m_services.settings->transcriptFolderPath().isEmpty()) return;
    try {
        const QString file = HistoryExporter::exportMeeting(*meeting, m_services.settings->transcriptFolderPath(), m_services.timeZone);
        m_platform.revealFile(file);
    } catch (const std::exception& e) {
        reportExportFailure(describeException(e));
    }
}

void HistoryWindowView::exportAllMeetings() {
    bringToFront(this);
    const std::optional<QString> folder =
        m_platform.chooseFolder(this, ui("내보내기"), ui("모든 미팅 Markdown을 담을 새 폴더가 이 위치에 생성됩니다."));
    if (!folder || folder->isEmpty()) return;
    // Meetings may have come or gone while the chooser was open. Reading again makes the export
    // work from the current list and not from pointers taken before it.
    reloadMeetings();
    try {
        const QString created = HistoryExporter::exportAllMeetings(m_meetings, *folder, m_services.now(), m_services.timeZone);
        m_platform.revealFile(created);
    } catch (const std::exception& e) {
        reportExportFailure(describeException(e));
    }
}

void HistoryWindowView::reportExportFailure(const QString& description) {
    m_platform.showAlert(this, ui("내보내지 못했습니다"), description);
}

void HistoryWindowView::updateTitlebar() {
    if (!m_titlebar) return;
    HistoryWorkspaceTitlebar::State state;
    state.mode = m_state.mode();
    // With no meeting selected the title keeps the default of a fresh State. Building the whole
    // state each time means no value from an earlier selection carries over.
    if (Meeting* meeting = selectedMeeting()) state.meetingTitle = meeting->title();
    state.showsMeetingIndex = m_state.mode() == HistoryWindowMode::records;
    state.isProductSidebarCompact = m_state.isCompact();
    state.isCopied = isSelectedMeetingCopied();
    state.canExportToFolder = m_services.settings && !m_services.settings->transcriptFolderPath().isEmpty();
    state.canExportAll = !m_meetings.empty();
    m_titlebar->setState(state);
}

QAbstractButton* HistoryWindowView::copyButton() const { return m_titlebar->copyButton(); }
QAbstractButton* HistoryWindowView::exportButton() const { return m_titlebar->exportButton(); }
QAbstractButton* HistoryWindowView::actionsMenuButton() const { return m_titlebar->actionsMenuButton(); }
QMenu* HistoryWindowView::actionsMenu() const { return m_titlebar->actionsMenu(); }
QAction* HistoryWindowView::menuAction(const QString& name) const { return m_titlebar->menuAction(name); }

void HistoryWindowView::scheduleReload() {
    // Store notifications can arrive in the middle of a save; the list is read again afterwards.
    if (m_reloadScheduled) return;
    m_reloadScheduled = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before the reload, so a change signalled while the list is being read queues
        // another pass and is not lost.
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
    // This also covers the fallback above: the list kept after a failed read can contain meetings
    // deleted since it was loaded.
    std::erase_if(meetings, [](Meeting* meeting) { return meeting->isDeleted(); });
    for (Meeting* meeting : meetings) {
        // The same meetings come back at each reload, and without the unique flag each pass would
        // add one more connection. Qt can recognize the duplicate because the slot is a member
        // function; a lambda would not work here.
        connect(meeting, &Meeting::changed, this, &HistoryWindowView::scheduleReload, Qt::UniqueConnection);
        connect(meeting, &Meeting::segmentsChanged, this, &HistoryWindowView::scheduleReload, Qt::UniqueConnection);
    }
    m_meetings = std::move(meetings);
    // An open statistics view gets its new figures in place, because rebuildDetail does not
    // replace it when the meetings change.
    if (m_statistics) m_statistics->setStatistics(MeetingUsageStatistics(m_meetings, m_services.timeZone));
    refresh();
}

void HistoryWindowView::refresh() {
    const HistoryWindowMode mode = m_state.mode();
    // Changes of the mode and of the sidebar move the columns once the window is on screen.
    const bool animated = isVisible() && m_motionsReady;
    m_productWidth->setTarget(m_state.productColumnWidth(), animated);
    m_sidebar->setState(mode, static_cast<qint64>(m_meetings.size()), m_state.isCompact());
    m_sidebar->setMeeting(mode == HistoryWindowMode::records ? selectedMeeting() : nullptr);

    if (mode == HistoryWindowMode::records) {
        if (!m_index) {
            // Returning to the records mode while the old column is still sliding out drops that
            // column. The new one takes over at the presence reached: from 0.4 it goes on to 1
            // without starting again at 0.
            if (m_leavingIndex) {
                m_leavingIndex->hide();
                m_leavingIndex->deleteLater();
                m_leavingIndex = nullptr;
            }
            m_index = new MeetingIndexColumn([this] { return meetingIndex(); }, m_indexSlot);
            connect(m_index, &MeetingIndexColumn::meetingChosen, this,
                    [this](const PersistentIdentifier& id) { select(id); });
            connect(m_index, &MeetingIndexColumn::deleteRequested, this, &HistoryWindowView::requestDeletion);
            static_cast<IndexSlot*>(m_indexSlot)->place(m_index);
            m_index->show();
            // Gives the new column the opacity and position of the current presence before it is
            // first painted, whether or not the motion has any distance left.
            applyIndexPresence(m_indexPresence->value());
        }
        m_index->setSelection(m_state.selectedID());
        m_index->setMeetings(m_meetings);
        m_indexPresence->setTarget(1, animated);
    } else if (m_index) {
        // The old column stays in the slot until applyIndexPresence reaches 0 and deletes it.
        // Nothing is overwritten here, since making a column has already dropped an earlier
        // leaving one.
        m_leavingIndex = m_index;
        m_index = nullptr;
        m_indexPresence->setTarget(0, animated);
    }
    rebuildDetail();
    updateTitlebar();
    // Emitted last, so a listener finds the columns, the detail pane and the title bar already
    // matching the state.
    emit stateChanged();
}

void HistoryWindowView::rebuildDetail() {
    // Only the meeting notes depend on the meetings: the settings and the statistics are never
    // rebuilt because a meeting arrived (a half-typed key stays where it is).
    const bool records = m_state.mode() == HistoryWindowMode::records;
    // The last part tells the two empty panes apart. With nothing selected, the first meeting to
    // arrive turns it from true to false, and the "no meetings yet" pane gives way to the "choose
    // a meeting" one. A renamed meeting keeps its pointer, so its pane stays.
    const DetailKey key{m_state.mode(), records ? selectedMeeting() : nullptr, records && m_meetings.empty()};
    if (m_detail && m_detailKey == key) return;
    if (m_detail) {
        // Hidden at once because the deletion is deferred; a visible old pane would share the row
        // with the new one until then.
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
        // Remembered so that reloadMeetings can pass later figures to this view.
        m_statistics = view;
        return view;
    }
    case HistoryWindowMode::settings: {
        // Both functions capture this window and go through its state, so the chosen tab outlives
        // the settings view and is there when the view is built again.
        HistoryWindowServices::SettingsSelection selection{
            [this] { return m_state.selectedSettingsTab(); },
            [this](const QString& tab) { m_state.setSelectedSettingsTab(tab); }};
        QWidget* view = m_services.makeSettingsView ? m_services.makeSettingsView(this, std::move(selection)) : nullptr;
        // A factory that returns null gets the placeholder as well, so the caller has a widget to
        // add to the layout.
        return view ? view : settingsPlaceholder(this);
    }
    }
    return nullptr;
}

void HistoryWindowView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Sizes set before the first show are provisional and must not collapse the sidebar. showEvent
    // makes the first check with the width the window opens at.
    if (!m_shownOnce) return;
    // A change of height alone is ignored, so a sidebar the user has expanded in a narrow window
    // is not collapsed again by it.
    if (event->oldSize().width() == event->size().width()) return;
    const bool wasCompact = m_state.isCompact();
    m_state.updateAutomaticCompact(event->size().width());
    if (wasCompact != m_state.isCompact()) refresh();
}

void HistoryWindowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The view can be moved to another top-level window between shows. The filter that watches for
    // the close moves with it.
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
    // Needed even after applyPendingRequests, which does not redraw when nothing was requested.
    // The view already counts as visible inside a show event, so m_motionsReady is what keeps the
    // first refresh from moving the columns.
    refresh();
    // What the window shows when it appears is in place at once; later changes move.
    m_motionsReady = true;
}

bool HistoryWindowView::eventFilter(QObject* watched, QEvent* event) {
    // The close is only observed: the event is passed on to the base class, so the window handles
    // it as usual after the state has been reset.
    if (watched == m_observedWindow && event->type() == QEvent::Close) resetAfterClose();
    return QWidget::eventFilter(watched, event);
}

void HistoryWindowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The view fills its whole area itself, because automatic background filling is turned off in
    // the constructor.
    painter.fillRect(rect(), rgb(10, 12, 15));
}

}  // namespace velunt
