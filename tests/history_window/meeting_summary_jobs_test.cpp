// The summary button of the detail pane inside the history window, run by the application's
// summary runner with a summarizer the test answers when it likes: the error line, storing and
// exporting the result, the failure notification, a second summary after coming back, and panes,
// windows or meetings that go away while a summary runs.

#include "app/app_state.h"
#include "export/meeting_summary_presentation.h"
#include "history/meeting.h"
#include "history/model_context.h"
#include "history_window/history_window_view.h"
#include "history_window/meeting_detail_host.h"
#include "history_window/meeting_detail_view.h"
#include "history_window/meeting_summary_jobs.h"
#include "history_window_fixture.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"
#include "support/test_env.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace velunt {
namespace {

// Decodes the literals as UTF-8, so that the Korean texts compare equal to the strings held by
// meetings and panes.
QString q(const char* s) { return QString::fromUtf8(s); }

// Several passes, since handling one event may queue another. It waits for nothing outside the
// event loop; the test with a real tool uses waitUntil for that.
void drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// A summarizer that keeps every request until the test answers it.
struct DeferredSummarizer {
    // Holds the title as it was at the time of the request, not the Meeting itself, because a test
    // may delete the meeting before it answers.
    struct Request {
        QString title;
        SummaryEngineKind kind;
        QString model;
        QString effort;
        MeetingSummaryJobs::Reply reply;
    };
    std::vector<Request> requests;

    // The returned function captures this, so the summarizer has to outlive the jobs that call it.
    // The stop token is ignored here; the quit tests at the end bring other summarizers.
    MeetingSummaryJobs::Summarize function() {
        return [this](Meeting& meeting, SummaryEngineKind kind, const QString& model, const QString& effort, std::stop_token,
                      MeetingSummaryJobs::Reply reply) {
            requests.push_back({meeting.title(), kind, model, effort, std::move(reply)});
        };
    }
    // The index counts requests from 0 over the whole test, answered ones included, so the third
    // press is answered with 2. An index not requested yet throws from at().
    void succeed(std::size_t i, const QString& text) { requests.at(i).reply({text, {}}); }
    void fail(std::size_t i, const QString& error) { requests.at(i).reply({std::nullopt, error}); }
};

// The ID is kept just as it was posted, so that a test can hand it back to
// openMeetingFromNotification the way a clicked notification would.
struct PostedFailure {
    QVariant meetingID;
    QString title;
    QString message;
};

class MeetingSummaryJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<AppSettings>(openDefaults(dir.filePath(QStringLiteral("settings.json"))));
        AppServices services;
        services.postSummaryFailed = [this](const QVariant& id, const QString& title, const QString& message) {
            failures.push_back({id, title, message});
        };
        state = std::make_unique<AppState>(*settings, std::move(services));
        ModelContainer::Options options;
        // With no busy timeout, a save that meets another connection's lock fails at once instead
        // of waiting. The failed-save test depends on this.
        options.busyTimeout = std::chrono::milliseconds(0);
        container = ModelContainer::open(dir.filePath(QStringLiteral("history.store")), options);
        MeetingSummaryJobs::Services jobServices;
        jobServices.summarize = summarizer.function();
        // The jobs belong to the fixture and the window only gets a pointer to them, so a running
        // summary can outlast the view that started it.
        jobs = std::make_unique<MeetingSummaryJobs>(*settings, state.get(), std::move(jobServices));
        first = test::addMeeting(container->mainContext(), {QStringLiteral("설계 회의"), test::seoulTime(2026, 12, 14, 10), 1800.0});
        second = test::addMeeting(container->mainContext(), {QStringLiteral("주간 회의"), test::seoulTime(2026, 12, 14, 11), 1800.0});
    }

    // May be called again after view.reset(): the services are built anew, while container, state
    // and jobs stay the same, so requests from the earlier window are still pending.
    void open() {
        HistoryWindowServices services;
        services.container = container;
        services.appState = state.get();
        services.settings = settings.get();
        services.now = [] { return test::fixtureNow(); };
        services.timeZone = test::seoul();
        services.locale = QLocale(QStringLiteral("ko_KR"));
        services.summaryJobs = jobs.get();
        services.platform.revealFile = [](const QString&) {};
        // Builds the real detail pane on the container's main context, the same one that first and
        // second live in, so the pane and the test see the same meeting objects.
        services.makeMeetingDetail = [this](Meeting& meeting, const HistoryWindowServices&, QWidget* parent) -> QWidget* {
            MeetingDetailView::Services detail;
            detail.parseSummary = [](const QString& text) {
                const MeetingSummaryPresentation p(text);
                return MeetingSummarySections{p.overview, p.discussions, p.decisions, p.actions, p.questions};
            };
            detail.revealFile = [](const QString&) {};
            detail.locale = QLocale(QStringLiteral("ko_KR"));
            detail.timeZone = test::seoul();
            return new MeetingDetailView(container->mainContext(), *settings, meeting.persistentModelID(),
                                         std::move(detail), parent);
        };
        view = std::make_unique<HistoryWindowView>(std::move(services));
        view->resize(1080, 760);
        view->show();
        drain();
    }

    // Looked up on each call, because selecting another meeting replaces the pane; a pointer kept
    // across show() could dangle. Gives null when the detail side shows something other than a
    // meeting's pane.
    MeetingDetailView* pane() {
        auto* host = qobject_cast<MeetingDetailHost*>(view->detailWidget());
        return host ? qobject_cast<MeetingDetailView*>(host->content()) : nullptr;
    }
    // Needs a pane to exist, which is why press() checks pane() before it calls this.
    QAbstractButton* button() {
        const auto buttons = pane()->findChildren<QAbstractButton*>(QStringLiteral("summaryButton"));
        return buttons.isEmpty() ? nullptr : buttons.front();
    }
    void show(Meeting* meeting) {
        view->select(meeting->persistentModelID());
        drain();
    }
    // A click on a disabled button does nothing, so the enabled check reports that here rather
    // than as a puzzling missing request later. A failed ASSERT leaves only this helper; the test
    // body goes on.
    void press() {
        ASSERT_NE(pane(), nullptr);
        ASSERT_NE(button(), nullptr);
        ASSERT_TRUE(button()->isEnabled());
        button()->click();
    }
    // The summary as stored in the file, read by a fresh container.
    std::optional<QString> storedSummary(const QString& title) {
        // A second container on the same path sees what was committed to the file, not what the
        // main context merely holds in memory. The result is empty both for an unknown title and
        // for a meeting without a summary.
        auto fresh = ModelContainer::open(dir.filePath(QStringLiteral("history.store")));
        for (Meeting* meeting : fresh->mainContext().fetchMeetings())
            if (meeting->title() == title) return meeting->summary();
        return std::nullopt;
    }
    int storedMeetings() {
        auto fresh = ModelContainer::open(dir.filePath(QStringLiteral("history.store")));
        return static_cast<int>(fresh->mainContext().fetchMeetingCount());
    }
    // A folder that does not exist yet lists as empty, so this also works before the first export.
    QStringList exportedFiles() {
        return QDir(dir.filePath(QStringLiteral("exports"))).entryList({QStringLiteral("*.md")}, QDir::Files);
    }

    // Members are destroyed from the bottom up: the view goes before the jobs it points to, the
    // jobs before the summarizer, state and settings they use, and the temporary folder goes last,
    // once the store is closed.
    QTemporaryDir dir;
    std::unique_ptr<AppSettings> settings;
    std::vector<PostedFailure> failures;
    std::unique_ptr<AppState> state;
    std::shared_ptr<ModelContainer> container;
    DeferredSummarizer summarizer;
    std::unique_ptr<MeetingSummaryJobs> jobs;
    Meeting* first = nullptr;
    Meeting* second = nullptr;
    std::unique_ptr<HistoryWindowView> view;
};

TEST_F(MeetingSummaryJobsTest, APressClearsTheErrorAndTheResultIsStoredAndExportedOnlyWithAFolder) {
    settings->setSummaryEngine(SummaryEngineKind::claudeCode);
    open();
    show(first);
    press();
    EXPECT_TRUE(pane()->isSummarizing());
    EXPECT_FALSE(button()->isEnabled());
    // Checked without drain(): the click itself has to reach the summarizer.
    ASSERT_EQ(summarizer.requests.size(), 1u);
    EXPECT_EQ(summarizer.requests[0].title, q("설계 회의"));
    EXPECT_EQ(summarizer.requests[0].kind, SummaryEngineKind::claudeCode);
    summarizer.fail(0, q("요약할 트랜스크립트가 없습니다."));
    drain();
    EXPECT_FALSE(pane()->isSummarizing());
    EXPECT_EQ(pane()->summaryError(), q("요약 실패: 요약할 트랜스크립트가 없습니다."));
    view->grab().toImage().save(QDir(test::screenshotDir()).filePath(QStringLiteral("history-summary-failed.png")));

    // Pressing again clears the line before anything else happens.
    press();
    // Request 1 is still unanswered here, so it is the press and not a result that cleared the
    // line.
    EXPECT_FALSE(pane()->summaryError().has_value());
    summarizer.succeed(1, q("짧은 개요\n\n## 주요 논의\n- 첫 논의"));
    drain();
    EXPECT_FALSE(pane()->isSummarizing());
    EXPECT_EQ(first->summary(), q("짧은 개요\n\n## 주요 논의\n- 첫 논의"));
    EXPECT_EQ(storedSummary(q("설계 회의")), q("짧은 개요\n\n## 주요 논의\n- 첫 논의"));
    EXPECT_TRUE(exportedFiles().isEmpty()) << "no export folder set";

    // With an export folder, a meeting never exported gets its file.
    settings->setTranscriptFolderPath(dir.filePath(QStringLiteral("exports")));
    press();
    summarizer.succeed(2, q("두 번째 개요"));
    drain();
    EXPECT_EQ(storedSummary(q("설계 회의")), q("두 번째 개요"));
    ASSERT_EQ(exportedFiles().size(), 1);
    QFile file(QDir(dir.filePath(QStringLiteral("exports"))).filePath(exportedFiles()[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains(q("두 번째 개요")));
    EXPECT_EQ(failures.size(), 1u) << "only the first failure was reported";
    pane()->refreshNow();
    view->grab().toImage().save(QDir(test::screenshotDir()).filePath(QStringLiteral("history-summary-done.png")));
}

TEST_F(MeetingSummaryJobsTest, BothFailuresNotifyAndTheNotificationOpensTheMeeting) {
    first->setSummary(q("이전 요약"));
    // Commits the earlier summary before the store is locked further down, so that it is no part
    // of the save that fails.
    container->mainContext().save();
    settings->setTranscriptFolderPath(dir.filePath(QStringLiteral("exports")));
    open();
    show(first);

    // The summarizer fails: the earlier summary stays.
    press();
    summarizer.fail(0, q("API 키가 없습니다."));
    drain();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].title, q("설계 회의"));
    EXPECT_EQ(failures[0].message, q("API 키가 없습니다."));
    EXPECT_EQ(first->summary(), q("이전 요약"));

    // The save fails: the text stays on the meeting in memory, nothing is exported.
    press();
    // BEGIN IMMEDIATE takes the write lock without changing anything. It is taken after the press
    // and before the answer, so storing the new text is what runs into it. The lock is released
    // before the checks, so a failed one leaves no connection open.
    sqlite3* blocker = nullptr;
    ASSERT_EQ(sqlite3_open(dir.filePath(QStringLiteral("history.store")).toUtf8().constData(), &blocker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    summarizer.succeed(1, q("새 요약"));
    drain();
    sqlite3_exec(blocker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(blocker);
    ASSERT_EQ(failures.size(), 2u);
    // The wording comes from the failed save, so the test only asks that there is some and that
    // the pane shows the same text behind its prefix.
    EXPECT_FALSE(failures[1].message.isEmpty());
    EXPECT_EQ(pane()->summaryError(), q("요약 실패: ") + failures[1].message);
    EXPECT_EQ(first->summary(), q("새 요약"));
    EXPECT_TRUE(exportedFiles().isEmpty());

    // The notification's action brings the window to that meeting.
    view->select(second->persistentModelID());
    view->setMode(HistoryWindowMode::statistics);
    state->openMeetingFromNotification(failures[0].meetingID);
    drain();
    EXPECT_EQ(view->mode(), HistoryWindowMode::records);
    EXPECT_EQ(view->state().selectedID(), first->persistentModelID());
}

TEST_F(MeetingSummaryJobsTest, ComingBackDuringASummaryShowsAnIdlePaneThatCanStartAnother) {
    open();
    show(first);
    press();
    // Leaving and returning replaces the pane while request 0 is still pending, which is why the
    // new button can be pressed and makes request 1.
    show(second);
    show(first);
    EXPECT_FALSE(pane()->isSummarizing()) << "a pane built anew starts idle";
    press();
    ASSERT_EQ(summarizer.requests.size(), 2u);
    // Answered in reverse order: request 1 is stored first, then request 0 overwrites it, so the
    // store ends with the text of the older request.
    summarizer.succeed(1, q("나중 요청"));
    drain();
    EXPECT_FALSE(pane()->isSummarizing());
    summarizer.succeed(0, q("먼저 요청"));  // the one answered last wins
    drain();
    EXPECT_EQ(storedSummary(q("설계 회의")), q("먼저 요청"));
    EXPECT_EQ(jobs->runningCount(), 0);
}

TEST_F(MeetingSummaryJobsTest, ClosingTheWindowDuringASummaryStillStoresIt) {
    open();
    show(first);
    press();
    // Destroys the pane that started the request; the answer then has only the jobs to go to.
    view.reset();
    summarizer.fail(0, q("시간 초과"));
    drain();
    ASSERT_EQ(failures.size(), 1u) << "the notification is posted without a window";

    open();
    show(first);
    press();
    view.reset();
    // Index 1, because the failed request from the first window still counts as 0.
    summarizer.succeed(1, q("창 없이 저장"));
    drain();
    EXPECT_EQ(storedSummary(q("설계 회의")), q("창 없이 저장"));
}

TEST_F(MeetingSummaryJobsTest, AMeetingDeletedDuringItsSummaryStaysDeleted) {
    settings->setTranscriptFolderPath(dir.filePath(QStringLiteral("exports")));
    open();
    show(first);
    press();
    view->deleteMeeting(first);
    drain();
    summarizer.succeed(0, q("늦은 요약"));
    drain();
    // Two meetings were added and one deleted. A count of 2 would mean that the late answer had
    // written the deleted one back.
    EXPECT_EQ(storedMeetings(), 1);
    EXPECT_TRUE(exportedFiles().isEmpty());
    EXPECT_TRUE(failures.empty());
}

// ---- quitting while a summary's tool runs ------------------------------------------------------

using test::processGone;
using test::processesWithArgument;

// HOME, TMPDIR and SHELL of a sandbox while alive, restored after.
class ToolSandbox {
public:
    ToolSandbox() {
        // Saved before anything is changed. The optional tells a variable that was not set from
        // one set to an empty value, so the destructor can unset the former again.
        for (const char* name : {"HOME", "TMPDIR", "SHELL"})
            m_saved.push_back({name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt});
        QDir(root.path()).mkpath(QStringLiteral("home/.local/bin"));
        QDir(root.path()).mkpath(QStringLiteral("tmp"));
        qputenv("HOME", root.filePath(QStringLiteral("home")).toUtf8());
        qputenv("TMPDIR", tmp().toUtf8());
        // A shell that fails at once, so nothing from the real user's shell setup can reach the
        // test.
        qputenv("SHELL", write(root.filePath(QStringLiteral("shell")), QStringLiteral("exit 1\n")).toUtf8());
    }
    ~ToolSandbox() {
        for (const auto& [name, value] : m_saved) {
            if (value) qputenv(name, *value);
            else qunsetenv(name);
        }
    }
    QString tmp() const { return root.filePath(QStringLiteral("tmp")); }
    QString write(const QString& path, const QString& body) const {
        QFile file(path);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("#!/bin/sh\n" + body.toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QString writeTool(const QString& name, const QString& body) const {
        return write(root.filePath(QStringLiteral("home/.local/bin/") + name), body);
    }

    // The destructor's body restores the environment before this folder is removed, so the
    // variables never point at a deleted path.
    QTemporaryDir root;

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> m_saved;
};

// The summary runner goes away as it does when the application quits (at the end of main), while
// the summary's tool hangs with helpers that ignore the termination request, one of them in a
// session of its own: nothing of it is left, without a failure notice, and without a long wait.
TEST_F(MeetingSummaryJobsTest, QuittingEndsTheToolOfARunningSummaryAndAllItStarted) {
    ToolSandbox sandbox;
    // The sleep length doubles as a mark to find the helpers by: process 4321 gives 87321.5. It is
    // over a day, so no helper ends by itself during the test, and the process ID helps keep
    // parallel runs apart.
    const QByteArray length = QByteArray::number(87000 + ::getpid() % 1000) + ".5";
    const QString ready = sandbox.root.filePath(QStringLiteral("ready"));
    // Starts three sleeps: one in a subshell, one in a new session, and a plain one that inherits
    // the ignored TERM from the script. Each exec turns its shell into the sleep, so three
    // processes carry the length. The script writes its own process ID last and then loops.
    sandbox.writeTool(QStringLiteral("claude"),
                      QStringLiteral("trap '' TERM\n(trap '' TERM; exec sleep %1) &\nsetsid sh -c 'trap \"\" TERM; exec sleep %1' &\n"
                                     "sleep %1 &\necho $$ > '%2'\nwhile :; do sleep 1; done\n")
                          .arg(QString::fromLatin1(length), ready));
    settings->setSummaryEngine(SummaryEngineKind::claudeCode);
    auto running = std::make_unique<MeetingSummaryJobs>(*settings, state.get());  // the application's summarizer
    running->start(*first);
    // The ready file alone is not enough: the helpers run in the background and may not have
    // become sleeps yet when it appears.
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(ready) && processesWithArgument(length) == 3; }, std::chrono::seconds(30)));
    QFile file(ready);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 tool = file.readAll().trimmed().toLongLong();
    ASSERT_GT(tool, 0);

    QElapsedTimer quitting;
    quitting.start();
    // The destructor does all the stopping. The checks on processes and folder follow without
    // drain(), so the cleanup must be complete when it returns.
    running.reset();
    EXPECT_LT(quitting.elapsed(), 30000) << "quitting waited for the tool";
    EXPECT_TRUE(processGone(tool));
    EXPECT_EQ(processesWithArgument(length), 0);
    EXPECT_TRUE(QDir(sandbox.tmp()).entryList({QStringLiteral("velunt-summary-*")}, QDir::Dirs).isEmpty()) << "the run folder is left";
    // Gives a failure notice that may still be queued the chance to arrive, so that the empty list
    // proves something.
    drain();
    EXPECT_TRUE(failures.empty()) << "a stopped summary is no failure";
}

// A summary stopped at quit is answered as cancelled: the meeting keeps what it had, nobody is told.
TEST_F(MeetingSummaryJobsTest, QuittingStopsEverySummaryAndWaitsForTheirAnswers) {
    // Declared before the runner, because the summarizer writes to it by reference and the runner
    // is still waiting for these replies while it is destroyed.
    std::vector<std::pair<std::stop_token, MeetingSummaryJobs::Reply>> pending;
    MeetingSummaryJobs::Services services;
    services.summarize = [&](Meeting&, SummaryEngineKind, const QString&, const QString&, std::stop_token stop,
                             MeetingSummaryJobs::Reply reply) { pending.push_back({stop, std::move(reply)}); };
    auto running = std::make_unique<MeetingSummaryJobs>(*settings, state.get(), std::move(services));
    running->start(*first);
    running->start(*second);
    ASSERT_EQ(pending.size(), 2u);
    // The stops are seen from the event loop, as a tool's end is; the answers come from there.
    std::vector<bool> stoppedAtQuit;
    // The timer fires only while an event loop runs, so the answers can arrive during
    // running.reset() only if the destructor processes events as it waits.
    QTimer answering;
    QObject::connect(&answering, &QTimer::timeout, [&] {
        for (auto& [stop, reply] : pending)
            if (stop.stop_requested() && reply) {
                stoppedAtQuit.push_back(true);
                // Empties the slot before calling, so a later tick finds no reply there and
                // answers no run twice. The true marks the answer as cancelled, apart from a
                // failure with an empty message.
                std::exchange(reply, nullptr)({std::nullopt, {}, true});
            }
    });
    answering.start(10);
    QElapsedTimer quitting;
    quitting.start();
    running.reset();
    // No events are processed between the reset and this line, so both answers must have come
    // while the destructor waited.
    EXPECT_EQ(stoppedAtQuit.size(), 2u);
    EXPECT_LT(quitting.elapsed(), std::chrono::milliseconds(MeetingSummaryJobs::stopWait).count()) << "quit waited past the answers";
    drain();
    EXPECT_TRUE(failures.empty());
    // A missing summary and an empty one both count as unchanged.
    EXPECT_FALSE(first->summary().has_value() && !first->summary()->isEmpty());
}

}  // namespace
}  // namespace velunt
