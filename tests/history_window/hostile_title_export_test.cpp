// Titles that try to break things, typed or pasted into the title field, saved to the store,
// exported into the export folder and exported again: each meeting keeps one visible file, the
// front matter is read by a real YAML reader with the saved title, and the Markdown body has the
// exporter's structure (the title cannot add lines to it).

#include "export/history_exporter.h"
#include "history_window/meeting_title_field.h"
#include "meeting_detail_test_support.h"
#include "support/yaml_front_matter.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace velunt {
namespace {

// The pointer form of fromUtf8 stops at the first NUL, which is why the NUL title below is joined
// from three parts instead of being one literal.
QString q(const char* s) { return QString::fromUtf8(s); }

// A file that cannot be opened reads as an empty string. Split into lines that gives one line, so
// the line count check in the test stops it before any indexing.
QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// What the field makes of a typed text: one line, every line break (CR LF is one) and control a space.
QString oneLine(const QString& typed) {
    QString line = typed;
    // This runs before the loop so that "a\r\nb" becomes "a b"; left to the loop, the pair would
    // give two spaces.
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The line and paragraph separators are named because Unicode does not class them as controls.
    // Format characters such as U+200B pass through, and nothing is trimmed: a title ending in a
    // line break ends in a space, which the draft and the stored title must keep.
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return line;
}

struct HostileTitle {
    const char* name;
    QString typed;
};

std::vector<HostileTitle> hostileTitles() {
    // The 300 bytes are 100 syllables of three UTF-8 bytes each, more than the 255 bytes that
    // common file systems allow for one name. The last entry holds format characters, which stay
    // in the title but may not reach the file name.
    return {
        {"vertical tab", q("주간\u000B회의")},
        {"form feed and start of heading", q("\u0001계획\u000C검토")},
        {"NUL", q("x") + QChar(0) + q("y")},
        {"one dot", q(".")},
        {"two dots", q("..")},
        {"leading dot", q(".hidden notes")},
        {"Markdown lines", q("첫 줄\n# 가짜 제목\r\n- **[00:00] 나** 가짜 발화\n---\n")},
        {"markup", q("<b>굵게</b> & <i>기울임</i> <script>x</script>")},
        {"DEL, C1, separators and tab", q("a\u007Fb\u0085c\u2028d\u2029e\tf\u009Bg")},
        {"escape sequence", q("\u001B[31m빨강\u001B[0m")},
        {"300 bytes", q("가").repeated(100)},
        {"bidi controls and invisible characters",
         QString(QChar(0x202E)) + q("gnp.exe") + QChar(0x202C) + QChar(0x200B) + q(" 회의") + QChar(0x200E) + QChar(0xFEFF)},
    };
}

class HostileTitleExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(exportDir.isValid());
        // The folder is named but not created here, so the first export has to make it, and so
        // does the first export after each round's cleanup.
        folder = exportDir.filePath(QStringLiteral("exports"));
        settings->setTranscriptFolderPath(folder);
    }

    std::unique_ptr<MeetingTitleField> makeField(Meeting& meeting) {
        // The field gets the same export call, in UTC, that the test makes directly, so its
        // re-export and the test's own exports can be compared by file name and content.
        auto field = std::make_unique<MeetingTitleField>(
            meeting, store.context(), *settings,
            MeetingTitleField::Services{clock, [](Meeting& m, const QString& f) {
                                            HistoryExporter::exportMeeting(m, f, QTimeZone::utc());
                                        }});
        // The widget counts as shown, so it takes key events, without a window appearing on the
        // desktop.
        field->setAttribute(Qt::WA_DontShowOnScreen);
        field->show();
        return field;
    }

    // The title as another context reads it from the store file.
    QString storedTitle(const PersistentIdentifier& id) {
        // A new context has no objects of the first one in memory, so an unsaved title cannot pass
        // for a saved one. The marker keeps a missing meeting apart from one with an empty title.
        ModelContext other(store.container());
        Meeting* m = other.meeting(id);
        return m ? m->title() : QStringLiteral("<gone>");
    }

    QStringList documents() const {
        // Hidden files are listed too; without that flag a document whose name starts with a dot
        // would go unnoticed.
        return QDir(folder).entryList({QStringLiteral("*.md")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    test::DetailStore store;
    std::unique_ptr<AppSettings> settings = test::makeDetailSettings();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    QTemporaryDir exportDir;
    QString folder;
};

TEST_F(HostileTitleExportTest, OneFilePerMeetingReadableFrontMatterAndTheBodysStructure) {
    // The titles share one store and one folder. Each round therefore ends by deleting its meeting
    // and the folder, and the next one starts with no documents.
    for (const HostileTitle& title : hostileTitles()) {
        SCOPED_TRACE(title.name);
        const QString cleaned = oneLine(title.typed);
        Meeting* meeting = store.addMeeting(QStringLiteral("처음 제목"));
        store.addSegment(meeting, {QStringLiteral("안녕하세요"), 1.5});
        store.save();
        // The identifier is what another context needs to find the meeting; the pointer belongs to
        // this store's context.
        const PersistentIdentifier id = meeting->persistentModelID();
        HistoryExporter::exportMeeting(*meeting, folder, QTimeZone::utc());
        ASSERT_EQ(documents(), QStringList{QStringLiteral("처음 제목.md")});

        {
            // Pasted over the whole title, then Return.
            auto field = makeField(*meeting);
            QTextEdit* editor = field->editor();
            // With the whole text selected, the insertion replaces the old title instead of adding
            // to it.
            editor->selectAll();
            editor->insertPlainText(title.typed);
            EXPECT_EQ(field->draft(), cleaned);
            EXPECT_EQ(editor->document()->blockCount(), 1) << "one line";
            QTest::keyClick(editor, Qt::Key_Return);
        }
        EXPECT_EQ(storedTitle(id), cleaned);
        EXPECT_EQ(meeting->title(), cleaned);

        // The field's re-export moved the file to the new name; exporting again stays in it.
        const QString expectedName = HistoryExporter::fileTitle(cleaned) + QStringLiteral(".md");
        EXPECT_FALSE(expectedName.startsWith(QLatin1Char('.'))) << expectedName.toStdString();
        // Going through UCS-4 tests whole characters; in UTF-16 a character beyond U+FFFF would be
        // seen as two surrogates.
        for (const char32_t c : expectedName.toUcs4())
            EXPECT_FALSE(QChar::category(c) == QChar::Other_Format || QChar::category(c) == QChar::Other_Control)
                << expectedName.toStdString();
        EXPECT_EQ(documents(), QStringList{expectedName});
        // Two more rounds, because a clash with the meeting's own file could show up only when
        // that file already exists.
        for (int again = 0; again < 2; ++again)
            EXPECT_EQ(HistoryExporter::exportMeeting(*meeting, folder, QTimeZone::utc()),
                      folder + QLatin1Char('/') + expectedName);
        EXPECT_EQ(documents(), QStringList{expectedName}) << "no \" (2)\" copies";
        EXPECT_EQ(meeting->markdownFileName(), expectedName);

        const QString path = folder + QLatin1Char('/') + expectedName;
        const test::FrontMatterReading reading = test::readFrontMatterWithYaml(path);
        ASSERT_TRUE(reading.mapping) << reading.error.toStdString();
        EXPECT_EQ(reading.mapping->value(QStringLiteral("title")).toString(), cleaned);
        EXPECT_EQ(reading.mapping->value(QStringLiteral("segment_count")).toInt(), 1);

        const QStringList lines = readAll(path).split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 18);
        EXPECT_EQ(lines[0], QStringLiteral("---"));
        EXPECT_EQ(lines[17], QStringLiteral("---"));
        const QStringList body = lines.mid(18);
        // The list is compared as a whole, so an extra line anywhere fails. The segment starting
        // at 1.5 s is stamped 00:01, the fraction being dropped.
        const QStringList expectedBody{
            QString(),
            QStringLiteral("# ") + cleaned,
            QString(),
            q("- 일시: 2025-03-14 09:00 ~ 2025-03-14 09:45"),
            q("- 엔진: STT ") + HistoryExporter::sttEngineDisplayName(*meeting) + q(" · 번역 ") +
                HistoryExporter::translationEngineDisplayName(*meeting),
            QString(),
            q("## 트랜스크립트"),
            QString(),
            q("- **[00:01] 상대방** 안녕하세요"),
            QString(),  // the final line feed
        };
        EXPECT_EQ(body, expectedBody);

        store.context().deleteModel(meeting);
        store.save();
        QDir(folder).removeRecursively();
    }
}

}  // namespace
}  // namespace velunt
