// On the test X server: a combination recorded in the general panel is registered at once and
// pressing it fires its action; hot keys follow the key's place on the keyboard, not its letter;
// a combination another client holds is shown as not registered.

#include "settings/hot_key_center.h"
#include "settings/x11_hot_key_grabber.h"
#include "settings_ui/general_settings_panel.h"
#include "settings_ui/hot_key_recorder_row.h"
#include "settings_ui_test_support.h"

#include <QApplication>
#include <QKeyEvent>
#include <QProcess>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace velunt;
using Action = HotKeyCenter::Action;

namespace {

constexpr quint32 kAllThree = 256 + 2048 + 4096;  // Super+Alt+Ctrl
constexpr Qt::KeyboardModifiers kAllThreeQt = Qt::MetaModifier | Qt::AltModifier | Qt::ControlModifier;

bool xdotool(const QStringList& args) { return QProcess::execute(QStringLiteral("xdotool"), args) == 0; }
bool setLayout(const QString& layout) {
    return QProcess::execute(QStringLiteral("setxkbmap"), {layout}) == 0;
}

class RecordedHotKeys : public ::testing::Test {
protected:
    test::SettingsFile file;
    HotKeyCenter center;
    std::vector<Action> actions;
    std::unique_ptr<WorkspaceGeneralSettingsPanel> panel;

    void SetUp() override {
        if (!test::hasDisplay() || QGuiApplication::platformName() != QLatin1String("xcb") || !X11HotKeyGrabber::create())
            GTEST_SKIP() << "no X11 test display";
        center.onAction = [this](Action a) { actions.push_back(a); };
        center.start(file.settings->translationHotKey(), file.settings->overlayHotKey());
        panel = std::make_unique<WorkspaceGeneralSettingsPanel>(
            SettingsServices{.settings = file.settings.get(), .hotKeys = &center});
        panel->resize(760, 1000);
        panel->show();
        test::drainEvents();
    }

    // Records a press as X11 delivers it: Qt's key plus the key's X key code.
    void record(HotKeyRecorderRow* row, Qt::Key key, quint32 x11Keycode, const QString& text) {
        test::click(row->button());
        ASSERT_TRUE(row->isRecording());
        QKeyEvent press(QEvent::KeyPress, key, kAllThreeQt, x11Keycode, 0, 0, text);
        QApplication::sendEvent(panel->focusWidget() ? panel->focusWidget() : panel.get(), &press);
        ASSERT_FALSE(row->isRecording());
    }

    // Sends the combination until an action arrives (a popup elsewhere may hold the keyboard).
    bool press(const QString& combination, Action expected) {
        actions.clear();
        for (int attempt = 0; attempt < 3 && actions.empty(); ++attempt) {
            if (!xdotool({QStringLiteral("key"), combination})) return false;
            test::waitUntil([&] { return !actions.empty(); }, std::chrono::seconds(10));
        }
        return !actions.empty() && actions.front() == expected;
    }
};

}  // namespace

TEST_F(RecordedHotKeys, ACombinationRecordedInTheRowFiresItsAction) {
    record(panel->overlayHotKeyRow(), Qt::Key_K, 45, QStringLiteral("k"));
    EXPECT_EQ(file.settings->overlayHotKey(), (HotKeySpec{40, kAllThree}));
    EXPECT_TRUE(center.failedActions().isEmpty());
    EXPECT_TRUE(press(QStringLiteral("ctrl+alt+super+k"), Action::toggleOverlay));
    // The old combination is gone, the other hot key untouched.
    EXPECT_EQ(center.hotKeyRefs().size(), 2u);
    EXPECT_EQ(center.hotKeyRefs()[0].spec, file.settings->translationHotKey());
}

TEST_F(RecordedHotKeys, AHotKeyStaysOnItsKeyWhateverTheLayoutPrintsThere) {
    ASSERT_TRUE(setLayout(QStringLiteral("de")));
    // On a German keyboard the key right of T prints "z"; it is stored as that place (Y on US).
    record(panel->translationHotKeyRow(), Qt::Key_Z, 29, QStringLiteral("z"));
    const HotKeySpec stored = file.settings->translationHotKey();
    const bool fired = press(QStringLiteral("ctrl+alt+super+z"), Action::toggleTranslation);
    ASSERT_TRUE(setLayout(QStringLiteral("us")));
    EXPECT_EQ(stored, (HotKeySpec{16, kAllThree}));
    EXPECT_TRUE(fired) << "the press of the same key, which prints z here, fires it";
    EXPECT_TRUE(press(QStringLiteral("ctrl+alt+super+y"), Action::toggleTranslation))
        << "on the US layout the same key prints y";
}

TEST_F(RecordedHotKeys, ACombinationAnotherClientHoldsIsShownAsNotRegistered) {
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    const uint16_t mask = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    xcb_generic_error_t* error =
        xcb_request_check(other, xcb_grab_key_checked(other, 0, root, mask, 44 /* j */, XCB_GRAB_MODE_ASYNC,
                                                      XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(error, nullptr);

    record(panel->translationHotKeyRow(), Qt::Key_J, 44, QStringLiteral("j"));
    EXPECT_EQ(center.failedActions(), QList<Action>{Action::toggleTranslation});
    EXPECT_TRUE(panel->translationHotKeyRow()->registrationFailed());
    EXPECT_FALSE(panel->overlayHotKeyRow()->registrationFailed());
    xcb_disconnect(other);

    // Once the other client let go, recording it again takes it.
    record(panel->translationHotKeyRow(), Qt::Key_J, 44, QStringLiteral("j"));
    EXPECT_TRUE(center.failedActions().isEmpty());
    EXPECT_FALSE(panel->translationHotKeyRow()->registrationFailed());
    EXPECT_TRUE(press(QStringLiteral("ctrl+alt+super+j"), Action::toggleTranslation));
}
