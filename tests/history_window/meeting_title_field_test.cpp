/*
 * Drives a title field against a real store and a manually advanced clock, and checks when a typed
 * title is written, what exactly is stored and what follows from the save. The fixture owns the
 * store, one meeting titled Weekly, the settings and the clock, and hands them to a field whose
 * export service is a recorder. A test sets a draft or sends keys, moves the clock past the 400 ms
 * wait or ends the edit another way, then reads the title back through a second context. Tests
 * about exports store the meeting's file name and set the folder before making the field.
 */
#include "history_window/meeting_title_field.h"

#include "history_window/meeting_detail_view.h"
#include "meeting_detail_test_support.h"
#include "support/test_env.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace velunt {
namespace {

using namespace std::chrono_literals;

// Fields are locals of the tests, so they are destroyed before the store, settings and clock they
// were given by reference or shared pointer.
class TitleFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        meeting = store.addMeeting(QStringLiteral("Weekly"));
        // The id, unlike the pointer, can be looked up from another context and still be asked for
        // after the meeting is deleted.
        id = meeting->persistentModelID();
    }

    std::unique_ptr<MeetingTitleField> makeField() {
        auto field = std::make_unique<MeetingTitleField>(
            *meeting, store.context(), *settings,
            MeetingTitleField::Services{clock, [this](Meeting& m, const QString& folder) {
                                            // The call is recorded before the throw, so a failing
                                            // export still counts as one attempt.
                                            exports.push_back({m.title(), folder});
                                            if (exportThrows) throw std::runtime_error("disk full");
                                        }});
        // With this attribute show() makes the widget visible to Qt without putting a window on
        // the screen, so isVisible() and hide() work as for a shown field.
        field->setAttribute(Qt::WA_DontShowOnScreen);
        field->show();
        return field;
    }

    // The title as a second context reads it from the store.
    QString storedTitle() {
        // The fixture's own meeting object could hold a title that was never saved; a fresh
        // context on the same container shows what reached the store.
        ModelContext other(store.container());
        Meeting* m = other.meeting(id);
        // The marker keeps a missing meeting apart from one whose title is empty.
        return m ? m->title() : QStringLiteral("<gone>");
    }

    test::DetailStore store;
    Meeting* meeting = nullptr;
    PersistentIdentifier id;
    std::unique_ptr<AppSettings> settings = test::makeDetailSettings();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::vector<std::pair<QString, QString>> exports;
    // Read through the captured fixture when an export runs, so a test can set it before or after
    // makeField().
    bool exportThrows = false;
};

// Keys fall at 0, 300 and 600 ms. A wait that did not restart would save at 400 ms; here nothing
// is saved at 999 ms and one save comes at 1000 ms, which is 600 + 400.
TEST_F(TitleFieldTest, TypingSavesOnceFourTenthsAfterTheLastKey) {
    auto field = makeField();
    QSignalSpy saves(&store.context(), &ModelContext::didSave);
    field->setDraft(QStringLiteral("Weekly A"));
    clock->advance(300ms);
    field->setDraft(QStringLiteral("Weekly AB"));
    clock->advance(300ms);
    field->setDraft(QStringLiteral("Weekly ABC"));
    clock->advance(399ms);
    EXPECT_EQ(saves.count(), 0);
    EXPECT_EQ(storedTitle(), QStringLiteral("Weekly"));
    clock->advance(1ms);
    EXPECT_EQ(saves.count(), 1);
    EXPECT_EQ(storedTitle(), QStringLiteral("Weekly ABC"));
    clock->advance(2s);
    EXPECT_EQ(saves.count(), 1) << "nothing left to do";
}

TEST_F(TitleFieldTest, PausingAfterEachKeySavesEachTime) {
    auto field = makeField();
    QSignalSpy saves(&store.context(), &ModelContext::didSave);
    for (const char* text : {"W", "Wo", "Wor"}) {
        field->setDraft(QString::fromLatin1(text));
        // Exactly the length of the wait, so each text is stored before the next one is typed.
        clock->advance(400ms);
        EXPECT_EQ(storedTitle(), QString::fromLatin1(text));
    }
    EXPECT_EQ(saves.count(), 3);
}

TEST_F(TitleFieldTest, ReturnSavesAtOnceAndTheWaitFindsNothing) {
    auto field = makeField();
    QSignalSpy saves(&store.context(), &ModelContext::didSave);
    // The keys go in at the cursor, so it has to stand after "Weekly" for the result to read
    // "Weekly notes".
    field->editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(field->editor(), QStringLiteral(" notes"));
    QTest::keyClick(field->editor(), Qt::Key_Return);
    EXPECT_EQ(saves.count(), 1);
    EXPECT_EQ(storedTitle(), QStringLiteral("Weekly notes")) << "Return adds no line break";
    // The wait started by the keystrokes runs out here; the title is already stored, so no second
    // save may follow.
    clock->advance(1s);
    EXPECT_EQ(saves.count(), 1);
}

// Neither trimming nor a fallback title is applied. A null QString equals an empty one, so the
// last check accepts either form from the store.
TEST_F(TitleFieldTest, StoresExactlyWhatWasTyped) {
    auto field = makeField();
    field->setDraft(QStringLiteral("  spaced  "));
    clock->advance(400ms);
    EXPECT_EQ(storedTitle(), QStringLiteral("  spaced  "));
    field->setDraft(QString());
    clock->advance(400ms);
    EXPECT_EQ(storedTitle(), QString()) << "an emptied title is stored empty";
}

TEST_F(TitleFieldTest, GoingAwayWithinTheWaitStillSaves) {
    auto field = makeField();
    field->setDraft(QStringLiteral("Typed then left"));
    clock->advance(100ms);
    field.reset();  // another meeting selected: the field is destroyed
    EXPECT_EQ(storedTitle(), QStringLiteral("Typed then left"));
    // The 400 ms point passes with the field gone. A callback still pending on the clock would run
    // here on a destroyed object.
    clock->advance(1s);
}

TEST_F(TitleFieldTest, SwitchingPanesWithinTheWaitSavesTheTypedTitle) {
    Meeting* other = store.addMeeting(QStringLiteral("Other"));
    auto pane = std::make_unique<MeetingDetailView>(store.context(), *settings, id, MeetingDetailView::Services{clock});
    pane->setAttribute(Qt::WA_DontShowOnScreen);
    pane->show();
    pane->titleField()->setDraft(QStringLiteral("Renamed in the pane"));
    clock->advance(200ms);
    // The new pane is built before the assignment deletes the old one, so for a moment both exist.
    // The old pane must still save to its own meeting, and the new one must show the other title.
    pane = std::make_unique<MeetingDetailView>(store.context(), *settings, other->persistentModelID(),
                                               MeetingDetailView::Services{clock});
    EXPECT_EQ(storedTitle(), QStringLiteral("Renamed in the pane"));
    EXPECT_EQ(pane->titleField()->draft(), QStringLiteral("Other"));
}

TEST_F(TitleFieldTest, HidingTheFieldSaves) {
    auto field = makeField();
    field->setDraft(QStringLiteral("Hidden"));
    // The clock is not advanced, so the save has to come from hiding alone.
    field->hide();
    EXPECT_EQ(storedTitle(), QStringLiteral("Hidden"));
}

TEST_F(TitleFieldTest, ReExportOnlyForAMeetingExportedBeforeAndWithAFolder) {
    struct Case {
        const char* name;
        QString folder;
        std::optional<QString> markdownFileName;
        bool exported;
    };
    const std::vector<Case> cases = {
        {"exported before, folder set", QStringLiteral("~/Notes"), QStringLiteral("Weekly.md"), true},
        {"never exported", QStringLiteral("~/Notes"), std::nullopt, false},
        {"no folder", QString(), QStringLiteral("Weekly.md"), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exports.clear();
        settings->setTranscriptFolderPath(c.folder);
        meeting->setMarkdownFileName(c.markdownFileName);
        store.save();
        auto field = makeField();
        // The cases share one meeting, so the counter gives each a title different from the one
        // stored by the case before: Renamed 1, Renamed 2, Renamed 3.
        const QString title = QStringLiteral("Renamed %1").arg(++n);
        field->setDraft(title);
        clock->advance(400ms);
        EXPECT_EQ(storedTitle(), title);
        if (c.exported) {
            ASSERT_EQ(exports.size(), 1u);
            EXPECT_EQ(exports[0].first, title) << "exported under the new title";
            EXPECT_EQ(exports[0].second, c.folder);
        } else {
            EXPECT_TRUE(exports.empty());
        }
    }
}

// The exception from the export must not leave clock->advance(), undo the stored title or show up
// as a save error.
TEST_F(TitleFieldTest, AFailedExportIsNotReported) {
    settings->setTranscriptFolderPath(QStringLiteral("/nowhere"));
    meeting->setMarkdownFileName(QStringLiteral("Weekly.md"));
    store.save();
    exportThrows = true;
    auto field = makeField();
    field->setDraft(QStringLiteral("New"));
    clock->advance(400ms);
    EXPECT_EQ(exports.size(), 1u);
    EXPECT_EQ(storedTitle(), QStringLiteral("New"));
    EXPECT_FALSE(field->saveError());
}

TEST_F(TitleFieldTest, ADeletedMeetingIsLeftAlone) {
    auto field = makeField();
    store.context().deleteModel(meeting);
    store.save();
    // The spy starts after the deletion has been saved, so that save is not counted. Both the
    // elapsed wait and the destruction are chances to save, and neither may.
    QSignalSpy saves(&store.context(), &ModelContext::didSave);
    field->setDraft(QStringLiteral("after deletion"));
    clock->advance(400ms);
    field.reset();
    EXPECT_EQ(saves.count(), 0);
    EXPECT_EQ(storedTitle(), QStringLiteral("<gone>"));
}

TEST_F(TitleFieldTest, ATitleThatCouldNotBeSavedIsReportedAndRetried) {
    settings->setTranscriptFolderPath(QStringLiteral("~/Notes"));
    meeting->setMarkdownFileName(QStringLiteral("Weekly.md"));
    store.save();
    auto field = makeField();

    // Another process holds the store's write lock.
    sqlite3* other = nullptr;
    // A second connection stands in for the other process. BEGIN EXCLUSIVE keeps the lock until
    // the ROLLBACK below, so the field's save fails in between.
    ASSERT_EQ(sqlite3_open(store.path().toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    QSignalSpy errors(field.get(), &MeetingTitleField::saveErrorChanged);
    field->setDraft(QStringLiteral("Locked out"));
    clock->advance(400ms);
    ASSERT_TRUE(field->saveError().has_value());
    EXPECT_TRUE(field->saveError()->startsWith(QStringLiteral("제목을 저장하지 못했습니다")));
    EXPECT_TRUE(field->findChild<QWidget*>(QStringLiteral("titleSaveError"))->isVisible());
    EXPECT_EQ(meeting->title(), QStringLiteral("Weekly")) << "not shown as saved";
    EXPECT_EQ(field->draft(), QStringLiteral("Locked out")) << "kept for a retry";
    EXPECT_TRUE(exports.empty()) << "no export after a failed save";

    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // Return retries with the kept draft at once; the lock has to be released before this.
    QTest::keyClick(field->editor(), Qt::Key_Return);
    EXPECT_FALSE(field->saveError().has_value());
    EXPECT_EQ(storedTitle(), QStringLiteral("Locked out"));
    EXPECT_EQ(exports.size(), 1u);
    // One signal when the error appears and one when the retry clears it.
    EXPECT_EQ(errors.count(), 2);
}

}  // namespace
}  // namespace velunt
