/*
 * Checks the overlay window from the inside out: first the pure frame arithmetic, then the panel
 * that applies it, the resize grip that drags it and the controller that switches it between
 * expanded, compact, shown and hidden. Screens and saved frames come from in-memory fakes, so
 * expected rectangles don't depend on the machine's monitors. The panel has two states: expanded,
 * where its frame is stored under an autosave name, and compact, where it is a small fixed bar
 * without one. Most sequences leave the expanded state and check that it comes back intact.
 */
#include "overlay_test_support.h"
#include "overlay/overlay_controller.h"
#include "overlay/overlay_panel.h"
#include "overlay/overlay_resize_grip.h"
#include "overlay/overlay_transcription_controls.h"
#include "support/test_env.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velunt;
namespace G = velunt::OverlayPanelGeometry;

namespace {

// Stands in for the connected monitors. The first entry acts as the main screen, and an empty list
// means no screen at all.
class FakeScreens : public OverlayScreens {
public:
    QList<QRect> frames;
    std::optional<QRect> mainVisibleFrame() const override {
        if (frames.isEmpty()) return std::nullopt;
        return frames.first();
    }
    // The first match in list order wins, not the largest overlap. A frame that touches no screen
    // gets the main one, so a result alone doesn't prove that the frame is visible.
    std::optional<QRect> visibleFrameFor(const QRect& frame) const override {
        for (const QRect& f : frames)
            if (f.intersects(frame)) return f;
        return mainVisibleFrame();
    }
    QList<QRect> visibleFrames() const override { return frames; }
};

// Keeps saved frames in a map that tests read and fill directly. The counter tells a repeated save
// of the same frame from no save, which the map alone can't show.
class MemoryFrameStore : public OverlayFrameStore {
public:
    std::map<QString, QRect> frames;
    int saves = 0;
    std::optional<QRect> load(const QString& name) const override {
        auto it = frames.find(name);
        if (it == frames.end()) return std::nullopt;
        return it->second;
    }
    void save(const QString& name, const QRect& frame) override {
        ++saves;
        frames[name] = frame;
    }
};

std::shared_ptr<FakeScreens> screensOf(QList<QRect> frames) {
    auto s = std::make_shared<FakeScreens>();
    s->frames = std::move(frames);
    return s;
}

}  // namespace

TEST(OverlayPanelGeometry, DefaultFrameTable) {
    struct Case {
        std::optional<QRect> visible;
        QRect expected;
    };
    const Case cases[] = {
        // 35 % of 1920 would be 672: capped at 480; centred; 24 above the visible bottom.
        {QRect(0, 25, 1920, 1055), QRect(720, 25 + 1055 - 24 - 260, 480, 260)},
        {QRect(0, 0, 1280, 800), QRect(416, 516, 448, 260)},
        {QRect(0, 0, 1000, 700), QRect(325, 416, 350, 260)},
        // Halves round away from zero: 35 % of 1001 = 350.35 → 350; centre 500.5 − 175 = 325.5 → 326.
        {QRect(0, 0, 1001, 700), QRect(326, 416, 350, 260)},
        // A second screen to the right.
        {QRect(1920, 0, 1280, 1024), QRect(1920 + 416, 740, 448, 260)},
        // No screen: 1440 × 900 at the origin.
        {std::nullopt, QRect(480, 616, 480, 260)},
    };
    // Worked through for 1280 × 800: the width is 35 % of 1280 = 448, x is (1280 − 448) / 2 = 416
    // and y is 800 − 24 − 260 = 516. Edges have to be taken as position plus size, because QRect's
    // own right() and bottom() come out one less.
    for (const Case& c : cases) EXPECT_EQ(G::defaultFrame(c.visible), c.expected);
}

// The bar gains 6 on each side, so 130 × 34 becomes 142 × 46. In the first case the bottom edge
// stays at 771 + 260 = 1031, giving y = 985, and the centre stays at 960, giving x = 960 − 71 =
// 889.
TEST(OverlayPanelGeometry, CompactExpandAndGripTable) {
    // Compact to 130 × 34: 142 × 46, same bottom edge, same centre (rounded).
    EXPECT_EQ(G::compactFrame(QRect(720, 771, 480, 260), QSize(130, 34)), QRect(889, 985, 142, 46));
    EXPECT_EQ(G::compactFrame(QRect(0, 0, 301, 100), QSize(68, 34)), QRect(111, 54, 80, 46));  // 150.5 − 40 → 111 (110.5 away from zero)
    // The clamping cases below trace like this: a bar at x 1840 has its centre at 1880, so a
    // 480-wide panel would start at 1640 and is pulled back to 1920 − 480 = 1440. A bar at the top
    // would put y at 46 − 260 = −214, so it becomes 0 and the bottom edge moves down instead.
    const QRect visible(0, 0, 1920, 1080);
    // Expanding grows upwards from the bar's bottom edge around its centre.
    EXPECT_EQ(G::expandedFrame(QRect(889, 985, 142, 46), QSize(480, 260), visible), QRect(720, 771, 480, 260));
    // At the right edge: flush with the visible right edge.
    EXPECT_EQ(G::expandedFrame(QRect(1840, 500, 80, 46), QSize(480, 260), visible), QRect(1440, 286, 480, 260));
    // At the top: the top edge wins.
    EXPECT_EQ(G::expandedFrame(QRect(100, 0, 80, 46), QSize(480, 260), visible), QRect(0, 0, 480, 260));
    // Wider than the screen: flush with the right edge, sticking out at the left.
    EXPECT_EQ(G::expandedFrame(QRect(100, 500, 80, 46), QSize(2000, 260), visible).x(), -80);
    // No screen: no clamping.
    EXPECT_EQ(G::expandedFrame(QRect(1840, 500, 80, 46), QSize(480, 260), std::nullopt), QRect(1640, 286, 480, 260));

    // Grip: 40 left on a 300-wide panel stops at 280; 50 down grows by 50, top-left fixed.
    const QRect start(100, 100, 300, 200);
    EXPECT_EQ(G::gripResizedFrame(start, QPoint(400, 300), QPoint(360, 350), QSize(280, 80)), QRect(100, 100, 280, 250));
    // 50 to the right gives 350, while 200 up would leave a height of 0, so the minimum of 80
    // holds.
    EXPECT_EQ(G::gripResizedFrame(start, QPoint(400, 300), QPoint(450, 100), QSize(280, 80)), QRect(100, 100, 350, 80));
}

TEST(OverlayPanelGeometry, SavedFrameOnAScreenThatIsGoneComesBack) {
    auto screens = screensOf({QRect(0, 0, 1920, 1080)});
    // On a connected screen: kept as it is.
    EXPECT_EQ(G::restoredFrame(QRect(100, 100, 500, 300), *screens), QRect(100, 100, 500, 300));
    // Only the leftmost 20 columns are on the screen, yet the frame is kept: touching a screen is
    // enough, and it isn't moved to fit.
    EXPECT_EQ(G::restoredFrame(QRect(1900, 100, 500, 300), *screens), QRect(1900, 100, 500, 300));
    // On a screen that was unplugged: back on the main screen at the default place, same size.
    EXPECT_EQ(G::restoredFrame(QRect(2500, 100, 500, 300), *screens), QRect(710, 1080 - 24 - 300, 500, 300));
    // Larger than the remaining screen: shrunk to fit.
    const QRect huge = G::restoredFrame(QRect(-5000, 0, 4000, 3000), *screens);
    // Only containment is checked, so the exact size and place of a shrunk frame may change
    // without failing here.
    EXPECT_TRUE(QRect(0, 0, 1920, 1080).contains(huge));
}

TEST(OverlayPanel, CreationUsesTheDefaultOrTheSavedFrame) {
    auto store = std::make_shared<MemoryFrameStore>();
    auto screens = screensOf({QRect(0, 0, 1920, 1080)});
    {
        OverlayPanel panel(store, screens);
        EXPECT_EQ(panel.frame(), QRect(720, 796, 480, 260));
        EXPECT_EQ(panel.frameAutosaveName(), QStringLiteral("SubtitleOverlay.v2"));
        EXPECT_EQ(panel.minimumSize(), QSize(280, 80));
        EXPECT_TRUE(panel.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(panel.windowFlags().testFlag(Qt::FramelessWindowHint));
        // This flag and WA_ShowWithoutActivating keep keyboard focus in the window the user is
        // working in when the overlay appears.
        EXPECT_TRUE(panel.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    }
    // Written straight into the store before the second panel exists, because the saved frame is
    // picked up during construction.
    store->frames[QStringLiteral("SubtitleOverlay.v2")] = QRect(50, 60, 600, 300);
    OverlayPanel restored(store, screens);
    EXPECT_EQ(restored.frame(), QRect(50, 60, 600, 300));
}

TEST(OverlayPanel, CompactTwiceThenExpand) {
    auto store = std::make_shared<MemoryFrameStore>();
    OverlayPanel panel(store, screensOf({QRect(0, 0, 1920, 1080)}));
    panel.setFrame(QRect(300, 400, 500, 280));

    // 138 + 12 = 150 wide; the centre 550 gives x = 475 and the bottom edge 680 gives y = 634.
    panel.compact(138, 34);  // tickTape
    EXPECT_EQ(panel.frame(), QRect(475, 634, 150, 46));
    EXPECT_TRUE(panel.isCompact());
    EXPECT_FALSE(panel.isResizable());
    // Equal minimum and maximum sizes pin the bar, so expanding has to lift both limits again.
    EXPECT_EQ(panel.minimumSize(), QSize(150, 46));
    EXPECT_EQ(panel.maximumSize(), QSize(150, 46));
    // With the name cleared, the bar's small frame can't replace the expanded one in the store,
    // which was saved on the way in.
    EXPECT_EQ(panel.frameAutosaveName(), QString());
    EXPECT_EQ(store->frames[QStringLiteral("SubtitleOverlay.v2")], QRect(300, 400, 500, 280));

    panel.compact(68, 34);  // clockTicks: only resizes
    EXPECT_EQ(panel.frame().size(), QSize(80, 46));
    // A second compact call must not take the current bar for the expanded frame, or expanding
    // would bring back a 150 × 46 panel.
    EXPECT_EQ(panel.expandedFrameBeforeCompact(), QRect(300, 400, 500, 280));

    panel.expandFromCompact();
    EXPECT_FALSE(panel.isCompact());
    EXPECT_TRUE(panel.isResizable());
    EXPECT_EQ(panel.frame().size(), QSize(500, 280));
    EXPECT_EQ(panel.minimumSize(), QSize(280, 80));
    EXPECT_EQ(panel.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_EQ(panel.frameAutosaveName(), QStringLiteral("SubtitleOverlay.v2"));
    EXPECT_EQ(store->frames[QStringLiteral("SubtitleOverlay.v2")], panel.frame());

    // Expanding an expanded panel changes nothing.
    const QRect before = panel.frame();
    // Counted because a needless save would write the same rectangle and leave the map looking
    // unchanged.
    const int saves = store->saves;
    panel.expandFromCompact();
    EXPECT_EQ(panel.frame(), before);
    EXPECT_EQ(store->saves, saves);
}

TEST(OverlayPanel, InputRegionFollowsCompactAndClickThrough) {
    OverlayPanel panel(std::make_shared<MemoryFrameStore>(), screensOf({QRect(0, 0, 1920, 1080)}));
    panel.setFrame(QRect(0, 0, 400, 200));
    // The whole card, its rounded corners and the transparent margin excluded.
    EXPECT_EQ(panel.inputRegion().boundingRect(), QRect(8, 8, 384, 184));
    // Rows run from 8 to 8 + 184 − 1 = 191, so y 191 is still inside at mid-width, while the same
    // row at x 391 falls in a rounded corner.
    for (QPoint p : {QPoint(200, 8), QPoint(8, 100), QPoint(200, 191), QPoint(200, 150)})
        EXPECT_TRUE(panel.inputRegion().contains(p)) << p.x() << "," << p.y();
    for (QPoint p : {QPoint(200, 7), QPoint(8, 8), QPoint(391, 191)})
        EXPECT_FALSE(panel.inputRegion().contains(p)) << p.x() << "," << p.y();
    panel.setIgnoresMouseEvents(true);
    // The header strip of the card: 10 below the top edge takes clicks, 50 below does not.
    EXPECT_EQ(panel.inputRegion().boundingRect(), QRect(8, 8, 384, 36));
    EXPECT_TRUE(panel.inputRegion().contains(QPoint(200, 10)));
    EXPECT_FALSE(panel.inputRegion().contains(QPoint(200, 50)));
    // Click-through is still on here, but the compact bar takes clicks over its whole area;
    // otherwise it could not be used to expand the panel again.
    panel.compact(130, 34);
    EXPECT_EQ(panel.inputRegion().boundingRect(), QRect(6, 6, 130, 34));  // the whole bar
    EXPECT_TRUE(panel.inputRegion().contains(QPoint(70, 23)));
    // Hidden content empties the region even for the compact bar, so clicks don't land on
    // something invisible.
    panel.setContentShown(false);
    EXPECT_TRUE(panel.inputRegion().isEmpty());
}

TEST(OverlayPanel, AutosaveRoundTripThroughSettingsFile) {
    QTemporaryDir dir;
    auto settings = std::make_shared<QSettings>(dir.filePath(QStringLiteral("frames.ini")), QSettings::IniFormat);
    auto store = std::make_shared<SettingsOverlayFrameStore>(settings);
    auto screens = screensOf({QRect(0, 0, 1920, 1080)});
    {
        OverlayPanel panel(store, screens);
        panel.setFrame(QRect(111, 222, 555, 333));
        panel.saveFrame(OverlayPanel::autosaveName);
    }
    {
        // A separate store on the same path, so the frame can only arrive through the settings and
        // not from the first store. Qt lets QSettings objects on one file in a process see each
        // other's changes, so no explicit sync is needed.
        auto reread = std::make_shared<SettingsOverlayFrameStore>(
            std::make_shared<QSettings>(dir.filePath(QStringLiteral("frames.ini")), QSettings::IniFormat));
        OverlayPanel panel(reread, screens);
        EXPECT_EQ(panel.frame(), QRect(111, 222, 555, 333));
    }
    // Damaged values load as no frame.
    for (const char* bad : {"", "1 2 3", "1 2 0 5", "a b c d", "1 2 3 4 5"})
        EXPECT_FALSE(SettingsOverlayFrameStore::decode(QString::fromLatin1(bad))) << bad;
}

TEST(OverlayResizeGrip, DragResizesFromTheTopLeftAndReleaseSaves) {
    auto store = std::make_shared<MemoryFrameStore>();
    OverlayPanel panel(store, screensOf({QRect(0, 0, 1920, 1080)}));
    panel.setFrame(QRect(100, 100, 300, 200));
    auto* grip = new OverlayResizeGrip(&panel);
    grip->move(270, 170);
    EXPECT_EQ(grip->size(), QSize(22, 22));

    // The local position stays at (5, 5) in each event and only the global one changes. The grip
    // has to measure the drag globally, since resizing the panel can move the grip itself under
    // the pointer.
    auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(5, 5), QPointF(5, 5), QPointF(global), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(grip, &event);
    };
    send(QEvent::MouseButtonPress, QPoint(380, 280), Qt::LeftButton);
    EXPECT_EQ(grip->startFrame(), QRect(100, 100, 300, 200));
    send(QEvent::MouseMove, QPoint(340, 330), Qt::LeftButton);  // 40 left, 50 down
    EXPECT_EQ(panel.frame(), QRect(100, 100, 280, 250));
    // Taken after the move, so the extra save counted below belongs to the release alone.
    const int saves = store->saves;
    send(QEvent::MouseButtonRelease, QPoint(340, 330), Qt::NoButton);
    EXPECT_EQ(store->saves, saves + 1);
    EXPECT_EQ(store->frames[QStringLiteral("SubtitleOverlay.v2")], QRect(100, 100, 280, 250));
}

TEST(OverlayController, CompactSizesFollowTheStyle) {
    OverlayController controller;
    OverlayTranscriptionControls controls;
    auto settings = test::makeSettings();
    controller.setControls(&controls);
    controller.setSettings(settings.get());

    // No panel yet: nothing changes, not even isCompact.
    controller.setCompact(true);
    EXPECT_FALSE(controls.isCompact());

    controller.setPanel(std::make_unique<OverlayPanel>(std::make_shared<MemoryFrameStore>(), screensOf({QRect(0, 0, 1920, 1080)})));
    // The controller owns the panel from here on; this pointer is only good while the controller
    // keeps it.
    OverlayPanel* panel = controller.panel();
    panel->setFrame(QRect(300, 400, 500, 280));

    QSignalSpy compactSpy(&controls, &OverlayTranscriptionControls::isCompactChanged);
    controller.setCompact(false);  // expanded and not compact: nobody hears of it
    EXPECT_EQ(compactSpy.count(), 0);

    const std::pair<OverlayMiniWaveformStyle, QSize> sizes[] = {
        {OverlayMiniWaveformStyle::clockTicks, {80, 46}},  {OverlayMiniWaveformStyle::levelMeter, {142, 46}},
        {OverlayMiniWaveformStyle::dotMatrix, {142, 46}},  {OverlayMiniWaveformStyle::tickTape, {150, 46}},
        {OverlayMiniWaveformStyle::channelSplit, {146, 46}},
    };
    // Each pass goes from one compact size to the next without expanding in between. The style is
    // set first because the following setCompact call is what applies its size.
    for (const auto& [style, size] : sizes) {
        settings->setOverlayMiniWaveformStyle(style);
        controller.setCompact(true);
        EXPECT_EQ(panel->frame().size(), size) << rawValue(style).toStdString();
        EXPECT_TRUE(controls.isCompact());
    }
    // Five calls but one signal: only the first changed the state, the others only the size.
    EXPECT_EQ(compactSpy.count(), 1);
    controller.setCompact(false);
    EXPECT_FALSE(controls.isCompact());
    EXPECT_EQ(panel->frame().size(), QSize(500, 280));

    // The handler does nothing once the controller is gone.
    auto owned = std::make_unique<OverlayController>();
    auto handler = owned->compactHandler();
    // Destroyed before the call on purpose: whoever holds the handler may outlive the controller,
    // so it must notice this instead of using a dangling pointer.
    owned.reset();
    handler(true);
}

TEST(OverlayController, ShowAndHide) {
    OverlayController controller;
    OverlayTranscriptionControls controls;
    auto settings = test::makeSettings();
    controller.setControls(&controls);
    controller.setSettings(settings.get());
    controller.setPanel(std::make_unique<OverlayPanel>(std::make_shared<MemoryFrameStore>(), screensOf({QRect(0, 0, 1920, 1080)})));
    OverlayPanel* panel = controller.panel();

    // The first argument asks for an interactive overlay, the second for click-through. Only when
    // the first is false does the second take effect in these calls.
    controller.show(false, true);  // a running session with click-through on
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->ignoresMouseEvents());
    // Made compact first, so that the interactive show has something to undo.
    controller.setCompact(true);
    controller.show(true, true);  // interactive: expanded, taking clicks
    EXPECT_FALSE(panel->isCompact());
    EXPECT_FALSE(controls.isCompact());
    EXPECT_FALSE(panel->ignoresMouseEvents());

    controller.setCompact(true);
    // Hiding also leaves compact mode, in the panel and in the controls alike, so the two stay in
    // step.
    controller.hide();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->isCompact());
    EXPECT_FALSE(controls.isCompact());

    // Works on a hidden panel too, without waiting for the next show.
    controller.setClickThrough(true);
    EXPECT_TRUE(panel->ignoresMouseEvents());
}
