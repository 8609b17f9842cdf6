// The tray icon on the test X display: shown while the desktop has no tray host, it goes into a
// host (an XEmbed tray) as soon as one starts.

#include "app/tray_icon.h"
#include "fake_app_controller.h"
#include "support/test_env.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

#include <gtest/gtest.h>

using namespace velunt;
using namespace std::chrono_literals;

namespace {

// Fills the interface with empty bodies, since the test only shows the icon and never uses its
// menu.
class NoActions : public MenuBarActions {
public:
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
};

// Counts the visible top-level widgets of the whole process, so a result means something only when
// compared with an earlier one.
int visibleTopLevels() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) ++count;
    return count;
}

}  // namespace

// A missing display or trayer program skips the test. A host that is already running fails it,
// because the icon could then not be seen waiting for one.
TEST(TrayHost, TheIconGoesIntoATrayHostThatStartsLater) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no X display";
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (trayer.isEmpty()) GTEST_SKIP() << "trayer is not installed";
    ASSERT_FALSE(TrayIcon::isHostAvailable()) << "the test display has a tray host already";

    test::FakeAppController controller;
    NoActions actions;
    TrayIcon tray(controller, actions, nullptr);
    tray.show();
    EXPECT_TRUE(tray.isShown());
    // Pending events are handled before counting, so windows opened by show() itself belong to the
    // baseline.
    test::drainEvents(5);
    const int before = visibleTopLevels();

    QProcess host;
    host.start(trayer, {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                        QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("200"),
                        QStringLiteral("--height"), QStringLiteral("36")});
    ASSERT_TRUE(host.waitForStarted(30000));
    // The host has to be announced first; only then can the icon's window appear, so the two waits
    // follow that order.
    EXPECT_TRUE(test::waitUntil([] { return TrayIcon::isHostAvailable(); }, 30s));
    // The icon's own window comes up, embedded in the host.
    EXPECT_TRUE(test::waitUntil([&] { return visibleTopLevels() > before; }, 30s));
    EXPECT_TRUE(tray.isShown());
    // The host runs until it is stopped. Waiting for its end keeps it from still being on the
    // display for a later test.
    host.kill();
    host.waitForFinished(30000);
}
