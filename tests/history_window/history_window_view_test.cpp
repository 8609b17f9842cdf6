// The history window offscreen over a real store file: the 30-meeting fixture under its date
// headings, search, chips and count, filtering that leaves the selection alone, requests from the
// session controller, a selected meeting deleted elsewhere, the narrow-window collapse, the
// privacy card and the statistics screen. Screenshots of each mode go to build/test-screens/.

#include "app/app_state.h"
#include "audio/pulse_connection.h"
#include "audio/pulse_test_util.h"
#include "history/history_writer.h"
#include "history/meeting.h"
#include "history/model_context.h"
#include "history_window/history_statistics_view.h"
#include "history_window/history_window_view.h"
#include "history_window/history_window_widgets.h"
#include "history_window/history_workspace_titlebar.h"
#include "history_window/meeting_detail_host.h"
#include "history_window/meeting_detail_view.h"
#include "history_window/meeting_detail_widgets.h"
#include "history_window/meeting_index_column.h"
#include "history_window/meeting_recording_player.h"
#include "history_window_fixture.h"
#include "meeting_detail_test_support.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"
#include "support/silent_socket_server.h"
#include "support/test_env.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QDir>
#include <QLabel>
#include <QElapsedTimer>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

namespace velunt {
namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

void drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class HistoryWindowViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<AppSettings>(openDefaults(dir.filePath(QStringLiteral("settings.json"))));
        state = std::make_unique<AppState>(*settings, AppServices{});
    }

    void open(std::shared_ptr<ModelContainer> store, QSize size = QSize(1080, 680)) {
        container = std::move(store);
        writer = std::make_unique<HistoryWriter>(container->mainContext());
        HistoryWindowServices services;
        services.container = container;
        services.historyWriter = writer.get();
        services.appState = state.get();
        services.settings = settings.get();
        services.clock = clock;
        services.now = [clock = clock] { return clock->currentDateTime(); };
        services.timeZone = test::seoul();
        services.locale = QLocale(QStringLiteral("ko_KR"));
        services.makeSettingsView = makeSettings;
        services.makeMeetingDetail = makeDetail;
        view = std::make_unique<HistoryWindowView>(std::move(services));
        view->resize(size);
        view->show();
        drain();
    }

    void openFixture(QSize size = QSize(1080, 680)) {
        open(test::openThirtyMeetingStore(dir.filePath(QStringLiteral("history.store"))), size);
    }

    // A meeting with a recording of `seconds` ("녹음한 회의") and one without ("다른 회의") in
    // `store`, opened in the application's own detail pane and player.
    void openRecordedMeetings(test::DetailStore& store, double seconds) {
        Meeting* recorded = store.addMeeting(q("녹음한 회의"));
        const QString name = test::writeRecording(seconds);
        ASSERT_FALSE(name.isEmpty());
        recorded->setRecordingFileName(name);
        store.addSegment(recorded, {q("녹음한 회의의 한 줄입니다."), 0});
        Meeting* other = store.addMeeting(q("다른 회의"));
        store.addSegment(other, {q("다른 회의의 한 줄입니다."), 0});
        store.save();
        useRealDetailPane();
        open(store.container());
    }

    // The application's own detail pane and player for the meetings opened from here on.
    void useRealDetailPane() {
        makeDetail = [this](Meeting& meeting, const HistoryWindowServices&, QWidget* parent) -> QWidget* {
            MeetingDetailView::Services services{clock};
            services.locale = QLocale(QStringLiteral("ko_KR"));
            return new MeetingDetailView(container->mainContext(), *settings, meeting.persistentModelID(), services, parent);
        };
    }

    void clickMeeting(const QString& title) {
        MeetingIndexColumn* index = view->indexColumn();
        const QModelIndex row = index->listModel()->index(static_cast<int>(listTexts().indexOf(title)));
        ASSERT_TRUE(row.isValid()) << title.toStdString();
        QTest::mouseClick(index->listView()->viewport(), Qt::LeftButton, {}, index->listView()->visualRect(row).center());
    }

    MeetingDetailView* shownPane() {
        auto* host = qobject_cast<MeetingDetailHost*>(view->detailWidget());
        return host ? qobject_cast<MeetingDetailView*>(host->content()) : nullptr;
    }

    QImage screenshot(const QString& name) {
        drain();
        QImage image = view->grab().toImage();
        image.save(QDir(test::screenshotDir()).filePath(name + QStringLiteral(".png")));
        return image;
    }

    Meeting* meetingTitled(const QString& title) {
        for (Meeting* meeting : view->meetings())
            if (meeting->title() == title) return meeting;
        return nullptr;
    }

    QStringList listTexts() {
        QStringList texts;
        auto* model = view->indexColumn()->listModel();
        for (int row = 0; row < model->rowCount(); ++row) texts << model->index(row).data().toString();
        return texts;
    }

    QString detailEmptyTitle() {
        auto* empty = qobject_cast<MeetingDetailEmptyState*>(view->detailWidget());
        return empty ? empty->title() : QString();
    }

    // Motions and the date move only when a test moves this clock.
    std::shared_ptr<ManualClock> clock = [] {
        auto c = std::make_shared<ManualClock>();
        c->setCurrentDateTime(test::fixtureNow());
        return c;
    }();
    QTemporaryDir dir;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<AppState> state;
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<HistoryWriter> writer;
    std::unique_ptr<HistoryWindowView> view;
    std::function<QWidget*(QWidget*, HistoryWindowServices::SettingsSelection)> makeSettings;
    std::function<QWidget*(Meeting&, const HistoryWindowServices&, QWidget*)> makeDetail;
};

TEST_F(HistoryWindowViewTest, ThirtyMeetingsUnderTheirHeadingsWithSearchChipsAndCount) {
    openFixture();
    ASSERT_EQ(view->meetings().size(), 30u);
    EXPECT_EQ(view->mode(), HistoryWindowMode::records);
    EXPECT_EQ(view->sidebar()->button(HistoryWindowMode::records)->count(), std::optional<qint64>(30));
    MeetingIndexColumn* index = view->indexColumn();
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->width(), 292);
    EXPECT_EQ(index->countText(), q("30개"));
    const QStringList texts = listTexts();
    EXPECT_EQ(texts.mid(0, 6), (QStringList{q("오늘"), q("진행 중인 통화"), q("Design review"), q("주간 팀 회의"), q("어제"),
                                            q("고객 인터뷰")}));
    EXPECT_EQ(texts.size(), 30 + 21);
    EXPECT_TRUE(texts.contains(q("2025년 12월")));
    EXPECT_EQ(detailEmptyTitle(), q("미팅을 선택하세요"));
    screenshot(QStringLiteral("history-records"));

    // Search: a blank query keeps all; the year matches dates; the count follows the filter.
    index->setQuery(QStringLiteral("   "));
    EXPECT_EQ(index->countText(), q("30개"));
    index->setQuery(QStringLiteral("2025"));
    EXPECT_EQ(index->countText(), q("10개"));
    EXPECT_EQ(listTexts().first(), q("2025년 12월"));
    // Chips combine with the search.
    QTest::mouseClick(index->chip(MeetingIndexFilter::translated), Qt::LeftButton);
    EXPECT_EQ(index->filter(), MeetingIndexFilter::translated);
    EXPECT_TRUE(index->chip(MeetingIndexFilter::translated)->isSelected());
    EXPECT_EQ(index->countText(), q("2개"));
    index->setQuery(QStringLiteral("nothing like this"));
    EXPECT_EQ(index->countText(), q("0개"));
    EXPECT_EQ(index->emptyTitle(), q("검색 결과가 없습니다"));
    EXPECT_EQ(index->emptyDescription(), q("다른 제목이나 필터를 사용해 보세요."));
    screenshot(QStringLiteral("history-records-no-match"));
    index->setQuery(QString());
    QTest::mouseClick(index->chip(MeetingIndexFilter::week), Qt::LeftButton);
    EXPECT_EQ(index->countText(), q("6개"));
    EXPECT_EQ(index->emptyTitle(), QString());
    // Ctrl+K, typed anywhere in the window, puts the focus into the search field.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    index->listView()->setFocus();
    ASSERT_FALSE(index->searchField()->hasFocus());
    QTest::keyClick(index->listView(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(index->searchField()->hasFocus());
}

TEST_F(HistoryWindowViewTest, ChoosingARowSelectsAndFilteringNeverMovesTheSelection) {
    std::vector<QString> built;
    makeDetail = [&built](Meeting& meeting, const HistoryWindowServices& services, QWidget* parent) -> QWidget* {
        EXPECT_NE(services.container, nullptr);
        built.push_back(meeting.title());
        auto* pane = new QLabel(meeting.title(), parent);
        pane->setObjectName(QStringLiteral("fakeDetail"));
        return pane;
    };
    openFixture();
    MeetingIndexColumn* index = view->indexColumn();
    QListView* list = index->listView();
    // Click the row of "Design review" (row 2: heading, open call, Design review).
    const QModelIndex row = index->listModel()->index(2);
    ASSERT_EQ(row.data().toString(), q("Design review"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    Meeting* chosen = meetingTitled(q("Design review"));
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(view->state().selectedID(), std::optional(chosen->persistentModelID()));
    EXPECT_EQ(view->selectedMeeting(), chosen);
    EXPECT_EQ(built, std::vector<QString>{q("Design review")});
    auto* host = qobject_cast<MeetingDetailHost*>(view->detailWidget());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->content()->objectName(), QStringLiteral("fakeDetail"));
    EXPECT_EQ(index->listModel()->selectedRow(), 2);
    screenshot(QStringLiteral("history-records-selected"));

    // Filtering hides the row but keeps the selection and the pane.
    index->setQuery(QStringLiteral("2025"));
    EXPECT_EQ(index->listModel()->selectedRow(), -1);
    EXPECT_EQ(view->selectedMeeting(), chosen);
    EXPECT_EQ(view->detailWidget(), host);
    QTest::mouseClick(index->chip(MeetingIndexFilter::translated), Qt::LeftButton);
    EXPECT_EQ(view->selectedMeeting(), chosen);
    index->setQuery(QString());
    QTest::mouseClick(index->chip(MeetingIndexFilter::all), Qt::LeftButton);
    EXPECT_EQ(index->listModel()->selectedRow(), 2);
    EXPECT_EQ(built.size(), 1u);  // the pane was not rebuilt

    // Another meeting: a fresh pane.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index->listModel()->index(3)).center());
    EXPECT_EQ(built.back(), q("주간 팀 회의"));
    // A store change (another title) keeps the selection and refreshes the row.
    chosen->setTitle(q("디자인 리뷰"));
    container->mainContext().save();
    drain();
    EXPECT_EQ(index->listModel()->index(2).data().toString(), q("디자인 리뷰"));
    EXPECT_EQ(view->selectedMeeting(), meetingTitled(q("주간 팀 회의")));
}

TEST_F(HistoryWindowViewTest, RequestsFromTheSessionController) {
    openFixture();
    // A mode request switches and is consumed; the same request later switches again.
    state->setRequestedHistoryWindowMode(HistoryWindowMode::statistics);
    EXPECT_EQ(view->mode(), HistoryWindowMode::statistics);
    EXPECT_EQ(state->requestedHistoryWindowMode(), std::nullopt);
    EXPECT_EQ(view->indexColumn(), nullptr);
    EXPECT_NE(qobject_cast<HistoryStatisticsView*>(view->detailWidget()), nullptr);
    screenshot(QStringLiteral("history-statistics"));
    QTest::mouseClick(view->sidebar()->button(HistoryWindowMode::records), Qt::LeftButton);
    EXPECT_EQ(view->mode(), HistoryWindowMode::records);
    state->setRequestedHistoryWindowMode(HistoryWindowMode::statistics);
    EXPECT_EQ(view->mode(), HistoryWindowMode::statistics);

    // Settings without a settings view: the placeholder.
    state->setRequestedHistoryWindowMode(HistoryWindowMode::settings);
    EXPECT_EQ(view->mode(), HistoryWindowMode::settings);
    EXPECT_EQ(view->detailWidget()->objectName(), QStringLiteral("history.settings.placeholder"));
    clock->advance(HistoryWindowView::columnMotionDuration);  // the index column has left
    drain();
    screenshot(QStringLiteral("history-settings"));

    // A meeting together with settings: the meeting wins, in the meeting notes.
    Meeting* meeting = meetingTitled(q("채용 면접"));
    ASSERT_NE(meeting, nullptr);
    // (Each change is consumed as it comes: post both before the window looks.)
    view->setMode(HistoryWindowMode::statistics);
    {
        QSignalBlocker block(state.get());
        state->setRequestedHistoryWindowMode(HistoryWindowMode::settings);
        state->setRequestedHistoryMeetingID(QString::fromUtf8(meeting->persistentModelID().toJson()));
    }
    view->applyPendingRequests();
    EXPECT_EQ(view->mode(), HistoryWindowMode::records);
    EXPECT_EQ(view->selectedMeeting(), meeting);
    EXPECT_EQ(state->requestedHistoryWindowMode(), std::nullopt);
    EXPECT_FALSE(state->requestedHistoryMeetingID().isValid());
    EXPECT_EQ(view->indexColumn()->listModel()->selectedRow(),
              static_cast<int>(listTexts().indexOf(q("채용 면접"))));
}

TEST_F(HistoryWindowViewTest, RequestsPostedBeforeTheWindowOpensApplyAtOnce) {
    state->setRequestedHistoryWindowMode(HistoryWindowMode::settings);
    int built = 0;
    makeSettings = [&built](QWidget* parent, HistoryWindowServices::SettingsSelection) {
        ++built;
        auto* label = new QLabel(QStringLiteral("settings"), parent);
        label->setObjectName(QStringLiteral("fakeSettings"));
        return label;
    };
    openFixture();
    EXPECT_EQ(view->mode(), HistoryWindowMode::settings);
    EXPECT_EQ(view->detailWidget()->objectName(), QStringLiteral("fakeSettings"));
    EXPECT_EQ(built, 1);
    EXPECT_EQ(state->requestedHistoryWindowMode(), std::nullopt);
}

TEST_F(HistoryWindowViewTest, ASelectedMeetingDeletedElsewhereLeavesTheEmptyState) {
    openFixture();
    Meeting* meeting = meetingTitled(q("Standup"));
    ASSERT_NE(meeting, nullptr);
    const PersistentIdentifier id = meeting->persistentModelID();
    view->select(id);
    EXPECT_NE(qobject_cast<MeetingDetailHost*>(view->detailWidget()), nullptr);
    // Another context deletes it (as the writer's discard of an empty meeting would).
    ModelContext other(container);
    other.deleteModel(other.meeting(id));
    other.save();
    drain();
    EXPECT_EQ(view->meetings().size(), 29u);
    EXPECT_EQ(view->selectedMeeting(), nullptr);
    EXPECT_EQ(view->state().selectedID(), std::optional(id));  // kept until another choice
    EXPECT_EQ(detailEmptyTitle(), q("미팅을 선택하세요"));
    EXPECT_EQ(view->indexColumn()->listModel()->selectedRow(), -1);
    EXPECT_EQ(view->indexColumn()->countText(), q("29개"));
    // A request for a meeting that is gone shows the same.
    view->setMode(HistoryWindowMode::statistics);
    state->setRequestedHistoryMeetingID(QString::fromUtf8(id.toJson()));
    EXPECT_EQ(view->mode(), HistoryWindowMode::records);
    EXPECT_EQ(detailEmptyTitle(), q("미팅을 선택하세요"));
}

TEST_F(HistoryWindowViewTest, EmptyStore) {
    open(ModelContainer::open(dir.filePath(QStringLiteral("empty.store"))));
    EXPECT_EQ(view->sidebar()->button(HistoryWindowMode::records)->count(), std::optional<qint64>(0));
    EXPECT_EQ(view->indexColumn()->countText(), q("0개"));
    EXPECT_EQ(view->indexColumn()->emptyTitle(), q("저장된 미팅이 없습니다"));
    EXPECT_EQ(view->indexColumn()->emptyDescription(), q("기록을 시작하면 여기에 표시됩니다."));
    EXPECT_EQ(detailEmptyTitle(), q("아직 저장된 미팅이 없습니다"));
    screenshot(QStringLiteral("history-empty"));
    view->setMode(HistoryWindowMode::statistics);
    auto* statistics = qobject_cast<HistoryStatisticsView*>(view->detailWidget());
    ASSERT_NE(statistics, nullptr);
    EXPECT_TRUE(statistics->showsEmptyState());
    screenshot(QStringLiteral("history-statistics-empty"));

    // A meeting recorded while the window is open appears.
    view->setMode(HistoryWindowMode::records);
    test::addMeeting(container->mainContext(), {q("새 회의"), test::seoulTime(2026, 12, 15, 11, 0), 600});
    drain();
    EXPECT_EQ(view->indexColumn()->countText(), q("1개"));
    EXPECT_EQ(detailEmptyTitle(), q("미팅을 선택하세요"));
}

TEST_F(HistoryWindowViewTest, NarrowWindowCollapsesTheSidebarUntilTheToggle) {
    openFixture(QSize(900, 640));
    EXPECT_TRUE(view->state().isCompact());
    EXPECT_EQ(view->sidebar()->width(), 66);
    EXPECT_FALSE(view->sidebar()->statusCard()->isVisibleTo(view.get()));
    EXPECT_EQ(view->sidebar()->button(HistoryWindowMode::statistics)->toolTip(), q("통계"));
    screenshot(QStringLiteral("history-compact"));
    view->resize(1200, 700);
    drain();
    EXPECT_EQ(view->sidebar()->width(), 66);
    auto* toggle = view->titlebar()->findChild<QAbstractButton*>(QStringLiteral("history.titlebar.toggleSidebar"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->toolTip(), q("제품 사이드바 펼치기"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    clock->advance(HistoryWindowView::columnMotionDuration);
    EXPECT_EQ(view->sidebar()->width(), 204);
    EXPECT_EQ(toggle->toolTip(), q("제품 사이드바 접기"));
    EXPECT_TRUE(view->sidebar()->statusCard()->isVisibleTo(view.get()));
    EXPECT_EQ(view->sidebar()->button(HistoryWindowMode::statistics)->toolTip(), QString());
    QTest::mouseClick(toggle, Qt::LeftButton);
    clock->advance(HistoryWindowView::columnMotionDuration);
    EXPECT_EQ(view->sidebar()->width(), 66);
}

// The card is shown whole whatever it says; it says "this computer" only while nothing went, or
// goes, to an online service: for the meeting shown by every engine that served it and the engine
// that made its summary (the summary engine set now only warns of a summary to come), without one
// by the engines set now.
TEST_F(HistoryWindowViewTest, PrivacyCardNamesTheServiceThatReceivedTheMeeting) {
    settings->setSummaryEngine(SummaryEngineKind::mlx);
    openFixture();
    LocalProcessingStatus* card = view->sidebar()->statusCard();
    auto* heading = card->findChild<QLabel*>(QStringLiteral("heading"));
    auto* note = card->findChild<QLabel*>(QStringLiteral("note"));
    const auto expectShown = [&](const char* headingText, const char* noteText) {
        drain();
        EXPECT_TRUE(card->isVisibleTo(view.get()));
        EXPECT_TRUE(heading->isVisibleTo(view.get()));
        EXPECT_TRUE(note->isVisibleTo(view.get()));
        EXPECT_TRUE(card->showsOfflineNote());
        EXPECT_EQ(heading->text(), q(headingText));
        EXPECT_EQ(note->text(), q(noteText));
        EXPECT_EQ(card->accessibleName(), heading->text() + QStringLiteral(", ") + note->text());
    };
    const char* localNote = "현재 미팅 노트는 인터넷으로 전송되지 않습니다.";

    // No meeting chosen: the engines set now.
    expectShown("이 컴퓨터에서 처리", localNote);
    settings->setSttEngine(STTEngineKind::openAI);
    expectShown("OpenAI에서 처리", "소리와 텍스트가 OpenAI에 전송됩니다.");
    EXPECT_FALSE(card->statement().local);

    // A meeting recorded on this computer, while the settings now name the online engine.
    Meeting* local = meetingTitled(q("주간 팀 회의"));
    ASSERT_NE(local, nullptr);
    view->select(local->persistentModelID());
    expectShown("이 컴퓨터에서 처리", localNote);
    EXPECT_TRUE(card->statement().local);
    screenshot(QStringLiteral("history-privacy-local-meeting"));

    // A meeting transcribed by the online service.
    Meeting* online = container->mainContext().insert(Meeting::make(test::seoulTime(2026, 12, 15, 12, 0), q("온라인 회의"),
                                                                    QStringLiteral("openAI"), QStringLiteral("openAI"), SpeakerMode::off));
    online->setEndedAt(test::seoulTime(2026, 12, 15, 12, 30));
    container->mainContext().save();
    drain();
    view->select(online->persistentModelID());
    expectShown("OpenAI에서 처리", "소리와 텍스트가 OpenAI에 전송되었습니다.");

    // Summaries by an online service would send the notes of any meeting: said, but a meeting
    // without a summary has sent nothing for one.
    settings->setSummaryEngine(SummaryEngineKind::anthropicAPI);
    expectShown("OpenAI에서 처리", "소리와 텍스트가 OpenAI에 전송되었습니다. 요약을 만들면 미팅 노트가 Anthropic에 전송됩니다.");
    screenshot(QStringLiteral("history-privacy-online-summaries"));
    view->select(local->persistentModelID());
    expectShown("이 컴퓨터에서 처리", "현재 미팅 노트는 인터넷으로 전송되지 않습니다. 요약을 만들면 미팅 노트가 Anthropic에 전송됩니다.");
    EXPECT_TRUE(card->statement().local);

    // Transcribed on this computer, then, after a resume, by the service at another host; the
    // card follows the meeting when its summary (made through that host) is saved.
    Meeting* switched = container->mainContext().insert(Meeting::make(test::seoulTime(2026, 12, 15, 12, 40), q("엔진을 바꾼 회의"),
                                                                      QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::off));
    switched->setEndedAt(test::seoulTime(2026, 12, 15, 13, 10));
    switched->setSttEngineUses(std::vector<MeetingEngineUse>{{QStringLiteral("whisper"), {}},
                                                             {QStringLiteral("openAI"), QStringLiteral("llm.example.test")}});
    switched->setTranslationEngineUses(std::vector<MeetingEngineUse>{{QStringLiteral("mlx"), {}}});
    container->mainContext().save();
    drain();
    view->select(switched->persistentModelID());
    expectShown("llm.example.test에서 처리",
                "소리와 텍스트가 llm.example.test에 전송되었습니다. 요약을 만들면 미팅 노트가 Anthropic에 전송됩니다.");
    switched->setSummary(q("## 개요\n요약"));
    switched->setSummaryEngine(MeetingEngineUse{QStringLiteral("openAIAPI"), QStringLiteral("llm.example.test")});
    container->mainContext().save();
    expectShown("llm.example.test에서 처리",
                "소리와 텍스트가 llm.example.test에 전송되었습니다. 요약을 만들 때 미팅 노트가 llm.example.test에 전송되었습니다. "
                "요약을 다시 만들면 미팅 노트가 Anthropic에 전송됩니다.");
    screenshot(QStringLiteral("history-privacy-switched-engines"));
    view->select(local->persistentModelID());
    settings->setSummaryEngine(SummaryEngineKind::mlx);
    expectShown("이 컴퓨터에서 처리", localNote);

    // The statistics speak of no meeting: the settings again.
    view->setMode(HistoryWindowMode::statistics);
    expectShown("OpenAI에서 처리", "소리와 텍스트가 OpenAI에 전송됩니다.");
}

TEST_F(HistoryWindowViewTest, StatisticsScreenOverTheFixture) {
    openFixture();
    view->setMode(HistoryWindowMode::statistics);
    auto* statistics = qobject_cast<HistoryStatisticsView*>(view->detailWidget());
    ASSERT_NE(statistics, nullptr);
    EXPECT_FALSE(statistics->showsEmptyState());
    EXPECT_EQ(statistics->range(), StatisticsRange::thirtyDays);
    EXPECT_EQ(statistics->rangePicker()->currentText(), q("최근 30일"));
    const HistoryStatisticsModel figures = statistics->model();
    // Within 30 days: Nov 20 and every December meeting (13 meetings).
    EXPECT_EQ(figures.totalMeetings(), 13);
    ASSERT_NE(statistics->chart(), nullptr);
    EXPECT_EQ(statistics->chart()->days().size(), 14u);
    screenshot(QStringLiteral("history-statistics-full"));
    // The period picker.
    statistics->rangePicker()->setCurrentIndex(0);
    emit statistics->rangePicker()->activated(0);
    drain();
    EXPECT_EQ(statistics->range(), StatisticsRange::sevenDays);
    EXPECT_EQ(statistics->model().totalMeetings(), 8);  // Dec 9 to today
    statistics->setRange(StatisticsRange::all);
    drain();
    EXPECT_EQ(statistics->model().totalMeetings(), 30);
    // The chart's bars match the model: tallest bars highlighted, 3 pt floor.
    const auto rects = statistics->chart()->barRects();
    ASSERT_EQ(rects.size(), 14u);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const auto& day = statistics->chart()->days()[i];
        EXPECT_NEAR(rects[i].height(), HistoryStatisticsModel::barHeight(day.minutes, statistics->chart()->scale()), 0.01);
    }
    // A store change keeps the chosen period.
    test::addMeeting(container->mainContext(), {q("추가 회의"), test::seoulTime(2026, 12, 15, 12, 0), 600});
    drain();
    EXPECT_EQ(statistics->range(), StatisticsRange::all);
    EXPECT_EQ(statistics->model().totalMeetings(), 31);
}


// The segment of the strip that lies over a point, in the titlebar's coordinates.
QRect segmentRect(QWidget* segment) {
    return segment->isVisible() ? QRect(segment->mapTo(segment->window(), QPoint(0, 0)), segment->size()) : QRect();
}

QColor pixelAt(const QImage& image, QPoint point) { return image.pixelColor(point); }

TEST_F(HistoryWindowViewTest, TitlebarSegmentsSitOverTheirColumns) {
    struct Case {
        const char* name;
        QSize size;
        bool userCollapse;
        HistoryWindowMode mode;
        int productWidth;
        bool indexShown;
    };
    const Case cases[] = {
        {"wide", QSize(1280, 760), false, HistoryWindowMode::records, 204, true},
        {"compact by the user", QSize(1280, 760), true, HistoryWindowMode::records, 66, true},
        {"narrow", QSize(900, 640), false, HistoryWindowMode::records, 66, true},
        {"statistics", QSize(1280, 760), false, HistoryWindowMode::statistics, 204, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.reset();
        // A store of its own for each size.
        open(test::openThirtyMeetingStore(dir.filePath(QStringLiteral("titlebar-%1.store").arg(&c - cases))), c.size);
        if (c.userCollapse) view->toggleProductSidebar();
        view->setMode(c.mode);
        view->select(meetingTitled(q("주간 팀 회의"))->persistentModelID());
        view->setMode(c.mode);
        clock->advance(HistoryWindowView::columnMotionDuration);
        drain();
        HistoryWorkspaceTitlebar* bar = view->titlebar();
        EXPECT_EQ(bar->height(), 38);
        const QRect product = segmentRect(bar->productSegment());
        const QRect header = segmentRect(bar->indexHeaderSegment());
        const QRect meeting = segmentRect(bar->meetingSegment());
        EXPECT_EQ(product, QRect(0, 0, c.productWidth, 38));
        EXPECT_EQ(product.width(), view->sidebar()->width());
        if (c.indexShown) {
            EXPECT_EQ(header, QRect(c.productWidth, 0, 292, 38));
            const QRect column(view->indexColumn()->mapTo(view.get(), QPoint(0, 0)), view->indexColumn()->size());
            EXPECT_EQ(header.left(), column.left());
            EXPECT_EQ(header.width(), column.width());
        } else {
            EXPECT_TRUE(header.isNull());
        }
        EXPECT_EQ(meeting.left(), c.productWidth + (c.indexShown ? 292 : 0));
        EXPECT_EQ(meeting.right(), view->width() - 1);
        // The icon and the name only while the sidebar is expanded; the toggle in the segment over
        // the index, else at the start of the meeting segment.
        const bool compact = c.productWidth == 66;
        EXPECT_EQ(bar->appIcon()->isVisibleTo(bar), !compact);
        EXPECT_EQ(bar->productName()->isVisibleTo(bar), !compact);
        QAbstractButton* toggle = bar->sidebarToggle();
        EXPECT_TRUE(toggle->isVisibleTo(bar));
        EXPECT_EQ(toggle->parentWidget(), c.indexShown ? bar->indexHeaderSegment() : bar->meetingSegment());
        if (c.indexShown) EXPECT_EQ(toggle->toolTip(), compact ? q("제품 사이드바 펼치기") : q("제품 사이드바 접기"));
        else EXPECT_EQ(toggle->toolTip(), QString());
        EXPECT_EQ(bar->title()->text(), q("주간 팀 회의"));

        // Colours of each segment, read from the window as drawn.
        const QImage image = view->grab().toImage();
        const int y = 4;
        EXPECT_EQ(pixelAt(image, QPoint(product.left() + 2, y)), QColor(11, 13, 16));
        if (c.indexShown) {
            EXPECT_EQ(pixelAt(image, QPoint(header.left() + 40, y)), QColor(18, 21, 26));
            EXPECT_EQ(pixelAt(image, QPoint(header.left(), y)), QColor(34, 38, 44));
            EXPECT_EQ(pixelAt(image, QPoint(header.right(), y)), QColor(40, 44, 51));
        }
        EXPECT_EQ(pixelAt(image, QPoint(meeting.left() + 2, y)), QColor(25, 28, 34));
        EXPECT_EQ(pixelAt(image, QPoint(meeting.left() + 2, 37)), QColor(34, 38, 44)) << "the line along the bottom";
        image.save(QDir(test::screenshotDir()).filePath(QStringLiteral("history-titlebar-%1.png").arg(QString::fromLatin1(c.name).replace(u' ', u'-'))));
    }
}

TEST_F(HistoryWindowViewTest, ALongTitleIsCutBeforeTheCopyButton) {
    openFixture(QSize(1080, 680));
    Meeting* meeting = meetingTitled(q("주간 팀 회의"));
    meeting->setTitle(QString(2000, QLatin1Char('W')));
    container->mainContext().save();
    view->select(meeting->persistentModelID());
    drain();
    HistoryWorkspaceTitlebar* bar = view->titlebar();
    ElidedTitle* title = bar->title();
    const QRect titleRect(title->mapTo(bar, QPoint(0, 0)), title->size());
    const QRect copyRect(bar->copyButton()->mapTo(bar, QPoint(0, 0)), bar->copyButton()->size());
    EXPECT_LE(titleRect.right() + 10, copyRect.left()) << "at least 10 pt between the title and the copy button";
    EXPECT_TRUE(title->shownText().endsWith(QChar(0x2026)));
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->shownText()), title->width());
    EXPECT_GE(copyRect.right(), bar->width() - 14 - 30 * 3);
    screenshot(QStringLiteral("history-titlebar-long-title"));
}

TEST_F(HistoryWindowViewTest, ModeAndSidebarChangesMoveOnTheClock) {
    openFixture(QSize(1280, 760));
    ASSERT_EQ(view->productColumnWidthShown(), 204);
    ASSERT_DOUBLE_EQ(view->indexPresence(), 1.0);
    using namespace std::chrono_literals;

    // The sidebar collapses over 0.24 s, easing out: more than half the way at half the time.
    // (Frames come every 16 ms; 112 ms is the seventh.)
    view->toggleProductSidebar();
    EXPECT_EQ(view->productColumnWidthShown(), 204);
    EXPECT_EQ(view->titlebar()->productSegment()->width(), 204);
    clock->advance(112ms);
    drain();
    const int middle = view->productColumnWidthShown();
    EXPECT_LT(middle, 204 - (204 - 66) / 2);
    EXPECT_GT(middle, 66);
    EXPECT_EQ(view->titlebar()->productSegment()->width(), middle);
    clock->advance(128ms);
    EXPECT_EQ(view->productColumnWidthShown(), 66);

    // Leaving the meeting notes: the index slides out to the leading edge and fades.
    view->setMode(HistoryWindowMode::statistics);
    EXPECT_EQ(view->indexColumn(), nullptr);
    auto* slot = view->findChild<QWidget*>(QStringLiteral("history.indexSlot"));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->width(), 292);
    clock->advance(112ms);
    drain();
    const double leaving = view->indexPresence();
    EXPECT_GT(leaving, 0.0);
    EXPECT_LT(leaving, 0.5);
    EXPECT_EQ(slot->width(), std::lround(leaving * 292));
    auto* column = slot->findChild<MeetingIndexColumn*>();
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->x(), slot->width() - 292) << "moves out past the leading edge";
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(column->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_NEAR(fade->opacity(), leaving, 1e-9);
    clock->advance(128ms);
    drain();
    EXPECT_DOUBLE_EQ(view->indexPresence(), 0.0);
    EXPECT_FALSE(slot->isVisible());

    // And comes back in from the leading edge.
    view->setMode(HistoryWindowMode::records);
    ASSERT_NE(view->indexColumn(), nullptr);
    EXPECT_DOUBLE_EQ(view->indexPresence(), 0.0);
    clock->advance(112ms);
    drain();
    const double entering = view->indexPresence();
    EXPECT_GT(entering, 0.5);
    EXPECT_LT(entering, 1.0);
    EXPECT_EQ(view->indexColumn()->x(), slot->width() - 292);
    EXPECT_EQ(view->titlebar()->indexHeaderSegment()->width(), slot->width());
    screenshot(QStringLiteral("history-index-entering"));
    clock->advance(128ms);
    drain();
    EXPECT_DOUBLE_EQ(view->indexPresence(), 1.0);
    EXPECT_EQ(view->indexColumn()->x(), 0);
    EXPECT_EQ(view->indexColumn()->width(), 292);
    EXPECT_FALSE(view->indexColumn()->graphicsEffect() && view->indexColumn()->graphicsEffect()->isEnabled());
}

TEST_F(HistoryWindowViewTest, HeadingsMoveOnAtMidnightWithoutAStoreChange) {
    openFixture();
    MeetingIndexColumn* index = view->indexColumn();
    ASSERT_EQ(listTexts().first(), q("오늘"));
    EXPECT_EQ(listTexts().at(4), q("어제"));
    index->setFilter(MeetingIndexFilter::week);
    const QString weekCount = index->countText();
    index->setFilter(MeetingIndexFilter::all);

    // 14:00 on Tuesday: ten hours later the date changes.
    using namespace std::chrono_literals;
    clock->advance(9h + 59min);
    drain();
    EXPECT_EQ(listTexts().first(), q("오늘"));
    clock->advance(2min);
    drain();
    const QStringList texts = listTexts();
    EXPECT_EQ(texts.first(), q("어제")) << "today's meetings are yesterday's now";
    EXPECT_FALSE(texts.contains(q("오늘")));
    // Wednesday is in the same week as Tuesday: the week filter passes the same meetings.
    index->setFilter(MeetingIndexFilter::week);
    EXPECT_EQ(index->countText(), weekCount);
    index->setFilter(MeetingIndexFilter::all);
    // And again a day later.
    clock->advance(24h);
    drain();
    EXPECT_EQ(listTexts().first(), q("이번 주"));
}

TEST_F(HistoryWindowViewTest, RowsAreReachedAndDeletedWithTheKeyboard) {
    openFixture();
    std::vector<Meeting*> asked;
    MeetingIndexColumn* index = view->indexColumn();
    QObject::connect(view.get(), &HistoryWindowView::meetingPendingDeletionChanged, view.get(), [&asked](Meeting* meeting) {
        if (meeting) asked.push_back(meeting);
    });
    QListView* list = index->listView();
    EXPECT_NE(list->focusPolicy() & Qt::TabFocus, 0);
    view->activateWindow();
    list->setFocus();
    const std::vector<Meeting*>& filtered = index->filteredMeetings();
    ASSERT_GE(filtered.size(), 5u);

    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(view->selectedMeeting(), filtered[0]) << "the first row";
    QTest::keyClick(view->indexColumn()->listView(), Qt::Key_Down);
    QTest::keyClick(view->indexColumn()->listView(), Qt::Key_Down);
    QTest::keyClick(view->indexColumn()->listView(), Qt::Key_Down);
    EXPECT_EQ(view->selectedMeeting(), filtered[3]) << "over the heading \"어제\"";
    QTest::keyClick(view->indexColumn()->listView(), Qt::Key_Up);
    EXPECT_EQ(view->selectedMeeting(), filtered[2]);
    QTest::keyClick(view->indexColumn()->listView(), Qt::Key_End);
    EXPECT_EQ(view->selectedMeeting(), filtered.back());
    QTest::keyClick(view->indexColumn()->listView(), Qt::Key_Down);
    EXPECT_EQ(view->selectedMeeting(), filtered.back()) << "stays on the last row";
    QTest::keyClick(view->indexColumn()->listView(), Qt::Key_Home);
    EXPECT_EQ(view->selectedMeeting(), filtered.front());
    EXPECT_NE(qobject_cast<MeetingDetailHost*>(view->detailWidget()), nullptr);

    // Return chooses the keyboard's row after the selection was cleared.
    view->select(std::nullopt);
    view->indexColumn()->listView()->setCurrentIndex(view->indexColumn()->listModel()->index(2));
    QTest::keyClick(view->indexColumn()->listView(), Qt::Key_Return);
    EXPECT_EQ(view->selectedMeeting(), view->indexColumn()->listModel()->meetingAt(2));

    // Delete asks for the deletion of that row's meeting (the confirmation decides).
    Meeting* target = view->selectedMeeting();
    QTest::keyClick(view->indexColumn()->listView(), Qt::Key_Delete);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], target);
}

TEST_F(HistoryWindowViewTest, DurationsFollowTheirOwnRoundingInTheListAndTheStatistics) {
    // 255 s: the row cuts to whole minutes, the statistics count a started minute as a whole one.
    open(ModelContainer::open(dir.filePath(QStringLiteral("durations.store"))));
    test::addMeeting(container->mainContext(), {q("짧은 회의"), test::seoulTime(2026, 12, 15, 11, 0), 255});
    drain();
    const auto& rows = *view->indexColumn()->listModel();
    EXPECT_EQ(rows.index(1).data(MeetingIndexListModel::durationTextRole).toString(), q("4분"));
    view->setMode(HistoryWindowMode::statistics);
    auto* statistics = qobject_cast<HistoryStatisticsView*>(view->detailWidget());
    ASSERT_NE(statistics, nullptr);
    EXPECT_EQ(statistics->model().totalRecordedMinutes(), 5);
}

// A sound server that accepts and never answers: a meeting with a recording opens without holding
// the window (a 50 ms timer goes on ticking), its recording card says that the sound server does
// not answer, in the words a session start uses, and keeps Play; the window goes on: another meeting, the
// statistics and the settings, and the meeting again.
TEST_F(HistoryWindowViewTest, AHungSoundServerHoldsNothingWhenAMeetingWithARecordingOpens) {
    using namespace std::chrono_literals;
    using State = MeetingRecordingPlayer::State;
    test::SilentSocketServer hung(60s);
    ASSERT_TRUE(hung.listening());
    test::ScopedEnv env("PULSE_SERVER", hung.address());
    test::DetailStore store;
    ASSERT_NO_FATAL_FAILURE(openRecordedMeetings(store, 2.0));
    Meeting* recorded = meetingTitled(q("녹음한 회의"));
    Meeting* other = meetingTitled(q("다른 회의"));
    const auto click = [this](const QString& title) { clickMeeting(title); };
    const auto expectSilentServerCard = [&] {
        MeetingDetailView* pane = shownPane();
        ASSERT_NE(pane, nullptr);
        ASSERT_EQ(pane->meeting(), recorded);
        MeetingRecordingPlayer* card = pane->recordingPlayer();
        ASSERT_NE(card, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return card->state() != State::loading; }, 60s));
        // The file is fine: Play stays, and tries the server again.
        EXPECT_EQ(card->state(), State::ready);
        auto* label = card->findChild<QLabel*>(QStringLiteral("loadError"));
        ASSERT_NE(label, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return label->isVisibleTo(card); }, 60s));
        EXPECT_EQ(label->text(), PulseAudioError::unansweredText());
        EXPECT_TRUE(card->findChild<QAbstractButton*>(QStringLiteral("playButton"))->isVisibleTo(card));
    };

    test::TickWatch ticks;

    click(q("녹음한 회의"));
    {
        // While the server's answer is awaited the card says that it is loading.
        MeetingDetailView* pane = shownPane();
        ASSERT_NE(pane, nullptr);
        ASSERT_NE(pane->recordingPlayer(), nullptr);
        if (pane->recordingPlayer()->state() == State::loading) {
            auto* loading = pane->recordingPlayer()->findChild<QLabel*>(QStringLiteral("loadingNote"));
            ASSERT_NE(loading, nullptr);
            EXPECT_TRUE(loading->isVisibleTo(pane->recordingPlayer()));
            screenshot(QStringLiteral("history-recording-loading"));
        }
    }
    expectSilentServerCard();
    screenshot(QStringLiteral("history-recording-sound-server-silent"));
    click(q("다른 회의"));
    ASSERT_NE(shownPane(), nullptr);
    EXPECT_EQ(shownPane()->meeting(), other);
    view->setMode(HistoryWindowMode::statistics);
    view->setMode(HistoryWindowMode::settings);
    EXPECT_EQ(view->mode(), HistoryWindowMode::settings);
    view->setMode(HistoryWindowMode::records);
    click(q("녹음한 회의"));
    expectSilentServerCard();
    const qint64 longestGap = ticks.longestGap();
    // Far above a busy machine's gaps, far below the wait for the server's deadline.
    EXPECT_LT(longestGap, 3000) << "milliseconds in which the window did not answer";
}

// The sound server stops (SIGSTOP) after a meeting's recording card has loaded: Play, a move
// while the play waits for it, another meeting, this one again and the window closing all leave
// the window answering, and the card says the server does not answer.
TEST_F(HistoryWindowViewTest, ASoundServerThatHangsAfterTheCardLoadedHoldsNothingOnPlay) {
    using namespace std::chrono_literals;
    using State = MeetingRecordingPlayer::State;
    test::PrivateSoundServer server;
    ASSERT_TRUE(server.start());
    test::ScopedEnv env("PULSE_SERVER", server.address());
    test::DetailStore store;
    ASSERT_NO_FATAL_FAILURE(openRecordedMeetings(store, 4.0));
    const auto click = [this](const QString& title) { clickMeeting(title); };
    const auto shownCard = [this]() -> MeetingRecordingPlayer* {
        MeetingDetailView* pane = shownPane();
        return pane ? pane->recordingPlayer() : nullptr;
    };
    click(q("녹음한 회의"));
    MeetingRecordingPlayer* card = shownCard();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return card->state() != State::loading; }, 60s));
    ASSERT_EQ(card->state(), State::ready) << card->loadError().value_or(QString()).toStdString();

    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGSTOP), 0);
    struct Resume {
        qint64 pid;
        ~Resume() { ::kill(static_cast<pid_t>(pid), SIGCONT); }
    } resume{server.pid()};
    test::TickWatch ticks;

    auto* play = card->findChild<QAbstractButton*>(QStringLiteral("playButton"));
    ASSERT_NE(play, nullptr);
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_TRUE(card->isPlaying());
    card->seek(1);
    auto* label = card->findChild<QLabel*>(QStringLiteral("loadError"));
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return label->isVisibleTo(card); }, 60s)) << "the card tells what happened";
    EXPECT_EQ(label->text(), PulseAudioError::unansweredText());
    EXPECT_TRUE(play->isVisibleTo(card));
    screenshot(QStringLiteral("history-recording-sound-server-stopped-on-play"));

    // Play again, and away while it waits for the server; back to a card that loads beside the
    // stopped server; the window closes while that load waits.
    // Each step is let settle, so that the ticks measure what it holds, not how long the test
    // took to get to the next.
    const auto settle = [] { test::waitUntil([] { return false; }, 300ms); };
    QTest::mouseClick(play, Qt::LeftButton);
    settle();
    click(q("다른 회의"));
    settle();
    click(q("녹음한 회의"));
    settle();
    ASSERT_NE(shownCard(), nullptr);
    view.reset();
    const qint64 longestGap = ticks.longestGap();
    // Far above a busy machine's gaps, far below the wait for the server's deadline.
    EXPECT_LT(longestGap, 3000) << "milliseconds in which the window did not answer";
}

TEST_F(HistoryWindowViewTest, ChoosingAnotherMeetingWhileALongTranscriptFillsInShowsOnlyThatMeeting) {
    test::DetailStore store;
    const auto addLong = [&store](const QString& title, const QString& marker, int count) {
        Meeting* meeting = store.addMeeting(title);
        for (int i = 0; i < count; ++i)
            store.addSegment(meeting, {QStringLiteral("%1 line %2 of a long meeting, with words enough to wrap.").arg(marker).arg(i),
                                       i * 3.0, QStringLiteral("%1 번역 %2").arg(marker).arg(i)});
        store.save();
    };
    addLong(q("첫째 긴 회의"), q("A"), 2000);
    addLong(q("둘째 긴 회의"), q("B"), 1200);
    useRealDetailPane();
    open(store.container());
    const auto click = [this](const QString& title) { clickMeeting(title); };

    click(q("첫째 긴 회의"));
    QPointer<MeetingDetailView> first = shownPane();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->meeting()->title(), q("첫째 긴 회의"));
    ASSERT_FALSE(first->isTranscriptComplete());
    QCoreApplication::processEvents();
    ASSERT_FALSE(first->isTranscriptComplete()) << "still filling in when the other meeting is chosen";

    click(q("둘째 긴 회의"));
    const int firstParagraphs = first ? first->transcript()->paragraphCount() : -1;
    QPointer<MeetingDetailView> second = shownPane();
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, first);
    QElapsedTimer waited;
    waited.start();
    while (second && !second->isTranscriptComplete() && waited.elapsed() < 120'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(second && second->isTranscriptComplete());
    // The pane left behind writes nothing more while it waits to be deleted (which the window's
    // event loop does; processing events from here does not).
    if (first) {
        EXPECT_EQ(first->transcript()->paragraphCount(), firstParagraphs);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    drain();
    EXPECT_EQ(first, nullptr) << "the first meeting's pane is gone";
    EXPECT_EQ(view->findChildren<MeetingDetailView*>().size(), 1);
    EXPECT_EQ(shownPane(), second);
    EXPECT_EQ(second->meeting()->title(), q("둘째 긴 회의"));
    const QString text = second->transcript()->toPlainText();
    EXPECT_FALSE(text.contains(q("A line"))) << "nothing of the first meeting";
    EXPECT_FALSE(text.contains(q("A 번역")));
    EXPECT_EQ(text.count(q("B line ")), 1200);
    EXPECT_EQ(text.count(q("B 번역 ")), 1200);
    EXPECT_TRUE(text.endsWith(q("B line 1199 of a long meeting, with words enough to wrap.\nB 번역 1199")));
    screenshot(QStringLiteral("history-records-long-meeting"));
}

}  // namespace
}  // namespace velunt
