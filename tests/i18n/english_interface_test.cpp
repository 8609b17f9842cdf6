// The app's windows built with English chosen: onboarding, every settings destination, the
// history window with a meeting, the statistics, the overlay's states and the tray menu. No text,
// tooltip or accessible name of theirs holds Hangul, except texts shown as written (language names
// in their own language, the fixed Korean month headings, the user's own content). Screenshots go to
// build/test-screens/english-*.png.

#include "app/app_state.h"
#include "app/fake_app_controller.h"
#include "app/tray_icon.h"
#include "export/meeting_summary_presentation.h"
#include "history/history_writer.h"
#include "history/meeting.h"
#include "history_window/history_statistics_view.h"
#include "history_window/history_window_view.h"
#include "history_window/meeting_detail_view.h"
#include "history_window/meeting_detail_test_support.h"
#include "audio/overlay_level_meter.h"
#include "overlay/overlay_transcription_controls.h"
#include "overlay/overlay_view_logic.h"
#include "overlay/subtitle_overlay_view.h"
#include "pipeline/subtitle_store.h"
#include "settings/interface_language.h"
#include "settings_ui/onboarding_state.h"
#include "settings_ui/onboarding_window.h"
#include "settings_ui/open_source_notices.h"
#include "settings_ui/settings_ui_test_support.h"
#include "settings_ui/workspace_settings_view.h"
#include "support/fake_hub_server.h"

#include <QTest>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace velunt {
namespace {

using test::q;

// Matches the composed syllables U+AC00 to U+D7A3 and the compatibility jamo U+3131 to U+318E. One
// such character anywhere in a text is enough.
const QRegularExpression kHangul(QStringLiteral("[\\x{AC00}-\\x{D7A3}\\x{3131}-\\x{318E}]"));

// Shown as written whatever the interface language.
bool shownAsWritten(const QString& text) {
    // Anchored at both ends, so "3월" and "2025년 3월" are let through while a longer text that
    // merely contains a month is still reported.
    static const QRegularExpression monthHeading(QStringLiteral("^(\\d{4}년 )?\\d{1,2}월$"));
    // The language name has to be the whole text; a sentence that includes it does not pass.
    return text == q("한국어") || monthHeading.match(text).hasMatch();
}

// Adds to the list instead of failing at once, so one run reports all leftover texts of a window
// with the place of each.
void collect(const QString& where, const QString& text, QStringList& found) {
    if (text.contains(kHangul) && !shownAsWritten(text)) found << where + QStringLiteral(": ") + text;
}

// Follows submenus recursively. QAction derives its tooltip from its text when none is set, so one
// untranslated action can show up twice, under "action" and under "action tooltip".
void collectActions(const QString& where, const QList<QAction*>& actions, QStringList& found) {
    for (QAction* action : actions) {
        collect(where + QStringLiteral(" action"), action->text(), found);
        collect(where + QStringLiteral(" action tooltip"), action->toolTip(), found);
        if (action->menu()) collectActions(where + QStringLiteral(" submenu"), action->menu()->actions(), found);
    }
}

// The texts of `root` and its children that hold Hangul.
QStringList hangulTexts(QWidget* root) {
    QStringList found;
    // findChildren() goes through all levels but leaves out the root, which is added by hand so
    // that its window title is checked too. Hidden widgets are included, so pages that are built
    // but not showing are searched as well.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        // Gives entries such as "QLabel#noticesTitle", which is enough to find the widget from a
        // failure message.
        const QString name = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') + w->objectName();
        collect(name + QStringLiteral(" title"), w->windowTitle(), found);
        collect(name + QStringLiteral(" tooltip"), w->toolTip(), found);
        collect(name + QStringLiteral(" accessible name"), w->accessibleName(), found);
        collect(name + QStringLiteral(" accessible description"), w->accessibleDescription(), found);
        collectActions(name, w->actions(), found);
        // The casts below are independent of one another, and each gives null for a widget of
        // another class. A new kind of widget that keeps its text elsewhere needs its own line
        // here, or its text goes unchecked.
        if (auto* label = qobject_cast<QLabel*>(w)) collect(name, label->text(), found);
        if (auto* button = qobject_cast<QAbstractButton*>(w)) collect(name, button->text(), found);
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            collect(name, edit->text(), found);
            collect(name + QStringLiteral(" placeholder"), edit->placeholderText(), found);
        }
        if (auto* box = qobject_cast<QGroupBox*>(w)) collect(name, box->title(), found);
        if (auto* edit = qobject_cast<QTextEdit*>(w)) collect(name, edit->toPlainText(), found);
        // QPlainTextEdit does not derive from QTextEdit, so it needs a cast of its own.
        if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) collect(name, edit->toPlainText(), found);
        // Goes through all items, not just the current one, because the others appear only when
        // the list is opened.
        if (auto* combo = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i) collect(name + QStringLiteral(" item"), combo->itemText(i), found);
        // A view can be without a model. Where there is one, the first column of the top-level
        // rows is read; other columns and nested rows are not.
        if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
            const QAbstractItemModel* model = view->model();
            for (int row = 0; row < model->rowCount(); ++row) {
                const QModelIndex index = model->index(row, 0);
                // A role the model does not answer gives an invalid value, which turns into an
                // empty string and is never reported.
                for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::AccessibleTextRole)})
                    collect(name + QStringLiteral(" row"), index.data(role).toString(), found);
            }
        }
    }
    // Widgets of one class without object names and with the same text give identical lines.
    found.removeDuplicates();
    return found;
}

// The picture is taken before the check, so it exists for a failing window too. The check does not
// stop the test, so the remaining steps of the window are still visited.
void expectEnglish(QWidget* root, const QString& screenshot) {
    test::screenshot(root, QStringLiteral("english-") + screenshot);
    const QStringList found = hangulTexts(root);
    EXPECT_TRUE(found.isEmpty()) << screenshot.toStdString() << ":\n" << found.join(u'\n').toStdString();
}

// Several pages can have a button with the same text, such as Next. isVisibleTo() leaves out those
// on hidden pages, so the result is the button of the page showing, or null when there is none.
QPushButton* buttonTitled(QWidget* root, const QString& text) {
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisibleTo(root)) return b;
    return nullptr;
}

class EnglishInterfaceTest : public test::ModelsFixture {
protected:
    void SetUp() override {
        // The language is installed before the base fixture is set up, so whatever that creates is
        // already built in English. TearDown() goes the opposite way.
        installInterfaceLanguage(AppLanguageChoice::english, {QStringLiteral("en-US")}, QLocale(QStringLiteral("en_US")));
        test::ModelsFixture::SetUp();
    }
    void TearDown() override {
        test::ModelsFixture::TearDown();
        // The chosen language outlives the fixture, so it is put back to Korean for the tests that
        // run later in the same process.
        installInterfaceLanguage(AppLanguageChoice::korean, {}, QLocale::c());
    }
};

TEST_F(EnglishInterfaceTest, OnboardingEveryStep) {
    // Declared before the endpoint that refers to it, so the server is still there when the
    // endpoint is undone.
    test::FakeHubServer hub;
    test::ScopedHubEndpoint endpoint{hub};
    putWhisperModel(QStringLiteral("openai_whisper-small"));
    auto speech = std::make_shared<test::ScriptedSpeechFramework>();
    // The scripted framework reports itself unavailable, so the steps do not depend on the speech
    // support of the machine.
    speech->available = false;
    OnboardingState state(*settings, *manager, settings->defaults(), speech);
    AppServices services;
    services.clock = std::make_shared<ManualClock>();
    AppState appState(*settings, std::move(services));
    OnboardingWindow window(state, appState, *manager, [] {});
    window.show();
    expectEnglish(&window, QStringLiteral("onboarding-welcome"));
    test::click(buttonTitled(&window, q("Get Started")));
    expectEnglish(&window, QStringLiteral("onboarding-languages"));
    test::click(buttonTitled(&window, q("Next")));
    // The prepare step does its work in the background and enables Next when it is done. The
    // button is looked up again on each poll, so no pointer to a button of the previous page is
    // kept. ASSERT ends the test here, as the steps after this need the click.
    ASSERT_TRUE(test::waitUntil([&] { return buttonTitled(&window, q("Next")) && buttonTitled(&window, q("Next"))->isEnabled(); },
                                std::chrono::seconds(30)));
    expectEnglish(&window, QStringLiteral("onboarding-prepare"));
    test::click(buttonTitled(&window, q("Next")));
    expectEnglish(&window, QStringLiteral("onboarding-done"));
}

TEST_F(EnglishInterfaceTest, SettingsEveryDestination) {
    SettingsServices services;
    services.settings = settings.get();
    services.modelManager = manager.get();
    WorkspaceSettingsView view(services);
    view.resize(980, 700);
    view.show();
    // Runs over the enum's full list, so a tab added to that list is checked without a change
    // here. Its raw value names the screenshot.
    for (const SettingsTab tab : allCases<SettingsTab>()) {
        test::click(view.destinationButton(tab));
        // Lets the work queued by the click finish before the page is searched and drawn.
        test::drainEvents();
        expectEnglish(&view, QStringLiteral("settings-") + rawValue(tab));
    }
}

TEST_F(EnglishInterfaceTest, OpenSourceNoticesTitleAndHeading) {
    // The shipped notices' heading is written in Korean; the window shows it in English.
    OpenSourceNoticesView view;
    view.resize(760, 620);
    view.show();
    EXPECT_EQ(view.windowTitle(), q("Velunt Open Source Notices"));
    auto* heading = view.findChild<QLabel*>(QStringLiteral("noticesTitle"));
    // The heading is used on the next line, so a missing label has to end the test here.
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), q("Velunt Open Source Notices"));
    expectEnglish(&view, QStringLiteral("open-source-notices"));
}

class EnglishHistoryTest : public EnglishInterfaceTest {
protected:
    Meeting* addMeeting() {
        Meeting* meeting = store.addMeeting(q("Quarterly planning"), SpeakerMode::sourceSeparated);
        store.addSegment(meeting, {q("Let's start with the budget."), 0, q("Commençons par le budget."), TranscriptSpeakerRole::remote});
        // This segment has no translation, so the window is checked with both kinds of line.
        store.addSegment(meeting, {q("I have the numbers here."), 4, std::nullopt, TranscriptSpeakerRole::me});
        // The section markers and the "없음" entry are stored in Korean on purpose. The window must
        // turn them into English headings and contents; a summary shown unparsed would put them on
        // the screen and fail the check.
        meeting->setSummary(q("[개요]\nThe team agreed on the budget.\n\n[결정 사항]\n- Keep the Q3 budget\n\n"
                              "[액션 아이템]\n- Send the numbers · Kim · Friday\n\n[미해결 질문]\n- 없음"));
        store.save();
        return meeting;
    }
    // Built with the fixture object and therefore before SetUp() installs English, and destroyed
    // after TearDown().
    test::DetailStore store;
};

TEST_F(EnglishHistoryTest, HistoryWindowWithAMeetingAndTheStatistics) {
    addMeeting();
    AppState appState(*settings, AppServices{});
    HistoryWriter writer(store.context());
    HistoryWindowServices services;
    services.container = store.container();
    services.historyWriter = &writer;
    services.appState = &appState;
    services.settings = settings.get();
    services.modelManager = manager.get();
    // A fixed moment, together with UTC below, keeps date headings and statistics the same
    // whenever and wherever the test runs.
    services.now = [] { return QDateTime(QDate(2025, 3, 20), QTime(10, 0), Qt::UTC); };
    services.timeZone = QTimeZone::utc();
    // The factories capture by reference. The view that calls them is declared last and so is
    // destroyed before the fixture members and locals they use. The widgets they return belong to
    // the parent passed in.
    services.makeSettingsView = [&](QWidget* parent, HistoryWindowServices::SettingsSelection) -> QWidget* {
        SettingsServices panels;
        panels.settings = settings.get();
        panels.modelManager = manager.get();
        return new WorkspaceSettingsView(panels, parent);
    };
    services.makeMeetingDetail = [&](Meeting& meeting, const HistoryWindowServices&, QWidget* parent) -> QWidget* {
        MeetingDetailView::Services detail;
        // Connects the summary parser to the detail view by copying its sections in the order
        // overview, discussions, decisions, actions, questions. The order matters, since the
        // result is filled by position.
        detail.parseSummary = [](const QString& text) {
            const MeetingSummaryPresentation p(text);
            return MeetingSummarySections{p.overview, p.discussions, p.decisions, p.actions, p.questions};
        };
        detail.timeZone = QTimeZone::utc();
        return new MeetingDetailView(store.context(), *settings, meeting.persistentModelID(), std::move(detail), parent);
    };
    HistoryWindowView view(std::move(services));
    view.resize(1180, 760);
    view.show();
    test::drainEvents();
    expectEnglish(&view, QStringLiteral("history-empty-selection"));
    // front() below needs at least one meeting.
    ASSERT_FALSE(view.meetings().empty());
    view.select(view.meetings().front()->persistentModelID());
    test::drainEvents();
    expectEnglish(&view, QStringLiteral("history-meeting"));
    view.setMode(HistoryWindowMode::statistics);
    test::drainEvents();
    expectEnglish(&view, QStringLiteral("history-statistics"));
    view.setMode(HistoryWindowMode::settings);
    // The index column leaves over the window's motion time (system clock here) before the picture.
    QTest::qWait(int(std::chrono::duration_cast<std::chrono::milliseconds>(HistoryWindowView::columnMotionDuration).count()) + 200);
    expectEnglish(&view, QStringLiteral("history-settings"));
}

// Gives the meters constant levels above zero, so they have something to draw without any sound
// being captured.
class SteadyLevels : public OverlayLevelSource {
public:
    OverlayLevels takeLevels() override { return {0.4f, 0.2f}; }
};

SubtitleSegment line(const QString& original, std::optional<QString> translated, TranscriptSpeakerRole role) {
    SubtitleSegment s;
    // Each caption gets its own id, so the two added below are separate lines and not one line
    // updated.
    s.id = QUuid::createUuid();
    s.originalText = original;
    s.translatedText = std::move(translated);
    s.isFinal = true;
    s.speakerRole = role;
    return s;
}

TEST_F(EnglishInterfaceTest, OverlayStates) {
    SubtitleStore store;
    OverlayTranscriptionControls controls;
    controls.setRecordingAvailable(true);
    SteadyLevels levels;
    auto clock = std::make_shared<ManualClock>();
    // The date is fixed as well as the timers, so nothing shown depends on when the test runs.
    clock->setCurrentDateTime(QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
    // The view is handed pointers to the objects above, so it is declared after them and destroyed
    // first.
    SubtitleOverlayView view(&store, settings.get(), &controls, &levels, OverlayActions{}, clock);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(520, 400);
    view.show();
    // A blocked phase carries finished texts, which are translated here, while English is
    // installed. translate() returns its source when the context or text is not in the catalog, so
    // a mismatch in either would bring the Korean back and fail the check.
    const std::pair<PipelinePhase, QString> phases[] = {
        {PipelinePhase::choosingMode(), QStringLiteral("overlay-start-choice")},
        {PipelinePhase::preparing(), QStringLiteral("overlay-preparing")},
        {PipelinePhase::listening(), QStringLiteral("overlay-listening")},
        {PipelinePhase::paused(), QStringLiteral("overlay-paused")},
        {PipelinePhase::blocked(QCoreApplication::translate("velunt::AppState", "회의 기록을 사용할 수 없습니다"),
                                QCoreApplication::translate("HistoryUnavailableView",
                                                            "기록 데이터베이스 초기화에 실패했습니다. 앱을 다시 시작해 보세요.")),
         QStringLiteral("overlay-blocked")},
    };
    for (const auto& [phase, name] : phases) {
        store.setPhase(phase);
        // The start choice gets 420 pixels of height, the other phases 260.
        view.resize(520, phase.kind == PipelinePhase::Kind::choosingMode ? 420 : 260);
        expectEnglish(&view, name);
    }
    // The loop ends in the blocked phase, so the overlay has to be set to listening again before
    // captions are added.
    store.setPhase(PipelinePhase::listening());
    store.upsert(line(q("Let's start with the budget."), q("Commençons par le budget."), TranscriptSpeakerRole::remote));
    store.upsert(line(q("I have the numbers."), std::nullopt, TranscriptSpeakerRole::me));
    controls.setIsRecording(true);
    view.resize(520, 260);
    expectEnglish(&view, QStringLiteral("overlay-captions"));
    controls.setIsCompact(true);
    // The bar's width depends on the waveform style in the settings, so it is computed and not
    // written as a number.
    view.resize(SubtitleOverlayView::compactBarWidth(settings->overlayMiniWaveformStyle()) + 12, 46);
    expectEnglish(&view, QStringLiteral("overlay-compact"));
    auto* dot = view.findChild<QWidget*>(QStringLiteral("overlay.compact.recordingDot"));
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->accessibleName(), q("Taking notes"));
    // The dot is kept from above and no events are processed in between, so its accessible name
    // has to change on the same widget during this call.
    controls.setIsRecording(false);
    EXPECT_EQ(dot->accessibleName(), q("Not saved"));
}

// Fills the interface the tray needs. The menu is built and read but no entry is triggered, so the
// bodies can stay empty.
class NoActions : public MenuBarActions {
public:
    void stopSession() override {}
    void resumeSession() override {}
    void showTranslationOptions() override {}
    void dismissStartChoice() override {}
    void hideOverlay() override {}
    void showOverlay(bool) override {}
    void setOverlayClickThroughSetting(bool) override {}
    void setOverlayClickThrough(bool) override {}
    void openHistoryWindow(WindowMode) override {}
    void checkForUpdates() override {}
    void quit() override {}
};

TEST_F(EnglishInterfaceTest, TrayMenuInEachStatus) {
    test::FakeAppController controller;
    NoActions actions;
    using Status = MenuBarState::Status;
    for (const Status status : {Status::idle, Status::starting, Status::translating, Status::paused}) {
        MenuBarState state;
        state.status = status;
        // The flags vary with the status, so the four menus together cover the overlay shown and
        // hidden, recent sound and none, and an input problem in the paused one.
        state.isOverlayShown = status == Status::translating;
        state.hasHistoryWriter = true;
        state.hasRecentSystemAudio = status == Status::translating;
        state.isMicActive = true;
        state.audioInputIssue = status == Status::paused ? std::optional<QString>(q("Built-in Audio")) : std::nullopt;
        controller.setState(state);
        // Created after the state is set, and anew in each pass, so the menu is built from this
        // status and not updated from the one before.
        TrayIcon tray(controller, actions, nullptr);
        test::drainEvents();
        QStringList found;
        collectActions(QStringLiteral("tray"), tray.menu()->actions(), found);
        // An empty menu holds no Hangul either, so without this check the next one could pass with
        // nothing looked at.
        EXPECT_FALSE(tray.menu()->actions().isEmpty());
        EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
        // The menu is never opened, so it is sized and drawn into an image by hand. The image
        // starts with undefined pixels, hence the white fill.
        tray.menu()->adjustSize();
        QImage image(tray.menu()->sizeHint(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        tray.menu()->render(&image);
        image.save(QDir(test::screenshotDir()).filePath(QStringLiteral("english-tray-menu-%1.png").arg(int(status))));
    }
}

// Meeting audio that is not being saved while notes go on: the tray names the state with the
// badge's own words.
TEST_F(EnglishInterfaceTest, TheTrayAndTheBadgeNameAudioThatIsNotSavedAlike) {
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // The word the badge uses is taken once and compared with both the badge's full text and the
    // tray entry, so a change of wording in one place alone fails the test.
    const QString word = OverlayViewLogic::recordingBadgeStateWord(true, start, false, true);
    EXPECT_EQ(word, q("Audio off"));
    // The badge can add more after the word, so only the start is compared.
    EXPECT_TRUE(OverlayViewLogic::recordingBadgeText(true, start, false, start.addSecs(5), true).startsWith(word))
        << OverlayViewLogic::recordingBadgeText(true, start, false, start.addSecs(5), true).toStdString();
    MenuBarState state;
    state.status = MenuBarState::Status::translating;
    state.hasHistoryWriter = true;
    state.isRecordingMeeting = true;
    state.recordingIssue = q("No space left on device");
    QStringList titles;
    // Asks the menu model directly, as only the titles matter here and no tray icon is needed.
    for (const MenuEntry& entry : MenuBarModel::entries(state, true)) titles << entry.title;
    // The expected entry is "Audio off: No space left on device", made from the badge's word and
    // the issue set above.
    EXPECT_TRUE(titles.contains(word + q(": No space left on device"))) << titles.join(u'|').toStdString();
}

}  // namespace
}  // namespace velunt
