/*
 * Launches VeluntApp inside the test process with a fake controller and a hand-driven clock, then
 * checks what the launch does and which windows and tray entries it brings up. Each test builds a
 * Launch, sets window factories on it if it needs them, and calls start() before it touches the
 * app. Controller commands come back as text in controller.calls, in the order they arrived, while
 * store opening and backfill report through callbacks into the Launch. The standard defaults
 * outlast a single test, so a test that marks onboarding as completed removes the mark again.
 */
#include "app/app_entry.h"
#include "core/clock.h"
#include "fake_app_controller.h"
#include "settings/user_defaults.h"
#include "support/test_env.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QScreen>

#include <gtest/gtest.h>

namespace velunt {
namespace {

using test::FakeAppController;
using Status = MenuBarState::Status;

// The app is declared after the clock, the controller and the values its callbacks write to, so it
// is destroyed before them. Those callbacks hold this pointer, which means a Launch has to stay
// where it was built.
struct Launch {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeAppController controller;
    // Stays empty until the app asks for the store, so comparing it with true or false also proves
    // that the store was opened.
    std::optional<bool> storeOpenedInMemory;
    int backfills = 0;
    std::unique_ptr<VeluntApp> app;
    std::function<QWidget*(QWidget*)> makeHistoryWindowContent;
    std::function<QWidget*(std::function<void()>)> makeOnboardingWindow;

    // The factories are copied into the options here, so a test has to set them before it calls
    // start. An empty runningTests leaves the app to find out for itself, and false makes it
    // launch as it does outside tests. storeOpens is the answer the app gets when it opens the
    // history store.
    void start(std::optional<bool> runningTests, bool storeOpens) {
        AppEntryOptions options;
        options.makeHistoryWindowContent = makeHistoryWindowContent;
        options.makeOnboardingWindow = makeOnboardingWindow;
        options.runningTests = runningTests;
        options.clock = clock;
        // A loopback address, so that a launch that starts the updater asks no outside server for
        // its feed.
        options.updateFeedUrl = QUrl(QStringLiteral("http://127.0.0.1:9/feed.json"));
        options.openHistoryStore = [this, storeOpens](bool inMemory) {
            storeOpenedInMemory = inMemory;
            return storeOpens;
        };
        options.backfillCounters = [this] { ++backfills; };
        app = std::make_unique<VeluntApp>(controller, options);
    }
};

TEST(AppEntry, UnderTheTestRunnerNoBootstrapNoBackfillStoreInMemory) {
    Launch launch;
    launch.start(std::nullopt, true);  // the shared test main sets VELUNT_UNDER_TEST
    EXPECT_TRUE(launch.app->isRunningTests());
    EXPECT_EQ(launch.storeOpenedInMemory, std::optional<bool>(true));
    EXPECT_EQ(launch.controller.historyAvailable, std::optional<bool>(true));
    EXPECT_EQ(launch.controller.bootstrapCount, 0);
    EXPECT_FALSE(launch.app->updater().isStarted());
    EXPECT_FALSE(launch.app->isBackfillScheduled());
    // Ten seconds is well past the two-second delay of a launch outside tests, so a backfill
    // scheduled by mistake would have run by now.
    launch.clock->advance(std::chrono::seconds(10));
    EXPECT_EQ(launch.backfills, 0);
}

TEST(AppEntry, OutsideTestsBootstrapRunsAndBackfillFollowsAfterTwoSeconds) {
    Launch launch;
    launch.start(false, true);
    EXPECT_EQ(launch.storeOpenedInMemory, std::optional<bool>(false));
    EXPECT_EQ(launch.controller.bootstrapCount, 1);
    EXPECT_TRUE(launch.app->updater().isStarted());
    EXPECT_TRUE(launch.app->updater().canCheckForUpdates());
    // Stops one millisecond short of the delay: at 1999 ms the count must still be 0, and the next
    // millisecond, 2000 in all, brings it to 1.
    launch.clock->advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(launch.backfills, 0);
    launch.clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(launch.backfills, 1);
    // The backfill is a single shot: a repeating two-second timer would have added five more runs
    // here.
    launch.clock->advance(std::chrono::seconds(10));
    EXPECT_EQ(launch.backfills, 1);
}

TEST(AppEntry, StoreThatCannotOpenLeavesHistoryUnavailableAndBootstrapStillRuns) {
    Launch launch;
    launch.start(false, false);
    EXPECT_FALSE(launch.app->isHistoryAvailable());
    // The controller is told of the failure explicitly: the value is false, not an optional left
    // empty.
    EXPECT_EQ(launch.controller.historyAvailable, std::optional<bool>(false));
    EXPECT_EQ(launch.controller.bootstrapCount, 1);
    EXPECT_FALSE(launch.app->isBackfillScheduled());
    launch.clock->advance(std::chrono::seconds(5));
    EXPECT_EQ(launch.backfills, 0);

    // The history window then shows the unavailable view at its default size as far as the screen
    // has room; the settings command still opens it.
    launch.app->openSettings();
    QWidget* window = launch.app->historyWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("미팅 노트"));
    // The expected size is worked out from the screen the window is on, so the check does not
    // depend on the test machine. With 1000 by 640 available and a smaller minimum, for example,
    // the window is 1000 by 640 instead of 1080 by 680.
    EXPECT_EQ(window->size(),
              placeWindowInside(QSize(1080, 680), window->minimumSizeHint(), window->screen()->availableGeometry()).size());
    auto* view = window->findChild<HistoryUnavailableView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_GE(view->minimumWidth(), 820);
    EXPECT_GE(view->minimumHeight(), 520);
    auto* title = view->findChild<QLabel*>(QStringLiteral("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("미팅 노트를 사용할 수 없습니다"));
    // The settings mode is requested even though the window can only show the unavailable view.
    EXPECT_TRUE(launch.controller.calls.contains(QStringLiteral("requestHistoryWindowMode(2)")));
}

TEST(AppEntry, TrayIconFollowsStatusAndMenuReachesController) {
    Launch launch;
    launch.start(std::nullopt, true);
    TrayIcon& tray = launch.app->tray();
    const std::vector<std::pair<Status, QString>> symbols = {
        {Status::idle, QStringLiteral("captions.bubble")},
        {Status::starting, QStringLiteral("captions.bubble.fill")},
        {Status::translating, QStringLiteral("captions.bubble.fill")},
        {Status::paused, QStringLiteral("pause.circle")},
        {Status::failed, QStringLiteral("exclamationmark.bubble")},
    };
    for (const auto& [status, symbol] : symbols) {
        MenuBarState state;
        state.status = status;
        // Set for every status, also for those that are no failure, so that the symbol is seen to
        // follow the status and not the presence of a failure text.
        state.failureText = QStringLiteral("any text");
        launch.controller.setState(state);
        // The icon may follow the state only in a later turn of the event loop, so the name is
        // polled instead of read once.
        ASSERT_TRUE(test::waitUntil([&] { return tray.currentSymbolName() == symbol; }));
        EXPECT_FALSE(TrayIcon::symbolIcon(symbol).isNull());
    }

    // Start choice on screen: the overlay toggle shows the panel interactively; click-through is
    // stored but the panel keeps taking the mouse.
    MenuBarState choosing;
    choosing.phase = PipelinePhase::choosingMode();
    launch.controller.setState(choosing);
    // Rebuilds the menu from the state just set, so that the actions looked up below belong to it.
    // The calls are cleared after that, which leaves only what the triggers cause.
    tray.rebuild();
    launch.controller.calls.clear();
    tray.actionTitled(QStringLiteral("시작 선택 닫기"))->trigger();
    tray.actionTitled(QStringLiteral("오버레이 표시"))->trigger();
    tray.actionTitled(QStringLiteral("클릭 통과"))->trigger();
    // The whole list is compared, so the order counts too: the click-through setting is stored
    // before the panel is told.
    EXPECT_EQ(launch.controller.calls,
              QStringList({QStringLiteral("dismissStartChoice"), QStringLiteral("showOverlay(interactive)"),
                           QStringLiteral("setting.overlayClickThrough=1"), QStringLiteral("overlay.setClickThrough(0)")}));

    // A running session with the overlay shown: the toggle hides it; click-through off reaches
    // the panel as it is.
    MenuBarState running;
    running.status = Status::translating;
    running.phase = PipelinePhase::listening();
    running.isOverlayShown = true;
    running.overlayClickThrough = true;
    launch.controller.setState(running);
    tray.rebuild();
    launch.controller.calls.clear();
    tray.actionTitled(QStringLiteral("세션 중지"))->trigger();
    tray.actionTitled(QStringLiteral("오버레이 표시"))->trigger();
    tray.actionTitled(QStringLiteral("클릭 통과"))->trigger();
    EXPECT_EQ(launch.controller.calls,
              QStringList({QStringLiteral("stopSession"), QStringLiteral("hideOverlay"),
                           QStringLiteral("setting.overlayClickThrough=0"), QStringLiteral("overlay.setClickThrough(0)")}));

    // The window entries request their mode and open the history window.
    launch.controller.calls.clear();
    tray.actionTitled(QStringLiteral("미팅 노트..."))->trigger();
    tray.actionTitled(QStringLiteral("사용 기록..."))->trigger();
    // The number is the mode asked for: 0 from the notes entry and 1 from the usage entry, where
    // the settings command in the test above gives 2.
    EXPECT_EQ(launch.controller.calls, QStringList({QStringLiteral("requestHistoryWindowMode(0)"),
                                                    QStringLiteral("requestHistoryWindowMode(1)")}));
    ASSERT_NE(launch.app->historyWindow(), nullptr);
    EXPECT_TRUE(launch.app->historyWindow()->isVisible());
    EXPECT_EQ(tray.actionTitled(QStringLiteral("설정..."))->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    // Under the test runner the updater is not started: the command is disabled.
    EXPECT_FALSE(tray.actionTitled(QStringLiteral("업데이트 확인..."))->isEnabled());
}

TEST(AppEntry, OnboardingWindowAtLaunchUntilCompleted) {
    {
        // Each launch has a scope of its own, so the first app is destroyed before the flag
        // changes and the second one starts.
        Launch launch;
        launch.start(std::nullopt, true);
        launch.app->showAtLaunch();
        ASSERT_NE(launch.app->onboardingWindow(), nullptr);
        EXPECT_EQ(launch.app->onboardingWindow()->windowTitle(), QStringLiteral("Velunt 시작하기"));
        EXPECT_TRUE(launch.app->onboardingWindow()->isVisible());
        EXPECT_EQ(launch.app->presenceController().visibleWindowTokens().size(), 1);
    }
    openStandardDefaults()->setValue(QStringLiteral("didCompleteOnboarding"), true);
    {
        Launch launch;
        launch.start(std::nullopt, true);
        launch.app->showAtLaunch();
        EXPECT_EQ(launch.app->onboardingWindow(), nullptr);
    }
    // A flag left behind would keep the onboarding window away in later tests. Only EXPECT checks
    // stand between setting and removing it, so this line is reached even when one of them fails.
    openStandardDefaults()->remove(QStringLiteral("didCompleteOnboarding"));
}

TEST(AppEntry, WindowFactoriesBuildTheHistoryContentAndTheOnboardingWindow) {
    {
        Launch launch;
        int contents = 0;
        // The factory gets the history window as the parent for what it builds, so Qt deletes the
        // content together with the window.
        launch.makeHistoryWindowContent = [&contents](QWidget* window) -> QWidget* {
            ++contents;
            auto* content = new QLabel(QStringLiteral("history content"), window);
            content->setObjectName(QStringLiteral("content"));
            return content;
        };
        std::function<void()> finish;
        // Keeps the callback the app hands over, so that the test can play the last onboarding
        // step itself. The label has no parent, which makes it a window of its own.
        launch.makeOnboardingWindow = [&finish](std::function<void()> onFinish) -> QWidget* {
            finish = std::move(onFinish);
            return new QLabel(QStringLiteral("onboarding"));
        };
        launch.start(std::nullopt, true);
        launch.app->openHistoryWindow();
        ASSERT_NE(launch.app->historyWindow(), nullptr);
        EXPECT_EQ(contents, 1);
        auto* content = launch.app->historyWindow()->findChild<QLabel*>(QStringLiteral("content"));
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->parentWidget(), launch.app->historyWindow());
        launch.app->openHistoryWindow();  // already open: not built again
        EXPECT_EQ(contents, 1);

        launch.app->showAtLaunch();
        // A QPointer turns null when its widget is deleted, so the test can watch the window go
        // away without touching freed memory.
        QPointer<QWidget> onboarding = launch.app->onboardingWindow();
        ASSERT_NE(onboarding, nullptr);
        EXPECT_EQ(qobject_cast<QLabel*>(onboarding.data())->text(), QStringLiteral("onboarding"));
        EXPECT_EQ(onboarding->windowTitle(), QStringLiteral("Velunt 시작하기"));
        EXPECT_TRUE(onboarding->isVisible());
        // Calling an empty std::function throws, so the callback is checked before it is used.
        ASSERT_TRUE(finish);
        finish();  // the last step closes the window
        ASSERT_TRUE(test::waitUntil([&] { return onboarding.isNull(); }));
        finish();  // and a late call does nothing
    }
    {
        // Without a store the window says so and the content is never built.
        Launch launch;
        int contents = 0;
        launch.makeHistoryWindowContent = [&contents](QWidget*) -> QWidget* {
            ++contents;
            return nullptr;
        };
        launch.start(std::nullopt, false);
        launch.app->openHistoryWindow();
        EXPECT_EQ(contents, 0);
        EXPECT_NE(launch.app->historyWindow()->findChild<HistoryUnavailableView*>(), nullptr);
    }
}

TEST(AppEntry, ANewWindowIsPlacedInsideTheScreensAvailableGeometry) {
    const QSize wanted(1080, 680);
    const QSize minimum(820, 560);
    // The second case, worked through: the left edge is 1920 + (1600 - 1080) / 2 = 2180 and the
    // top edge is 32 + (968 - 680) / 2 = 176. In the last case the available 800 by 500 is raised
    // to the minimum of 820 by 560, and the window starts at the area's own corner, 100, 50.
    const struct {
        QRect available;
        QRect expected;
    } cases[] = {
        // Room to spare: the wanted size, centred.
        {QRect(0, 0, 1600, 1000), QRect(260, 160, 1080, 680)},
        // A second screen to the right, below a top panel.
        {QRect(1920, 32, 1600, 968), QRect(2180, 176, 1080, 680)},
        // Smaller than wanted: the whole available area.
        {QRect(0, 0, 1000, 640), QRect(0, 0, 1000, 640)},
        // Smaller than the window's minimum: the minimum, from the top-left corner of the screen.
        {QRect(100, 50, 800, 500), QRect(100, 50, 820, 560)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available.x());
        const QRect placed = placeWindowInside(wanted, minimum, c.available);
        EXPECT_EQ(placed, c.expected);
        // Holds in the last case as well, where the window's 100 + 820 = 920 reaches past the
        // area's 100 + 800 = 900: the size may overflow, the top-left corner may not.
        EXPECT_TRUE(c.available.contains(placed.topLeft()));
    }

    // The history window as opened: on the screen, inside its available geometry where it fits.
    Launch launch;
    launch.makeHistoryWindowContent = [](QWidget* window) -> QWidget* {
        auto* content = new QWidget(window);
        content->setMinimumSize(820, 560);
        return content;
    };
    launch.start(std::nullopt, true);
    launch.app->openHistoryWindow();
    QWidget* window = launch.app->historyWindow();
    ASSERT_NE(window, nullptr);
    const QRect available = window->screen()->availableGeometry();
    // The minimum is taken from the window itself, not from the content's 820 by 560, because the
    // expected place has to follow what the window reports.
    EXPECT_EQ(window->geometry(), placeWindowInside(QSize(1080, 680), window->minimumSizeHint(), available));
    EXPECT_TRUE(available.contains(window->geometry().topLeft()));
}

// The test runner's desktop has no tray host: a launch and a second launch open the start choice,
// so that the app can be reached without its icon.
TEST(AppEntry, WithoutATrayHostLaunchAndReopenOpenTheStartChoice) {
    // The rest of the test rests on this condition. It is asserted before the flag is set, so a
    // failure here leaves the defaults as they were.
    ASSERT_FALSE(TrayIcon::isHostAvailable());
    openStandardDefaults()->setValue(QStringLiteral("didCompleteOnboarding"), true);
    Launch launch;
    launch.start(std::nullopt, true);
    launch.app->showAtLaunch();
    EXPECT_EQ(launch.controller.calls.count(QStringLiteral("showTranslationOptions")), 1);
    EXPECT_TRUE(launch.app->tray().isShown());
    launch.app->handleReopen();
    // The calls are not cleared in between, so the count adds up: one from the launch and one from
    // the reopen.
    EXPECT_EQ(launch.controller.calls.count(QStringLiteral("showTranslationOptions")), 2);
    openStandardDefaults()->remove(QStringLiteral("didCompleteOnboarding"));
}

TEST(AppEntry, PresentHistoryWindowReopensThroughDockController) {
    Launch launch;
    launch.start(std::nullopt, true);
    // The callback is empty unless the start has installed it on the controller, and calling it
    // empty would throw.
    ASSERT_TRUE(launch.controller.presentHistoryWindow);
    EXPECT_EQ(launch.app->historyWindow(), nullptr);
    launch.controller.presentHistoryWindow();
    QPointer<QWidget> first = launch.app->historyWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    // Open again: the same window comes forward.
    launch.controller.presentHistoryWindow();
    EXPECT_EQ(launch.app->historyWindow(), first.data());
    // Closed: the next reopen makes a new one.
    first->close();
    // The window may be deleted only in a later turn of the event loop. Waiting for the null
    // pointer makes sure that the reopen below cannot simply find the old window again.
    ASSERT_TRUE(test::waitUntil([&] { return first.isNull(); }));
    launch.app->handleReopen();
    ASSERT_NE(launch.app->historyWindow(), nullptr);
    EXPECT_TRUE(launch.app->historyWindow()->isVisible());
}

}  // namespace
}  // namespace velunt
