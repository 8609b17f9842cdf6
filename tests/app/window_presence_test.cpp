/*
 * Covers how the application comes to the front and how a second launch is handed to the first.
 * One controller keeps a set of tokens for the visible windows and activates when that set goes
 * from empty to one. Another answers a reopen request by restoring the history window or opening
 * it, and then activating. The guard lets one process claim a socket name and turns a later launch
 * into a signal. The controllers act through callbacks, so most tests record the calls and compare
 * their order.
 */
#include "app/single_instance_guard.h"
#include "app/window_presence.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace velunt {
namespace {

// The log grows by two entries, policy and then activation, each time the set leaves empty. That
// happens for the first a and for the last b, which gives 2 and then 4 entries. Between them b or
// c keeps the set filled.
TEST(ApplicationPresenceController, OnlyTheFirstWindowActivates) {
    QStringList log;
    ApplicationPresenceController controller(
        [&](ApplicationPresenceController::ActivationPolicy policy) {
            log << (policy == ApplicationPresenceController::ActivationPolicy::regular ? QStringLiteral("regular")
                                                                                        : QStringLiteral("other"));
            // Reports that the policy was accepted.
            return true;
        },
        [&] { log << QStringLiteral("activate"); });
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    controller.registerToken(a);
    EXPECT_EQ(log, QStringList({QStringLiteral("regular"), QStringLiteral("activate")}));
    controller.registerToken(a);  // again while present: nothing
    controller.registerToken(b);  // second window: nothing
    controller.unregisterToken(a);
    controller.registerToken(c);  // one still open: nothing
    EXPECT_EQ(log.size(), 2);
    controller.unregisterToken(b);
    controller.unregisterToken(c);
    controller.unregisterToken(c);  // absent: nothing
    EXPECT_TRUE(controller.visibleWindowTokens().isEmpty());
    controller.registerToken(b);  // none to one again
    EXPECT_EQ(log.size(), 4);
}

TEST(ApplicationPresenceController, TracksShownAndClosedWindows) {
    int activations = 0;
    ApplicationPresenceController controller([](auto) { return true; }, [&] { ++activations; });
    QWidget first, second;
    // Tracking alone registers nothing; a token appears when the window is shown and goes when it
    // is closed.
    controller.track(&first);
    controller.track(&second);
    EXPECT_TRUE(controller.visibleWindowTokens().isEmpty());
    first.show();
    EXPECT_EQ(controller.visibleWindowTokens().size(), 1);
    second.show();
    EXPECT_EQ(controller.visibleWindowTokens().size(), 2);
    first.close();
    EXPECT_EQ(controller.visibleWindowTokens().size(), 1);
    // The second window was shown while the first was visible, so it did not activate again.
    EXPECT_EQ(activations, 1);
}

// Goes through the choices in turn. A shown window is restored, otherwise the open action runs if
// one is set, and activation comes last in each case.
TEST(DockReopenController, RestoresOpensOrOnlyActivates) {
    QStringList log;
    DockReopenController controller([&](QWidget*) { log << QStringLiteral("restore"); },
                                    [&] { log << QStringLiteral("activate"); });
    // Nothing shown and no open action yet: only activation.
    controller.handleReopen();
    EXPECT_EQ(log, QStringList{QStringLiteral("activate")});

    log.clear();
    controller.openHistoryWindow = [&] { log << QStringLiteral("open"); };
    controller.handleReopen();
    EXPECT_EQ(log, QStringList({QStringLiteral("open"), QStringLiteral("activate")}));

    log.clear();
    // Allocated here and deleted at the end by the test. The controller forgets the window when it
    // closes, while the widget itself still exists.
    auto* window = new QWidget();
    controller.setHistoryWindow(window);
    window->show();
    controller.handleReopen();
    EXPECT_EQ(log, QStringList({QStringLiteral("restore"), QStringLiteral("activate")}));

    // Closing the window unregisters it.
    log.clear();
    window->close();
    EXPECT_EQ(controller.historyWindow(), nullptr);
    controller.handleReopen();
    EXPECT_EQ(log, QStringList({QStringLiteral("open"), QStringLiteral("activate")}));
    delete window;
}

TEST(DockReopenController, DefaultRestoreUnminimisesAndShows) {
    QWidget window;
    window.show();
    window.setWindowState(Qt::WindowMinimized);
    DockReopenController::defaultRestoreWindow(&window);
    // Tests only the minimised flag, so other window states may remain set.
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(window.isVisible());
}

TEST(SingleInstanceGuard, SecondLaunchAsksTheFirstToReopen) {
    QTemporaryDir dir;
    // A path inside the temporary directory keeps the test apart from an instance running on the
    // same machine.
    const QString name = QDir(dir.path()).filePath(QStringLiteral("velunt.sock"));
    SingleInstanceGuard first(name);
    ASSERT_TRUE(first.claim());
    int reopens = 0;
    QObject::connect(&first, &SingleInstanceGuard::reopenRequested, [&] { ++reopens; });

    SingleInstanceGuard second(name);
    EXPECT_FALSE(second.claim());
    // The request arrives through the event loop, so the count has to be waited for even though
    // claim has already returned.
    EXPECT_TRUE(test::waitUntil([&] { return reopens == 1; }, std::chrono::seconds(20)));

    // Garbage on the socket is not a reopen request.
    QLocalSocket stranger;
    stranger.connectToServer(name);
    ASSERT_TRUE(stranger.waitForConnected(5000));
    stranger.write("open sesame\n");
    stranger.flush();
    // The condition is never true on purpose: the loop runs for the full 200 ms, giving a wrongly
    // accepted request time to arrive. The return value therefore says nothing.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(reopens, 1);
}

TEST(SingleInstanceGuard, StaleSocketFileIsReplaced) {
    QTemporaryDir dir;
    const QString name = QDir(dir.path()).filePath(QStringLiteral("velunt.sock"));
    {
        // The inner scope ends the first guard, so nobody holds the name when the next one claims
        // it.
        SingleInstanceGuard crashed(name);
        ASSERT_TRUE(crashed.claim());
    }
    QFile stale(name);
    stale.open(QIODevice::WriteOnly);  // a leftover file nobody listens on
    stale.close();
    SingleInstanceGuard next(name);
    // An occupied path alone must not count as a running instance, or a leftover file would block
    // later starts.
    EXPECT_TRUE(next.claim());
}

}  // namespace
}  // namespace velunt
