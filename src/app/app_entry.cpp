#include "app/app_entry.h"

#include "app/app_controller_port.h"
#include "app/app_state.h"
#include "core/app_paths.h"
#include "core/detached_work.h"
#include "core/pending_work.h"
#include "settings/user_defaults.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace velunt {

namespace {

QString translated(const char* context, const char* text) { return QCoreApplication::translate(context, text); }

const QSize historyWindowSize(1080, 680);

// The screen a new window appears on: the one under the pointer, else the primary one.
QRect availableGeometryForNewWindow() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

void leaveProcessNow(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

int endAfterEventLoop(const VeluntApp& app, AppState& state, int code, const std::function<void()>& closeHistoryWriters) {
    state.setHistoryWriter(nullptr);
    if (!app.quitLeftWorkRunning()) return code;
    // Work of the session still runs on its threads (an engine that did not stop in time): the
    // process ends here, without destroying anything under it.
    if (const auto recorder = state.audioRecorder()) recorder->finish();
    if (closeHistoryWriters) closeHistoryWriters();
    leaveProcessNow(code);
}

QRect placeWindowInside(QSize wanted, QSize minimum, const QRect& available) {
    if (!available.isValid()) return QRect(QPoint(0, 0), wanted.expandedTo(minimum));
    // As large as wanted where the screen allows it, never below the window's minimum.
    const QSize size = wanted.boundedTo(available.size()).expandedTo(minimum);
    // Centred; a window larger than the screen keeps its top-left corner on the screen.
    const int x = available.left() + std::max(0, (available.width() - size.width()) / 2);
    const int y = available.top() + std::max(0, (available.height() - size.height()) / 2);
    return QRect(QPoint(x, y), size);
}

HistoryUnavailableView::HistoryUnavailableView(const QString& problem, QWidget* parent) : QWidget(parent) {
    setMinimumSize(820, 520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 24, 48, 24);
    layout->addStretch();
    auto* icon = new QLabel(this);
    icon->setPixmap(TrayIcon::symbolIcon(QStringLiteral("exclamationmark.triangle")).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* title = new QLabel(translated("HistoryUnavailableView", "미팅 노트를 사용할 수 없습니다"), this);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    title->setFont(bold);
    title->setAlignment(Qt::AlignCenter);
    title->setObjectName(QStringLiteral("title"));
    layout->addWidget(title);
    // A known problem names the file: plain text (a path is not markup) that can be selected and
    // copied.
    auto* description = new QLabel(
        problem.isEmpty() ? translated("HistoryUnavailableView", "기록 데이터베이스 초기화에 실패했습니다. 앱을 다시 시작해 보세요.")
                          : problem,
        this);
    description->setTextFormat(Qt::PlainText);
    description->setTextInteractionFlags(Qt::TextSelectableByMouse);
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    description->setObjectName(QStringLiteral("description"));
    layout->addWidget(description);
    layout->addStretch();
}

VeluntApp::VeluntApp(AppControllerPort& controller, AppEntryOptions options, QObject* parent)
    : QObject(parent), m_controller(controller), m_options(std::move(options)) {
    // The order matters: presence first, the test-run flag before the updater, the store before
    // the start-up wiring.
    m_runningTests = m_options.runningTests.value_or(isUnderTestRunner());
    m_updater = std::make_unique<UpdateChecker>(m_options.updateFeedUrl, m_options.currentVersion);
    if (!m_runningTests) {
        m_updater->start();
        m_updater->onResult = &presentUpdateResult;
    }

    if (m_options.openHistoryStore) m_historyAvailable = m_options.openHistoryStore(m_runningTests);
    if (!m_historyAvailable && m_options.historyStoreProblem) m_historyProblem = m_options.historyStoreProblem();
    m_controller.setHistoryAvailable(m_historyAvailable, m_historyProblem);

    m_dockReopen.openHistoryWindow = [this] { openHistoryWindow(); };
    m_controller.setPresentHistoryWindow([this] { m_dockReopen.handleReopen(); });

    if (!m_runningTests) {
        m_controller.bootstrap();
        if (m_historyAvailable && m_options.backfillCounters) {
            m_backfill = m_options.clock->schedule(backfillDelay, m_options.backfillCounters);
        }
    }
    m_tray = std::make_unique<TrayIcon>(m_controller, menuActions(), m_updater.get());
}

VeluntApp::~VeluntApp() {
    m_backfill.cancel();
    m_quitDeadline.cancel();
    delete m_historyWindow.data();
    delete m_onboardingWindow.data();
}

bool VeluntApp::didCompleteOnboarding() {
    return openStandardDefaults()->value(QStringLiteral("didCompleteOnboarding"), false).toBool();
}

void VeluntApp::handleReopen() {
    m_dockReopen.handleReopen();
    if (!TrayIcon::isHostAvailable()) m_controller.showTranslationOptions();
}

void VeluntApp::showAtLaunch() {
    m_tray->show();
    if (!TrayIcon::isHostAvailable()) m_controller.showTranslationOptions();
    if (didCompleteOnboarding()) return;
    if (!m_onboardingWindow) {
        // Finishing closes this window itself, whichever window has the focus.
        QWidget* window = nullptr;
        if (m_options.makeOnboardingWindow) {
            window = m_options.makeOnboardingWindow([this] {
                if (m_onboardingWindow) m_onboardingWindow->close();
            });
        }
        if (!window) window = new QWidget();
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setObjectName(QStringLiteral("onboarding"));
        window->setWindowTitle(translated("VeluntApp", "Velunt 시작하기"));
        addSettingsShortcut(window);
        m_presence.track(window);
        m_onboardingWindow = window;
    }
    m_onboardingWindow->show();
}

void VeluntApp::addSettingsShortcut(QWidget* window) {
    auto* settings = new QAction(window);
    settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    settings->setShortcutContext(Qt::WindowShortcut);
    connect(settings, &QAction::triggered, this, &VeluntApp::openSettings);
    window->addAction(settings);
}

void VeluntApp::openHistoryWindow() {
    if (!m_historyWindow) {
        auto* window = new QWidget();
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setObjectName(QStringLiteral("history"));
        window->setWindowTitle(translated("VeluntApp", "미팅 노트"));
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        if (!m_historyAvailable) {
            layout->addWidget(new HistoryUnavailableView(m_historyProblem, window), 0, Qt::AlignCenter);
        } else if (m_options.makeHistoryWindowContent) {
            if (QWidget* content = m_options.makeHistoryWindowContent(window)) layout->addWidget(content);
        }
        window->setGeometry(placeWindowInside(historyWindowSize, window->minimumSizeHint(), availableGeometryForNewWindow()));
        addSettingsShortcut(window);
        m_presence.track(window);
        m_dockReopen.setHistoryWindow(window);
        m_historyWindow = window;
    }
    DockReopenController::defaultRestoreWindow(m_historyWindow);
}

void VeluntApp::openSettings() {
    m_controller.requestHistoryWindowMode(WindowMode::settings);
    openHistoryWindow();
    DockReopenController::defaultActivateApplication();
}

void VeluntApp::stopSession() { m_controller.stopSession(); }
void VeluntApp::resumeSession() { m_controller.resumeSession(); }
void VeluntApp::showTranslationOptions() { m_controller.showTranslationOptions(); }
void VeluntApp::dismissStartChoice() { m_controller.dismissStartChoice(); }
void VeluntApp::hideOverlay() { m_controller.hideOverlay(); }
void VeluntApp::showOverlay(bool interactive) { m_controller.showOverlay(interactive); }
void VeluntApp::setOverlayClickThroughSetting(bool value) { m_controller.setOverlayClickThroughSetting(value); }
void VeluntApp::setOverlayClickThrough(bool value) { m_controller.setOverlayClickThrough(value); }

void VeluntApp::openHistoryWindow(WindowMode mode) {
    m_controller.requestHistoryWindowMode(mode);
    openHistoryWindow();
    DockReopenController::defaultActivateApplication();
}

void VeluntApp::checkForUpdates() { m_updater->checkForUpdatesInBackground(); }

void VeluntApp::quit() { requestQuit(); }

void VeluntApp::requestQuit() {
    const auto sessionOver = [this] {
        const MenuBarState::Status status = m_controller.menuState().status;
        return status == MenuBarState::Status::idle || status == MenuBarState::Status::failed;
    };
    if (m_quitting) return;
    m_quitting = true;
    // The meeting-notes window goes first: a pending title edit is stored as it leaves the
    // screen, and nothing it draws competes with finishing the session.
    if (m_historyWindow) m_historyWindow->hide();
    const auto finish = [this] {
        if (std::exchange(m_quitFinished, true)) return;
        m_quitDeadline.cancel();
        disconnect(&m_controller, &AppControllerPort::menuStateChanged, this, nullptr);
        m_options.quitApplication();
    };
    const auto giveUpWaiting = [this, finish] {
        if (!m_quitFinished) m_quitGaveUpWaiting = true;
        finish();
    };
    // What the session left running (its engines stopping, its last translation requests ending)
    // waits for turns of the event loop: the loop ends after it, or it would stay suspended with
    // the engines it holds. It gets its own while once the session is over.
    const auto afterSession = [this, finish, giveUpWaiting] {
        disconnect(&m_controller, &AppControllerPort::menuStateChanged, this, nullptr);
        m_quitDeadline.cancel();
        m_quitDeadline = m_options.clock->schedule(quitWorkTimeout, giveUpWaiting);
        m_controller.whenSessionWorkEnded(finish);
    };
    if (sessionOver()) {
        afterSession();
        return;
    }
    // The stop finishes and saves the meeting once the engines have delivered their last words;
    // the session then reports idle.
    connect(&m_controller, &AppControllerPort::menuStateChanged, this, [sessionOver, afterSession] {
        if (sessionOver()) afterSession();
    });
    m_quitDeadline = m_options.clock->schedule(quitStopTimeout, giveUpWaiting);
    m_controller.stopSession();
}

QuitOnTerminationSignals::QuitOnTerminationSignals() : m_signals([this](int) { received(); }) {}

void QuitOnTerminationSignals::attach(VeluntApp& app) {
    m_app = &app;
    // A quit asked for before the event loop runs would end no loop: it waits for the loop's
    // first turn.
    if (std::exchange(m_quitBeforeRunning, false))
        QMetaObject::invokeMethod(&app, [&app] { app.requestQuit(); }, Qt::QueuedConnection);
}

void QuitOnTerminationSignals::detach() {
    m_app = nullptr;
    m_ended = true;
}

void QuitOnTerminationSignals::received() {
    if (m_ended || ++m_received > 1) {
        QCoreApplication::quit();
        return;
    }
    if (m_app) m_app->requestQuit();
    else m_quitBeforeRunning = true;
}

bool VeluntApp::quitLeftWorkRunning() const {
    return m_quitGaveUpWaiting || PendingWork::count() > 0 || DetachedWork::count() > 0;
}

}  // namespace velunt
