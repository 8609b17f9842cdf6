/*
 * Drives the models tab as a user does, by clicking row buttons and reading the texts shown, and
 * compares the result with the manager, the settings and the disk. Tests that need local models
 * fill the folders and refresh the manager before building the tab. Downloads run against a fake
 * hub that can hold a file halfway or answer with an error, so that passing states can be
 * observed. Since deletions, downloads and dialogs end through the event loop, the tests wait for
 * a condition or drain events before reading the outcome. The last two tests check geometry at
 * narrow widths.
 */
#include "settings_ui/models_settings_tab.h"

#include "settings_ui_test_support.h"
#include "support/fake_hub_server.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace velunt {
namespace {

using namespace std::chrono_literals;
using test::q;

const QString kWhisperRepo = QStringLiteral("ggerganov/whisper.cpp");
// Settings, manager and rows use this id, while the hub serves the same model as ggml-tiny.bin.
const QString kTiny = QStringLiteral("openai_whisper-tiny");
const QString kBase = QStringLiteral("openai_whisper-base");
const QString kSmall = QStringLiteral("openai_whisper-small");
const QString kQwen = QStringLiteral("mlx-community/Qwen3-4B-4bit");
const QString kGemma = QStringLiteral("mlx-community/gemma-3-4b-it-4bit");

// Adds the tab and its delete dialog to the shared models fixture, whose settings, manager and
// folders each test prepares first.
class ModelsTabTest : public test::ModelsFixture {
protected:
    // The caller keeps the tab as a local, so it is destroyed before the fixture's settings and
    // manager, on which it is built.
    std::unique_ptr<ModelsSettingsTab> makeTab() {
        auto tab = std::make_unique<ModelsSettingsTab>(*settings, *manager);
        tab->resize(760, 900);
        tab->show();
        return tab;
    }

    // Runs pending events first, so that the dialog asked for by the preceding click has had its
    // chance to open. Callers check the result for null.
    static QMessageBox* confirmation(WorkspaceModelRow* row) {
        test::drainEvents();
        return row->deleteConfirmation();
    }

    // Finds the button by its exact label, which ties the tests to the wording the user sees.
    // Returns null if no button carries it.
    static QAbstractButton* dialogButton(QMessageBox* box, const QString& text) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text) return b;
        return nullptr;
    }
};

TEST_F(ModelsTabTest, RowControlsByState) {
    putWhisperModel(kSmall);
    putWhisperModel(kBase);
    manager->refreshLocalModels();
    settings->setWhisperModel(kSmall);
    auto tab = makeTab();

    // The whole list is compared, so this also shows that the model in use offers no "삭제".
    EXPECT_EQ(tab->row(kSmall)->controlTexts(), QStringList{q("사용 중")});
    EXPECT_EQ(tab->row(kBase)->controlTexts(), (QStringList{q("사용"), q("삭제")}));
    EXPECT_EQ(tab->row(kTiny)->controlTexts(), QStringList{q("다운로드")});
    // Chosen but not on disk: "다운로드", not "사용 중".
    settings->setWhisperModel(kTiny);
    // The existing tab follows the setting directly: no rebuild and no event loop run lies between
    // the change and this check.
    EXPECT_EQ(tab->row(kTiny)->controlTexts(), QStringList{q("다운로드")});
    EXPECT_EQ(tab->row(kSmall)->controlTexts(), (QStringList{q("사용"), q("삭제")}));

    // "사용" chooses the model; the row that was in use turns back to downloaded.
    settings->setWhisperModel(kSmall);
    tab->row(kBase)->button(q("사용"))->click();
    EXPECT_EQ(settings->whisperModel(), kBase);
    EXPECT_EQ(tab->row(kBase)->controlTexts(), QStringList{q("사용 중")});
    EXPECT_EQ(tab->row(kSmall)->controlTexts(), (QStringList{q("사용"), q("삭제")}));

    // The detail line of a downloaded model shows its measured size.
    EXPECT_TRUE(tab->row(kBase)->detailShown().contains(q(" KB"))) << tab->row(kBase)->detailShown().toStdString();
    // tiny is not on disk, so its line keeps the estimate, marked "약".
    EXPECT_TRUE(tab->row(kTiny)->detailShown().contains(q("약 75MB")));
    // The expected text is computed from the manager's models instead of being written out, so it
    // does not depend on the exact size on disk.
    EXPECT_EQ(tab->totalShown(), formatByteCount(ModelsSettingsTab::totalDiskUsage(*manager)));
    // Two models were put on disk, each taken to be at least 2500 bytes.
    EXPECT_GE(ModelsSettingsTab::totalDiskUsage(*manager), 5000);

    // The system speech assets do not exist here: a state text, no button.
    EXPECT_EQ(tab->speechAssetStateShown(), q("이 시스템에서는 지원되지 않음"));
    EXPECT_EQ(tab->categoryGroupTitles(), (QStringList{q("Whisper 음성 인식"), q("Apple 음성 인식")}));
}

// Answers the same question twice, first with "취소" and then with "삭제", so that the second half
// shows the first left the row usable.
TEST_F(ModelsTabTest, CancellingTheDeleteConfirmationKeepsTheModel) {
    putWhisperModel(kBase);
    manager->refreshLocalModels();
    auto tab = makeTab();
    WorkspaceModelRow* row = tab->row(kBase);
    row->button(q("삭제"))->click();
    QMessageBox* box = confirmation(row);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(row->isConfirmingDelete());
    EXPECT_EQ(box->text(), ModelInfo::whisper(kBase).displayName + q(" 모델을 삭제할까요?"));
    EXPECT_EQ(box->informativeText(), q("다시 사용하려면 다운로드해야 합니다."));
    test::screenshot(box, q("models-tab-delete-confirmation"));
    dialogButton(box, q("취소"))->click();
    // The dialog has to be closed before the model is looked for, otherwise the check could pass
    // simply because nothing was decided yet.
    ASSERT_TRUE(test::waitUntil([&] { return !row->isConfirmingDelete(); }));
    // The manager's list and the folder are checked separately, as either could change without the
    // other.
    EXPECT_TRUE(manager->downloadedWhisperModels().contains(kBase));
    EXPECT_TRUE(QFileInfo::exists(whisperFolder + q("/") + kBase));

    // Only "삭제" in the dialog deletes.
    row->button(q("삭제"))->click();
    // The first dialog was closed, so its pointer is of no more use; the new click opens a
    // confirmation that has to be fetched again.
    box = confirmation(row);
    ASSERT_NE(box, nullptr);
    dialogButton(box, q("삭제"))->click();
    // The deletion is waited for, as it need not be finished when the click returns.
    ASSERT_TRUE(test::waitUntil([&] { return !manager->downloadedWhisperModels().contains(kBase); }));
    EXPECT_FALSE(QFileInfo::exists(whisperFolder + q("/") + kBase));
    EXPECT_EQ(tab->row(kBase)->controlTexts(), QStringList{q("다운로드")});
}

TEST_F(ModelsTabTest, DownloadShowsProgressCancelsAndEndsInUse) {
    test::FakeHubServer hub;
    // Declared after the hub and so destroyed before it: the endpoint does not outlive the server
    // it points to.
    test::ScopedHubEndpoint endpoint(hub);
    const QByteArray content(2 * 1024 * 1024, 'b');
    hub.addFile(kWhisperRepo, q("ggml-base.bin"), content, true);
    // The file has 2,097,152 bytes and is held after 700,000, about a third, so the row stays in
    // its downloading state while it is examined.
    hub.pauseFileAfter(kWhisperRepo, q("ggml-base.bin"), 700'000);
    auto tab = makeTab();
    WorkspaceModelRow* row = tab->row(kBase);

    row->button(q("다운로드"))->click();
    // The row turns to downloading with the click itself, before the hub is known to have sent
    // anything.
    EXPECT_EQ(row->model().state(), ModelRowState::downloading);
    // One held connection means the download has reached the hub and now stands still, so the
    // following checks do not race with it.
    ASSERT_TRUE(test::waitUntil([&] { return hub.pausedConnections() == 1; }, 60s));
    test::drainEvents();
    const QStringList downloading = row->controlTexts();
    ASSERT_EQ(downloading.size(), 3);
    EXPECT_EQ(downloading[0], q("[progress]"));
    // Compared with the row's own model, not a fixed number, as the share that has arrived so far
    // is not exactly known.
    EXPECT_EQ(downloading[1], row->model().percentText());
    EXPECT_EQ(downloading[2], q("취소"));
    test::screenshot(tab.get(), q("models-tab-downloading"));

    // Cancel: back to "다운로드" without an error.
    row->button(q("취소"))->click();
    // Cancelling only asks the task to end. Once its id is gone, draining events lets the row show
    // the result.
    ASSERT_TRUE(test::waitUntil([&] { return manager->downloadTaskIDs().isEmpty(); }, 30s));
    test::drainEvents();
    EXPECT_EQ(row->controlTexts(), QStringList{q("다운로드")});
    EXPECT_EQ(row->errorShown(), QString());

    // Again, to the end: the row offers "사용", which makes it the model in use.
    row->button(q("다운로드"))->click();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The condition also does work: the second download may be held like the first, so
            // each poll lets a held connection go on. Without this the wait could run into its
            // limit.
            if (hub.pausedConnections() > 0) hub.releasePaused();
            return manager->downloadedWhisperModels().contains(kBase);
        },
        60s));
    test::drainEvents();
    // A finished download does not choose the model: the row offers "사용" until it is clicked.
    EXPECT_EQ(row->controlTexts(), (QStringList{q("사용"), q("삭제")}));
    row->button(q("사용"))->click();
    EXPECT_EQ(settings->whisperModel(), kBase);
    EXPECT_EQ(row->controlTexts(), QStringList{q("사용 중")});
    EXPECT_EQ(tab->totalShown(), formatByteCount(ModelsSettingsTab::totalDiskUsage(*manager)));
    test::screenshot(tab.get(), q("models-tab-speech"));
}

TEST_F(ModelsTabTest, FailedDownloadShowsTheErrorUnderTheRow) {
    test::FakeHubServer hub;
    test::ScopedHubEndpoint endpoint(hub);
    hub.addFile(kWhisperRepo, q("ggml-tiny.bin"), "t", true);
    // Has to be set before the click, as the click starts the request that is to fail.
    hub.setFileStatus(kWhisperRepo, q("ggml-tiny.bin"), 404);
    auto tab = makeTab();
    tab->row(kTiny)->button(q("다운로드"))->click();
    // An empty task list means only that the download has ended, not how; the error text below
    // tells that it failed.
    ASSERT_TRUE(test::waitUntil([&] { return manager->downloadTaskIDs().isEmpty(); }, 60s));
    test::drainEvents();
    EXPECT_TRUE(tab->row(kTiny)->errorShown().contains(q("404"))) << tab->row(kTiny)->errorShown().toStdString();
    // After a failure the row offers the download again, so the user can retry.
    EXPECT_EQ(tab->row(kTiny)->controlTexts(), QStringList{q("다운로드")});
}

TEST_F(ModelsTabTest, TranslationCategoryGroupsByFamily) {
    putLanguageModel(kQwen);
    manager->refreshLocalModels();
    settings->setMlxModel(kQwen);
    auto tab = makeTab();
    tab->categoryButton(ModelsSettingsTab::Category::translation)->click();
    EXPECT_EQ(tab->category(), ModelsSettingsTab::Category::translation);
    EXPECT_EQ(tab->categoryGroupTitles(), (QStringList{q("Alibaba Qwen"), q("Google Gemma"), q("Apple 번역")}));
    EXPECT_EQ(tab->row(kQwen)->controlTexts(), QStringList{q("사용 중")});
    EXPECT_EQ(tab->row(kGemma)->controlTexts(), QStringList{q("다운로드")});
    // The tab has rows for the chosen category only; asking for a speech model here gives null.
    EXPECT_EQ(tab->row(kTiny), nullptr);
    test::screenshot(tab.get(), q("models-tab-translation"));

    // Families in fixed order, only those with a model; "other" only when one is listed.
    EXPECT_EQ(ModelsSettingsTab::languageModelFamilies({kGemma, kQwen}),
              (QList<ModelFamily>{ModelFamily::alibabaQwen, ModelFamily::googleGemma}));
    // Qwen has no model in this list, so its family is left out.
    EXPECT_EQ(ModelsSettingsTab::languageModelFamilies({kGemma}), QList<ModelFamily>{ModelFamily::googleGemma});
    // The unknown publisher falls under "other" and comes last although it was passed first.
    EXPECT_EQ(ModelsSettingsTab::languageModelFamilies({q("someone/Thing-4bit"), kQwen}),
              (QList<ModelFamily>{ModelFamily::alibabaQwen, ModelFamily::other}));
    EXPECT_TRUE(ModelsSettingsTab::languageModelFamilies({}).isEmpty());

    // Switching back swaps the rows again: the speech model is found and the language model is
    // not.
    tab->categoryButton(ModelsSettingsTab::Category::speech)->click();
    EXPECT_NE(tab->row(kTiny), nullptr);
    EXPECT_EQ(tab->row(kQwen), nullptr);
}

// Guards against a stray Enter deleting a model: the key triggers the dialog's default button,
// which has to be "취소".
TEST_F(ModelsTabTest, EnterInTheDeleteConfirmationCancels) {
    putWhisperModel(kBase);
    manager->refreshLocalModels();
    auto tab = makeTab();
    WorkspaceModelRow* row = tab->row(kBase);
    row->button(q("삭제"))->click();
    QMessageBox* box = confirmation(row);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->text(), q("취소"));
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return !row->isConfirmingDelete(); }));
    // Runs events once more after the dialog has closed, so that a deletion started late would
    // show in the checks below.
    test::drainEvents();
    EXPECT_TRUE(manager->downloadedWhisperModels().contains(kBase));
    EXPECT_TRUE(QFileInfo::exists(whisperFolder + q("/") + kBase));
}

// The tab at the narrow widths of the settings: every control inside the view; a row's controls
// sit beside its information while a label of 200 still fits, else below it.
TEST_F(ModelsTabTest, EveryControlStaysInsideAtNarrowWidths) {
    putWhisperModel(kSmall);
    putWhisperModel(kBase);
    putLanguageModel(kQwen);
    manager->refreshLocalModels();
    settings->setWhisperModel(kSmall);
    settings->setMlxModel(kQwen);
    // Two categories at three widths make six layouts, each with a new tab, so no size is carried
    // over from the one before.
    for (ModelsSettingsTab::Category category : {ModelsSettingsTab::Category::speech, ModelsSettingsTab::Category::translation}) {
        for (int width : {330, 420, 520}) {
            const QString name = QStringLiteral("models-tab-%1-%2")
                                     .arg(category == ModelsSettingsTab::Category::speech ? q("speech") : q("translation"))
                                     .arg(width);
            ModelsSettingsTab tab(*settings, *manager);
            tab.setCategory(category);
            tab.resize(width, 1600);
            tab.show();
            test::drainEvents();
            test::expectControlsInside(&tab, name);
            int rows = 0;
            for (WorkspaceModelRow* row : tab.findChildren<WorkspaceModelRow*>()) {
                // Rows that are not shown have no meaningful geometry and would spoil the
                // comparison.
                if (!row->isVisibleTo(&tab)) continue;
                ++rows;
                // Both blocks are mapped into the row's coordinates, as their own positions are
                // relative to their parents and could not be compared.
                const QRect info(row->infoBlock()->mapTo(row, QPoint(0, 0)), row->infoBlock()->size());
                const QRect controls(row->currentControls()->mapTo(row, QPoint(0, 0)), row->currentControls()->size());
                // QRect::bottom() is top + height - 1. Information at top 0 with height 40 ends at
                // 39, so controls starting at 40 count as below.
                const bool below = controls.top() >= info.bottom();
                if (!below) {
                    EXPECT_GE(info.width(), 200) << name.toStdString() << " " << row->objectName().toStdString();
                    EXPECT_FALSE(info.intersects(controls)) << name.toStdString() << " " << row->objectName().toStdString();
                }
            }
            // Without this the loop would pass even if it had found no row to check.
            EXPECT_GT(rows, 1) << name.toStdString();
            test::screenshot(&tab, name);
        }
    }
}

// A long model name keeps its start and its end; the controls follow the row's width.
TEST(ModelRowLayout, LongNamesAreCutInTheMiddleAtEveryWidth) {
    ModelRowViewModel model;
    model.info = ModelInfo::mlx(q("mlx-community/Qwen3-Extraordinarily-Long-Instruct-2507-Reasoning-Distilled-8bit-DWQ"));
    // Set by hand, so that the expected start and end do not depend on how a name is derived from
    // the id.
    model.info.displayName = q("Qwen3 Extraordinarily Long Instruct 2507 Reasoning Distilled 8bit DWQ");
    model.info.isRecommended = true;
    const QString full = model.info.displayName;
    struct State {
        const char* name;
        bool downloaded;
        std::optional<double> progress;
    };
    // Each state brings a different set of controls, which leaves the name a different width
    // beside them.
    const State states[] = {{"downloaded", true, std::nullopt}, {"downloading", false, 0.456}, {"absent", false, std::nullopt}};
    for (const State& state : states) {
        model.isDownloaded = state.downloaded;
        model.progress = state.progress;
        for (int width : {330, 420, 520}) {
            const QString what = QStringLiteral("model-row-%1-%2").arg(q(state.name)).arg(width);
            QWidget host;
            auto* layout = new QVBoxLayout(&host);
            // With no margins the row gets the full test width, so 330 really means 330.
            layout->setContentsMargins(0, 0, 0, 0);
            // Adding the row to the layout makes it a child of host, which deletes it at the end
            // of each round.
            auto* row = new WorkspaceModelRow(model, {});
            layout->addWidget(row);
            // The stretch takes the spare height, so the row is not pulled to 260.
            layout->addStretch(1);
            host.resize(width, 260);
            host.show();
            test::drainEvents();
            test::expectControlsInside(&host, what);
            const QString shown = row->nameShown();
            EXPECT_NE(shown, full) << what.toStdString();
            // Here the start is "Qwen3" and the end "DWQ", with the ellipsis character U+2026
            // between them.
            EXPECT_TRUE(shown.startsWith(full.left(5))) << what.toStdString() << " " << shown.toStdString();
            EXPECT_TRUE(shown.endsWith(full.right(3))) << what.toStdString() << " " << shown.toStdString();
            EXPECT_TRUE(shown.contains(QChar(0x2026))) << what.toStdString();
            if (state.progress) {
                // 0.456 is cut, not rounded, to 45%, and this text has to stay whole even at the
                // narrowest width.
                EXPECT_TRUE(row->controlTexts().contains(q("45%"))) << what.toStdString();
            }
            test::screenshot(&host, what);
        }
    }
}

}  // namespace
}  // namespace velunt
