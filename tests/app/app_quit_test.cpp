// Quitting finishes a running session first: from the menu, and from a termination signal.

#include "app/app_entry.h"
#include "app/tray_icon.h"
#include "app/termination_signals.h"
#include "core/clock.h"
#include "fake_app_controller.h"
#include "support/test_env.h"

#include <QCoreApplication>

#include <QRegularExpression>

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

// Long status and problem texts are shown whole, wrapped over lines of bounded width (the tray
// hosts that draw the menu themselves show no tooltips), up to a bounded number of lines; each
// line carries the whole text as its tooltip. "&" is shown as written, not taken for a mnemonic.
TEST(TrayMenuText, LongTextsAreWrappedWithinBoundsAndAmpersandsKept) {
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
    // The menu lines that show `title`, top to bottom.
    const auto linesOf = [&tray](const QString& title) {
        QStringList lines;
        for (QAction* action : tray.menu()->actions()) {
            if (action->toolTip() != title && action->text() != title) continue;
            EXPECT_FALSE(action->isEnabled());
            EXPECT_LE(tray.menu()->fontMetrics().horizontalAdvance(action->text()), TrayIcon::maxMenuTextWidth);
            lines << action->text();
        }
        return lines;
    };
    const auto withoutSpaces = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s"))); };

    QString longText;
    while (longText.size() < 600) longText += QStringLiteral("모델을 내려받을 수 없습니다: network unreachable; ");
    const QString message = QStringLiteral(
        "OpenAI API 오류 (HTTP 401): Incorrect API key provided: sk-proj-abc***xyz. You can find your API key at "
        "https://platform.openai.com/account/api-keys.");
    MenuBarState state;
    state.status = Status::failed;
    state.failureText = longText;
    state.translationIssue = message;
    state.recordingIssue = QStringLiteral("R&D 서버 응답 없음");
    controller.state = state;
    tray.rebuild();

    // A text longer than the lines allow: every line full, the last cut with an ellipsis.
    const QString failureTitle = QStringLiteral("오류: %1").arg(longText);
    const QStringList failure = linesOf(failureTitle);
    ASSERT_EQ(failure.size(), TrayIcon::maxMenuTextLines);
    EXPECT_TRUE(failure.last().endsWith(QChar(0x2026)));
    QString shown = failure.join(QString());
    shown.chop(1);
    EXPECT_TRUE(withoutSpaces(failureTitle).startsWith(withoutSpaces(shown))) << "nothing is left out between lines";
    EXPECT_LE(tray.menu()->sizeHint().width(), TrayIcon::maxMenuTextWidth + 200);

    // A service's message over a few lines, shown whole, the address included.
    const QString issueTitle = QStringLiteral("번역 안 됨: %1").arg(message);
    const QStringList issue = linesOf(issueTitle);
    ASSERT_GT(issue.size(), 1);
    EXPECT_LT(issue.size(), TrayIcon::maxMenuTextLines);
    EXPECT_EQ(withoutSpaces(issue.join(QString())), withoutSpaces(issueTitle));

    const QString recordingTitle = QStringLiteral("녹음 멈춤: R&D 서버 응답 없음");
    EXPECT_EQ(linesOf(recordingTitle), QStringList{QStringLiteral("녹음 멈춤: R&&D 서버 응답 없음")});
    ASSERT_NE(tray.actionTitled(recordingTitle), nullptr);
    EXPECT_EQ(tray.actionTitled(recordingTitle)->toolTip(), recordingTitle);
    // Short texts are untouched.
    ASSERT_NE(tray.actionTitled(QStringLiteral("종료")), nullptr);
    EXPECT_EQ(tray.actionTitled(QStringLiteral("종료"))->text(), QStringLiteral("종료"));
}

}  // namespace
}  // namespace velunt
