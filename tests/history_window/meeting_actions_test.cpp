// The history window's meeting actions over a real store file, with the clipboard, the choosers,
// the confirmation and the alerts answered by the test: which actions are offered when, copying
// as Markdown, the file exports and their failures, and deleting meetings with their recordings.

#include "app/app_state.h"
#include "core/app_paths.h"
#include "export/history_exporter.h"
#include "history/history_writer.h"
#include "history/meeting.h"
#include "history/model_context.h"
#include "history_window/history_window_view.h"
#include "history_window/history_window_widgets.h"
#include "history_window/history_workspace_titlebar.h"
#include "history_window/meeting_index_column.h"
#include "history_window_fixture.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"
#include "support/test_env.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace velunt {
namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

// Handling one event can queue another, so a single pass may leave work behind. The passes do not
// wait for timers that are not yet due.
void drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

QString readAll(const QString& path) {
    QFile file(path);
    // A missing file gives an empty string, so the checks on its beginning and content fail in the
    // normal way.
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

// What the window asked of the desktop, and the answers it gets.
struct FakeDesktop {
    // The lambdas made by platform() write into these fields through a captured pointer, so this
    // object has to stay in place and outlive the window that holds them.
    QString clipboard;
    QStringList proposedNames;
    // No value means the user cancelled the chooser; a value is the path picked.
    std::optional<QString> saveAnswer;
    std::optional<QString> folderAnswer;
    bool confirmAnswer = true;
    QStringList confirmations;  // title + "|" + message
    QStringList alerts;         // title + "|" + message
    QStringList revealed;
    // Read once, when platform() runs, so a test has to set it before it opens the window.
    bool desktopDialogs = false;  // the window's own message boxes instead of the answers above

    HistoryWindowPlatform platform() {
        HistoryWindowPlatform p;
        p.setClipboardText = [this](const QString& text) { clipboard = text; };
        p.chooseSaveFile = [this](QWidget*, const QString& name, const QString&) {
            // The proposed name is noted even when the answer is a cancel, so a test can check the
            // name without writing a file.
            proposedNames << name;
            return saveAnswer;
        };
        p.chooseFolder = [this](QWidget*, const QString&, const QString&) { return folderAnswer; };
        // confirm and showAlert stay unset on this path, which leaves the window to put up its own
        // message boxes.
        if (desktopDialogs) {
            p.revealFile = [this](const QString& path) { revealed << path; };
            return p;
        }
        p.confirm = [this](QWidget*, const QString& title, const QString& message, const QString&) {
            confirmations << title + u'|' + message;
            return confirmAnswer;
        };
        p.showAlert = [this](QWidget*, const QString& title, const QString& message) { alerts << title + u'|' + message; };
        p.revealFile = [this](const QString& path) { revealed << path; };
        return p;
    }
};

// Holds the store, the writer, the settings and the fake desktop for one window. The view is
// declared last and so is destroyed first, while the objects handed to it still exist.
class MeetingActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Recordings live under the application data folder and not in the temporary directory, so
        // they have to be created here and removed in TearDown.
        QDir().mkpath(recordings());
        settings = std::make_unique<AppSettings>(openDefaults(dir.filePath(QStringLiteral("settings.json"))));
        state = std::make_unique<AppState>(*settings, AppServices{});
        ModelContainer::Options options;
        // With no busy timeout, a save that meets a lock fails at once instead of waiting, which
        // the locked store test relies on.
        options.busyTimeout = std::chrono::milliseconds(0);
        container = ModelContainer::open(storePath(), options);
        writer = std::make_unique<HistoryWriter>(container->mainContext());
    }
    void TearDown() override {
        // The window goes first, so nothing in it is still using a recording when the folder is
        // removed.
        view.reset();
        QDir(recordings()).removeRecursively();
    }

    QString storePath() const { return dir.filePath(QStringLiteral("history.store")); }
    static QString recordings() { return appDataDir() + QStringLiteral("/Recordings"); }

    Meeting* add(const QString& title, int hour) {
        return test::addMeeting(container->mainContext(), {title, test::seoulTime(2026, 12, 14, hour), 1800.0});
    }

    void open() {
        // The time, time zone and locale are fixed, so texts and groupings do not depend on the
        // machine or the day. Meetings added before this call are there when the window first
        // loads.
        HistoryWindowServices services;
        services.container = container;
        services.historyWriter = writer.get();
        services.appState = state.get();
        services.settings = settings.get();
        services.now = [] { return test::fixtureNow(); };
        services.timeZone = test::seoul();
        services.locale = QLocale(QStringLiteral("ko_KR"));
        services.platform = desktop.platform();
        view = std::make_unique<HistoryWindowView>(std::move(services));
        view->resize(1080, 680);
        view->show();
        drain();
    }

    QAction* item(const char* name) { return view->menuAction(QString::fromLatin1(name)); }

    Meeting* stored(const QString& title) {
        for (Meeting* meeting : view->meetings())
            if (meeting->title() == title) return meeting;
        return nullptr;
    }

    QString detailEmptyTitle() {
        // The cast fails while the detail side shows something other than the empty state, and the
        // result is then an empty string, which matches no expected title.
        auto* empty = qobject_cast<MeetingDetailEmptyState*>(view->detailWidget());
        return empty ? empty->title() : QString();
    }

    QTemporaryDir dir;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<AppState> state;
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<HistoryWriter> writer;
    FakeDesktop desktop;
    std::unique_ptr<HistoryWindowView> view;
};

// The expected columns follow two rules. Actions on one meeting need records mode and a selection;
// exporting all needs records mode and a store that is not empty, whatever is selected. A
// selection kept in statistics or settings therefore enables neither.
TEST_F(MeetingActionsTest, WhichActionsAreOfferedByModeSelectionFolderAndStore) {
    struct Case {
        const char* name;
        HistoryWindowMode mode;
        bool select;
        bool folder;
        bool empty;
        bool meetingActions;  // copy, export, folder, file exports, delete
        bool exportAll;
    };
    const Case cases[] = {
        {"records, selected, folder", HistoryWindowMode::records, true, true, false, true, true},
        {"records, nothing selected", HistoryWindowMode::records, false, true, false, false, true},
        {"records, no folder", HistoryWindowMode::records, true, false, false, true, true},
        {"statistics keeps selection", HistoryWindowMode::statistics, true, true, false, false, false},
        {"settings keeps selection", HistoryWindowMode::settings, true, true, false, false, false},
        {"empty store", HistoryWindowMode::records, false, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a store of its own.
        view.reset();
        // The writer works on a context of the container, so view, writer and container are
        // replaced in this order and none is left on a closed store.
        writer.reset();
        container = ModelContainer::open(dir.filePath(QStringLiteral("%1.store").arg(c.name)));
        writer = std::make_unique<HistoryWriter>(container->mainContext());
        // The empty case has no meeting, and its select flag is false, so the null pointer is
        // never used below.
        Meeting* meeting = c.empty ? nullptr : add(QStringLiteral("주간 회의"), 10);
        // An empty path stands for no export folder chosen.
        settings->setTranscriptFolderPath(c.folder ? dir.filePath(QStringLiteral("exports")) : QString());
        open();
        if (c.select) view->select(meeting->persistentModelID());
        // The mode changes after the selection, so the statistics and settings cases show what
        // happens to a meeting that is already selected.
        view->setMode(c.mode);
        drain();
        EXPECT_EQ(view->copyButton()->isEnabled(), c.meetingActions);
        EXPECT_EQ(view->exportButton()->isEnabled(), c.meetingActions);
        EXPECT_TRUE(view->actionsMenuButton()->isEnabled());
        // Without a folder this entry is hidden, not just disabled, so its enabled state is
        // checked only when a folder is set.
        EXPECT_EQ(item("exportToFolder")->isVisible(), c.folder);
        if (c.folder) {
            EXPECT_EQ(item("exportToFolder")->isEnabled(), c.meetingActions);
        }
        for (const char* name : {"exportMarkdown", "exportPlainText", "delete"})
            EXPECT_EQ(item(name)->isEnabled(), c.meetingActions) << name;
        EXPECT_EQ(item("exportAll")->isEnabled(), c.exportAll);
        // The titlebar names the selected meeting in every mode, else the mode.
        EXPECT_EQ(view->titlebar()->title()->text(), c.select ? QStringLiteral("주간 회의") : historyWindowModeTitle(c.mode));
    }
}

// The copied mark belongs to one meeting: it is absent while B is selected and is back when A is
// selected again, without another copy.
TEST_F(MeetingActionsTest, CopyPutsTheMarkdownOnTheClipboardAndMarksOnlyThatMeeting) {
    Meeting* a = add(QStringLiteral("A 회의"), 10);
    Meeting* b = add(QStringLiteral("B 회의"), 11);
    a->setRecordingFileName(QStringLiteral("a.m4a"));
    container->mainContext().save();
    open();
    // Without a selection the call has to leave the clipboard alone; it is made directly because
    // the button is disabled in that state.
    view->copySelectedMeeting();  // nothing selected
    EXPECT_TRUE(desktop.clipboard.isEmpty());

    view->select(a->persistentModelID());
    view->copyButton()->click();
    // The expected text comes from the exporter with the same time zone as the window. The second
    // argument is empty although this meeting has a recording file name.
    EXPECT_EQ(desktop.clipboard, HistoryExporter::markdown(*a, std::nullopt, test::seoul()));
    EXPECT_TRUE(view->isSelectedMeetingCopied());
    EXPECT_EQ(view->copyButton()->toolTip(), q("복사됨"));

    view->select(b->persistentModelID());
    EXPECT_FALSE(view->isSelectedMeetingCopied());
    EXPECT_EQ(view->copyButton()->toolTip(), q("미팅 노트 복사"));
    view->select(a->persistentModelID());
    EXPECT_TRUE(view->isSelectedMeetingCopied());
    QImage image = view->grab().toImage();
    image.save(QDir(test::screenshotDir()).filePath(QStringLiteral("history-actions-copied.png")));
}

// Runs the export paths in turn on one window, so the lists of proposed names and revealed paths
// keep growing and each step looks only at its own part. In the permission check, Qt's mask 0x7777
// covers owner, user, group and other; a file of mode 0600 gives 0x6600, with nothing for group or
// other.
TEST_F(MeetingActionsTest, ExportsWriteTheirFilesAndRevealThem) {
    Meeting* meeting = add(QStringLiteral("제품 리뷰"), 10);
    Meeting* untitled = add(QString(), 11);
    open();
    view->select(meeting->persistentModelID());

    const QString md = dir.filePath(QStringLiteral("out/리뷰.md"));
    // The chosen folder has to exist before the export, as it would when picked in a real save
    // dialog.
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    desktop.saveAnswer = md;
    view->exportButton()->click();
    EXPECT_TRUE(readAll(md).startsWith(QStringLiteral("---")));
    EXPECT_TRUE(readAll(md).contains(QStringLiteral("제품 리뷰")));
    const QString txt = dir.filePath(QStringLiteral("out/리뷰.txt"));
    desktop.saveAnswer = txt;
    item("exportPlainText")->trigger();
    // An exact comparison with the exporter's text shows that the window adds nothing of its own;
    // the Markdown above is checked only for its start and the title.
    EXPECT_EQ(readAll(txt), HistoryExporter::plainText(*meeting, test::seoul()));
    // Both documents are as private as the recording.
    for (const QString& written : {md, txt})
        EXPECT_EQ(QFile::permissions(written) & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser)
            << written.toStdString();
    // The names come from the meeting's title and the format's suffix, not from the paths the test
    // answered with.
    EXPECT_EQ(desktop.proposedNames, (QStringList{q("제품 리뷰.md"), q("제품 리뷰.txt")}));
    EXPECT_FALSE(meeting->markdownFileName().has_value()) << "a chosen file is not the automatic export";

    // An untitled meeting is proposed under the fallback name in both formats.
    view->select(untitled->persistentModelID());
    desktop.saveAnswer.reset();  // cancelled: nothing written
    view->exportSelectedMeeting(HistoryWindowView::ExportFormat::markdown);
    view->exportSelectedMeeting(HistoryWindowView::ExportFormat::plainText);
    // The first two names belong to the exports above, so the comparison starts at the third.
    EXPECT_EQ(desktop.proposedNames.mid(2), (QStringList{q("회의.md"), q("회의.txt")}));

    // The automatic export folder: written there and shown.
    view->select(meeting->persistentModelID());
    const QString folder = dir.filePath(QStringLiteral("auto"));
    settings->setTranscriptFolderPath(folder);
    item("exportToFolder")->trigger();
    // A count of one also shows that the two exports to a chosen file revealed nothing; only the
    // folder export did.
    ASSERT_EQ(desktop.revealed.size(), 1);
    EXPECT_TRUE(desktop.revealed[0].startsWith(folder));
    EXPECT_TRUE(QFile::exists(desktop.revealed[0]));

    // All meetings into a new folder inside the chosen one.
    desktop.folderAnswer = dir.filePath(QStringLiteral("out"));
    item("exportAll")->trigger();
    ASSERT_EQ(desktop.revealed.size(), 2);
    // "out" already holds the Markdown file saved earlier. Finding exactly two documents, one for
    // each meeting, shows that the revealed path is a folder of its own.
    EXPECT_EQ(QDir(desktop.revealed[1]).entryList({QStringLiteral("*.md")}, QDir::Files).size(), 2);
    EXPECT_TRUE(desktop.alerts.isEmpty()) << desktop.alerts.join(u'\n').toStdString();
}

// Sends four exports to a path that cannot exist: one file in each format, the export folder and
// all meetings. Each has to end in one alert and no reveal.
TEST_F(MeetingActionsTest, FailedExportsAreShownAndRevealNothing) {
    Meeting* meeting = add(QStringLiteral("제품 리뷰"), 10);
    open();
    view->select(meeting->persistentModelID());
    // A plain file stands where a folder would be needed. Creating something inside it fails
    // whatever the user's rights, which a write-protected folder would not guarantee.
    QFile blocker(dir.filePath(QStringLiteral("plain-file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString impossible = dir.filePath(QStringLiteral("plain-file/inside"));

    desktop.saveAnswer = impossible + QStringLiteral(".md");
    view->exportSelectedMeeting(HistoryWindowView::ExportFormat::markdown);
    desktop.saveAnswer = impossible + QStringLiteral(".txt");
    view->exportSelectedMeeting(HistoryWindowView::ExportFormat::plainText);
    settings->setTranscriptFolderPath(impossible);
    view->saveToTranscriptFolder();
    desktop.folderAnswer = impossible;
    view->exportAllMeetings();

    // One alert for each attempt; a silent failure or a double report would change the count.
    ASSERT_EQ(desktop.alerts.size(), 4);
    for (const QString& alert : desktop.alerts) {
        EXPECT_TRUE(alert.startsWith(q("내보내지 못했습니다|"))) << alert.toStdString();
        // The text has to be longer than the title and separator alone, so an alert with an empty
        // message fails here.
        EXPECT_GT(alert.size(), q("내보내지 못했습니다|").size()) << "the reason is given";
    }
    EXPECT_TRUE(desktop.revealed.isEmpty());
}

TEST_F(MeetingActionsTest, TheMeetingBeingRecordedIsNotDeleted) {
    // Starting the writer creates the meeting and keeps it as the current one, which is what makes
    // its deletion refused.
    writer->start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::off);
    Meeting* live = writer->currentMeeting();
    container->mainContext().save();
    open();
    view->select(live->persistentModelID());
    item("delete")->trigger();
    drain();
    // The question is still asked and answered with yes; the refusal comes after it, as an alert.
    ASSERT_EQ(desktop.confirmations.size(), 1);
    drain();
    EXPECT_EQ(desktop.alerts, QStringList{q("회의 기록을 삭제하지 못했습니다|진행 중인 회의입니다. 회의 기록을 종료한 뒤 삭제해 주세요.")});
    EXPECT_FALSE(view->state().deletionError().has_value()) << "the alert clears the error";
    // A refused deletion must change neither the selection nor the list.
    EXPECT_EQ(view->state().selectedID(), live->persistentModelID());
    EXPECT_EQ(view->meetings().size(), 1u);
}

// Deletes one meeting twice, first cancelled and then confirmed, so the first half proves that
// cancelling leaves the meeting in place for the second.
TEST_F(MeetingActionsTest, DeletingTheSelectedMeetingRemovesRowsAndRecordingButNotExportedCopies) {
    Meeting* keep = add(QStringLiteral("남는 회의"), 9);
    Meeting* gone = add(QStringLiteral("지울 회의"), 10);
    gone->setRecordingFileName(QStringLiteral("gone.m4a"));
    container->mainContext().save();
    // A real file is needed in the recordings folder, both for the export to copy and for the
    // deletion to remove.
    QFile recording(recordings() + QStringLiteral("/gone.m4a"));
    ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
    recording.write("audio");
    recording.close();
    open();
    view->select(gone->persistentModelID());
    // An export made before keeps its Markdown and its recording copy.
    const QString exported = dir.filePath(QStringLiteral("out/지울 회의.md"));
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    desktop.saveAnswer = exported;
    view->exportSelectedMeeting(HistoryWindowView::ExportFormat::markdown);
    // The export puts a copy of the recording in a "recordings" folder beside the Markdown file.
    // It has to exist now, or finding it after the deletion would prove nothing.
    ASSERT_TRUE(QFile::exists(dir.filePath(QStringLiteral("out/recordings/gone.m4a"))));

    // The title changes after the export and without a save by the test, so the confirmation has
    // to read it from the meeting at that moment.
    gone->setTitle(QStringLiteral("방금 고친 제목"));
    desktop.confirmAnswer = false;
    item("delete")->trigger();
    drain();
    EXPECT_EQ(desktop.confirmations,
              QStringList{q("회의 기록을 삭제할까요?|\"방금 고친 제목\" 기록, 트랜스크립트와 녹음 파일이 삭제됩니다. 되돌릴 수 없습니다.")});
    // Cancelling must also clear the pending meeting, so that no later step can still act on it.
    EXPECT_EQ(view->state().meetingPendingDeletion(), nullptr);
    EXPECT_EQ(view->meetings().size(), 2u) << "cancelled";

    desktop.confirmAnswer = true;
    item("delete")->trigger();
    drain();
    // The remaining list, the cleared selection and the empty state are checked together, because
    // the detail side must not go on showing a deleted meeting.
    EXPECT_EQ(view->meetings(), std::vector<Meeting*>{keep});
    EXPECT_FALSE(view->state().selectedID().has_value());
    EXPECT_EQ(detailEmptyTitle(), q("미팅을 선택하세요"));
    EXPECT_FALSE(QFile::exists(recordings() + QStringLiteral("/gone.m4a")));
    EXPECT_TRUE(QFile::exists(exported));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("out/recordings/gone.m4a"))));
    EXPECT_EQ(container->mainContext().fetchMeetingCount(), 1);
    EXPECT_TRUE(desktop.alerts.isEmpty());
}

TEST_F(MeetingActionsTest, DeletingAnotherMeetingFromTheIndexKeepsTheSelection) {
    Meeting* selected = add(QStringLiteral("선택된 회의"), 9);
    Meeting* other = add(QStringLiteral("다른 회의"), 10);
    open();
    view->select(selected->persistentModelID());
    // The signal is sent as the index column would send it for a row that is not selected. The
    // confirmation answers yes by default.
    emit view->indexColumn()->deleteRequested(other);
    drain();
    EXPECT_EQ(view->meetings(), std::vector<Meeting*>{selected});
    EXPECT_EQ(view->state().selectedID(), selected->persistentModelID());
    EXPECT_EQ(view->selectedMeeting(), selected);
}

// Locks the store during a deletion and checks that nothing is lost, on disk or in the window. It
// then saves something unrelated, to show that the failed deletion is not still waiting in the
// context.
TEST_F(MeetingActionsTest, AFailedSaveKeepsTheMeetingItsSelectionAndItsRecording) {
    Meeting* meeting = add(QStringLiteral("잠긴 회의"), 9);
    meeting->setRecordingFileName(QStringLiteral("locked.m4a"));
    container->mainContext().save();
    QFile recording(recordings() + QStringLiteral("/locked.m4a"));
    ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
    recording.close();
    open();
    view->select(meeting->persistentModelID());

    // A second connection takes the write lock with BEGIN IMMEDIATE. The window's save cannot get
    // it, and with a busy timeout of zero it fails immediately.
    sqlite3* blocker = nullptr;
    ASSERT_EQ(sqlite3_open(storePath().toUtf8().constData(), &blocker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Called directly, without the confirmation, so that the whole attempt falls between taking
    // the lock and giving it back.
    view->deleteMeeting(meeting);
    // The lock has to be released here, or the later save in this test would fail as well.
    sqlite3_exec(blocker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(blocker);
    drain();

    ASSERT_EQ(desktop.alerts.size(), 1);
    EXPECT_TRUE(desktop.alerts[0].startsWith(q("회의 기록을 삭제하지 못했습니다|")));
    EXPECT_EQ(view->state().selectedID(), meeting->persistentModelID()) << "cleared only after the deletion saved";
    // The file may go only once the deletion is saved; removed earlier, it would leave a kept
    // meeting without its audio.
    EXPECT_TRUE(QFile::exists(recordings() + QStringLiteral("/locked.m4a")));
    // The meeting is still in the store file.
    bool stored = false;
    // A container opened now reads the file itself, so a meeting that survives only in the
    // window's memory does not count.
    const auto storeFile = ModelContainer::open(storePath());
    for (Meeting* kept : storeFile->mainContext().fetchMeetings()) stored |= kept->title() == q("잠긴 회의");
    EXPECT_TRUE(stored);
    EXPECT_EQ(view->meetings(), std::vector<Meeting*>{meeting}) << "still listed";

    // A later save of something else does not carry the refused deletion out.
    Meeting* other = add(QStringLiteral("다른 회의"), 11);
    other->setTitle(QStringLiteral("고친 제목"));
    // If the deletion were still pending in this context, this save would write it along with the
    // new title, and the count below would be 1 instead of 2.
    container->mainContext().save();
    drain();
    EXPECT_EQ(container->mainContext().fetchMeetingCount(), 2);
    // Opened anew after the second save, so it shows what that save left in the file.
    auto reader = ModelContainer::open(storePath());
    EXPECT_NE(reader->mainContext().meeting(meeting->persistentModelID()), nullptr);
    EXPECT_EQ(view->meetings().size(), 2u);
    EXPECT_TRUE(QFile::exists(recordings() + QStringLiteral("/locked.m4a")));
}

TEST_F(MeetingActionsTest, TheWindowsDialogsShowTitlesAndReasonsAsPlainText) {
    Meeting* meeting = add(q("<b>굵은</b> 제목"), 10);
    // Set before open(), which asks for the platform functions once.
    desktop.desktopDialogs = true;
    open();
    view->select(meeting->persistentModelID());

    // Whatever message box comes up is read and dismissed.
    struct Seen {
        Qt::TextFormat format;
        Qt::TextFormat labelFormat;
        QString text;
    };
    // The values are copied while a box is up, because the box may be gone when they are checked
    // after both dialogs.
    std::vector<Seen> seen;
    QTimer watcher;
    watcher.setInterval(10);
    // The timer keeps firing while a message box runs its own event loop, so it can answer a call
    // that blocks until the box closes. A rejected box is no longer visible, so the next tick
    // passes over it and each box is noted once.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible()) continue;
            // This is the object name Qt gives the text label in a message box. If the label is
            // not found, AutoText is noted and the plain text check fails.
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            seen.push_back({box->textFormat(), label ? label->textFormat() : Qt::AutoText, box->text()});
            // Rejecting counts as a cancel, so the confirmation deletes nothing.
            box->reject();
        }
    });
    watcher.start();

    // The delete confirmation (dismissed: nothing is deleted).
    view->requestDeletion(meeting);
    // Waits up to about two seconds, 200 rounds of 10 ms, since the box need not be up when
    // requestDeletion returns.
    for (int i = 0; i < 200 && seen.empty(); ++i) QTest::qWait(10);
    // An export alert whose reason names a folder with markup in its name.
    const QString blocker = dir.filePath(q("<b>막힌 &amp; 폴더"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The folder would lie inside a plain file, so the export fails and its reason carries the
    // path.
    settings->setTranscriptFolderPath(blocker + q("/안"));
    // The watcher is stopped right after this call, so the alert has to be shown and dismissed
    // before it returns.
    view->saveToTranscriptFolder();
    watcher.stop();

    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.format, Qt::PlainText) << s.text.toStdString();
        EXPECT_EQ(s.labelFormat, Qt::PlainText) << s.text.toStdString();
    }
    EXPECT_TRUE(seen[0].text.contains(q("\"<b>굵은</b> 제목\""))) << seen[0].text.toStdString();
    // The name must come through with "&amp;" unchanged; read as markup, it would turn into "&"
    // and the tag would vanish.
    EXPECT_TRUE(seen[1].text.contains(q("<b>막힌 &amp; 폴더"))) << seen[1].text.toStdString();
    EXPECT_EQ(view->meetings().size(), 1u);
}

}  // namespace
}  // namespace velunt
