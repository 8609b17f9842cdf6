// The API key editor against the real gnome-keyring of the test services (each test on a service
// name of its own), the masking rule and the refusal of keys that could not go into a header.

#include "support/keyring_test_support.h"

#include "settings/keychain_store.h"
#include "settings_ui/settings_ui_test_support.h"
#include "settings_ui/summary_api_key_editor.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>

using namespace velunt;
using velunt::test::q;

namespace {

TEST(APIKeyMask, Table) {
    const struct {
        const char* key;
        const char* masked;
    } rows[] = {
        {"", ""},
        {"abc", "•••"},
        {"sk-abcd", "•••••••"},                  // 7 characters: bullets only, even with a prefix
        {"abcdefgh", "•••••••…"},                // no known prefix: nothing shown as written
        {"sk-abcdefghijkl", "sk-••••…"},          // only the public prefix is shown
        {"sk-proj-abcdefghijkl", "sk-proj…"},
        {"sk-ant-api03-abcdefgh", "sk-ant-…"},
        {"sk-svcacct-abcdefgh", "sk-svca…"},
        {"키한국어키요", "••••••"},                  // 6 characters of 3 bytes each
        {"키한국어키요열쇠", "•••••••…"},
        {"e\xcc\x81\xcc\x81" "abcde", "••••••"},    // one character with two combining marks
        {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7" "abcdef", "•••••••"},
    };
    for (const auto& row : rows) EXPECT_EQ(SummaryAPIKeyEditor::maskedKey(q(row.key)), q(row.masked)) << row.key;
}

TEST(APIKeyRejection, WhiteSpaceAndControlCharactersInsideAKeyAreRefused) {
    for (const char* bad : {"sk-abc\ndef", "sk-abc\r\ndef", "sk-abc def", "sk-abc\tdef", "sk-\x01" "abc", "sk-abc\xe2\x80\x8b" "def",
                            "sk-abc\xc2\xa0" "def", "sk-abc\xe2\x80\xa8" "def"})
        EXPECT_TRUE(SummaryAPIKeyEditor::keyRejection(q(bad)).has_value()) << bad;
    for (const char* good : {"sk-proj-AbC_123-xyz", "sk-ant-api03-abc=="})
        EXPECT_FALSE(SummaryAPIKeyEditor::keyRejection(q(good)).has_value()) << good;
}

class KeyEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasKeyring()) GTEST_SKIP() << "no Secret Service (run under scripts/with-test-services.sh)";
        store.service = test::uniqueKeyringService();
    }
    // Shown, and (unless `waitForRead` is false) with the read of the stored key back.
    std::unique_ptr<SummaryAPIKeyEditor> makeEditor(std::optional<QString> help = std::nullopt, bool waitForRead = true) {
        auto editor = std::make_unique<SummaryAPIKeyEditor>(account, QStringLiteral("sk-..."), help, [this] { ++changes; }, store);
        editor->resize(640, 200);
        editor->show();
        test::drainEvents();
        if (waitForRead) {
            EXPECT_TRUE(test::waitUntil([&] { return !editor->isReadingKey(); }, std::chrono::seconds(60)));
        }
        return editor;
    }

    KeychainStore store;
    const QString account = QStringLiteral("openai-api-key");
    int changes = 0;
};

TEST_F(KeyEditorTest, SaveShowsTheMaskReadsBackAndDeleteRemovesTheItem) {
    auto editor = makeEditor();
    EXPECT_EQ(editor->savedKeyLabel()->text(), q("없음"));
    EXPECT_FALSE(editor->deleteButton()->isEnabled());
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    EXPECT_EQ(editor->keyField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(editor->keyField()->placeholderText(), q("sk-..."));

    editor->setKeyInput(q("  sk-proj-abcdefghijkl \n"));
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    test::click(editor->saveButton());
    EXPECT_EQ(store.read(account), q("sk-proj-abcdefghijkl"));
    EXPECT_EQ(editor->keyInput(), QString());
    EXPECT_EQ(editor->savedKeyLabel()->text(), q("sk-proj…"));
    EXPECT_TRUE(editor->deleteButton()->isEnabled());
    EXPECT_FALSE(editor->errorMessage().has_value());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(test::countKeyringItems(store.service, account), (std::pair{1, 0}));

    // Saving again replaces the item; a new editor shows the stored key's mask.
    editor->setKeyInput(q("sk-ant-api03-zzzzzzzz"));
    QTest::keyClick(editor->keyField(), Qt::Key_Return);
    EXPECT_EQ(store.read(account), q("sk-ant-api03-zzzzzzzz"));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(test::countKeyringItems(store.service, account), (std::pair{1, 0}));
    auto second = makeEditor();
    EXPECT_EQ(second->savedKeyMasked(), q("sk-ant-…"));

    test::click(editor->deleteButton());
    EXPECT_EQ(store.read(account), std::nullopt);
    EXPECT_EQ(editor->savedKeyLabel()->text(), q("없음"));
    EXPECT_FALSE(editor->deleteButton()->isEnabled());
    EXPECT_EQ(changes, 3);

    // A key removed outside the program: deleting counts as done.
    second->delete_();
    EXPECT_FALSE(second->errorMessage().has_value());
    EXPECT_EQ(second->savedKeyLabel()->text(), q("없음"));
    EXPECT_EQ(changes, 4);
}

TEST_F(KeyEditorTest, BlankAndNewlineOnlyInputStoresNothing) {
    auto editor = makeEditor();
    for (const char* blank : {"", "   ", "\t \t"}) {
        editor->setKeyInput(q(blank));
        EXPECT_FALSE(editor->saveButton()->isEnabled()) << blank;
    }
    for (const char* blank : {"\n", "\n\n", " \r\n "}) {
        editor->setKeyInput(q(blank));
        QTest::keyClick(editor->keyField(), Qt::Key_Return);
        editor->save();
        EXPECT_FALSE(editor->errorMessage().has_value());
    }
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(test::countKeyringItems(store.service, account), (std::pair{0, 0}));
}

TEST_F(KeyEditorTest, AKeyWithInnerBreaksOrSpacesIsRefusedAndKeptInTheField) {
    auto editor = makeEditor();
    editor->setKeyInput(q("sk-proj-abc\ndefghijk"));
    test::click(editor->saveButton());
    ASSERT_TRUE(editor->errorMessage().has_value());
    EXPECT_TRUE(editor->errorLabel()->isVisibleTo(editor.get()));
    EXPECT_EQ(editor->keyInput(), q("sk-proj-abc\ndefghijk"));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(test::countKeyringItems(store.service, account), (std::pair{0, 0}));

    // The message stays until a save works.
    editor->setKeyInput(q("sk-proj-abcdefghijk"));
    test::click(editor->saveButton());
    EXPECT_FALSE(editor->errorMessage().has_value());
    EXPECT_FALSE(editor->errorLabel()->isVisibleTo(editor.get()));
    EXPECT_EQ(changes, 1);
}

TEST_F(KeyEditorTest, ALockedKeyringIsReportedWithItsUnlockAndNothingIsStoredElsewhere) {
    test::makeLockedKeyringItem(store.service, account);
    auto editor = makeEditor();
    EXPECT_EQ(editor->savedKeyLabel()->text(), q("없음"));
    ASSERT_TRUE(editor->errorMessage().has_value());
    EXPECT_TRUE(editor->isKeyringLocked());
    EXPECT_TRUE(editor->unlockButton()->isVisibleTo(editor.get()));
    EXPECT_TRUE(editor->errorMessage()->contains(q("잠겨"))) << editor->errorMessage()->toStdString();

    editor->setKeyInput(q("sk-proj-newvalue123"));
    test::click(editor->saveButton());
    EXPECT_TRUE(editor->isKeyringLocked());
    EXPECT_EQ(editor->keyInput(), q("sk-proj-newvalue123"));
    EXPECT_EQ(changes, 0);
    // No second item in the unlocked default keyring, the locked one untouched.
    EXPECT_EQ(test::countKeyringItems(store.service, account), (std::pair{0, 1}));
    // As the settings show it.
    WorkspaceSettingsScrollView view;
    auto* shown = new SummaryAPIKeyEditor(account, QStringLiteral("sk-..."), std::nullopt, [] {}, store);
    view.addGroup(q("OpenAI API 키"))->addWidget(shown);
    view.resize(700, 300);
    view.show();
    ASSERT_TRUE(test::waitUntil([&] { return !shown->isReadingKey(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(shown->isKeyringLocked());
    test::saveScreenshot(&view, QStringLiteral("summary-api-key-editor-locked"));
}

// The keyring asks the desktop for its password when a locked item is read; nobody answers here.
// The settings stay usable meanwhile, and the editor reports the locked keyring once the prompt
// is dismissed.
TEST_F(KeyEditorTest, ALockedKeyringWaitingForItsPasswordLeavesTheWindowResponsive) {
    test::makeLockedKeyringItem(store.service, account);
    test::HeldKeyringPrompter prompter;
    ASSERT_TRUE(prompter.owned()) << "another password prompter is on the test bus";

    WorkspaceSettingsScrollView view;
    auto* editor = new SummaryAPIKeyEditor(account, QStringLiteral("sk-..."), std::nullopt, [this] { ++changes; }, store);
    view.addGroup(q("OpenAI API 키"))->addWidget(editor);
    view.resize(700, 300);
    view.show();
    ASSERT_TRUE(test::waitUntil([&] { return prompter.calls() > 0; }, std::chrono::seconds(60)))
        << "the read of the locked item never asked for the password";

    // The prompt is up: the GUI thread still runs its events and the user can type.
    bool timerFired = false;
    QTimer::singleShot(0, &view, [&] { timerFired = true; });
    EXPECT_TRUE(test::waitUntil([&] { return timerFired; }));
    EXPECT_FALSE(prompter.gaveUp()) << "the GUI thread waited for the prompt";
    EXPECT_TRUE(editor->isReadingKey());
    EXPECT_EQ(editor->savedKeyLabel()->text(), q("확인 중…"));
    EXPECT_FALSE(editor->deleteButton()->isEnabled());
    QTest::keyClicks(editor->keyField(), QStringLiteral("sk-proj-typing"));
    EXPECT_EQ(editor->keyInput(), q("sk-proj-typing"));
    test::saveScreenshot(&view, QStringLiteral("summary-api-key-editor-reading"));

    // Nobody answers; the prompt goes away and the editor says the keyring is locked.
    prompter.release();
    ASSERT_TRUE(test::waitUntil([&] { return !editor->isReadingKey(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(editor->isKeyringLocked());
    EXPECT_TRUE(editor->unlockButton()->isVisibleTo(&view));
    EXPECT_EQ(editor->savedKeyLabel()->text(), q("없음"));
    EXPECT_EQ(editor->keyInput(), q("sk-proj-typing"));
    EXPECT_EQ(changes, 0);
}

// A read still on its way when the editor goes away is dropped; nothing touches the editor after.
TEST_F(KeyEditorTest, AnEditorClosedWhileTheKeyringWaitsIsLeftAlone) {
    test::makeLockedKeyringItem(store.service, account);
    test::HeldKeyringPrompter prompter;
    ASSERT_TRUE(prompter.owned());
    auto editor = makeEditor(std::nullopt, /*waitForRead=*/false);
    ASSERT_TRUE(test::waitUntil([&] { return prompter.calls() > 0; }, std::chrono::seconds(60)));
    EXPECT_TRUE(editor->isReadingKey());
    editor.reset();
    prompter.release();
    // The worker finishes and finds no editor; the event loop goes on.
    test::drainEvents(20);
    EXPECT_FALSE(prompter.gaveUp());
}

TEST_F(KeyEditorTest, HelpTextDefaultsToWhereKeysAreKept) {
    auto editor = makeEditor();
    auto* row = editor->findChild<WorkspaceSettingRow*>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->label()->title(), q("저장된 키"));
    EXPECT_EQ(row->label()->help(), q("키는 시스템 키링(Secret Service)에만 저장됩니다."));
    auto other = makeEditor(q("같은 키를 OpenAI 음성 인식·번역 엔진에서도 사용합니다."));
    EXPECT_EQ(other->findChild<WorkspaceSettingRow*>()->label()->help(), q("같은 키를 OpenAI 음성 인식·번역 엔진에서도 사용합니다."));
}

// With no Secret Service on the bus the editor says so, and a save stores nothing anywhere.
// Runs itself in a child process whose session bus does not exist.
TEST(KeyEditorWithoutService, SaysTheServiceIsMissing) {
    if (qEnvironmentVariable("VELUNT_KEY_EDITOR_NO_BUS") == QLatin1String("1")) {
        int changes = 0;
        SummaryAPIKeyEditor editor(QStringLiteral("openai-api-key"), QStringLiteral("sk-..."), std::nullopt, [&] { ++changes; },
                                   KeychainStore{test::uniqueKeyringService()});
        editor.reloadSavedKey();
        ASSERT_TRUE(test::waitUntil([&] { return !editor.isReadingKey(); }, std::chrono::seconds(60)));
        ASSERT_TRUE(editor.errorMessage().has_value());
        EXPECT_TRUE(editor.errorMessage()->contains(q("Secret Service"))) << editor.errorMessage()->toStdString();
        EXPECT_FALSE(editor.isKeyringLocked());
        editor.setKeyInput(q("sk-proj-abcdefghijk"));
        editor.save();
        EXPECT_TRUE(editor.errorMessage().has_value());
        EXPECT_EQ(editor.keyInput(), q("sk-proj-abcdefghijk"));
        EXPECT_EQ(changes, 0);
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELUNT_KEY_EDITOR_NO_BUS"), QStringLiteral("1"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/velunt-bus"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=KeyEditorWithoutService.SaysTheServiceIsMissing")});
    ASSERT_TRUE(child.waitForFinished(120000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}

}  // namespace
