// The hot-key recorder row: which key presses it records, refuses or cancels on, that it takes
// every key press of the application while recording, and the general panel registering what
// it recorded with the hot-key centre and showing a refused key.

#include "settings/hot_key_center.h"
#include "settings_ui/general_settings_panel.h"
#include "settings_ui/hot_key_recorder_row.h"
#include "settings_ui_test_support.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace velunt;

namespace {

constexpr quint32 kCommand = 256, kShift = 512, kOption = 2048, kControl = 4096;

struct Recorder {
    HotKeySpec hotKey{17, kCommand | kOption};
    int commits = 0;
    HotKeySpec seenAtCommit;
    QWidget window;
    HotKeyRecorderRow* row;
    QLineEdit* field;

    Recorder() {
        auto* layout = new QVBoxLayout(&window);
        row = new HotKeyRecorderRow(
            QStringLiteral("세션 시작/중지"), [this] { return hotKey; }, [this](HotKeySpec s) { hotKey = s; },
            [this] {
                ++commits;
                seenAtCommit = hotKey;
            });
        field = new QLineEdit;
        layout->addWidget(row);
        layout->addWidget(field);
        window.resize(520, 140);
        window.show();
        field->setFocus();
        test::drainEvents();
    }
    // A key press as the user types it into the focused field.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}, const QString& text = {}) {
        QTest::keyPress(field, key, modifiers);
        (void)text;
    }
};

}  // namespace

TEST(HotKeyRecorder, TheKeyTable) {
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool recording;   // still recording afterwards
        bool hint;        // the hint is shown
        std::optional<HotKeySpec> stored;  // written (and committed)
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"Escape alone cancels", {{Qt::Key_Escape, {}, false, false, std::nullopt}}},
        {"Shift+Escape is refused with the hint", {{Qt::Key_Escape, Qt::ShiftModifier, true, true, std::nullopt}}},
        {"Ctrl+Escape is a hot key like any other",
         {{Qt::Key_Escape, Qt::ControlModifier, false, false, HotKeySpec{53, kControl}}}},
        {"Shift+letter, then Alt+Shift+letter",
         {{Qt::Key_K, Qt::ShiftModifier, true, true, std::nullopt},
          {Qt::Key_K, Qt::ShiftModifier | Qt::AltModifier, false, true, HotKeySpec{40, kOption | kShift}}}},
        {"Super+Alt+letter", {{Qt::Key_M, Qt::MetaModifier | Qt::AltModifier, false, false, HotKeySpec{46, 2304}}}},
        {"Ctrl+Alt+Shift+Super+F5",
         {{Qt::Key_F5, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier, false, false,
           HotKeySpec{96, kCommand | kShift | kOption | kControl}}}},
        {"a modifier alone is not a key: Ctrl, then Ctrl+Alt, then Ctrl+Alt+J",
         {{Qt::Key_Control, Qt::ControlModifier, true, false, std::nullopt},
          {Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier, true, false, std::nullopt},
          {Qt::Key_J, Qt::ControlModifier | Qt::AltModifier, false, false, HotKeySpec{38, kControl | kOption}}}},
        {"a key no hot key can use keeps recording",
         {{Qt::Key_VolumeUp, Qt::ControlModifier, true, true, std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        const HotKeySpec before = r.hotKey;
        test::click(r.row->button());
        ASSERT_TRUE(r.row->isRecording());
        EXPECT_EQ(r.row->buttonText(), QStringLiteral("키 입력..."));
        int expectedCommits = 0;
        for (const Step& step : c.steps) {
            r.press(step.key, step.modifiers);
            EXPECT_EQ(r.row->isRecording(), step.recording);
            EXPECT_EQ(r.row->hint().has_value(), step.hint);
            if (step.stored) {
                ++expectedCommits;
                EXPECT_EQ(r.hotKey, *step.stored);
                EXPECT_EQ(r.seenAtCommit, *step.stored) << "the value is written before the commit runs";
            } else {
                EXPECT_EQ(r.hotKey, before);
            }
            EXPECT_EQ(r.commits, expectedCommits);
        }
        EXPECT_TRUE(r.field->text().isEmpty()) << "no press reached the field";
        r.row->stopRecording();
    }
}

TEST(HotKeyRecorder, TheHintSaysWhichModifiersCount) {
    Recorder r;
    test::click(r.row->button());
    r.press(Qt::Key_A);
    EXPECT_EQ(r.row->hint(), QStringLiteral("Ctrl/Alt/Super 중 하나를 포함하세요"));
    test::saveScreenshot(&r.window, QStringLiteral("settings-hot-key-hint"));

    // Still there after the recording ends, gone when the next one starts.
    r.press(Qt::Key_Escape);
    EXPECT_FALSE(r.row->isRecording());
    EXPECT_TRUE(r.row->hint().has_value());
    test::click(r.row->button());
    EXPECT_FALSE(r.row->hint().has_value());
}

TEST(HotKeyRecorder, PressingTheButtonAgainCancels) {
    Recorder r;
    const HotKeySpec before = r.hotKey;
    test::click(r.row->button());
    test::click(r.row->button());
    EXPECT_FALSE(r.row->isRecording());
    EXPECT_EQ(r.hotKey, before);
    EXPECT_EQ(r.commits, 0);
    EXPECT_EQ(r.row->buttonText(), before.displayString());

    // Not recording: typing reaches the field again.
    QTest::keyClicks(r.field, QStringLiteral("ab"));
    EXPECT_EQ(r.field->text(), QStringLiteral("ab"));
}

TEST(HotKeyRecorder, WhileRecordingNoShortcutOrOtherWindowSeesAKey) {
    Recorder r;
    QWidget other;
    auto* otherField = new QLineEdit(&other);
    other.show();
    int fired = 0;
    auto* action = new QAction(&r.window);
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    action->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(action, &QAction::triggered, [&] { ++fired; });
    r.window.addAction(action);

    test::click(r.row->button());
    QTest::keyClicks(otherField, QStringLiteral("xyz"));
    EXPECT_TRUE(otherField->text().isEmpty());
    QTest::keyClick(otherField, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(fired, 0) << "the shortcut did not fire";
    EXPECT_EQ(r.hotKey, (HotKeySpec{1, kControl})) << "the press was recorded instead";

    QTest::keyClick(otherField, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(fired, 1) << "after the recording the shortcut works again";
}

TEST(HotKeyRecorder, LeavingThePageEndsTheRecording) {
    auto r = std::make_unique<Recorder>();
    const HotKeySpec before = r->hotKey;
    test::click(r->row->button());
    r->window.hide();
    EXPECT_FALSE(r->row->isRecording());
    EXPECT_EQ(r->hotKey, before);

    r->window.show();
    test::click(r->row->button());
    ASSERT_TRUE(r->row->isRecording());
    delete r->row;  // the panel goes away while recording
    QLineEdit field;
    field.show();
    QTest::keyClicks(&field, QStringLiteral("ok"));
    EXPECT_EQ(field.text(), QStringLiteral("ok")) << "no filter left behind";
}

// ---- In the general panel ---------------------------------------------------------------------

namespace {

struct FakeGrabber : HotKeyGrabber {
    std::vector<std::pair<quint32, HotKeySpec>> grabs;
    std::vector<quint32> refusedKeyCodes;
    bool install(std::function<void(quint32)>) override { return true; }
    bool grab(quint32 id, HotKeySpec hotKey) override {
        for (quint32 code : refusedKeyCodes)
            if (code == hotKey.keyCode) return false;
        grabs.emplace_back(id, hotKey);
        return true;
    }
    void ungrabAll() override { grabs.clear(); }
};

}  // namespace

TEST(HotKeyRecorder, ARecordedKeyIsRegisteredAtOnceAndARefusedOneIsShown) {
    test::SettingsFile file;
    auto* grabber = new FakeGrabber;
    grabber->refusedKeyCodes = {2};  // D
    HotKeyCenter center{std::unique_ptr<HotKeyGrabber>(grabber)};
    center.start(file.settings->translationHotKey(), file.settings->overlayHotKey());
    WorkspaceGeneralSettingsPanel panel({.settings = file.settings.get(), .hotKeys = &center});
    panel.resize(760, 1100);
    panel.show();
    test::drainEvents();
    EXPECT_FALSE(panel.overlayHotKeyRow()->registrationFailed());

    test::click(panel.overlayHotKeyRow()->button());
    QTest::keyClick(&panel, Qt::Key_L, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(file.reopen()->overlayHotKey(), (HotKeySpec{37, kControl | kOption}));
    ASSERT_EQ(grabber->grabs.size(), 2u);
    EXPECT_EQ(grabber->grabs[0], (std::pair<quint32, HotKeySpec>{1, file.settings->translationHotKey()}));
    EXPECT_EQ(grabber->grabs[1], (std::pair<quint32, HotKeySpec>{2, HotKeySpec{37, kControl | kOption}}));

    test::click(panel.translationHotKeyRow()->button());
    QTest::keyClick(&panel, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(center.failedActions(), QList<HotKeyCenter::Action>{HotKeyCenter::Action::toggleTranslation});
    EXPECT_TRUE(panel.translationHotKeyRow()->registrationFailed());
    EXPECT_FALSE(panel.overlayHotKeyRow()->registrationFailed());
    panel.verticalScrollBar()->setValue(panel.verticalScrollBar()->maximum());
    test::saveScreenshot(&panel, QStringLiteral("settings-hot-key-failed"));

    test::click(panel.translationHotKeyRow()->button());
    QTest::keyClick(&panel, Qt::Key_E, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(panel.translationHotKeyRow()->registrationFailed());
}
