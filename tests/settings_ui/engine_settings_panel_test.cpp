// GLib's headers use "signals" as a name: they come before any Qt header.
#include "support/keyring_test_support.h"

#include "settings_ui/engine_settings_panel.h"

#include "settings_ui_test_support.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace velunt {
namespace {

using test::q;
using Reason = apple::ModelUnavailableReason;
using Issue = AppleIntelligenceAvailabilityNotice::Issue;

QStringList texts(QComboBox* picker) {
    QStringList out;
    for (int i = 0; i < picker->count(); ++i) out << picker->itemText(i);
    return out;
}

class EnginePanelTest : public test::ModelsFixture {
protected:
    EngineCapabilities capabilities() {
        EngineCapabilities c = EngineCapabilities::system();
        c.languageModel = model;
        return c;
    }
    std::shared_ptr<test::ScriptedLanguageModel> model = std::make_shared<test::ScriptedLanguageModel>();
};

// What the notice says for each availability. This desktop has no settings pane for the model,
// so no reason comes with a button to open one.
TEST_F(EnginePanelTest, NoticeTableWithScriptedModel) {
    struct Case {
        bool supported;
        apple::ModelAvailability availability;
        const char* message;  // none: the notice shows nothing
    };
    const Case cases[] = {
        {false, {true, Reason::other, {}}, "Apple Intelligence 번역은 이 시스템에서 지원되지 않습니다."},
        {true, {true, Reason::other, {}}, nullptr},
        {true, {false, Reason::deviceNotEligible, {}}, "이 기기는 Apple Intelligence를 지원하지 않습니다."},
        {true, {false, Reason::appleIntelligenceNotEnabled, {}},
         "시스템 설정 → Apple Intelligence 및 Siri에서 Apple Intelligence를 켜야 합니다."},
        {true, {false, Reason::modelNotReady, {}}, "Apple Intelligence 모델을 준비 중입니다. 잠시 후 다시 시도하세요."},
        {true, {false, Reason::other, q("low battery")}, "Apple Intelligence를 사용할 수 없습니다: low battery"},
    };
    for (const Case& c : cases) {
        model->state = c.availability;
        EngineCapabilities caps = capabilities();
        caps.foundationModelsSupported = c.supported;
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        auto* notice = new AppleIntelligenceAvailabilityNotice(caps);
        layout->addWidget(notice);
        host.resize(420, 160);
        host.show();
        test::drainEvents();
        EXPECT_EQ(notice->isVisibleTo(&host), c.message != nullptr) << static_cast<int>(c.availability.reason);
        ASSERT_EQ(notice->issue().has_value(), c.message != nullptr);
        if (!c.message) continue;
        EXPECT_EQ(notice->issue()->message, q(c.message));
        EXPECT_EQ(notice->findChild<QLabel*>(q("noticeMessage"))->text(), q(c.message));
        EXPECT_TRUE(notice->findChildren<QAbstractButton*>().isEmpty()) << c.message;
        test::expectControlsInside(&host, q(c.message));
    }
}

TEST_F(EnginePanelTest, NoticeRechecksWhenTheApplicationBecomesActive) {
    model->state = {false, Reason::appleIntelligenceNotEnabled, {}};
    AppleIntelligenceAvailabilityNotice notice(capabilities());
    ASSERT_TRUE(notice.issue().has_value());
    QSignalSpy changed(&notice, &AppleIntelligenceAvailabilityNotice::issueChanged);
    // Switched on elsewhere; coming back to the application removes the notice.
    model->state = {true, Reason::other, {}};
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(notice.issue(), std::nullopt);
    EXPECT_TRUE(notice.isHidden());
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(EnginePanelTest, PickersOfferWhatRunsHereAndWriteTheSettings) {
    settings->setSttEngine(STTEngineKind::whisper);
    settings->setTranslationEngine(TranslationEngineKind::mlx);
    WorkspaceEngineSettingsPanel panel(*settings, *manager, capabilities());
    panel.resize(760, 560);
    panel.show();

    EXPECT_EQ(texts(panel.speechEnginePicker()), (QStringList{q("Whisper (로컬)"), q("OpenAI (클라우드)")}));
    EXPECT_EQ(texts(panel.translationEnginePicker()), (QStringList{q("AI 모델 번역 (로컬)"), q("OpenAI (클라우드)")}));
    EXPECT_EQ(texts(panel.whisperModelPicker()).size(), 5);
    EXPECT_EQ(panel.whisperModelPicker()->currentData().toString(), settings->whisperModel());
    EXPECT_TRUE(panel.whisperModelRow()->isVisibleTo(&panel));
    EXPECT_TRUE(panel.translationModelRow()->isVisibleTo(&panel));
    EXPECT_EQ(panel.notice(), nullptr);

    // Picking writes at once; leaving Whisper hides its model row.
    panel.whisperModelPicker()->activated(0);
    EXPECT_EQ(settings->whisperModel(), q("openai_whisper-tiny"));
    panel.speechEnginePicker()->activated(1);
    EXPECT_EQ(settings->sttEngine(), STTEngineKind::openAI);
    EXPECT_FALSE(panel.whisperModelRow()->isVisibleTo(&panel));
    panel.translationEnginePicker()->activated(1);
    EXPECT_EQ(settings->translationEngine(), TranslationEngineKind::openAI);
    EXPECT_FALSE(panel.translationModelRow()->isVisibleTo(&panel));

    // A stored Whisper model outside the fixed list selects nothing and stays stored.
    settings->setSttEngine(STTEngineKind::whisper);
    settings->setWhisperModel(q("openai_whisper-medium"));
    EXPECT_EQ(panel.whisperModelPicker()->currentIndex(), -1);
    EXPECT_EQ(settings->whisperModel(), q("openai_whisper-medium"));
    // A stored engine that is not offered here selects nothing either.
    settings->setSttEngine(STTEngineKind::appleSpeech);
    EXPECT_EQ(panel.speechEnginePicker()->currentIndex(), -1);
}

TEST_F(EnginePanelTest, TranslationModelPickerListsDownloadedModelsAndTheCurrentChoice) {
    const QString qwen = q("mlx-community/Qwen3-4B-4bit");
    const QString gemma = q("mlx-community/gemma-3-4b-it-4bit");
    EXPECT_EQ(WorkspaceEngineSettingsPanel::translationModelOptions({}, qwen), QStringList{qwen});
    EXPECT_EQ(WorkspaceEngineSettingsPanel::translationModelOptions({qwen, gemma}, gemma), (QStringList{qwen, gemma}));
    EXPECT_EQ(WorkspaceEngineSettingsPanel::translationModelOptions({gemma}, q("x/y")), (QStringList{q("x/y"), gemma}));

    settings->setTranslationEngine(TranslationEngineKind::mlx);
    settings->setMlxModel(qwen);
    WorkspaceEngineSettingsPanel panel(*settings, *manager, capabilities());
    EXPECT_EQ(texts(panel.translationModelPicker()), QStringList{qwen});
    EXPECT_EQ(panel.translationModelPicker()->currentIndex(), 0);
    // A model arriving on disk joins the list; picking it writes the setting.
    putLanguageModel(gemma);
    manager->refreshLocalModels();
    EXPECT_EQ(texts(panel.translationModelPicker()), (QStringList{qwen, gemma}));
    panel.translationModelPicker()->activated(1);
    EXPECT_EQ(settings->mlxModel(), gemma);
    EXPECT_EQ(texts(panel.translationModelPicker()), QStringList{gemma});
}

TEST_F(EnginePanelTest, StoredOnDeviceEngineShowsTheNoticeUntilAnotherIsChosen) {
    model->state = {false, Reason::deviceNotEligible, {}};
    settings->setTranslationEngine(TranslationEngineKind::foundationModels);
    WorkspaceEngineSettingsPanel panel(*settings, *manager, capabilities());
    panel.resize(760, 560);
    panel.show();
    ASSERT_NE(panel.notice(), nullptr);
    EXPECT_EQ(panel.notice()->issue(), (Issue{q("이 기기는 Apple Intelligence를 지원하지 않습니다."), false}));
    EXPECT_EQ(panel.translationEnginePicker()->currentIndex(), -1);
    EXPECT_FALSE(panel.translationModelRow()->isVisibleTo(&panel));
    test::screenshot(&panel, q("engine-settings-on-device-notice"));

    panel.translationEnginePicker()->activated(0);
    EXPECT_EQ(settings->translationEngine(), TranslationEngineKind::mlx);
    EXPECT_EQ(panel.notice(), nullptr);
    test::screenshot(&panel, q("engine-settings"));
    // Choosing it again starts a fresh check.
    model->state = {true, Reason::other, {}};
    settings->setTranslationEngine(TranslationEngineKind::foundationModels);
    ASSERT_NE(panel.notice(), nullptr);
    EXPECT_EQ(panel.notice()->issue(), std::nullopt);
}

// The panel at the narrow widths of the settings, with local and with online engines: every
// control inside the view.
TEST_F(EnginePanelTest, EveryControlStaysInsideAtNarrowWidths) {
    settings->setMlxModel(q("mlx-community/Qwen3-30B-A3B-Instruct-2507-Reasoning-Distilled-4bit-DWQ"));
    const KeychainStore store{test::uniqueKeyringService()};
    for (bool online : {false, true}) {
        settings->setSttEngine(online ? STTEngineKind::openAI : STTEngineKind::whisper);
        settings->setTranslationEngine(online ? TranslationEngineKind::openAI : TranslationEngineKind::mlx);
        for (int width : {330, 420, 520}) {
            const QString name = QStringLiteral("engine-settings-%1%2").arg(width).arg(online ? q("-online") : QString());
            WorkspaceEngineSettingsPanel panel(*settings, *manager, capabilities(), store);
            panel.resize(width, 1000);
            panel.show();
            EXPECT_EQ(panel.keyGroup() != nullptr, online);
            if (panel.keyEditor()) test::waitUntil([&] { return !panel.keyEditor()->isReadingKey(); }, std::chrono::seconds(60));
            test::expectControlsInside(&panel, name);
            test::screenshot(&panel, name);
        }
    }
}

// Choosing an online engine brings the key editor into the panel: whether a key is stored, and a
// new key goes into the same keyring item the summaries read.
TEST_F(EnginePanelTest, AnOnlineEngineShowsTheKeyStateAndTakesANewKey) {
    if (!test::hasKeyring()) GTEST_SKIP() << "no Secret Service (run under scripts/with-test-services.sh)";
    const KeychainStore store{test::uniqueKeyringService()};
    settings->setSttEngine(STTEngineKind::whisper);
    settings->setTranslationEngine(TranslationEngineKind::mlx);
    WorkspaceEngineSettingsPanel panel(*settings, *manager, capabilities(), store);
    panel.resize(760, 900);
    panel.show();
    EXPECT_EQ(panel.keyGroup(), nullptr);

    ASSERT_TRUE(panel.translationEnginePicker()->choose(rawValue(TranslationEngineKind::openAI)));
    ASSERT_NE(panel.keyGroup(), nullptr);
    EXPECT_TRUE(panel.keyGroup()->isVisibleTo(&panel));
    EXPECT_EQ(panel.keyGroup()->title(), q("OpenAI API 키"));
    ASSERT_TRUE(test::waitUntil([&] { return !panel.keyEditor()->isReadingKey(); }, std::chrono::seconds(60)));
    EXPECT_EQ(panel.keyEditor()->savedKeyLabel()->text(), q("없음"));
    EXPECT_EQ(panel.keyEditor()->account(), KeychainStore::openAIAccount());

    panel.keyEditor()->setKeyInput(q("sk-proj-engine-key-123"));
    test::click(panel.keyEditor()->saveButton());
    EXPECT_EQ(store.read(KeychainStore::openAIAccount()), std::optional<QString>(q("sk-proj-engine-key-123")));
    EXPECT_EQ(panel.keyEditor()->savedKeyLabel()->text(), q("sk-proj…"));
    test::screenshot(&panel, q("engine-settings-online-key"));

    // Online speech keeps it while translation goes back to the local model; both local hide it.
    ASSERT_TRUE(panel.speechEnginePicker()->choose(rawValue(STTEngineKind::openAI)));
    ASSERT_TRUE(panel.translationEnginePicker()->choose(rawValue(TranslationEngineKind::mlx)));
    EXPECT_NE(panel.keyGroup(), nullptr);
    ASSERT_TRUE(panel.speechEnginePicker()->choose(rawValue(STTEngineKind::whisper)));
    EXPECT_EQ(panel.keyGroup(), nullptr);

    // A key stored elsewhere is what a new panel reports.
    store.write(q("sk-ant-stored-elsewhere"), KeychainStore::openAIAccount());
    settings->setSttEngine(STTEngineKind::openAI);
    WorkspaceEngineSettingsPanel again(*settings, *manager, capabilities(), store);
    again.resize(760, 900);
    again.show();
    ASSERT_NE(again.keyEditor(), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !again.keyEditor()->isReadingKey(); }, std::chrono::seconds(60)));
    EXPECT_EQ(again.keyEditor()->savedKeyLabel()->text(), q("sk-ant-…"));
}

}  // namespace
}  // namespace velunt
