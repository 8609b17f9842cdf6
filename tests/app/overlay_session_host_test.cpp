// The overlay host on the test X display: the panel with the subtitle view over the session's
// store, shown in front without taking the focus, compact mode, click-through and hiding; and the
// session controller driving it.

#include "app/overlay_session_host.h"

#include "app/app_state.h"
#include "overlay/overlay_controller.h"
#include "overlay/overlay_panel.h"
#include "overlay/overlay_transcription_controls.h"
#include "overlay/subtitle_overlay_view.h"
#include "pipeline/subtitle_store.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"
#include "support/test_env.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace velunt;

namespace {

bool onTestDisplay() { return test::hasDisplay() && QGuiApplication::platformName() == QLatin1String("xcb"); }

SubtitleSegment finalSegment(const QString& text) {
    SubtitleSegment segment;
    segment.id = QUuid::createUuid();
    segment.originalText = text;
    segment.translatedText = QStringLiteral("좋은 아침입니다.");
    segment.start = 1;
    segment.end = 2.5;
    segment.isFinal = true;
    return segment;
}

}  // namespace

TEST(OverlaySessionHost, BuildsThePanelAndShowsItWithoutTakingTheFocus) {
    if (!onTestDisplay()) GTEST_SKIP() << "needs the test X display";
    QTemporaryDir dir;
    AppSettings settings(openDefaults(dir.filePath(QStringLiteral("settings.json"))));
    SubtitleStore store;
    store.upsert(finalSegment(QStringLiteral("Good morning.")));
    store.setPhase(PipelinePhase::listening());
    OverlayTranscriptionControls controls;

    OverlaySessionHost host;
    EXPECT_FALSE(host.hasPanel());
    EXPECT_FALSE(host.isVisible());
    host.orderFront(false);  // nothing to show yet
    host.orderOut();

    int closes = 0;
    std::vector<bool> compactRequests;
    SessionOverlayHost::Actions actions;
    actions.onClose = [&] { ++closes; };
    actions.onSetCompact = [&](bool compact) { compactRequests.push_back(compact); };
    host.buildPanel(store, settings, controls, actions);
    ASSERT_TRUE(host.hasPanel());
    OverlayPanel* panel = host.panel();
    SubtitleOverlayView* view = host.view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(panel->contentView(), view);
    EXPECT_EQ(view->store(), &store);
    EXPECT_EQ(view->settings(), &settings);
    EXPECT_EQ(view->controls(), &controls);
    EXPECT_EQ(host.controller().settings(), &settings);
    EXPECT_EQ(host.controller().controls(), &controls);
    EXPECT_EQ(view->content(), SubtitleOverlayView::Content::card);
    view->actions().onClose();
    view->actions().onSetCompact(true);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(compactRequests, std::vector<bool>{true});

    // A second build keeps the panel and its view.
    host.buildPanel(store, settings, controls, {});
    EXPECT_EQ(host.panel(), panel);
    EXPECT_EQ(host.view(), view);

    // Another window of the program is there to keep the focus (other tests may share the
    // display, so only the overlay's own refusal of the focus is checked).
    QWidget other;
    other.setGeometry(40, 40, 300, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, 20000));

    host.orderFront(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 20000));
    test::drainEvents();
    EXPECT_TRUE(host.isVisible());
    EXPECT_FALSE(panel->ignoresMouseEvents());
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));  // a focus change would arrive now
    EXPECT_NE(QGuiApplication::focusWindow(), panel->windowHandle());
    EXPECT_FALSE(panel->isActiveWindow());

    // Compact mode shrinks to the bar and comes back to the frame from before.
    const QRect expanded = panel->frame();
    host.setCompact(true);
    EXPECT_TRUE(host.isCompact());
    EXPECT_TRUE(controls.isCompact());
    EXPECT_EQ(panel->expandedFrameBeforeCompact(), expanded);
    EXPECT_LT(panel->frame().width(), expanded.width());
    test::drainEvents();
    EXPECT_EQ(view->content(), SubtitleOverlayView::Content::compactBar);
    host.setCompact(false);
    EXPECT_FALSE(host.isCompact());
    EXPECT_FALSE(controls.isCompact());
    EXPECT_EQ(panel->frame().size(), expanded.size());

    // Click-through: from a show, and from the setting.
    host.orderFront(true);
    EXPECT_TRUE(panel->ignoresMouseEvents());
    host.setClickThrough(false);
    EXPECT_FALSE(panel->ignoresMouseEvents());
    host.setClickThrough(true);
    EXPECT_TRUE(panel->ignoresMouseEvents());
    host.installHeaderMonitors();
    host.removeHeaderMonitors();
    EXPECT_TRUE(panel->ignoresMouseEvents());

    host.orderOut();
    test::drainEvents();
    EXPECT_FALSE(host.isVisible());
    EXPECT_FALSE(panel->isVisible());
}

TEST(OverlaySessionHost, SessionControllerShowsAndHidesTheRealOverlay) {
    if (!onTestDisplay()) GTEST_SKIP() << "needs the test X display";
    QTemporaryDir dir;
    AppSettings settings(openDefaults(dir.filePath(QStringLiteral("settings.json"))));
    settings.setOverlayClickThrough(true);
    auto host = std::make_shared<OverlaySessionHost>();
    AppServices services;
    services.clock = std::make_shared<ManualClock>();
    services.overlay = host;
    AppState app(settings, services);

    // The start choice takes clicks even with click-through on.
    app.showTranslationOptions();
    ASSERT_TRUE(host->hasPanel());
    OverlayPanel* panel = host->panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 20000));
    EXPECT_TRUE(app.isOverlayShown());
    EXPECT_FALSE(panel->ignoresMouseEvents());
    EXPECT_EQ(host->view()->content(), SubtitleOverlayView::Content::card);
    EXPECT_EQ(host->view()->store(), &app.subtitleStore());

    // The compact action of the view reaches the panel through the session controller's binding.
    host->view()->actions().onSetCompact(true);
    EXPECT_TRUE(host->isCompact());
    // A non-interactive show keeps compact mode and lets clicks through.
    app.showOverlay(false);
    EXPECT_TRUE(host->isCompact());
    EXPECT_TRUE(panel->ignoresMouseEvents());
    // An interactive one leaves compact mode and takes clicks, on the same panel.
    app.showOverlay(true);
    EXPECT_EQ(host->panel(), panel);
    EXPECT_FALSE(host->isCompact());
    EXPECT_FALSE(panel->ignoresMouseEvents());

    app.dismissStartChoice();
    test::drainEvents();
    EXPECT_FALSE(app.isOverlayShown());
    EXPECT_FALSE(panel->isVisible());
}
