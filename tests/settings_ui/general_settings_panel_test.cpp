// The general destination: what its controls write into the settings file, the microphone row's
// rule, the interface language note, start at login as an autostart entry, and the export folder.

#include "settings/app_language_choice.h"
#include "settings_ui/general_settings_panel.h"
#include "settings_ui/hot_key_recorder_row.h"
#include "settings_ui_test_support.h"

#include <QFileInfo>
#include <QLabel>

using namespace velunt;

namespace {

class GeneralPanel : public ::testing::Test {
protected:
    test::SettingsFile file;
    QTemporaryDir autostart;
    std::unique_ptr<WorkspaceGeneralSettingsPanel> panel;

    void open() {
        panel = std::make_unique<WorkspaceGeneralSettingsPanel>(
            SettingsServices{.settings = file.settings.get()}, nullptr,
            LaunchAtLogin(autostart.filePath(QStringLiteral("autostart")), {QStringLiteral("/opt/velunt/bin/velunt")}));
        panel->resize(760, 900);
        panel->show();
        test::drainEvents();
    }
    SettingsPicker* picker(const char* name) { return test::child<SettingsPicker>(panel.get(), QString::fromLatin1(name)); }
    SettingsToggle* toggle(const char* name) { return test::child<SettingsToggle>(panel.get(), QString::fromLatin1(name)); }
    QAbstractButton* button(const char* name) {
        return test::child<QAbstractButton>(panel->exportFolderRow(), QString::fromLatin1(name));
    }
    QStringList folderButtons() {
        QStringList names;
        for (auto* b : panel->exportFolderRow()->findChildren<QAbstractButton*>())
            if (b->isVisibleTo(panel.get())) names << b->text();
        return names;
    }
    QString loginHelp() { return panel->findChildren<WorkspaceSettingRow*>()[1]->label()->help().value_or(QString()); }
};

}  // namespace

TEST_F(GeneralPanel, ChoicesMadeInThePanelAreInTheSettingsFileAtTheNextLaunch) {
    open();
    ASSERT_TRUE(picker("sourceLanguage")->choose(QStringLiteral("ja")));
    ASSERT_TRUE(picker("targetLanguage")->choose(QStringLiteral("auto")));
    ASSERT_TRUE(picker("microphoneLanguage")->choose(QStringLiteral("source")));
    test::click(toggle("saveMeetingAudio"));
    test::click(toggle("askOnMicActivity"));

    const auto reopened = file.reopen();
    EXPECT_EQ(reopened->sourceLanguage(), QStringLiteral("ja"));
    EXPECT_EQ(reopened->targetLanguage(), QStringLiteral("auto"));
    EXPECT_EQ(reopened->microphoneLanguage(), QStringLiteral("source"));
    EXPECT_FALSE(reopened->saveMeetingAudio());
    EXPECT_FALSE(reopened->askOnMicActivity());
    EXPECT_TRUE(reopened->captureMicrophoneAudio());
}

TEST_F(GeneralPanel, TheOptionListsAreInTheirOrder) {
    auto codes = [](const QList<SettingsPicker::Option>& options) {
        QStringList out;
        for (const auto& o : options) out << o.code;
        return out.join(QLatin1Char(' '));
    };
    EXPECT_EQ(codes(WorkspaceGeneralSettingsPanel::languageOptions()), QStringLiteral("en ko ja zh es fr de"));
    EXPECT_EQ(codes(WorkspaceGeneralSettingsPanel::microphoneLanguageOptions()),
              QStringLiteral("auto source en ko ja zh es fr de"));
    EXPECT_EQ(codes(WorkspaceGeneralSettingsPanel::targetLanguageOptions()), QStringLiteral("auto ko en ja zh es fr de"));
    EXPECT_EQ(WorkspaceGeneralSettingsPanel::targetLanguageOptions()[0].name, QStringLiteral("자동 (시스템 언어)"));
    EXPECT_EQ(WorkspaceGeneralSettingsPanel::microphoneLanguageOptions()[0].name, QStringLiteral("자동 — 첫 발화로 결정"));
}

TEST_F(GeneralPanel, TheMicrophoneRowFollowsCaptureAndTheSpeechEngine) {
    open();
    WorkspaceSettingRow* row = panel->microphoneLanguageRow();
    EXPECT_TRUE(row->isVisibleTo(panel.get()));

    test::click(toggle("captureMicrophoneAudio"));
    EXPECT_FALSE(file.settings->captureMicrophoneAudio());
    EXPECT_FALSE(row->isVisibleTo(panel.get())) << "gone at once with microphone capture off";
    test::saveScreenshot(panel.get(), QStringLiteral("settings-general-no-microphone"));

    test::click(toggle("captureMicrophoneAudio"));
    EXPECT_TRUE(row->isVisibleTo(panel.get()));

    file.settings->setSttEngine(STTEngineKind::openAI);
    EXPECT_FALSE(row->isVisibleTo(panel.get())) << "the online engine detects the language itself";
    file.settings->setSttEngine(STTEngineKind::whisper);
    EXPECT_TRUE(row->isVisibleTo(panel.get()));
}

TEST_F(GeneralPanel, AStoredLanguageThatIsNoOptionStaysAsItIsUntilTheUserPicks) {
    file.settings->setSourceLanguage(QStringLiteral("pt-BR"));
    file.settings->setTargetLanguage(QStringLiteral("it"));
    open();
    EXPECT_FALSE(picker("sourceLanguage")->currentCode().has_value());
    EXPECT_FALSE(picker("targetLanguage")->currentCode().has_value());
    EXPECT_EQ(picker("sourceLanguage")->currentIndex(), -1);
    test::drainEvents();
    EXPECT_EQ(file.reopen()->sourceLanguage(), QStringLiteral("pt-BR"));
    EXPECT_EQ(file.settings->targetLanguage(), QStringLiteral("it"));

    picker("sourceLanguage")->choose(QStringLiteral("ko"));
    EXPECT_EQ(file.settings->sourceLanguage(), QStringLiteral("ko"));
}

TEST_F(GeneralPanel, ChangingTheInterfaceLanguageWritesItAndKeepsTheRestartNote) {
    open();
    EXPECT_EQ(panel->findChildren<WorkspaceSettingRow*>()[0]->label()->help(),
              QStringLiteral("시스템 기본은 시스템의 언어 설정을 따릅니다."));
    picker("appLanguage")->choose(QStringLiteral("en"));
    EXPECT_EQ(currentAppLanguageChoice(file.settings->defaults()), AppLanguageChoice::english);
    picker("appLanguage")->choose(QStringLiteral("system"));
    EXPECT_EQ(currentAppLanguageChoice(file.settings->defaults()), AppLanguageChoice::system);
    EXPECT_TRUE(panel->showsLanguageRestartNotice()) << "back to the old value still shows the note";
    EXPECT_EQ(panel->findChildren<WorkspaceSettingRow*>()[0]->label()->help(),
              QStringLiteral("변경 사항은 앱을 다시 실행하면 적용됩니다."));

    // A panel made afresh reads the choice again and has no note.
    picker("appLanguage")->choose(QStringLiteral("ko"));
    open();
    EXPECT_EQ(panel->appLanguage(), AppLanguageChoice::korean);
    EXPECT_EQ(picker("appLanguage")->currentCode(), QStringLiteral("ko"));
    EXPECT_FALSE(panel->showsLanguageRestartNotice());
}

TEST_F(GeneralPanel, StartAtLoginWritesAndRemovesTheAutostartEntry) {
    open();
    const QString entry = autostart.filePath(QStringLiteral("autostart/velunt.desktop"));
    EXPECT_FALSE(toggle("launchAtLogin")->isChecked());

    test::click(toggle("launchAtLogin"));
    ASSERT_TRUE(QFileInfo::exists(entry));
    EXPECT_TRUE(panel->launchAtLogin());
    EXPECT_TRUE(toggle("launchAtLogin")->isChecked());
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/velunt/bin/velunt\"\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nType=Application\n")));
    EXPECT_EQ(QDir(autostart.filePath(QStringLiteral("autostart"))).entryList(QDir::Files),
              QStringList{QStringLiteral("velunt.desktop")})
        << "written through a temporary file that is gone";

    // A new panel reads the state from the folder.
    open();
    EXPECT_TRUE(toggle("launchAtLogin")->isChecked());

    test::click(toggle("launchAtLogin"));
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(toggle("launchAtLogin")->isChecked());
}

TEST_F(GeneralPanel, AnUnwritableAutostartFolderShowsTheErrorAndTheRealState) {
    // A plain file where the folder should be: nobody, not even root, can write the entry there.
    const QString folder = autostart.filePath(QStringLiteral("autostart"));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    open();
    test::click(toggle("launchAtLogin"));
    QFile::remove(folder);
    ASSERT_TRUE(panel->launchAtLoginError().has_value());
    EXPECT_TRUE(panel->launchAtLoginError()->contains(folder))
        << panel->launchAtLoginError()->toStdString();
    EXPECT_EQ(loginHelp(), *panel->launchAtLoginError()) << "shown as the row's help";
    EXPECT_FALSE(toggle("launchAtLogin")->isChecked()) << "the switch shows the real state";
    test::saveScreenshot(panel.get(), QStringLiteral("settings-general-login-error"));

    // The next successful change clears it.
    test::click(toggle("launchAtLogin"));
    EXPECT_FALSE(panel->launchAtLoginError().has_value());
    EXPECT_TRUE(toggle("launchAtLogin")->isChecked());
    EXPECT_EQ(loginHelp(), QStringLiteral("로그인하면 시스템 트레이에 자동으로 표시됩니다."));
}

TEST(LaunchAtLoginEntry, TheExecLineQuotesEveryArgument) {
    struct Case {
        QStringList command;
        const char* exec;
    } cases[] = {
        {{QStringLiteral("/usr/bin/velunt")}, R"("/usr/bin/velunt")"},
        {{QStringLiteral("/home/a b/Velunt App/velunt")}, R"("/home/a b/Velunt App/velunt")"},
        {{QStringLiteral("/opt/100%/velunt")}, R"("/opt/100%%/velunt")"},
        {{QStringLiteral("/opt/$HOME/`x`/velunt")}, R"("/opt/\\$HOME/\\`x\\`/velunt")"},
        {{QStringLiteral("/opt/say \"hi\"/velunt")}, R"("/opt/say \\"hi\\"/velunt")"},
        {{QStringLiteral("/opt/back\\slash/velunt")}, R"("/opt/back\\\\slash/velunt")"},
        {{QStringLiteral("/opt/line\nbreak/velunt")}, R"("/opt/line\nbreak/velunt")"},
        {{QStringLiteral("/usr/bin/velunt"), QStringLiteral("--tray")}, R"("/usr/bin/velunt" "--tray")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaunchAtLogin::execValue(c.command), QString::fromUtf8(c.exec)) << c.command.join(' ').toStdString();
}

TEST_F(GeneralPanel, TheExportFolderRowChoosesOpensAndSwitchesOff) {
    open();
    EXPECT_EQ(panel->exportFolderRow()->label()->title(), QStringLiteral("자동 저장 꺼짐"));
    EXPECT_EQ(folderButtons(), QStringList{QStringLiteral("폴더 선택…")});

    QStringList asked;
    std::optional<QString> answer;  // cancelled
    panel->chooseFolder = [&](const QString& start) {
        asked << start;
        return answer;
    };
    std::vector<QUrl> opened;
    panel->openFolder = [&](const QUrl& url) { opened.push_back(url); };

    test::click(button("chooseFolder"));
    EXPECT_EQ(asked, QStringList{QString()});
    EXPECT_EQ(file.settings->transcriptFolderPath(), QString()) << "a cancel changes nothing";

    const QString chosen = QDir::homePath() + QStringLiteral("/Meetings");
    answer = chosen;
    test::click(button("chooseFolder"));
    test::drainEvents();
    EXPECT_EQ(file.settings->transcriptFolderPath(), chosen) << "the full path is stored";
    EXPECT_EQ(panel->exportFolderRow()->label()->title(), QStringLiteral("~/Meetings"));
    EXPECT_EQ(folderButtons(), (QStringList{QStringLiteral("파일 관리자에서 열기"), QStringLiteral("변경…"),
                                            QStringLiteral("끄기")}));
    test::saveScreenshot(panel.get(), QStringLiteral("settings-general-export-folder"));

    test::click(button("chooseFolder"));
    EXPECT_EQ(asked.last(), chosen) << "the dialog starts in the current folder";

    file.settings->setTranscriptFolderPath(QStringLiteral("~/Notes"));
    test::drainEvents();
    test::click(button("openFolder"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/Notes")));

    test::click(button("clearFolder"));
    test::drainEvents();
    EXPECT_EQ(file.reopen()->transcriptFolderPath(), QString());
    EXPECT_EQ(folderButtons(), QStringList{QStringLiteral("폴더 선택…")});
}

TEST_F(GeneralPanel, AStoredExportFolderShowsItsRowsWhenThePanelOpens) {
    const QString stored = QDir::homePath() + QStringLiteral("/문서/회의 기록/Velunt 자동 저장 폴더");
    file.settings->setTranscriptFolderPath(stored);
    open();
    WorkspaceSettingRow* row = panel->exportFolderRow();
    EXPECT_EQ(row->label()->title(), QStringLiteral("~/문서/회의 기록/Velunt 자동 저장 폴더"));
    EXPECT_EQ(folderButtons(), (QStringList{QStringLiteral("파일 관리자에서 열기"), QStringLiteral("변경…"),
                                            QStringLiteral("끄기")}));
    // The row and each of its buttons take room inside the panel's content: nothing is squeezed to
    // nothing or left outside its group.
    auto* content = panel->widget();
    const QRect rowRect(row->mapTo(content, QPoint(0, 0)), row->size());
    EXPECT_TRUE(row->isVisibleTo(panel.get()));
    EXPECT_GE(row->height(), 58);
    EXPECT_TRUE(content->rect().contains(rowRect)) << rowRect.y() << "+" << rowRect.height();
    auto* group = row->parentWidget();
    EXPECT_TRUE(QRect(QPoint(0, 0), group->size()).contains(QRect(row->pos(), row->size())));
    for (auto* button : row->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(panel.get())) continue;
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_GE(button->width(), button->sizeHint().width());
        EXPECT_GT(button->height(), 0);
        EXPECT_TRUE(QRect(QPoint(0, 0), row->size()).contains(QRect(button->mapTo(row, QPoint(0, 0)), button->size())));
    }
    panel->ensureWidgetVisible(row);
    test::drainEvents();
    test::saveScreenshot(panel.get(), QStringLiteral("settings-general-stored-export-folder"));

    // Switched off and chosen again: the rows follow, the row keeps its room.
    test::click(button("clearFolder"));
    test::drainEvents();
    EXPECT_EQ(folderButtons(), QStringList{QStringLiteral("폴더 선택…")});
    panel->chooseFolder = [&](const QString&) { return std::optional<QString>(stored); };
    test::click(button("chooseFolder"));
    test::drainEvents();
    EXPECT_EQ(folderButtons().size(), 3);
    EXPECT_GE(panel->exportFolderRow()->height(), 58);
    EXPECT_TRUE(panel->exportFolderRow()->isVisibleTo(panel.get()));
}

TEST_F(GeneralPanel, TheSpeakerModeRowOnlyShowsTheLastMode) {
    open();
    auto* label = test::child<QLabel>(panel.get(), QStringLiteral("speakerMode"));
    EXPECT_EQ(label->text(), QStringLiteral("끔"));
    file.settings->setLastUsedSpeakerMode(SpeakerMode::sourceSeparated);
    EXPECT_EQ(label->text(), QStringLiteral("나와 상대방"));
    test::saveScreenshot(panel.get(), QStringLiteral("settings-general-panel"));
}

TEST_F(GeneralPanel, TheNoticesRowOpensTheSheet) {
    open();
    auto* button = test::child<QAbstractButton>(panel.get(), QStringLiteral("openSourceNotices"));
    ASSERT_NE(button, nullptr);
    test::click(button);
    ASSERT_NE(panel->noticesSheet(), nullptr);
    EXPECT_TRUE(panel->noticesSheet()->isVisible());
    EXPECT_FALSE(panel->noticesSheet()->findChildren<QWidget*>().isEmpty());
    QPointer<QWidget> sheet = panel->noticesSheet();
    QTest::keyClick(sheet, Qt::Key_Escape);
    test::drainEvents();
    EXPECT_TRUE(sheet.isNull()) << "closed and gone";
}
