/*
 * Checks how HotKeyCenter turns two key combinations into actions, first against a fake grabber
 * and then against an X server. In the fake half, FakeCenter gives a FakeGrabber to the centre and
 * keeps a plain pointer to it, so a test can set up refusals before start and afterwards call the
 * stored press callback with a registration id. The id comes back through onAction as an Action.
 * In the X11 half xdotool sends real keys, so those tests wait for the action to arrive, and they
 * are skipped without a display or a grabber.
 */
#include "settings/hot_key_center.h"
#include "settings/x11_hot_key_grabber.h"
#include "support/test_env.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <optional>

using namespace velunt;
using Action = HotKeyCenter::Action;

namespace {

// The modifiers 2304 are 256 (Super) plus 2048 (Alt). The first number is the stored key code,
// which differs from the X11 keycode of the same key.
constexpr HotKeySpec kTranslation{17, 2304};  // Super+Alt+T
constexpr HotKeySpec kOverlay{31, 2304};      // Super+Alt+O

// Records what the centre asks of the desktop; refuses the ids in `refused`.
struct FakeGrabber : HotKeyGrabber {
    // Counts attempts, so an install that fails is counted too.
    int installs = 0;
    bool installWorks = true;
    std::vector<quint32> refused;
    // Holds the grabs in force now, in the order asked. As ungrabAll empties it, four entries
    // after two registrations would mean the old ones were not dropped first.
    std::vector<std::pair<quint32, HotKeySpec>> grabs;
    // Stays empty until an install succeeds; calling it plays the part of the desktop reporting a
    // key press.
    std::function<void(quint32)> press;

    bool install(std::function<void(quint32)> onPressed) override {
        ++installs;
        if (installWorks) press = std::move(onPressed);
        return installWorks;
    }
    bool grab(quint32 id, HotKeySpec spec) override {
        // A refused id returns before it is recorded, so grabs lists accepted keys only.
        for (quint32 r : refused)
            if (r == id) return false;
        grabs.emplace_back(id, spec);
        return true;
    }
    void ungrabAll() override { grabs.clear(); }
};

struct FakeCenter {
    // Must be declared before center, whose initializer reads it. The unique_ptr takes over
    // ownership, so this pointer must not be deleted here and is good only while center lives.
    FakeGrabber* grabber = new FakeGrabber;
    HotKeyCenter center{std::unique_ptr<HotKeyGrabber>(grabber)};
    std::vector<Action> actions;
    FakeCenter() {
        // The lambda keeps this, so the object has to stay where it was built for as long as
        // presses can arrive.
        center.onAction = [this](Action a) { actions.push_back(a); };
    }
};

}  // namespace

// The raw values are also the ids given to grab, so 1 and 2 must not move. 0 and 3 lie just
// outside and have to give nullopt, which is what keeps an unknown press from becoming an action.
TEST(HotKeyCenter, ActionRawValuesAreTheRegistrationIds) {
    EXPECT_EQ(HotKeyCenter::actionFromRawValue(1), Action::toggleTranslation);
    EXPECT_EQ(HotKeyCenter::actionFromRawValue(2), Action::toggleOverlay);
    EXPECT_FALSE(HotKeyCenter::actionFromRawValue(0).has_value());
    EXPECT_FALSE(HotKeyCenter::actionFromRawValue(3).has_value());
}

TEST(HotKeyCenter, StartingTwiceInstallsOneHandlerAndRegistersEachKeyOnce) {
    FakeCenter f;
    EXPECT_FALSE(f.center.hasEventHandler());
    EXPECT_TRUE(f.center.hotKeyRefs().empty());
    f.center.start(kTranslation, kOverlay);
    // Other keys on purpose: had the second start registered anything, the specs checked below
    // would be {0, 256} and {1, 256} instead of the first pair.
    f.center.start({0, 256}, {1, 256});
    EXPECT_EQ(f.grabber->installs, 1);
    EXPECT_TRUE(f.center.hasEventHandler());
    // Asserted, not merely expected, because the next lines index the vector.
    ASSERT_EQ(f.grabber->grabs.size(), 2u);
    EXPECT_EQ(f.grabber->grabs[0], (std::pair<quint32, HotKeySpec>{1, kTranslation}));
    EXPECT_EQ(f.grabber->grabs[1], (std::pair<quint32, HotKeySpec>{2, kOverlay}));
    EXPECT_TRUE(f.center.failedActions().isEmpty());

    f.grabber->press(1);
    f.grabber->press(2);
    f.grabber->press(3);  // an unknown id calls nothing
    EXPECT_EQ(f.actions, (std::vector{Action::toggleTranslation, Action::toggleOverlay}));
}

TEST(HotKeyCenter, RegisteringAgainReplacesEveryRegistration) {
    FakeCenter f;
    f.center.start(kTranslation, kOverlay);
    // With the same keys again a missing ungrab would show as four entries instead of two.
    f.center.registerHotKeys(kTranslation, kOverlay);
    EXPECT_EQ(f.center.hotKeyRefs().size(), 2u);
    EXPECT_EQ(f.grabber->grabs.size(), 2u);
    // Only the first key changes. Its ref stays at index 0 and still belongs to toggleTranslation,
    // so the refs follow the order of the actions.
    f.center.registerHotKeys({49, 4096}, kOverlay);
    ASSERT_EQ(f.center.hotKeyRefs().size(), 2u);
    EXPECT_EQ(f.center.hotKeyRefs()[0].spec, (HotKeySpec{49, 4096}));
    EXPECT_EQ(f.center.hotKeyRefs()[0].action, Action::toggleTranslation);
    EXPECT_EQ(f.grabber->grabs.size(), 2u);
}

TEST(HotKeyCenter, ARefusedKeyIsReportedAndTheOtherStillWorks) {
    FakeCenter f;
    // Id 2 is toggleOverlay. It has to be set before start, since that is when the grabs are made.
    f.grabber->refused = {2};
    int reports = 0;
    QObject::connect(&f.center, &HotKeyCenter::failedActionsChanged, [&] { ++reports; });
    f.center.start(kTranslation, kOverlay);
    ASSERT_EQ(f.center.hotKeyRefs().size(), 1u);
    EXPECT_EQ(f.center.hotKeyRefs()[0].action, Action::toggleTranslation);
    EXPECT_EQ(f.center.failedActions(), (QList<Action>{Action::toggleOverlay}));
    EXPECT_EQ(reports, 1);
    f.grabber->press(1);
    EXPECT_EQ(f.actions, (std::vector{Action::toggleTranslation}));

    // Registering again tries the refused key afresh. The returned list is the new set of
    // failures, and going from one failure to none sends the second signal.
    f.grabber->refused.clear();
    EXPECT_TRUE(f.center.registerHotKeys(kTranslation, kOverlay).isEmpty());
    EXPECT_TRUE(f.center.failedActions().isEmpty());
    EXPECT_EQ(reports, 2);
}

TEST(HotKeyCenter, RegisteringBeforeStartGrabsButNoPressArrives) {
    FakeCenter f;
    f.center.registerHotKeys(kTranslation, kOverlay);
    EXPECT_EQ(f.center.hotKeyRefs().size(), 2u);
    EXPECT_FALSE(f.center.hasEventHandler());
    // An empty std::function tests false: registering makes the grabs, but only start installs the
    // callback.
    EXPECT_FALSE(f.grabber->press);
}

TEST(HotKeyCenter, WithoutOnActionAPressDoesNothing) {
    FakeCenter f;
    // FakeCenter's constructor has set a handler, so it must be taken away first.
    f.center.onAction = nullptr;
    f.center.start(kTranslation, kOverlay);
    // The press reaches the centre, which has nobody to tell: no empty handler is called.
    EXPECT_NO_THROW(f.grabber->press(1));
    EXPECT_NO_THROW(f.grabber->press(2));
    // The same presses with a handler are handed on, so the ones above did reach the centre.
    std::vector<Action> later;
    // No new start is needed, because the centre looks at onAction when a press comes in.
    f.center.onAction = [&](Action a) { later.push_back(a); };
    f.grabber->press(1);
    f.grabber->press(2);
    EXPECT_EQ(later, (std::vector<Action>{Action::toggleTranslation, Action::toggleOverlay}));
}

TEST(HotKeyCenter, WithoutADesktopToGrabOnBothKeysAreReportedFailed) {
    // No X11 display (a Wayland session): no grabber at all.
    HotKeyCenter none{std::unique_ptr<HotKeyGrabber>()};
    none.start(kTranslation, kOverlay);
    EXPECT_FALSE(none.hasEventHandler());
    EXPECT_TRUE(none.hotKeyRefs().empty());
    EXPECT_EQ(none.failedActions(), (QList<Action>{Action::toggleTranslation, Action::toggleOverlay}));
    // The result must agree with failedActions, so a caller may use either one.
    EXPECT_EQ(none.registerHotKeys(kTranslation, kOverlay), (QList<Action>{Action::toggleTranslation, Action::toggleOverlay}));

    // A handler that cannot be installed: nothing registered, and a later start tries again.
    FakeCenter f;
    f.grabber->installWorks = false;
    f.center.start(kTranslation, kOverlay);
    EXPECT_FALSE(f.center.hasEventHandler());
    EXPECT_TRUE(f.grabber->grabs.empty());
    EXPECT_EQ(f.center.failedActions().size(), 2);
    f.grabber->installWorks = true;
    // A failed install must not count as started, or this call would do nothing, like the second
    // start in the test above. The count reaches 2 because the failed attempt is included.
    f.center.start(kTranslation, kOverlay);
    EXPECT_EQ(f.grabber->installs, 2);
    EXPECT_EQ(f.center.hotKeyRefs().size(), 2u);
    EXPECT_TRUE(f.center.failedActions().isEmpty());
}

// ---- On the test X server -------------------------------------------------------------------

namespace {

class X11HotKeys : public ::testing::Test {
protected:
    void SetUp() override {
        // The display is tested first, so create runs only when there is one. Its result serves
        // just as a check here; the tests build their own HotKeyCenter.
        if (!test::hasDisplay() || !X11HotKeyGrabber::create()) GTEST_SKIP() << "no X11 test display";
    }

    // QProcess::execute blocks until xdotool exits and gives a negative code if it cannot start,
    // so a missing tool reads as false.
    static bool sendKeys(const QStringList& args) {
        return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
    }
    // Sends the combination until an action arrives: another test's window may hold the
    // keyboard for a moment (an open popup grabs it), so a lost press is sent again.
    bool press(const QString& combination, std::vector<Action>& actions, Action expected) {
        actions.clear();
        // Sends again only while nothing has arrived, at most three times with up to ten seconds
        // each. A wrong action also ends the loop and then fails the comparison with expected.
        for (int attempt = 0; attempt < 3 && actions.empty(); ++attempt) {
            if (!sendKeys({QStringLiteral("key"), combination})) return false;
            test::waitUntil([&] { return !actions.empty(); }, std::chrono::seconds(10));
        }
        return !actions.empty() && actions.front() == expected;
    }
};

// A second X client that holds Super+Alt+<key> (Mod4+Mod1 on the test server's map).
struct OtherClient {
    // Key grabs belong to a connection, so only a separate one can conflict with the centre's
    // grabs.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool grabbed = false;

    explicit OtherClient(uint32_t keysym) {
        // xcb_connect returns an object even when it fails. Leaving grabbed false lets the test
        // stop at its assertion, and the destructor still disconnects.
        if (xcb_connection_has_error(connection)) return;
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        // The list ends with XCB_NO_SYMBOL; a null or empty one means the keysym is on no key,
        // which must not pass as grabbed.
        grabbed = codes && codes[0] != XCB_NO_SYMBOL;
        for (xcb_keycode_t* c = codes; c && *c != XCB_NO_SYMBOL; ++c) {
            // Waiting for the check makes sure the server has handled the grab before the centre
            // tries its own.
            xcb_generic_error_t* error = xcb_request_check(
                connection, xcb_grab_key_checked(connection, 0, root, XCB_MOD_MASK_4 | XCB_MOD_MASK_1, *c,
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            grabbed = grabbed && !error;
            std::free(error);
        }
        std::free(codes);
        xcb_key_symbols_free(symbols);
    }
    // The server drops a client's grabs when its connection closes, so destroying the object is
    // what frees the key.
    ~OtherClient() { xcb_disconnect(connection); }
};

}  // namespace

TEST_F(X11HotKeys, PressingTheCombinationFiresItsAction) {
    HotKeyCenter center;
    std::vector<Action> actions;
    center.onAction = [&](Action a) { actions.push_back(a); };
    center.start(kTranslation, kOverlay);
    ASSERT_TRUE(center.hasEventHandler());
    ASSERT_EQ(center.hotKeyRefs().size(), 2u);
    EXPECT_TRUE(center.failedActions().isEmpty());

    EXPECT_TRUE(press(QStringLiteral("super+alt+t"), actions, Action::toggleTranslation));
    EXPECT_TRUE(press(QStringLiteral("super+alt+o"), actions, Action::toggleOverlay));

    // Registering twice leaves two registrations, and one press still gives one action.
    center.registerHotKeys(kTranslation, kOverlay);
    center.registerHotKeys(kTranslation, kOverlay);
    EXPECT_EQ(center.hotKeyRefs().size(), 2u);
    EXPECT_TRUE(press(QStringLiteral("super+alt+t"), actions, Action::toggleTranslation));
    // Sent by hand because press() clears the list first, and that would hide a second action from
    // the Super+Alt+T before it.
    ASSERT_TRUE(sendKeys({QStringLiteral("key"), QStringLiteral("super+alt+o")}));
    ASSERT_TRUE(test::waitUntil([&] { return actions.size() >= 2; }, std::chrono::seconds(20)));
    // Gives a doubled action time to show up before the exact comparison.
    test::drainEvents(10);
    EXPECT_EQ(actions, (std::vector{Action::toggleTranslation, Action::toggleOverlay}));

    // With NumLock on the grab still matches.
    ASSERT_TRUE(sendKeys({QStringLiteral("key"), QStringLiteral("Num_Lock")}));
    // Kept in a variable so that NumLock is switched off again before a failure is reported;
    // otherwise it could stay on for later tests.
    const bool withNumLock = press(QStringLiteral("super+alt+t"), actions, Action::toggleTranslation);
    ASSERT_TRUE(sendKeys({QStringLiteral("key"), QStringLiteral("Num_Lock")}));
    EXPECT_TRUE(withNumLock);

    // A different combination of the same key is not ours.
    actions.clear();
    // Super+T should bring nothing, which cannot be waited for. The full combination sent after it
    // acts as a marker: once its action is in, a wrongly taken Super+T would be in the list as
    // well.
    ASSERT_TRUE(sendKeys({QStringLiteral("key"), QStringLiteral("super+t")}));
    ASSERT_TRUE(sendKeys({QStringLiteral("key"), QStringLiteral("super+alt+t")}));
    ASSERT_TRUE(test::waitUntil([&] { return !actions.empty(); }, std::chrono::seconds(20)));
    test::drainEvents(10);
    EXPECT_EQ(actions, (std::vector{Action::toggleTranslation}));
}

TEST_F(X11HotKeys, AKeyAnotherClientHoldsIsReportedWhileTheOtherStillFires) {
    // Held in an optional so that the grab can be released in the middle of the test.
    std::optional<OtherClient> other(std::in_place, 0x6f);  // o
    ASSERT_TRUE(other->grabbed);

    HotKeyCenter center;
    std::vector<Action> actions;
    center.onAction = [&](Action a) { actions.push_back(a); };
    center.start(kTranslation, kOverlay);
    ASSERT_EQ(center.hotKeyRefs().size(), 1u);
    EXPECT_EQ(center.hotKeyRefs()[0].action, Action::toggleTranslation);
    EXPECT_EQ(center.failedActions(), (QList<Action>{Action::toggleOverlay}));
    EXPECT_TRUE(press(QStringLiteral("super+alt+t"), actions, Action::toggleTranslation));

    // Once the other client lets go, registering again takes both.
    other.reset();
    EXPECT_TRUE(center.registerHotKeys(kTranslation, kOverlay).isEmpty());
    EXPECT_EQ(center.hotKeyRefs().size(), 2u);
    EXPECT_TRUE(press(QStringLiteral("super+alt+o"), actions, Action::toggleOverlay));
}

TEST_F(X11HotKeys, AKeyWithoutAnX11KeysymIsRefused) {
    HotKeyCenter center;
    // The key is refused for want of a keysym, and the overlay key must still be registered.
    center.start({105, 4096}, kOverlay);  // F13 has no key here
    EXPECT_EQ(center.failedActions(), (QList<Action>{Action::toggleTranslation}));
    EXPECT_EQ(center.hotKeyRefs().size(), 1u);
}
