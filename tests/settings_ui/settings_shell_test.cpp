// The settings shell: the sidebar's five destinations, switching between them, and the model
// lists refreshed each time the shell is shown.

// GLib's headers use "signals" as a name: they come before any Qt header.
#include "support/keyring_test_support.h"

#include "models/model_manager.h"
#include "settings_ui/workspace_settings_view.h"
#include "settings/keychain_store.h"
#include "settings_ui_test_support.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace velunt;

namespace {

// Checks the settings shell alone and then inside a host window. The first test follows a click
// from the sidebar to the selection, title, panel and change signal. The second shows the shell
// twice over a model manager fed by this counting source, which answers with two fixed names and
// needs no network, so each showing can be matched to one listing. The last test walks through the
// destinations at two window sizes and measures where each panel and its controls end up.
class CountingWhisperSource : public WhisperModelSource {
public:
    int listings = 0;
    QCoro::Task<QStringList> listVariants(std::stop_token) override {
        ++listings;
        co_return QStringList{QStringLiteral("openai_whisper-small"), QStringLiteral("openai_whisper-base")};
    }
    // Reports success at once by handing back the destination; nothing is written there.
    QCoro::Task<QString> download(QString, QString destination, hub::ProgressHandler, std::stop_token) override {
        co_return destination;
    }
    QCoro::Task<> prewarm(QString, QString) override { co_return; }
};

}  // namespace

TEST(SettingsShell, ListsTheFiveDestinationsInOrderAndSwitchesOnClick) {
    test::SettingsFile file;
    WorkspaceSettingsView view({.settings = file.settings.get()});
    view.resize(980, 640);
    view.show();

    const std::vector<SettingsTab> order = allCases<SettingsTab>();
    // Stops here on a different count, because the loop below indexes the list up to 4.
    ASSERT_EQ(order.size(), 5u);
    QStringList titles;
    for (SettingsTab tab : order) titles << view.destinationButton(tab)->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("일반"), QStringLiteral("엔진"), QStringLiteral("모델"),
                                   QStringLiteral("AI 요약"), QStringLiteral("오버레이")}));
    // Each button must lie strictly below the one before it, so the order on screen is checked as
    // well as the order of the list.
    for (int i = 1; i < 5; ++i)
        EXPECT_LT(view.destinationButton(order[i - 1])->y(), view.destinationButton(order[i])->y());

    EXPECT_EQ(view.selection(), SettingsTab::general);
    EXPECT_TRUE(view.destinationButton(SettingsTab::general)->isSelected());
    EXPECT_EQ(test::child<QLabel>(&view, QStringLiteral("settingsTitle"))->text(), QStringLiteral("일반"));
    // Kept to compare identity later: a rebuilt panel would carry the same object name but be
    // another object.
    QWidget* generalPanel = view.panel();
    EXPECT_EQ(generalPanel->objectName(), QStringLiteral("settingsPanel_general"));

    // The selected entry again: nothing changes, the panel stays the same object.
    std::vector<SettingsTab> reported;
    // Connected only after the initial state has been checked, so the list holds just the changes
    // caused by the clicks below.
    QObject::connect(&view, &WorkspaceSettingsView::selectionChanged, [&](SettingsTab t) { reported.push_back(t); });
    test::click(view.destinationButton(SettingsTab::general));
    EXPECT_EQ(view.panel(), generalPanel);
    EXPECT_TRUE(reported.empty());

    test::click(view.destinationButton(SettingsTab::overlay));
    EXPECT_EQ(view.selection(), SettingsTab::overlay);
    // Exactly one report for one click; a signal sent twice would fail here.
    EXPECT_EQ(reported, (std::vector{SettingsTab::overlay}));
    EXPECT_FALSE(view.destinationButton(SettingsTab::general)->isSelected());
    EXPECT_TRUE(view.destinationButton(SettingsTab::overlay)->isSelected());
    EXPECT_EQ(test::child<QLabel>(&view, QStringLiteral("settingsSubtitle"))->text(),
              QStringLiteral("회의 중 보이는 자막의 크기와 동작을 조정합니다."));

    // Back again: a new general panel.
    test::click(view.destinationButton(SettingsTab::general));
    test::drainEvents();
    EXPECT_NE(view.panel(), nullptr);
    // Compared by name, since the first general panel may have been deleted and its pointer is no
    // longer fit to use.
    EXPECT_EQ(view.panel()->objectName(), QStringLiteral("settingsPanel_general"));

    // The sidebar keeps its width whatever the window's.
    view.resize(640, 500);
    test::drainEvents();
    EXPECT_EQ(test::child(&view, QStringLiteral("settingsSidebar"))->width(), WorkspaceSettingsView::sidebarWidth);
}

TEST(SettingsShell, EachShowingRescansAndAsksForTheModelList) {
    test::SettingsFile file;
    QTemporaryDir folders;
    // Shared, so the test can go on reading the count while the manager uses the same source.
    auto source = std::make_shared<CountingWhisperSource>();
    ModelManager models(folders.filePath(QStringLiteral("whisper")), folders.filePath(QStringLiteral("cache")),
                        *file.settings, file.settings->defaults(), {.whisper = source});
    // Declared after the manager it points to, so the view is destroyed first.
    WorkspaceSettingsView view({.settings = file.settings.get(), .modelManager = &models});

    view.show();
    // The listing completes asynchronously, so the test waits for it. Reaching exactly 1 also
    // shows that building the view had not already asked.
    ASSERT_TRUE(test::waitUntil([&] { return source->listings == 1; }));
    EXPECT_EQ(view.refreshCount(), 1);
    EXPECT_TRUE(models.availableWhisperModels().contains(QStringLiteral("openai_whisper-base")));
    EXPECT_TRUE(models.availableWhisperModels().contains(QStringLiteral("openai_whisper-small")));
    // The model folders are empty, so the list holds the source's two names and nothing else.
    EXPECT_EQ(models.availableWhisperModels().size(), 2);

    view.hide();
    // Showing a hidden widget sends it a new show event, and that alone must start the second
    // refresh.
    view.show();
    ASSERT_TRUE(test::waitUntil([&] { return source->listings == 2; }));
    EXPECT_EQ(view.refreshCount(), 2);
}

// Hosted in another window with the services of the application: every destination shows its
// real panel, with every control inside the detail column, at a roomy and at a narrow size.
class SettingsShellHosted : public test::ModelsFixture {};

TEST_F(SettingsShellHosted, EveryDestinationShowsItsPanelInsideTheWindow) {
    KeychainStore keychain{test::uniqueKeyringService()};
    // The keychain and the fixture's manager outlive each round: the host and the view it owns are
    // destroyed at the end of the loop body.
    for (const QSize size : {QSize(1080, 720), QSize(760, 640)}) {
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new WorkspaceSettingsView(
            {.settings = settings.get(), .modelManager = manager.get(), .keychain = &keychain}, &host);
        layout->addWidget(view);
        host.resize(size);
        host.show();
        test::drainEvents();
        // The layout has no margins, so the view must fill the host completely; a larger minimum
        // size would show up here at 760.
        EXPECT_EQ(view->size(), host.size());
        for (SettingsTab tab : allCases<SettingsTab>()) {
            view->setSelection(tab);
            test::drainEvents();
            // Fetched again after each switch, because changing the destination can replace the
            // panel object.
            QWidget* panel = view->panel();
            ASSERT_NE(panel, nullptr);
            // Names both the failure messages and the screenshot, for example settings-models-760,
            // so the two sizes do not overwrite each other's images.
            const QString name = QStringLiteral("settings-%1-%2").arg(rawValue(tab)).arg(size.width());
            EXPECT_EQ(panel->objectName(), QStringLiteral("settingsPanel_") + rawValue(tab)) << name.toStdString();
            // A bare QWidget reports exactly this class name, whereas a real panel has a class of
            // its own.
            EXPECT_STRNE(panel->metaObject()->className(), "QWidget") << name.toStdString() << " is a placeholder";
            test::expectControlsInside(panel, name);
            // The panel stays within the detail column.
            const QRect inHost(panel->mapTo(&host, QPoint(0, 0)), panel->size());
            EXPECT_LE(inHost.right(), host.width() - 1) << name.toStdString();
            EXPECT_LE(inHost.bottom(), host.height() - 1) << name.toStdString();
            test::saveScreenshot(&host, name);
        }
    }
}
