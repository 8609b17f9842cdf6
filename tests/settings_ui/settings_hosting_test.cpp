// The settings as the history window hosts them: the chosen destination is the window's, kept
// across modes and reset when the window closes; a meeting stored meanwhile rebuilds nothing.

// GLib's headers use "signals" as a name: they come before any Qt header.
#include "support/keyring_test_support.h"

#include "app/app_state.h"
#include "history/history_writer.h"
#include "history/meeting.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "history_window/history_window_view.h"
#include "history_window/history_window_widgets.h"
#include "settings/keychain_store.h"
#include "settings_ui/summary_api_key_editor.h"
#include "settings_ui/summary_settings_tab.h"
#include "settings_ui/workspace_settings_view.h"
#include "settings_ui_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

using namespace velunt;
using test::q;

namespace {

// Builds a complete history window over temporary storage and checks how it hosts the settings.
// The fixture wires settings, models, store and writer into the window, along with a factory that
// creates the settings view on request and counts its builds. The chosen destination travels as a
// raw string: a click goes through the binding into the window's state, and a newly built settings
// view reads it back from there. One test follows that value through mode switches and a close.
// The other saves a meeting into the shared store and checks that the settings view on screen
// survives with its half-typed text.
class SettingsHostingTest : public test::ModelsFixture {
protected:
    void SetUp() override {
        test::ModelsFixture::SetUp();
        appState = std::make_unique<AppState>(*settings, AppServices{});
        container = ModelContainer::open(root.filePath(QStringLiteral("history.store")));
        // Writer, window and tests share this container, so a meeting inserted through its main
        // context reaches the window too.
        writer = std::make_unique<HistoryWriter>(container->mainContext());
        keychain.service = test::uniqueKeyringService();

        HistoryWindowServices services;
        services.container = container;
        services.historyWriter = writer.get();
        services.appState = appState.get();
        services.settings = settings.get();
        services.modelManager = manager.get();
        // As the application builds it.
        services.makeSettingsView = [this](QWidget* parent, HistoryWindowServices::SettingsSelection selection) -> QWidget* {
            // The second test compares this count before and after a save; a rebuild would raise
            // it even if the new view looked the same.
            ++settingsViewsBuilt;
            SettingsServices panels;
            panels.settings = settings.get();
            panels.modelManager = manager.get();
            panels.keychain = &keychain;
            SettingsSelectionBinding binding;
            // The window stores the destination as text such as "models"; a text that matches no
            // destination falls back to general.
            binding.get = [get = selection.get] { return fromRawValue<SettingsTab>(get()).value_or(SettingsTab::general); };
            binding.set = [set = selection.set](SettingsTab tab) { set(rawValue(tab)); };
            return new WorkspaceSettingsView(panels, std::move(binding), parent);
        };
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The window owns the view through Qt's parent link, so the raw pointer stays valid for as
        // long as the window does.
        view = new HistoryWindowView(std::move(services), window.get());
        layout->addWidget(view);
        window->resize(1080, 700);
        window->show();
        test::drainEvents();
    }

    // Null whenever the detail area shows something other than the settings, which is how the
    // tests tell that the mode has really changed. It looks the view up at each call instead of
    // keeping a pointer across mode switches.
    WorkspaceSettingsView* settingsView() const { return qobject_cast<WorkspaceSettingsView*>(view->detailWidget()); }

    std::unique_ptr<AppState> appState;
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<HistoryWriter> writer;
    KeychainStore keychain;
    // Declared after the state, store, writer and keychain, so it is destroyed before them: the
    // views inside hold plain pointers to those objects.
    std::unique_ptr<QWidget> window;
    HistoryWindowView* view = nullptr;
    int settingsViewsBuilt = 0;
};

TEST_F(SettingsHostingTest, TheChosenDestinationIsKeptAcrossModesAndResetWhenTheWindowCloses) {
    view->setMode(HistoryWindowMode::settings);
    test::drainEvents();
    ASSERT_NE(settingsView(), nullptr);
    EXPECT_EQ(settingsView()->selection(), SettingsTab::general);

    test::click(settingsView()->destinationButton(SettingsTab::models));
    EXPECT_EQ(view->state().selectedSettingsTab(), q("models"));

    // To the meeting notes and back: still the models destination.
    view->setMode(HistoryWindowMode::records);
    test::drainEvents();
    EXPECT_EQ(settingsView(), nullptr);
    view->setMode(HistoryWindowMode::settings);
    test::drainEvents();
    ASSERT_NE(settingsView(), nullptr);
    EXPECT_EQ(settingsView()->selection(), SettingsTab::models);
    EXPECT_TRUE(settingsView()->destinationButton(SettingsTab::models)->isSelected());
    EXPECT_EQ(test::child<QLabel>(settingsView(), q("settingsTitle"))->text(), q("모델"));
    EXPECT_EQ(settingsView()->panel()->objectName(), q("settingsPanel_models"));

    // Closing the window forgets it: the settings open on general again.
    window->close();
    test::drainEvents();
    EXPECT_EQ(view->state().selectedSettingsTab(), q("general"));
    window->show();
    view->setMode(HistoryWindowMode::settings);
    test::drainEvents();
    ASSERT_NE(settingsView(), nullptr);
    EXPECT_EQ(settingsView()->selection(), SettingsTab::general);
    EXPECT_EQ(settingsView()->panel()->objectName(), q("settingsPanel_general"));
}

TEST_F(SettingsHostingTest, AFirstMeetingStoredWhileAKeyIsTypedRebuildsNothing) {
    // Set before the settings open, because the summary panel must offer a key editor for the
    // typing below.
    settings->setSummaryEngine(SummaryEngineKind::openAIAPI);
    view->setMode(HistoryWindowMode::settings);
    test::drainEvents();
    ASSERT_NE(settingsView(), nullptr);
    test::click(settingsView()->destinationButton(SettingsTab::summary));
    auto* tab = qobject_cast<SummarySettingsTab*>(settingsView()->panel());
    ASSERT_NE(tab, nullptr);
    ASSERT_NE(tab->keyEditor(), nullptr);
    QTest::keyClicks(tab->keyEditor()->keyField(), q("sk-proj-half-typ"));
    // A QPointer turns null when its widget is destroyed. A plain pointer could compare equal to a
    // new widget that happened to get the same address.
    const QPointer<QWidget> shownView = settingsView();
    const QPointer<QWidget> shownTab = tab;
    const int built = settingsViewsBuilt;

    // The store was empty; the first meeting arrives (a session ended elsewhere).
    ModelContext& context = container->mainContext();
    context.insert(Meeting::make(QDateTime::currentDateTimeUtc(), q("첫 회의"), q("whisper"), q("mlx"), SpeakerMode::off));
    context.save();
    test::drainEvents(10);

    EXPECT_EQ(settingsViewsBuilt, built);
    // These assertions stop the test if a widget is gone; the last use of tab further down would
    // otherwise read a deleted object.
    ASSERT_FALSE(shownView.isNull());
    EXPECT_EQ(settingsView(), shownView.data());
    ASSERT_FALSE(shownTab.isNull());
    EXPECT_EQ(settingsView()->panel(), shownTab.data());
    EXPECT_EQ(tab->keyEditor()->keyInput(), q("sk-proj-half-typ"));
    // Shows that the window did notice the save. Without this, the checks above would also pass if
    // the change had never arrived.
    EXPECT_EQ(view->sidebar()->button(HistoryWindowMode::records)->count(), std::optional<qint64>(1));
}

}  // namespace
