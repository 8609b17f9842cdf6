// Quitting finishes a running session first: from the menu, and from a termination signal.

#include "app/app_entry.h"
#include "app/tray_icon.h"
#include "app/termination_signals.h"
#include "core/clock.h"
#include "fake_app_controller.h"
#include "support/test_env.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace velunt {
namespace {

using test::FakeAppController;
using Status = MenuBarState::Status;

struct QuitLaunch {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeAppController controller;
    int quits = 0;
    std::unique_ptr<VeluntApp> app;

    explicit QuitLaunch(Status status) {
        controller.state.status = status;
        AppEntryOptions options;
        options.runningTests = true;
        options.clock = clock;
        options.updateFeedUrl = QUrl(QStringLiteral("http://127.0.0.1:9/feed.json"));
        options.quitApplication = [this] { ++quits; };
        app = std::make_unique<VeluntApp>(controller, options);
    }
    int stops() const { return static_cast<int>(controller.calls.count(QStringLiteral("stopSession"))); }
};

TEST(AppQuit, WithoutASessionQuitsAtOnce) {
    for (Status status : {Status::idle, Status::failed}) {
        QuitLaunch launch(status);
        launch.app->requestQuit();
        EXPECT_EQ(launch.quits, 1);
        EXPECT_EQ(launch.stops(), 0);
    }
}

TEST(AppQuit, ARunningOrPausedSessionIsStoppedAndTheLoopEndsWhenItIsIdle) {
    for (Status status : {Status::starting, Status::translating, Status::paused}) {
        SCOPED_TRACE(static_cast<int>(status));
        QuitLaunch launch(status);
        launch.app->requestQuit();
        launch.app->requestQuit();  // asked twice: one stop
        EXPECT_EQ(launch.stops(), 1);
        EXPECT_EQ(launch.quits, 0);
        // The engines drain: still translating.
        launch.clock->advance(std::chrono::seconds(4));
        launch.controller.setState(launch.controller.state);
        EXPECT_EQ(launch.quits, 0);
        MenuBarState idle = launch.controller.state;
        idle.status = Status::idle;
        launch.controller.setState(idle);
        EXPECT_EQ(launch.quits, 1);
        // Later news and the deadline change nothing.
        launch.controller.setState(idle);
        launch.clock->advance(VeluntApp::quitStopTimeout);
        EXPECT_EQ(launch.quits, 1);
    }
}

TEST(AppQuit, ASessionThatNeverStopsStillLetsTheAppQuitAtTheDeadline) {
    QuitLaunch launch(Status::translating);
    launch.app->requestQuit();
    launch.clock->advance(VeluntApp::quitStopTimeout - std::chrono::milliseconds(1));
    EXPECT_EQ(launch.quits, 0);
    launch.clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(launch.quits, 1);
}

TEST(AppQuit, TerminationSignalsArriveOnTheMainThread) {
    std::vector<int> received;
    {
        TerminationSignals handlers([&received](int signal) { received.push_back(signal); });
        ASSERT_TRUE(handlers.isInstalled());
        ::kill(::getpid(), SIGTERM);
        ::kill(::getpid(), SIGINT);
        ASSERT_TRUE(test::waitUntil([&] { return received.size() == 2; }));
    }
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));
}

}  // namespace
}  // namespace velunt

namespace velunt {
namespace {

// Long error texts: one bounded line in the menu, the whole text as the entry's tooltip; "&" is
// shown as written, not taken for a mnemonic.
TEST(TrayMenuText, LongAndAmpersandTextsAreBoundedAndKeptWhole) {
    FakeAppController controller;
    struct NoActions : MenuBarActions {
        void stopSession() override {}
        void resumeSession() override {}
        void showTranslationOptions() override {}
        void dismissStartChoice() override {}
        void hideOverlay() override {}
        void showOverlay(bool) override {}
        void setOverlayClickThroughSetting(bool) override {}
        void setOverlayClickThrough(bool) override {}
        void openHistoryWindow(WindowMode) override {}
        void checkForUpdates() override {}
        void quit() override {}
    } actions;
    TrayIcon tray(controller, actions, nullptr);
    QString longText;
    while (longText.size() < 600) longText += QStringLiteral("모델을 내려받을 수 없습니다: network unreachable; ");
    MenuBarState state;
    state.status = Status::failed;
    state.failureText = longText;
    state.translationIssue = QStringLiteral("R&D 서버 응답 없음");
    controller.state = state;
    tray.rebuild();

    const QString failureTitle = QStringLiteral("오류: %1").arg(longText);
    QAction* failure = tray.actionTitled(failureTitle);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->toolTip(), failureTitle);
    EXPECT_LE(tray.menu()->fontMetrics().horizontalAdvance(failure->text()), TrayIcon::maxMenuTextWidth);
    EXPECT_TRUE(failure->text().endsWith(QChar(0x2026)));
    EXPECT_LE(tray.menu()->sizeHint().width(), TrayIcon::maxMenuTextWidth + 200);

    const QString issueTitle = QStringLiteral("번역 안 됨: R&D 서버 응답 없음");
    QAction* issue = tray.actionTitled(issueTitle);
    ASSERT_NE(issue, nullptr);
    EXPECT_EQ(issue->text(), QStringLiteral("번역 안 됨: R&&D 서버 응답 없음"));
    EXPECT_EQ(issue->toolTip(), issueTitle);
    // Short texts are untouched.
    ASSERT_NE(tray.actionTitled(QStringLiteral("종료")), nullptr);
    EXPECT_EQ(tray.actionTitled(QStringLiteral("종료"))->text(), QStringLiteral("종료"));
}

}  // namespace
}  // namespace velunt
