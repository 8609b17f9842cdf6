#include "export/history_exporter.h"

#include "core/app_paths.h"
#include "export/export_error.h"
#include "export/export_file_system.h"
#include "export_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace velunt {
namespace {

using test::q;
using test::utc;

QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
    return QString::fromUtf8(file.readAll());
}

void writeText(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

int modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 0777);
}

class ExportFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath(QStringLiteral("exports"));
        builder = std::make_unique<test::MeetingBuilder>(ModelContainer::open(dir.filePath(QStringLiteral("history.store"))));
    }

    // The stored file name as another connection reads it from the store file.
    std::optional<QString> storedName(Meeting* meeting) {
        auto reader = ModelContainer::open(dir.filePath(QStringLiteral("history.store")));
        Meeting* stored = reader->mainContext().meeting(meeting->persistentModelID());
        return stored ? stored->markdownFileName() : std::nullopt;
    }

    Meeting* savedMeeting(const QString& title, const QDateTime& start = utc(2025, 3, 4, 5, 5, 9)) {
        Meeting* meeting = builder->meeting(start, title);
        meeting->setEndedAt(start.addSecs(600));
        builder->segment(meeting, q("hello"), 1, 0);
        builder->context().save();
        return meeting;
    }

    QString path(const QString& name) const { return folder + QLatin1Char('/') + name; }

    QTemporaryDir dir;
    QString folder;
    std::unique_ptr<test::MeetingBuilder> builder;
    const QTimeZone zone = test::seoulOffset();
};

TEST_F(ExportFolderTest, FirstExportThenInPlaceThenRenamedAfterATitleChange) {
    Meeting* meeting = savedMeeting(q("주간 회의"));
    const QString first = HistoryExporter::exportMeeting(*meeting, folder, zone);
    EXPECT_EQ(first, path(q("주간 회의.md")));
    EXPECT_EQ(readText(first), HistoryExporter::markdown(*meeting, std::nullopt, zone));
    EXPECT_EQ(meeting->markdownFileName(), q("주간 회의.md"));
    EXPECT_EQ(storedName(meeting), q("주간 회의.md"));  // the context was saved
    // A folder made for the export and a new document are private to the user, like the recording.
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(first), 0600);

    // Unchanged: the same file again, and no save (a pending change stays pending).
    meeting->setSummary(q("[개요]\n- 새 요약"));
    EXPECT_EQ(HistoryExporter::exportMeeting(*meeting, folder, zone), first);
    EXPECT_TRUE(readText(first).contains(q("새 요약")));
    EXPECT_TRUE(meeting->hasChanges());
    builder->context().save();

    // Renamed: the file follows the title, is rewritten, and the new name is stored.
    meeting->setTitle(q("월간 회의"));
    builder->context().save();
    const QString renamed = HistoryExporter::exportMeeting(*meeting, folder, zone);
    EXPECT_EQ(renamed, path(q("월간 회의.md")));
    EXPECT_EQ(entries(folder), QStringList{q("월간 회의.md")});
    EXPECT_TRUE(readText(renamed).contains(q("# 월간 회의\n")));
    EXPECT_EQ(storedName(meeting), q("월간 회의.md"));
}

TEST_F(ExportFolderTest, ATakenNameGetsTheNextNumberAndTheOtherFileStays) {
    Meeting* meeting = savedMeeting(q("A"));
    HistoryExporter::exportMeeting(*meeting, folder, zone);
    writeText(path(q("B.md")), "someone else's B");
    writeText(path(q("B (2).md")), "someone else's B 2");
    meeting->setTitle(q("B"));
    EXPECT_EQ(HistoryExporter::exportMeeting(*meeting, folder, zone), path(q("B (3).md")));
    EXPECT_EQ(readText(path(q("B.md"))), q("someone else's B"));
    EXPECT_EQ(readText(path(q("B (2).md"))), q("someone else's B 2"));
    EXPECT_FALSE(QFileInfo::exists(path(q("A.md"))));
    EXPECT_EQ(meeting->markdownFileName(), q("B (3).md"));

    // The suffixed file is written in place while the title stays, even once "B.md" is free.
    QFile::remove(path(q("B.md")));
    EXPECT_EQ(HistoryExporter::exportMeeting(*meeting, folder, zone), path(q("B (3).md")));
    EXPECT_FALSE(QFileInfo::exists(path(q("B.md"))));
}

TEST_F(ExportFolderTest, TheOlderDatedFileIsFoundAndMovedToTheCurrentName) {
    Meeting* meeting = savedMeeting(q("설계 리뷰"));
    QDir().mkpath(folder);
    // Start 05:05 UTC is 14:05 at +09:00.
    const QString dated = path(q("2025-03-04 1405 설계 리뷰.md"));
    EXPECT_EQ(HistoryExporter::datedFileName(meeting->startedAt(), meeting->title(), zone), QFileInfo(dated).fileName());
    writeText(dated, "old export");
    EXPECT_EQ(HistoryExporter::exportMeeting(*meeting, folder, zone), path(q("설계 리뷰.md")));
    EXPECT_EQ(entries(folder), QStringList{q("설계 리뷰.md")});

    // Also when the stored name's file is gone.
    QFile::rename(path(q("설계 리뷰.md")), dated);
    meeting->setMarkdownFileName(q("삭제된 이름.md"));
    EXPECT_EQ(HistoryExporter::exportMeeting(*meeting, folder, zone), path(q("설계 리뷰.md")));
    EXPECT_EQ(entries(folder), QStringList{q("설계 리뷰.md")});
    EXPECT_EQ(meeting->markdownFileName(), q("설계 리뷰.md"));
}

TEST_F(ExportFolderTest, ADeletedStoredFileIsWrittenAgainUnderTheFirstFreeName) {
    Meeting* meeting = savedMeeting(q("회고"));
    HistoryExporter::exportMeeting(*meeting, folder, zone);
    QFile::remove(path(q("회고.md")));
    EXPECT_EQ(HistoryExporter::exportMeeting(*meeting, folder, zone), path(q("회고.md")));
    EXPECT_TRUE(QFileInfo::exists(path(q("회고.md"))));

    // The stored file is gone and the plain name now belongs to the user.
    QFile::remove(path(q("회고.md")));
    writeText(path(q("회고.md")), "a file of the user");
    meeting->setMarkdownFileName(q("gone.md"));
    EXPECT_EQ(HistoryExporter::exportMeeting(*meeting, folder, zone), path(q("회고 (2).md")));
    EXPECT_EQ(readText(path(q("회고.md"))), q("a file of the user"));
    EXPECT_EQ(meeting->markdownFileName(), q("회고 (2).md"));
}

TEST_F(ExportFolderTest, AStoredNameWithAFolderPartIsIgnored) {
    Meeting* meeting = savedMeeting(q("Title"));
    QDir().mkpath(dir.filePath(QStringLiteral("x")));
    const QString outside = dir.filePath(QStringLiteral("x/Title.md"));
    writeText(outside, "not an export");
    for (const char* stored : {"../x/Title.md", "../../x/Title.md", "/etc/passwd", "..", "Title.txt", ".md"}) {
        SCOPED_TRACE(stored);
        meeting->setMarkdownFileName(q(stored));
        EXPECT_EQ(HistoryExporter::exportMeeting(*meeting, folder, zone), path(q("Title.md")));
        EXPECT_EQ(readText(outside), q("not an export"));
        EXPECT_EQ(meeting->markdownFileName(), q("Title.md"));
        EXPECT_EQ(entries(folder), QStringList{q("Title.md")});
        QFile::remove(path(q("Title.md")));
    }
}

TEST_F(ExportFolderTest, FileTitles) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "회의"},
        {" /:?%*|\"<>\n\r\t ", "회의"},
        {"a/b: c?", "a b c"},
        {"  several\u3000  blanks\u00a0here ", "several blanks here"},
        // Control characters are blanks: a stored name holds none, so a re-export finds its file.
        {"a\u000Bb\u000Cc\u0001d", "a b c d"},
        {"\u0007 bell \u001B[1m", "bell [1m"},
        {"a\u007Fb\u0085c\u009Fd", "a b c d"},
        // No hidden file.
        {".", "회의"},
        {"..", "회의"},
        {". . .", "회의"},
        {".hidden", "hidden"},
        {" ..\t.x.y.", "x.y."},
        {"end.", "end."},
    };
    for (const auto& [title, file] : cases) EXPECT_EQ(HistoryExporter::fileTitle(q(title)), q(file)) << title;
    // A NUL inside is a blank too, not the end of the name.
    EXPECT_EQ(HistoryExporter::fileTitle(q("x") + QChar(0) + q("y")), q("x y"));
    EXPECT_EQ(HistoryExporter::sanitizedTitle(q(" :: ")), QString());

    // 80 characters at most; the cut can leave a trailing blank.
    const QString long90 = QString(79, QLatin1Char('x')) + QStringLiteral(" tail of the title");
    EXPECT_EQ(HistoryExporter::fileTitle(long90), QString(79, QLatin1Char('x')) + QLatin1Char(' '));
    // Characters that take many bytes stop at 240 bytes, on a character boundary.
    const QString keycap = q("#\uFE0F\u20E3");  // one character, 7 bytes
    QString emoji;
    for (int i = 0; i < 40; ++i) emoji += keycap;
    const QString cut = HistoryExporter::fileTitle(emoji);
    EXPECT_EQ(cut, QString(keycap).repeated(34));
    const QString hangul = q("한글").normalized(QString::NormalizationForm_D).repeated(40);  // 80 characters, 9 bytes each
    const QString hangulCut = HistoryExporter::fileTitle(hangul);
    EXPECT_LE(hangulCut.toUtf8().size(), 240);
    EXPECT_EQ(hangulCut.toUtf8().size(), 234);
    // Such names can be written, with a number suffix too.
    Meeting* meeting = savedMeeting(emoji);
    const QString written = HistoryExporter::exportMeeting(*meeting, folder, zone);
    EXPECT_EQ(QFileInfo(written).fileName(), cut + QStringLiteral(".md"));
    Meeting* twin = savedMeeting(emoji);
    EXPECT_EQ(QFileInfo(HistoryExporter::exportMeeting(*twin, folder, zone)).fileName(), cut + QStringLiteral(" (2).md"));
    // The longest file title (240 bytes) is written too, and rewritten in place.
    Meeting* longest = savedMeeting(q("가").repeated(100));
    const QString longestFile = HistoryExporter::exportMeeting(*longest, folder, zone);
    EXPECT_EQ(QFileInfo(longestFile).fileName(), q("가").repeated(80) + QStringLiteral(".md"));
    EXPECT_EQ(HistoryExporter::exportMeeting(*longest, folder, zone), longestFile);
    EXPECT_EQ(entries(folder).size(), 3);
}

// Invisible characters a title may hold (typed, pasted or stored by another program): the bidi
// controls, the zero-width characters, the byte order mark and the line and paragraph separators.
// In a file name the first could show "gnp.exe" as "exe.png" and the others make two names look
// alike; the document's title keeps every one of them.
TEST_F(ExportFolderTest, InvisibleCharactersLeaveFileNamesButStayInTheTitle) {
    struct Case {
        char32_t character;
        bool breaksWords;  // a separator that ends a line is a blank; the rest go without a trace
    };
    const Case cases[] = {
        {0x202E, false}, {0x202C, false}, {0x200E, false}, {0x200F, false}, {0x202A, false},
        {0x202B, false}, {0x202D, false}, {0x2066, false}, {0x2067, false}, {0x2068, false},
        {0x2069, false}, {0x061C, false}, {0x200B, false}, {0x200C, false}, {0x200D, false},
        {0x2060, false}, {0xFEFF, false}, {0x00AD, false}, {0xE0001, false}, {0x2028, true},
        {0x2029, true},
    };
    int number = 0;
    for (const auto& [character, breaksWords] : cases) {
        const QString c = QStringView(QChar::fromUcs4(character)).toString();
        SCOPED_TRACE(QString::number(character, 16).toStdString());
        ASSERT_FALSE(c.isEmpty());
        const QString joined = breaksWords ? q("회 의") : q("회의");
        EXPECT_EQ(HistoryExporter::sanitizedTitle(q("회") + c + q("의")), joined);
        EXPECT_EQ(HistoryExporter::fileTitle(c + q("주간 ") + c + c + q(" 회의") + c), q("주간 회의"));
        EXPECT_EQ(HistoryExporter::fileTitle(c.repeated(3)), q("회의"));
        // Gone before the cut: 80 characters of the name stay.
        EXPECT_EQ(HistoryExporter::fileTitle((c + q("가")).repeated(100)),
                  breaksWords ? q("가 ").repeated(40) : q("가").repeated(80));

        // Written under the clean name, found and rewritten there, the title kept in the document.
        const QString title = c + QString::number(++number) + q("gnp.exe") + c + q(" 회의");
        Meeting* meeting = savedMeeting(title);
        const QString written = HistoryExporter::exportMeeting(*meeting, folder, zone);
        const QString name = QString::number(number) + q("gnp.exe 회의.md");
        EXPECT_EQ(QFileInfo(written).fileName(), name);
        EXPECT_TRUE(QFileInfo::exists(path(name)));
        EXPECT_EQ(meeting->markdownFileName(), name);
        EXPECT_TRUE(readText(written).contains(q("\n# ") + title + q("\n"))) << "the title inside the file keeps it";
        EXPECT_EQ(HistoryExporter::exportMeeting(*meeting, folder, zone), written);
    }
    for (const QString& entry : entries(folder))
        for (const char32_t c : entry.toUcs4())
            EXPECT_FALSE(QChar::category(c) == QChar::Other_Format || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                << entry.toStdString();
    EXPECT_EQ(entries(folder).size(), std::size(cases));
    // An emoji joined into one character comes apart, which shows the same figures.
    EXPECT_EQ(HistoryExporter::fileTitle(q("👨\u200D👩\u200D👧")), q("👨👩👧"));
}

TEST_F(ExportFolderTest, MatchingAnEarlierFile) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"/f/회의.md", "회의", true},          {"/f/회의 (2).md", "회의", true},  {"/f/회의 (١٢).md", "회의", true},
        {"/f/회의 ().md", "회의", false},       {"/f/회의 (2a).md", "회의", false}, {"/f/회의(2).md", "회의", false},
        {"/f/a.b.md", "a.b", true},            {"/f/A.md", "a", false},          {"/f/회의 (2) (3).md", "회의 (2)", true},
    };
    for (const auto& [file, title, matches] : cases)
        EXPECT_EQ(HistoryExporter::matchesFileTitle(q(file), q(title)), matches) << file;
}

TEST_F(ExportFolderTest, FreeNamesAcceptTheExistingFileItself) {
    QDir().mkpath(folder);
    writeText(path(q("x.md")), "mine");
    writeText(path(q("x (2).md")), "other");
    // "x (3).md" is the same file as the existing one under another name.
    ASSERT_EQ(::link(QFile::encodeName(path(q("x (2).md"))).constData(), QFile::encodeName(path(q("x (3).md"))).constData()), 0);
    EXPECT_EQ(HistoryExporter::uniqueFileURL(folder, q("x"), q("md"), std::nullopt), path(q("x (4).md")));
    EXPECT_EQ(HistoryExporter::uniqueFileURL(folder, q("x"), q("md"), path(q("x (3).md"))), path(q("x (2).md")));
    EXPECT_EQ(HistoryExporter::uniqueFileURL(folder, q("x"), std::nullopt, std::nullopt), path(q("x")));
    // A dangling link counts as taken.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(path(q("y.md"))).constData()), 0);
    EXPECT_EQ(HistoryExporter::uniqueFileURL(folder, q("y"), q("md"), std::nullopt), path(q("y (2).md")));
}

TEST_F(ExportFolderTest, RenamesNeverReplaceAFile) {
    QDir().mkpath(folder);
    writeText(path(q("a")), "a");
    writeText(path(q("b")), "b");
    EXPECT_EQ(exportfs::renameNoReplace(path(q("a")), path(q("b"))), EEXIST);
    EXPECT_EQ(readText(path(q("a"))), q("a"));
    EXPECT_EQ(readText(path(q("b"))), q("b"));
    EXPECT_EQ(exportfs::renameNoReplace(path(q("a")), path(q("c"))), 0);
    EXPECT_EQ(entries(folder), (QStringList{q("b"), q("c")}));
}

TEST_F(ExportFolderTest, RecordingIsCopiedBesideTheFileOnceAndOnlyForFinishedMeetings) {
    const QString recordings = appDataDir() + QStringLiteral("/Recordings");
    QDir().mkpath(recordings);
    const QString name = QStringLiteral("6B0D1C52-7E55-4C71-9A0E-2B1F43A9D8C1.m4a");
    writeText(recordings + QLatin1Char('/') + name, QByteArray(100000, 'r'));
    ::chmod(QFile::encodeName(recordings + QLatin1Char('/') + name).constData(), 0600);

    Meeting* open = builder->meeting(utc(2025, 3, 4, 5, 5, 9), q("열린 회의"));
    open->setRecordingFileName(name);
    const QString openFile = HistoryExporter::exportMeeting(*open, folder, zone);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("recordings"))));
    EXPECT_TRUE(readText(openFile).contains(QStringLiteral("](<file:///")));

    Meeting* meeting = savedMeeting(q("녹음 회의"));
    meeting->setRecordingFileName(name);
    const QString file = HistoryExporter::exportMeeting(*meeting, folder, zone);
    const QString copy = path(QStringLiteral("recordings/") + name);
    EXPECT_EQ(QFileInfo(copy).size(), 100000);
    EXPECT_EQ(modeOf(copy), 0600);  // the copy is as private as the recording
    EXPECT_EQ(modeOf(path(QStringLiteral("recordings"))), 0700);
    EXPECT_EQ(entries(path(QStringLiteral("recordings"))), QStringList{name});  // no temporary left
    EXPECT_TRUE(readText(file).contains(q("[회의 녹음 듣기](<recordings/") + name + q(">)")));

    // A file already there is not copied again.
    writeText(copy, "kept");
    HistoryExporter::exportMeeting(*meeting, folder, zone);
    EXPECT_EQ(readText(copy), q("kept"));

    // A missing recording fails the export; no part-copy stays and the document is not written.
    QFile::remove(copy);
    QFile::remove(recordings + QLatin1Char('/') + name);
    meeting->setTitle(q("다른 제목"));
    EXPECT_THROW(HistoryExporter::writeMarkdown(*meeting, path(q("x.md")), zone), ExportError);
    EXPECT_TRUE(entries(path(QStringLiteral("recordings"))).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path(q("x.md"))));
}

TEST_F(ExportFolderTest, ExportOfAllMeetings) {
    Meeting* later = savedMeeting(q("같은 제목"), utc(2025, 3, 5, 1, 0));
    Meeting* earlier = savedMeeting(q("같은 제목"), utc(2025, 3, 4, 1, 0));
    Meeting* other = savedMeeting(q(""), utc(2025, 3, 6, 1, 0));
    const QDateTime at = utc(2025, 3, 7, 3, 4, 5);
    const QString first = HistoryExporter::exportAllMeetings({later, other, earlier}, folder, at, zone);
    EXPECT_EQ(first, path(q("Velunt 미팅 내보내기 2025-03-07 120405")));
    EXPECT_EQ(entries(first), (QStringList{q("같은 제목 (2).md"), q("같은 제목.md"), q("회의.md")}));
    EXPECT_TRUE(readText(first + q("/같은 제목.md")).contains(q("started_at: 2025-03-04T10:00:00+09:00")));
    EXPECT_TRUE(readText(first + q("/같은 제목 (2).md")).contains(q("started_at: 2025-03-05T10:00:00+09:00")));
    EXPECT_FALSE(later->markdownFileName());
    EXPECT_EQ(modeOf(first), 0700);

    // Twice within the same second: a second folder; an empty list gives an empty folder.
    const QString second = HistoryExporter::exportAllMeetings({}, folder, at, zone);
    EXPECT_EQ(second, path(q("Velunt 미팅 내보내기 2025-03-07 120405 (2)")));
    EXPECT_TRUE(entries(second).isEmpty());
}

TEST_F(ExportFolderTest, ANewDocumentIsPrivateAndAnExistingOneKeepsItsMode) {
    Meeting* meeting = savedMeeting(q("권한"));
    const QString file = HistoryExporter::exportMeeting(*meeting, folder, zone);
    EXPECT_EQ(modeOf(file), 0600);
    // The user opened the file up: a rewrite keeps that.
    ::chmod(QFile::encodeName(file).constData(), 0644);
    meeting->setSummary(q("[개요]\n- 다시 씀"));
    EXPECT_EQ(HistoryExporter::exportMeeting(*meeting, folder, zone), file);
    EXPECT_TRUE(readText(file).contains(q("다시 씀")));
    EXPECT_EQ(modeOf(file), 0644);
    // A document written at a chosen place is as private, and no temporary file stays beside it.
    const QString chosen = dir.filePath(QStringLiteral("chosen.md"));
    HistoryExporter::writeMarkdown(*meeting, chosen, zone);
    EXPECT_EQ(modeOf(chosen), 0600);
    EXPECT_EQ(entries(folder), QStringList{q("권한.md")});
}

// What a planted link could reach: a file and a folder outside the export folder.
struct Outside {
    QString file, folder;
    QByteArray fileBytes = "outside, not an export";
};

TEST_F(ExportFolderTest, ALinkWhereAFileWouldBeWrittenIsRefusedAndNothingOutsideChanges) {
    const QString recordings = appDataDir() + QStringLiteral("/Recordings");
    QDir().mkpath(recordings);
    const QString recordingName = QStringLiteral("link-test.m4a");
    writeText(recordings + QLatin1Char('/') + recordingName, "audio");

    Outside outside{dir.filePath(QStringLiteral("outside/secret.txt")), dir.filePath(QStringLiteral("outside/folder"))};
    QDir().mkpath(outside.folder);
    auto link = [](const QString& target, const QString& at) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0) << at.toStdString();
    };
    auto linkTarget = [](const QString& at) {
        std::array<char, 4096> buffer{};
        const ssize_t size = ::readlink(QFile::encodeName(at).constData(), buffer.data(), buffer.size());
        return size < 0 ? QString() : QFile::decodeName(QByteArray(buffer.data(), int(size)));
    };

    struct Case {
        const char* name;
        // Plants the link; returns where it is.
        std::function<QString(Meeting*)> plant;
    };
    const Case cases[] = {
        {"at the older dated name",
         [&](Meeting* m) {
             const QString at = path(HistoryExporter::datedFileName(m->startedAt(), m->title(), zone));
             link(outside.file, at);
             return at;
         }},
        {"at the stored name",
         [&](Meeting* m) {
             m->setMarkdownFileName(HistoryExporter::fileTitle(m->title()) + QStringLiteral(".md"));
             const QString at = path(*m->markdownFileName());
             link(outside.file, at);
             return at;
         }},
        {"dangling, at the stored name",
         [&](Meeting* m) {
             m->setMarkdownFileName(HistoryExporter::fileTitle(m->title()) + QStringLiteral(".md"));
             const QString at = path(*m->markdownFileName());
             link(outside.folder + QStringLiteral("/new-file.md"), at);
             return at;
         }},
        {"in place of the recordings folder",
         [&](Meeting* m) {
             m->setRecordingFileName(recordingName);
             const QString at = path(QStringLiteral("recordings"));
             link(outside.folder, at);
             return at;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        writeText(outside.file, outside.fileBytes);
        Meeting* meeting = savedMeeting(q("링크 시험"));
        const QString at = c.plant(meeting);
        const QString target = linkTarget(at);
        const QStringList before = entries(folder);
        try {
            HistoryExporter::exportMeeting(*meeting, folder, zone);
            ADD_FAILURE() << "exported through a link";
        } catch (const ExportError& e) {
            EXPECT_EQ(e.kind(), ExportError::Kind::symbolicLink);
            EXPECT_EQ(e.path(), at);
            EXPECT_TRUE(e.description().contains(q("심볼릭 링크"))) << e.description().toStdString();
        }
        // Nothing outside changed, the link is where it was and nothing was added beside it.
        EXPECT_EQ(readText(outside.file), QString::fromUtf8(outside.fileBytes));
        EXPECT_TRUE(entries(outside.folder).isEmpty()) << entries(outside.folder).join(u' ').toStdString();
        EXPECT_EQ(linkTarget(at), target);
        EXPECT_EQ(entries(folder), before);
        builder->context().deleteModel(meeting);
        builder->context().save();
    }

    // A document written at a chosen place that is a link is refused the same way.
    const QString chosen = path(QStringLiteral("chosen.md"));
    link(outside.file, chosen);
    Meeting* meeting = savedMeeting(q("선택한 곳"));
    EXPECT_THROW(HistoryExporter::writeMarkdown(*meeting, chosen, zone), ExportError);
    EXPECT_EQ(readText(outside.file), QString::fromUtf8(outside.fileBytes));

    // A link at the plain name of a first export is someone else's name: the next free name is used.
    QFile::remove(chosen);
    link(outside.file, path(q("선택한 곳.md")));
    EXPECT_EQ(HistoryExporter::exportMeeting(*meeting, folder, zone), path(q("선택한 곳 (2).md")));
    EXPECT_EQ(readText(outside.file), QString::fromUtf8(outside.fileBytes));
    QFile::remove(recordings + QLatin1Char('/') + recordingName);
}

TEST_F(ExportFolderTest, TildeIsTheHomeFolder) {
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(dir.path()));
    Meeting* meeting = savedMeeting(q("t"));
    const QString written = HistoryExporter::exportMeeting(*meeting, QStringLiteral("~/내보내기"), zone);
    qputenv("HOME", home);
    EXPECT_EQ(written, dir.filePath(q("내보내기/t.md")));
    EXPECT_TRUE(QFileInfo::exists(written));
    EXPECT_EQ(exportfs::expandTilde(QStringLiteral("~no-such-user-here/x")), QStringLiteral("~no-such-user-here/x"));
    EXPECT_EQ(exportfs::expandTilde(QStringLiteral("~root/x")), QStringLiteral("/root/x"));
    EXPECT_EQ(exportfs::expandTilde(QStringLiteral("a/~/b")), QStringLiteral("a/~/b"));
}

TEST_F(ExportFolderTest, FailuresAreThrownAndLeaveTheStoredNameAlone) {
    Meeting* meeting = savedMeeting(q("t"));
    writeText(dir.filePath(QStringLiteral("a-file")), "x");
    try {
        HistoryExporter::exportMeeting(*meeting, dir.filePath(QStringLiteral("a-file/sub")), zone);
        FAIL() << "no error";
    } catch (const ExportError& e) {
        EXPECT_EQ(e.kind(), ExportError::Kind::createFolder);
        // The system's reason in the interface's words.
        EXPECT_TRUE(e.description().endsWith(q(": 경로 중간에 폴더가 아닌 항목이 있습니다"))) << e.description().toStdString();
    }
    if (::geteuid() != 0) {
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0500);
        EXPECT_THROW(HistoryExporter::exportMeeting(*meeting, folder, zone), ExportError);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    EXPECT_FALSE(meeting->markdownFileName());
}

}  // namespace
}  // namespace velunt
