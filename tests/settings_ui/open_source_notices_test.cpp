// The open-source notices: the parser's shapes, the fallback document, the sheet's search, and the
// shipped resource against the libraries the program really links.

#include "settings_ui/open_source_notices.h"
#include "settings_ui_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>

using namespace velunt;

namespace {

// Checks the notices from plain text up to the shipped resource. The first tests build Markdown
// with doc and compare what OpenSourceNoticeDocument::parse and OpenSourcePackage::fromRow return,
// so they touch neither disk nor widgets. The next ones go through load with a path, the
// filteredPackages search and a real OpenSourceNoticesView. The last two load the shipped resource
// with no path and compare it with the output of readelf and with the source tree, so they can
// fail when the build or the resource changes even though the parser did not.
QString doc(std::initializer_list<const char*> lines) {
    QStringList out;
    for (const char* line : lines) out << QString::fromUtf8(line);
    return out.join(QLatin1Char('\n'));
}

}  // namespace

TEST(OpenSourceNotices, TitleDateAndIntroduction) {
    // The introduction lies between the date line and the package heading, and both must be
    // present: without either one it is empty, even if there is text. Its outer blank lines go but
    // inner indentation stays, so the first case gives "Intro one.\n  Intro two." with the two
    // spaces kept.
    struct Case {
        const char* name;
        QString text;
        QString title, date, introduction;
    } cases[] = {
        {"the usual head", doc({"# Notices ", "Effective date: 2026-01-02", "", "Intro one.", "  Intro two.", "",
                                "## Third-Party Libraries"}),
         "Notices", "Effective date: 2026-01-02", "Intro one.\n  Intro two."},
        {"a first line without '# ' is the title, only trimmed",
         doc({"  Plain title\t", "Effective date: x", "## Third-Party Libraries"}), "Plain title", "Effective date: x", ""},
        {"an empty resource", QString(), "", "", ""},
        {"no date line: no introduction", doc({"# T", "text before", "## Third-Party Libraries"}), "T", "", ""},
        {"no package heading: no introduction", doc({"# T", "Effective date: d", "text"}), "T", "Effective date: d", ""},
        {"the date may be the first line", doc({"Effective date: today  ", "## Third-Party Libraries"}),
         "Effective date: today", "Effective date: today", ""},
        {"CR LF line ends", QStringLiteral("# T\r\nEffective date: d\r\nIntro\r\n## Third-Party Libraries\r\n"), "T",
         "Effective date: d", "Intro"},
    };
    for (const Case& c : cases) {
        // Names the case in any failure below, since all cases share the same three checks.
        SCOPED_TRACE(c.name);
        const OpenSourceNoticeDocument d = OpenSourceNoticeDocument::parse(c.text);
        EXPECT_EQ(d.title, c.title);
        EXPECT_EQ(d.effectiveDate, c.date);
        EXPECT_EQ(d.introduction, c.introduction);
    }
}

TEST(OpenSourceNotices, PackageRows) {
    // A row is a package only with a bar at both ends and exactly four cells between them; nullopt
    // means the row is refused. Cells are trimmed but may be empty, so "| | | | |" is a package
    // with four empty fields, not a refusal.
    struct Case {
        const char* row;
        std::optional<OpenSourcePackage> package;
    } cases[] = {
        {"| Qt | 6.4.2 | https://qt.io | LGPL-3.0 |", OpenSourcePackage{"Qt", "6.4.2", "https://qt.io", "LGPL-3.0"}},
        {"|a|b|c|d|", OpenSourcePackage{"a", "b", "c", "d"}},
        {"| a | b | c | d", std::nullopt},          // no final bar: three cells
        {"| a | b | c |", std::nullopt},            // three cells
        {"| a | b | c | d | e |", std::nullopt},    // five cells
        {"|---|---|---|---|", std::nullopt},        // separator
        {"| Package | Version | Source | License |", std::nullopt},
        {"| x | 1 | see --- here | MIT |", std::nullopt},  // "---" anywhere
        {"| My Package | 1 | s | MIT |", std::nullopt},   // "Package |" anywhere
        {" | a | b | c | d |", std::nullopt},       // space before the first bar
        {"| | | | |", OpenSourcePackage{"", "", "", ""}},
    };
    // Comparing optionals covers both outcomes at once: nullopt equals only nullopt, and a package
    // must match in its fields.
    for (const Case& c : cases) EXPECT_EQ(OpenSourcePackage::fromRow(QString::fromUtf8(c.row)), c.package) << c.row;

    // Source and licence differ here on purpose. The id is built from name and version alone, so
    // two such rows cannot be told apart by id.
    const OpenSourcePackage a{"x", "1", "s1", "MIT"}, b{"x", "1", "s2", "BSD"};
    EXPECT_EQ(a.id(), b.id()) << "same name and version, same id";
    EXPECT_EQ(a.id(), QStringLiteral("x-1"));
}

TEST(OpenSourceNotices, SectionsAndNoticeFiles) {
    // One text holds the edge cases of each section. The table goes on after a "###" line, so both
    // A and B are packages, while its heading and separator rows add nothing. The unrecognised "##
    // Other" heading still ends the section before it, which keeps "not services" out of the
    // desktop text.
    const QString text = doc({
        "# T",
        "## Third-Party Libraries",
        "| Package | Version | Source | License |",
        "|---|---|---|---|",
        "| A | 1 | https://a.example | MIT |",
        "### a sub-heading stays inside",
        "| B | 2 | local copy | BSD-3-Clause |",
        "## Notice Files To Carry Forward",
        "- `LICENSE.txt`",
        "-NOTICE.txt",
        "-   ",
        "- ``",
        "  - `indented.txt`  ",
        "## Downloaded Models",
        "",
        "  Models line one.",
        "   ",
        "Models line two.",
        "##Not a heading",
        "## Desktop Services",
        "Services.",
        "## Other",
        "not services",
    });
    const OpenSourceNoticeDocument d = OpenSourceNoticeDocument::parse(text);
    // Stops here on a wrong count, because the next lines index into the list.
    ASSERT_EQ(d.packages.size(), 2);
    EXPECT_EQ(d.packages[0].name, QStringLiteral("A"));
    EXPECT_EQ(d.packages[1].source, QStringLiteral("local copy"));
    // Five dash lines give three entries: "-NOTICE.txt" has no space after the dash and "-   " has
    // no content, so both are dropped, while the empty pair of backticks still counts and gives an
    // empty string. Indentation before the dash is accepted.
    EXPECT_EQ(d.noticeFiles, (QStringList{QStringLiteral("LICENSE.txt"), QString(), QStringLiteral("indented.txt")}));
    // Blank lines vanish inside the section, but the first line keeps its two leading spaces.
    // "##Not a heading" stays as body text because a heading needs a space after the marks.
    EXPECT_EQ(d.downloadedModels, QStringLiteral("  Models line one.\nModels line two.\n##Not a heading"));
    EXPECT_EQ(d.desktopServices, QStringLiteral("Services."));

    const OpenSourceNoticeDocument none = OpenSourceNoticeDocument::parse(QStringLiteral("# T\n ## Third-Party Libraries\n| a | b | c | d |"));
    EXPECT_TRUE(none.packages.isEmpty()) << "a heading with a leading space is no heading";
}

TEST(OpenSourceNotices, OnlyWebAddressesWithAHostAreLinks) {
    struct Case {
        const char* source;
        bool link;
    } cases[] = {
        {"https://github.com/qcoro/qcoro", true}, {"http://example.org/x", true}, {"HTTPS://Example.org", true},
        {"https://", false},                      {"file:///etc/passwd", false},  {"javascript:alert(1)", false},
        {"mailto:a@b.c", false},                  {"local copy", false},          {"github.com/x/y", false},
        {"ftp://host/x", false},
    };
    for (const Case& c : cases)
    {
        const OpenSourcePackage package{QStringLiteral("n"), QStringLiteral("1"), QString::fromUtf8(c.source),
                                        QStringLiteral("MIT")};
        EXPECT_EQ(package.sourceLink().has_value(), c.link) << c.source;
    }
}

TEST(OpenSourceNotices, AMissingOrBrokenResourceGivesTheFallback) {
    QTemporaryDir dir;
    // No file was created under this name, so this is the path where opening fails.
    const OpenSourceNoticeDocument missing = OpenSourceNoticeDocument::load(dir.filePath(QStringLiteral("none.md")));
    EXPECT_EQ(missing.title, QStringLiteral("오픈소스 고지"));
    EXPECT_EQ(missing.introduction, QStringLiteral("오픈소스 고지를 불러올 수 없습니다."));
    EXPECT_TRUE(missing.packages.isEmpty());
    EXPECT_TRUE(missing.effectiveDate.isEmpty());

    const QString broken = dir.filePath(QStringLiteral("broken.md"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The bytes FF and FE never occur in valid UTF-8. The first line alone would parse as a title,
    // so this shows that one bad byte rejects the whole document instead of leaving a partly
    // readable one.
    file.write("# Title\n\xff\xfe not UTF-8\n");
    // Closing flushes the buffered bytes to disk before load reads the same path.
    file.close();
    EXPECT_EQ(OpenSourceNoticeDocument::load(broken), OpenSourceNoticeDocument::fallback());

    // The sheet must also open on the fallback: with no packages it counts "0 / 0" and shows the
    // same empty-result widget as a search without hits.
    OpenSourceNoticesView view(nullptr, dir.filePath(QStringLiteral("none.md")));
    view.show();
    EXPECT_EQ(view.countText(), QStringLiteral("0 / 0"));
    EXPECT_NE(test::child(&view, QStringLiteral("noResults")), nullptr);
    test::saveScreenshot(&view, QStringLiteral("settings-notices-fallback"));
}

TEST(OpenSourceNotices, SearchFiltersByNameSourceAndLicence) {
    // Gamma's address contains "beta" and Beta's name does too, so one query can prove that both
    // fields are searched.
    const QList<OpenSourcePackage> packages{{"Alpha", "1.0", "https://a.example", "MIT"},
                                            {"Beta", "2.5", "local", "Apache-2.0"},
                                            {"Gamma", "3", "https://g.example/beta", "BSD-3-Clause"}};
    // Joining the names into one string checks the order as well as the members, so a filter that
    // reorders packages fails.
    auto names = [&](const QString& query) {
        QStringList out;
        for (const auto& p : filteredPackages(packages, query)) out << p.name;
        return out.join(QLatin1Char(','));
    };
    EXPECT_EQ(names(QString()), QStringLiteral("Alpha,Beta,Gamma"));
    // A query of white space alone is trimmed to nothing and filters nothing out, the same as an
    // empty one.
    EXPECT_EQ(names(QStringLiteral("   \n")), QStringLiteral("Alpha,Beta,Gamma"));
    EXPECT_EQ(names(QStringLiteral("mit")), QStringLiteral("Alpha")) << "case-insensitive licence";
    EXPECT_EQ(names(QStringLiteral(" beta ")), QStringLiteral("Beta,Gamma")) << "name or source";
    EXPECT_EQ(names(QStringLiteral("2.5")), QString()) << "the version is not searched";
}

TEST(OpenSourceNotices, TheSheetShowsTheShippedNoticesAndCounts) {
    OpenSourceNoticesView view;
    view.show();
    const OpenSourceNoticeDocument& d = view.document();
    // The count checks below would prove little on a nearly empty list, and the fallback document,
    // which has no packages, stops here.
    ASSERT_GT(d.packages.size(), 10);
    EXPECT_TRUE(d.effectiveDate.startsWith(QStringLiteral("Effective date:")));
    EXPECT_FALSE(d.introduction.isEmpty());
    EXPECT_FALSE(d.noticeFiles.isEmpty());
    EXPECT_FALSE(d.downloadedModels.isEmpty());
    EXPECT_FALSE(d.desktopServices.isEmpty());
    // arg replaces both copies of %1, so 12 packages would give "12 / 12": shown, then total.
    const QString all = QStringLiteral("%1 / %1").arg(d.packages.size());
    EXPECT_EQ(test::child<QLabel>(&view, QStringLiteral("packageCount"))->text(), all);
    test::saveScreenshot(&view, QStringLiteral("settings-notices"));

    view.searchField()->setText(QStringLiteral("mit"));
    const QString filtered = test::child<QLabel>(&view, QStringLiteral("packageCount"))->text();
    // The first number follows the filter while the second stays at the full count.
    EXPECT_EQ(filtered, QStringLiteral("%1 / %2").arg(view.shownPackages().size()).arg(d.packages.size()));
    // Together with the next check, this requires the query to remove some packages and keep
    // others; a filter that did nothing, or hid everything, would fail one of them.
    EXPECT_LT(view.shownPackages().size(), d.packages.size());
    EXPECT_GT(view.shownPackages().size(), 0);
    test::saveScreenshot(&view, QStringLiteral("settings-notices-search"));

    view.searchField()->setText(QStringLiteral("no such licence"));
    EXPECT_EQ(view.countText(), QStringLiteral("0 / %1").arg(d.packages.size()));
    EXPECT_NE(test::child(&view, QStringLiteral("noResults")), nullptr);

    // Escape closes the sheet.
    view.searchField()->clear();
    // The key goes to the sheet itself, not to its search field, and the field has been emptied
    // first.
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(view.isVisible());
}

// The notices list exactly the third-party libraries the program links: every shared library the
// executable needs directly is covered by a listed package, and every listed package is linked
// (or is compiled in from headers).
TEST(OpenSourceNotices, TheNoticesMatchTheLibrariesTheProgramLinks) {
    // Names the build directory that holds the real program. If it is unset, or has no such file,
    // the test inspects its own executable instead, which weakens the check further down.
    const QString buildDir = qEnvironmentVariable("VELUNT_BUILD_DIR");
    QString program = buildDir.isEmpty() ? QString() : buildDir + QStringLiteral("/velunt");
    if (program.isEmpty() || !QFileInfo::exists(program)) program = QCoreApplication::applicationFilePath();

    QProcess readelf;
    // readelf -d prints the dynamic section, whose NEEDED entries are the direct dependencies
    // only; libraries pulled in by other libraries do not appear.
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), program});
    // Also fails when readelf cannot be started, not just after the 60-second limit.
    ASSERT_TRUE(readelf.waitForFinished(60000));
    QStringList needed;
    // Captures the name between the brackets: "(NEEDED) Shared library: [libz.so.1]" gives
    // "libz.so.1".
    static const QRegularExpression neededLine(QStringLiteral(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"));
    for (const auto& match : neededLine.globalMatch(QString::fromUtf8(readelf.readAllStandardOutput())))
        needed << match.captured(1);
    // With an empty list the loop over libraries would pass without checking anything.
    ASSERT_FALSE(needed.isEmpty()) << program.toStdString();

    // Shared-library name prefix → the package of the notices that covers it.
    const std::vector<std::pair<QString, QString>> owners{
        {"libQt6Core", "Qt Core, Gui, Widgets, Network, DBus"}, {"libQt6Gui", "Qt Core, Gui, Widgets, Network, DBus"},
        {"libQt6Widgets", "Qt Core, Gui, Widgets, Network, DBus"},
        {"libQt6Network", "Qt Core, Gui, Widgets, Network, DBus"}, {"libQt6DBus", "Qt Core, Gui, Widgets, Network, DBus"},
        {"libQt6Svg", "Qt Svg"}, {"libQt6WebSockets", "Qt WebSockets"}, {"libQCoro6", "QCoro"},
        {"libsqlite3", "SQLite"}, {"libsecret-1", "libsecret"}, {"libglib-2.0", "GLib (glib, gobject, gio)"},
        {"libgobject-2.0", "GLib (glib, gobject, gio)"}, {"libgio-2.0", "GLib (glib, gobject, gio)"},
        {"libpulse", "PulseAudio client library (libpulse)"}, {"libwebrtc_audio_processing", "webrtc-audio-processing"},
        {"libavformat", "FFmpeg (libavformat, libavcodec, libavutil, libswresample)"},
        {"libavcodec", "FFmpeg (libavformat, libavcodec, libavutil, libswresample)"},
        {"libavutil", "FFmpeg (libavformat, libavcodec, libavutil, libswresample)"},
        {"libswresample", "FFmpeg (libavformat, libavcodec, libavutil, libswresample)"},
        {"libopenblas", "OpenBLAS"}, {"libicu", "ICU"}, {"libcld2", "CLD2"}, {"libpcre2", "PCRE2"}, {"libz.so", "zlib"},
        {"libxcb-keysyms", "xcb-util-keysyms"}, {"libxcb", "libxcb (xcb, xcb-xfixes, xcb-shape)"},
    };
    // The C and C++ runtime of the system, the test framework of this executable, and the
    // compiler's sanitizer runtimes of the sanitizer builds (never part of a shipped program).
    const QStringList runtime{"libc.so", "libm.so", "libstdc++.so", "libgcc_s.so", "ld-linux", "libgtest", "libgmock",
                              "libQt6Test", "libasan.so", "libubsan.so", "libtsan.so"};

    const OpenSourceNoticeDocument d = OpenSourceNoticeDocument::load();
    QStringList listed;
    for (const auto& p : d.packages) listed << p.name;

    // Several libraries can lead to one package, as the FFmpeg ones do, so a set collects each
    // package once for the reverse check.
    QSet<QString> linkedPackages;
    for (const QString& library : needed) {
        bool isRuntime = false;
        // Prefixes leave the version suffix free: "libstdc++.so.6" matches "libstdc++.so".
        for (const QString& r : runtime) isRuntime = isRuntime || library.startsWith(r);
        if (isRuntime) continue;
        std::optional<QString> owner;
        // The first matching prefix wins, so a longer prefix must stand before a shorter one in
        // owners. "libxcb-keysyms.so.1" matches both xcb entries and goes to xcb-util-keysyms only
        // because that one comes first; "libxcb-shape.so.0" falls through to libxcb.
        for (const auto& [prefix, package] : owners)
            if (!owner && library.startsWith(prefix)) owner = package;
        // Ends the test at the first library without an owner, which also keeps the dereferences
        // below from reading an empty optional. A newly linked library needs an entry in owners or
        // runtime as well as its notice.
        ASSERT_TRUE(owner.has_value()) << library.toStdString() << " is linked but no notice covers it";
        EXPECT_TRUE(listed.contains(*owner)) << owner->toStdString() << " is missing from the notices";
        linkedPackages.insert(*owner);
    }
    // Compiled in from headers, so no shared library shows it.
    const QStringList headerOnly{"nlohmann-json"};
    // The reverse direction: a package left in the notices after its library is no longer linked
    // is reported here.
    for (const QString& name : listed) {
        if (headerOnly.contains(name)) continue;
        // Holds for every name or for none, so with the test's own executable the whole reverse
        // check is skipped.
        if (program == QCoreApplication::applicationFilePath()) continue;  // a test links only part of the program
        EXPECT_TRUE(linkedPackages.contains(name)) << name.toStdString() << " is listed but not linked";
    }
}

TEST(OpenSourceNotices, EveryNoticeFileToCarryIsInTheSourceTree) {
    const OpenSourceNoticeDocument d = OpenSourceNoticeDocument::load();
    ASSERT_FALSE(d.noticeFiles.isEmpty());
    // A path ends at a backtick or a space, so one entry may name several files and each is
    // checked: "LICENSES/a.txt and LICENSES/b.txt" gives two matches. An entry without such a path
    // passes this part.
    static const QRegularExpression path(QStringLiteral("LICENSES/[^` ]+"));
    for (const QString& item : d.noticeFiles) {
        // The parser is expected to have removed the backticks around an entry; one left over
        // would be visible to the user.
        EXPECT_FALSE(item.contains(QLatin1Char('`'))) << "markup shown as text: " << item.toStdString();
        for (const auto& match : path.globalMatch(item)) {
            EXPECT_TRUE(QFileInfo::exists(test::sourcePath(match.captured(0)))) << match.captured(0).toStdString();
        }
    }
}
