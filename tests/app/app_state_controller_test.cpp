// The shell over the real session controller: the tray menu's entries reaching `AppState` through
// `AppStateController`, the start-up wiring with fakes, and the microphone-activity notification's
// buttons over a fake desktop notification service.

#include "app/app_entry.h"
#include "app/app_state_controller.h"
#include "app/desktop_session_notifications.h"
#include "app/notification_manager.h"
#include "app/startup_services.h"
#include "app_state_fixture.h"
#include "audio/mic_activity_monitor.h"
#include "fake_notification_server.h"
#include "history/meeting.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "settings/hot_key_center.h"

#include <QAction>
#include <QDBusConnection>
#include <QMenu>

namespace velunt {
namespace {

using test::FakeNotificationServer;
using test::q;

class AppStateControllerTest : public test::AppStateFixture {
protected:
    std::unique_ptr<AppStateController> controller;
    std::unique_ptr<VeluntApp> shell;
    int menuChanges = 0;

    void launch(bool withStore = true) {
        makeApp(withStore);
        controller = std::make_unique<AppStateController>(*app);
        QObject::connect(controller.get(), &AppControllerPort::menuStateChanged, [this] { ++menuChanges; });
        AppEntryOptions options;
        options.runningTests = true;
        options.clock = clock;
        options.updateFeedUrl = QUrl(QStringLiteral("http://127.0.0.1:9/feed.json"));
        options.openHistoryStore = [withStore](bool) { return withStore; };
        shell = std::make_unique<VeluntApp>(*controller, options);
    }

    void TearDown() override {
        shell.reset();
        controller.reset();
        AppStateFixture::TearDown();
    }

    // Chooses the tray menu's entry titled `title`, as built for the state of this moment.
    bool choose(const char* title) {
        shell->tray().rebuild();
        QAction* action = shell->tray().actionTitled(q(title));
        if (!action || !action->isEnabled()) return false;
        action->trigger();
        settle();
        return true;
    }

    QString statusLine() const { return MenuBarModel::statusText(controller->menuState()); }

    void waitForTeardown() {
        ASSERT_TRUE(test::waitUntil([&] {
            settle();
            return !app->isTearingDown();
        }));
    }
};

TEST_F(AppStateControllerTest, MenuEntriesReachTheSessionController) {
    launch();
    EXPECT_EQ(statusLine(), q("대기 중"));
    EXPECT_TRUE(controller->menuState().hasHistoryWriter);

    // "세션 시작" opens the start choice; click-through is stored but the panel keeps the mouse.
    ASSERT_TRUE(choose("세션 시작"));
    EXPECT_EQ(app->subtitleStore().phase().kind, PipelinePhase::Kind::choosingMode);
    EXPECT_TRUE(overlay->visible);
    EXPECT_GT(menuChanges, 0);
    EXPECT_EQ(statusLine(), q("시작 방식 선택 중"));
    ASSERT_TRUE(choose("클릭 통과"));
    EXPECT_TRUE(settings->overlayClickThrough());
    EXPECT_EQ(overlay->clickThroughCalls, std::vector<bool>({false}));
    EXPECT_TRUE(controller->menuState().overlayClickThrough);

    // "시작 선택 닫기" closes it again.
    ASSERT_TRUE(choose("시작 선택 닫기"));
    EXPECT_EQ(app->subtitleStore().phase().kind, PipelinePhase::Kind::idle);
    EXPECT_FALSE(overlay->visible);
    EXPECT_FALSE(app->isOverlayShown());

    // From the start choice the overlay's recording button starts a session; the menu follows.
    ASSERT_TRUE(choose("세션 시작"));
    overlay->actions.onStartRecording();
    settle();
    ASSERT_EQ(app->status().kind(), K::translating);
    EXPECT_EQ(controller->menuState().status, MenuBarState::Status::translating);
    EXPECT_TRUE(controller->menuState().isRecordingMeeting);
    EXPECT_EQ(statusLine(), q("회의 듣는 중 · 기록 중"));
    EXPECT_TRUE(test::waitUntil([&] { return shell->tray().currentSymbolName() == QStringLiteral("captions.bubble.fill"); }));

    // The overlay toggle hides and shows the panel; shown from the menu it lets clicks through.
    ASSERT_TRUE(choose("오버레이 표시"));
    EXPECT_FALSE(app->isOverlayShown());
    EXPECT_FALSE(overlay->visible);
    ASSERT_TRUE(choose("오버레이 표시"));
    EXPECT_TRUE(app->isOverlayShown());
    EXPECT_TRUE(overlay->ignoresMouseEvents);
    ASSERT_TRUE(choose("클릭 통과"));
    EXPECT_FALSE(settings->overlayClickThrough());
    EXPECT_EQ(overlay->clickThroughCalls, std::vector<bool>({false, false}));

    // Paused with the remembered mode: "세션 재개" resumes.
    app->pauseSession();
    waitForTeardown();
    ASSERT_EQ(app->status().kind(), K::paused);
    EXPECT_EQ(statusLine(), q("일시정지됨 · 기록 중"));
    ASSERT_TRUE(choose("세션 재개"));
    EXPECT_EQ(app->status().kind(), K::translating);
    EXPECT_EQ(app->activeSessionMode(), std::optional(TranslationSessionMode::recording));

    // "세션 중지" ends it.
    ASSERT_TRUE(choose("세션 중지"));
    waitForTeardown();
    EXPECT_EQ(app->status().kind(), K::idle);
    EXPECT_FALSE(controller->menuState().isRecordingMeeting);
    EXPECT_EQ(statusLine(), q("대기 중"));
    EXPECT_FALSE(app->hasCaptureTask());

    // The window entries set the requested mode and open the history window.
    const std::vector<std::pair<const char*, HistoryWindowMode>> windows = {
        {"사용 기록...", HistoryWindowMode::statistics},
        {"미팅 노트...", HistoryWindowMode::records},
        {"설정...", HistoryWindowMode::settings},
    };
    for (const auto& [title, mode] : windows) {
        ASSERT_TRUE(choose(title)) << title;
        EXPECT_EQ(app->requestedHistoryWindowMode(), std::optional(mode)) << title;
    }
    ASSERT_NE(shell->historyWindow(), nullptr);
    EXPECT_TRUE(shell->historyWindow()->isVisible());
}

TEST_F(AppStateControllerTest, MenuStateFollowsFailuresIssuesAndMissingStore) {
    launch(false);
    EXPECT_FALSE(controller->menuState().hasHistoryWriter);
    capture->failStartWith = q("캡처 실패");
    app->startSession(TranslationSessionMode::captionsOnly, SpeakerMode::off);
    settle();
    ASSERT_EQ(app->status().kind(), K::failed);
    const MenuBarState state = controller->menuState();
    EXPECT_EQ(state.status, MenuBarState::Status::failed);
    EXPECT_EQ(state.failureText, q("캡처 실패"));
    EXPECT_EQ(statusLine(), q("오류: 캡처 실패"));
    shell->tray().rebuild();
    EXPECT_NE(shell->tray().actionTitled(q("세션 시작")), nullptr);

    // Recording without a store is refused with the message in the overlay.
    app->startSession(TranslationSessionMode::recording, SpeakerMode::off);
    settle();
    EXPECT_EQ(app->subtitleStore().phase().kind, PipelinePhase::Kind::blocked);

    // The history mode maps both ways.
    for (auto mode : {HistoryWindowMode::records, HistoryWindowMode::statistics, HistoryWindowMode::settings})
        EXPECT_EQ(AppStateController::historyWindowMode(AppStateController::windowMode(mode)), mode);
}

TEST_F(AppStateControllerTest, HistoryUnavailableDropsTheWriter) {
    makeApp(true);
    AppStateController adapter(*app);
    int changes = 0;
    QObject::connect(&adapter, &AppControllerPort::menuStateChanged, [&] { ++changes; });
    adapter.setHistoryAvailable(false, QStringLiteral("the store's problem"));
    EXPECT_EQ(app->historyWriter(), nullptr);
    EXPECT_EQ(app->overlayControls().recordingUnavailableReason(), std::optional(QStringLiteral("the store's problem")));
    EXPECT_FALSE(adapter.menuState().hasHistoryWriter);
    EXPECT_GE(changes, 1);
    bool presented = false;
    adapter.setPresentHistoryWindow([&] { presented = true; });
    app->openMeetingFromNotification(QStringLiteral("m"));
    EXPECT_TRUE(presented);
}

// The start-up wiring with fakes for the notification service, the monitor and the hot keys.
class BootstrapTest : public test::AppStateFixture {
protected:
    int configured = 0;
    NotificationResponses responses;
    std::function<void(bool)> micChanged;
    int monitorsStarted = 0;
    std::optional<std::pair<HotKeySpec, HotKeySpec>> hotKeys;
    std::function<void(SessionHotKeyAction)> hotKeyPressed;
    struct SummaryFailure {
        QVariant meetingID;
        QString title;
        QString message;
    };
    std::vector<SummaryFailure> summaryFailures;
    int presented = 0;

    void makeWiredApp() {
        AppServices s = makeServices();
        s.configureNotifications = [this](NotificationResponses r) {
            ++configured;
            responses = std::move(r);
        };
        s.startMicActivityMonitor = [this](std::function<void(bool)> onChange) {
            ++monitorsStarted;
            micChanged = std::move(onChange);
        };
        s.startHotKeys = [this](HotKeySpec translation, HotKeySpec overlayKey, std::function<void(SessionHotKeyAction)> f) {
            hotKeys = std::pair(translation, overlayKey);
            hotKeyPressed = std::move(f);
        };
        s.postSummaryFailed = [this](const QVariant& id, const QString& title, const QString& message) {
            summaryFailures.push_back({id, title, message});
        };
        app = std::make_unique<AppState>(*settings, std::move(s));
        app->setHistoryWriter(&writer);
        app->presentHistoryWindow = [this] { ++presented; };
    }
};

TEST_F(BootstrapTest, WiresNotificationsMonitorAndHotKeys) {
    makeWiredApp();
    EXPECT_EQ(configured, 0);
    const HotKeySpec translation{17, hotkey_modifier::control | hotkey_modifier::option};
    settings->setTranslationHotKey(translation);
    app->bootstrap();
    EXPECT_EQ(configured, 1);
    EXPECT_EQ(monitorsStarted, 1);
    ASSERT_TRUE(hotKeys);
    EXPECT_EQ(hotKeys->first, translation);
    EXPECT_EQ(hotKeys->second, settings->overlayHotKey());

    // The microphone coming into use while idle posts the notification; going idle never does.
    micChanged(true);
    EXPECT_TRUE(app->isMicActive());
    EXPECT_EQ(notifications->posts, QStringList({QStringLiteral("mic")}));
    micChanged(false);
    EXPECT_FALSE(app->isMicActive());
    EXPECT_EQ(notifications->posts.size(), 1);

    // Hot keys: the overlay key shows and hides the overlay; the translation key opens the start choice.
    hotKeyPressed(SessionHotKeyAction::toggleOverlay);
    EXPECT_TRUE(app->isOverlayShown());
    hotKeyPressed(SessionHotKeyAction::toggleOverlay);
    EXPECT_FALSE(app->isOverlayShown());
    hotKeyPressed(SessionHotKeyAction::toggleTranslation);
    EXPECT_EQ(app->subtitleStore().phase().kind, PipelinePhase::Kind::choosingMode);
    responses.showTranslationOptions();  // the notification's body while the choice is open: unchanged
    EXPECT_EQ(app->subtitleStore().phase().kind, PipelinePhase::Kind::choosingMode);
    app->dismissStartChoice();

    // The recording button starts directly, with the speaker mode stored when it arrives.
    settings->setLastUsedSpeakerMode(SpeakerMode::sourceSeparated);
    responses.startRecording();
    settle();
    ASSERT_EQ(app->status().kind(), K::translating);
    EXPECT_EQ(app->activeSessionMode(), std::optional(TranslationSessionMode::recording));
    EXPECT_EQ(app->activeSpeakerMode(), std::optional(SpeakerMode::sourceSeparated));
    EXPECT_TRUE(writer.current);
    // While a session runs the microphone notification is not posted.
    micChanged(true);
    EXPECT_EQ(notifications->posts.size(), 1);
    stopAndSettle();

    settings->setLastUsedSpeakerMode(SpeakerMode::off);
    responses.startCaptionsOnly();
    settle();
    ASSERT_EQ(app->status().kind(), K::translating);
    EXPECT_EQ(app->activeSessionMode(), std::optional(TranslationSessionMode::captionsOnly));
    EXPECT_EQ(app->activeSpeakerMode(), std::optional(SpeakerMode::off));
    stopAndSettle();

    // A paused session still gets the notification.
    responses.startCaptionsOnly();
    settle();
    app->pauseSession();
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return app->status().is(K::paused);
    }));
    micChanged(false);
    micChanged(true);
    EXPECT_EQ(notifications->posts.size(), 2);
    stopAndSettle();

    // A click on the summary-failed notification opens that meeting in the meeting notes.
    app->setRequestedHistoryWindowMode(HistoryWindowMode::statistics);
    responses.openMeeting(QStringLiteral("meeting-7"));
    EXPECT_EQ(app->requestedHistoryMeetingID(), QVariant(QStringLiteral("meeting-7")));
    EXPECT_EQ(app->requestedHistoryWindowMode(), std::optional(HistoryWindowMode::records));
    EXPECT_EQ(presented, 1);

    // Answers that arrive after the controller is gone do nothing.
    app.reset();
    responses.startRecording();
    responses.showTranslationOptions();
    responses.openMeeting(QStringLiteral("m"));
    micChanged(true);
    hotKeyPressed(SessionHotKeyAction::toggleOverlay);
    EXPECT_EQ(capture->startCount, 3);
}

TEST_F(BootstrapTest, SummaryFailureNamesTheStoredMeeting) {
    makeWiredApp();
    auto container = ModelContainer::openInMemory();
    Meeting* meeting = container->mainContext().insert(
        Meeting::make(QDateTime::currentDateTime(), q("주간 회의"), QStringLiteral("whisper"), QStringLiteral("mlx"),
                      SpeakerMode::off));
    container->mainContext().save();
    app->notifySummaryFailed(*meeting, q("요약 엔진 오류"));
    ASSERT_EQ(summaryFailures.size(), 1u);
    EXPECT_EQ(summaryFailures[0].title, q("주간 회의"));
    EXPECT_EQ(summaryFailures[0].message, q("요약 엔진 오류"));
    const auto decoded = PersistentIdentifier::fromJson(summaryFailures[0].meetingID.toString().toUtf8());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, meeting->persistentModelID());

    // A meeting that was never stored is still reported, without an identifier.
    auto loose = Meeting::make(QDateTime::currentDateTime(), q("임시"), QStringLiteral("whisper"), QStringLiteral("mlx"),
                               SpeakerMode::off);
    app->notifySummaryFailed(*loose, q("x"));
    ASSERT_EQ(summaryFailures.size(), 2u);
    EXPECT_FALSE(summaryFailures[1].meetingID.isValid());
}

TEST_F(AppStateControllerTest, MicNotificationButtonStartsSessionOverTheNotificationService) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    FakeNotificationServer server;
    if (!server.isRegistered()) GTEST_SKIP() << "notification name taken";
    NotificationManager manager;
    MicActivityMonitor monitor(clock);
    HotKeyCenter hotKeyCenter;
    AppServices s = makeServices();
    s.notifications = std::make_shared<DesktopSessionNotifications>(manager);
    installStartupServices(s, manager, monitor, hotKeyCenter);
    app = std::make_unique<AppState>(*settings, std::move(s));
    app->setHistoryWriter(&writer);
    AppStateController adapter(*app);
    adapter.bootstrap();
    EXPECT_TRUE(monitor.isStarted());

    auto postAndWait = [&](int count) {
        return test::waitUntil([&] { return server.calls().size() >= count && manager.posted().size() >= count; },
                               std::chrono::seconds(30));
    };
    settings->setLastUsedSpeakerMode(SpeakerMode::sourceSeparated);
    app->handleMicActivityChange(true);
    ASSERT_TRUE(postAndWait(1));
    const uint first = server.calls().last().id;
    EXPECT_EQ(server.calls().last().summary, q("회의가 감지되었습니다"));

    // An id the service never got from us is ignored.
    server.invokeAction(first + 100, NotificationManager::startRecordingAction);
    settle();
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(app->status().kind(), K::idle);
    EXPECT_EQ(capture->startCount, 0);

    // The recording button starts a recording session with the stored speaker mode.
    server.invokeAction(first, NotificationManager::startRecordingAction);
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return app->status().is(K::translating);
    }, std::chrono::seconds(30)));
    EXPECT_EQ(app->activeSessionMode(), std::optional(TranslationSessionMode::recording));
    EXPECT_EQ(app->activeSpeakerMode(), std::optional(SpeakerMode::sourceSeparated));
    EXPECT_EQ(capture->startCount, 1);
    stopAndSettle();

    // The body of a second notification opens the start choice.
    app->handleMicActivityChange(false);
    app->handleMicActivityChange(true);
    ASSERT_TRUE(postAndWait(2));
    server.invokeAction(server.calls().last().id, NotificationManager::defaultAction);
    ASSERT_TRUE(test::waitUntil([&] {
        return app->subtitleStore().phase().kind == PipelinePhase::Kind::choosingMode;
    }, std::chrono::seconds(30)));
    EXPECT_EQ(capture->startCount, 1);

    // The hot-key centre's presses reach the controller.
    const bool shown = app->isOverlayShown();
    hotKeyCenter.handleHotKey(static_cast<quint32>(HotKeyCenter::Action::toggleOverlay));
    EXPECT_NE(app->isOverlayShown(), shown);
}

}  // namespace
}  // namespace velunt
