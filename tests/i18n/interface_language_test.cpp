// The interface language decided at launch: the stored choice and the system's UI languages pick
// the catalogue, Qt's own texts and the locale of dates and numbers.

#include "settings/app_language_choice.h"
#include "settings/interface_language.h"
#include "settings/shared_enums.h"
#include "settings/user_defaults.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace velunt {
namespace {

// Decodes UTF-8 explicitly, so the Korean literals can be compared with the QStrings that
// translate() and QLocale return.
QString q(const char* text) { return QString::fromUtf8(text); }

class InterfaceLanguageTest : public ::testing::Test {
protected:
    // Installing a language changes state of the whole process: the texts translate() finds and
    // the default QLocale. Going back to Korean with the C locale keeps an English run in one test
    // from leaking into the next one in the same binary.
    void TearDown() override { installInterfaceLanguage(AppLanguageChoice::korean, {}, QLocale::c()); }
};

// What a machine reports about itself: the preferred UI languages in order, and the locale that
// supplies the region. The name is the key by which the rows of the test below refer to it.
struct SystemCase {
    const char* name;
    QStringList uiLanguages;
    QLocale locale;
};

TEST_F(InterfaceLanguageTest, ChoiceAndSystemLanguageDecideTheLoadedLanguage) {
    const std::vector<SystemCase> systems{{"Korean", {QStringLiteral("ko-KR")}, QLocale(QStringLiteral("ko_KR"))},
                                          {"English", {QStringLiteral("en-US")}, QLocale(QStringLiteral("en_US"))},
                                          {"German", {QStringLiteral("de-DE")}, QLocale(QStringLiteral("de_DE"))}};
    struct Row {
        AppLanguageChoice choice;
        const char* system;
        InterfaceLanguage expected;
    };
    // The nine pairs of choice and system. Under an explicit choice the three systems give the
    // same language, so the system list matters only in the first three rows.
    const std::vector<Row> table{
        {AppLanguageChoice::system, "Korean", InterfaceLanguage::korean},
        {AppLanguageChoice::system, "English", InterfaceLanguage::english},
        {AppLanguageChoice::system, "German", InterfaceLanguage::korean},  // not ours: the development language
        {AppLanguageChoice::korean, "Korean", InterfaceLanguage::korean},
        {AppLanguageChoice::korean, "English", InterfaceLanguage::korean},
        {AppLanguageChoice::korean, "German", InterfaceLanguage::korean},
        {AppLanguageChoice::english, "Korean", InterfaceLanguage::english},
        {AppLanguageChoice::english, "English", InterfaceLanguage::english},
        {AppLanguageChoice::english, "German", InterfaceLanguage::english},
    };
    for (const Row& row : table) {
        // Each row has to name an entry of systems exactly, because the iterator is dereferenced
        // below without a comparison against end().
        const auto system = std::find_if(systems.begin(), systems.end(),
                                         [&](const SystemCase& s) { return std::string(s.name) == row.system; });
        SCOPED_TRACE(rawValue(row.choice).toStdString() + " on a " + row.system + " system");
        const InstalledInterfaceLanguage installed =
            installInterfaceLanguage(row.choice, system->uiLanguages, system->locale);
        EXPECT_EQ(installed.language, row.expected);
        const bool english = row.expected == InterfaceLanguage::english;
        // Only English needs a catalogue of ours. The source texts are Korean, so with the Korean
        // interface nothing is loaded and translate() hands back the text it was given.
        EXPECT_EQ(installed.catalogueLoaded, english);
        // Our texts, looked up the way the code does.
        EXPECT_EQ(title(SpeakerMode::sourceSeparated), english ? q("Me and Others") : q("나와 상대방"));
        // The lookup key is the Korean text itself. The English rows therefore prove that a
        // translation was found, the Korean rows that none is left over from an earlier row.
        EXPECT_EQ(QCoreApplication::translate("velunt::WorkspaceGeneralSettingsPanel", "앱 언어"),
                  english ? q("App language") : q("앱 언어"));
        // Qt's own dialogs and buttons follow the interface language, not the system's.
        EXPECT_TRUE(installed.qtCatalogueLoaded);
        // Qt's source texts are English, the reverse of ours, so here the Korean rows are the ones
        // that prove a translation is active.
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), english ? q("Cancel") : q("취소"));
        EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Save As"), english ? q("Save As") : q("다른 이름으로 저장"));
        // Dates and numbers: the interface language with the system's region.
        EXPECT_EQ(QLocale().language(), english ? QLocale::English : QLocale::Korean);
        // A default-constructed QLocale is the application's default one, so this checks that the
        // locale reported to the caller is also the one put in force.
        EXPECT_EQ(installed.locale, QLocale());
    }
}

TEST_F(InterfaceLanguageTest, SystemChoiceTakesTheFirstLanguageWeHave) {
    struct Row {
        QStringList uiLanguages;
        InterfaceLanguage expected;
    };
    // The order of the list decides, not a fixed preference for Korean: with de-DE, en-GB, ko the
    // first entry is skipped and en-GB wins before ko is reached. The region may follow a hyphen
    // or an underscore, and a list with neither language in it, an empty one included, ends at
    // Korean.
    const std::vector<Row> table{
        {{QStringLiteral("de-DE"), QStringLiteral("en-GB"), QStringLiteral("ko")}, InterfaceLanguage::english},
        {{QStringLiteral("fr-FR"), QStringLiteral("ko-KR"), QStringLiteral("en-US")}, InterfaceLanguage::korean},
        {{QStringLiteral("en_AU")}, InterfaceLanguage::english},
        {{QStringLiteral("C")}, InterfaceLanguage::korean},
        {{}, InterfaceLanguage::korean},
        {{QStringLiteral("ja-JP"), QStringLiteral("zh-Hans-CN")}, InterfaceLanguage::korean},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.uiLanguages.join(u',').toStdString());
        // Asks the decision function directly and installs nothing, so these rows leave the
        // translators and the default locale alone.
        EXPECT_EQ(resolveInterfaceLanguage(AppLanguageChoice::system, row.uiLanguages), row.expected);
    }
}

TEST_F(InterfaceLanguageTest, DisplayLocaleKeepsTheSystemsRegionAndFallsBackWithoutOne) {
    struct Row {
        InterfaceLanguage language;
        QLocale system;
        const char* expected;
    };
    const std::vector<Row> table{
        // C/POSIX has no region: the language's own.
        {InterfaceLanguage::korean, QLocale::c(), "ko_KR"},
        {InterfaceLanguage::english, QLocale::c(), "en_US"},
        {InterfaceLanguage::english, QLocale(QStringLiteral("de_DE")), "en_DE"},
        {InterfaceLanguage::english, QLocale(QStringLiteral("en_GB")), "en_GB"},
        // No locale data for English in Korea or Korean in Germany: the language's own region.
        {InterfaceLanguage::english, QLocale(QStringLiteral("ko_KR")), "en_US"},
        {InterfaceLanguage::korean, QLocale(QStringLiteral("ko_KR")), "ko_KR"},
        {InterfaceLanguage::korean, QLocale(QStringLiteral("de_DE")), "ko_KR"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.system.name().toStdString() + " " + row.expected);
        // name() is language_REGION, so one comparison covers both halves: English on de_DE must
        // give en_DE, while Korean on de_DE drops the German region and gives ko_KR.
        EXPECT_EQ(displayLocale(row.language, row.system).name(), QString::fromLatin1(row.expected));
    }
    // A C.UTF-8 system with the Korean interface writes dates in Korean, not "17 Dec 2026".
    installInterfaceLanguage(AppLanguageChoice::korean, {QStringLiteral("C")}, QLocale::c());
    EXPECT_EQ(QLocale().toString(QDate(2026, 12, 17), QLocale::LongFormat), q("2026년 12월 17일 목요일"));
    installInterfaceLanguage(AppLanguageChoice::english, {QStringLiteral("C")}, QLocale::c());
    // The same C system as above with the other language: without a region the locale becomes
    // en_US, hence the month before the day.
    EXPECT_EQ(QLocale().toString(QDate(2026, 12, 17), QLocale::LongFormat), q("Thursday, December 17, 2026"));
}

TEST_F(InterfaceLanguageTest, TheStoredChoiceIsReadAtLaunch) {
    // English comes first and Korean second, so the second pass also shows that the stored value
    // is read again on each call and not kept from the first.
    for (const AppLanguageChoice choice : {AppLanguageChoice::english, AppLanguageChoice::korean}) {
        apply(choice);
        // The overload without arguments is given no choice, so it can only find the one that
        // apply() set just before.
        EXPECT_EQ(installInterfaceLanguage().language,
                  choice == AppLanguageChoice::english ? InterfaceLanguage::english : InterfaceLanguage::korean);
    }
    apply(AppLanguageChoice::system);
    const QLocale system = QLocale::system();
    // The outcome depends on the machine that runs the test, so the expected value is computed
    // from that system's own UI languages instead of being written down.
    EXPECT_EQ(installInterfaceLanguage().language, resolveInterfaceLanguage(AppLanguageChoice::system, system.uiLanguages()));
}

TEST_F(InterfaceLanguageTest, PluralFormsFollowTheCount) {
    installInterfaceLanguage(AppLanguageChoice::english, {}, QLocale::c());
    // The last argument does two jobs for a text with %n: it selects the plural form and replaces
    // %n. So 1 gives "1 meeting" and 12 gives "12 meetings".
    EXPECT_EQ(QCoreApplication::translate("HistoryStatisticsView", "%n건", nullptr, 1), q("1 meeting"));
    EXPECT_EQ(QCoreApplication::translate("HistoryStatisticsView", "%n건", nullptr, 12), q("12 meetings"));
    // This text has %1 instead of %n, so the count selects only the form and the number is put in
    // by arg(). That lets the caller format it: 1200 picks "segments", then "1,200" is inserted
    // with its separator.
    EXPECT_EQ(QCoreApplication::translate("MeetingDetailView", "%1개 구간", nullptr, 1).arg(1), q("1 segment"));
    EXPECT_EQ(QCoreApplication::translate("MeetingDetailView", "%1개 구간", nullptr, 1200).arg(q("1,200")),
              q("1,200 segments"));
    installInterfaceLanguage(AppLanguageChoice::korean, {}, QLocale::c());
    // Korean has no catalogue and no plural forms here, yet %n must still be replaced in the
    // source text that comes back.
    EXPECT_EQ(QCoreApplication::translate("HistoryStatisticsView", "%n건", nullptr, 12), q("12건"));
}

// Every text of the catalogue is found by its Korean text, whatever context asks for it: the
// compiled catalogue in the library is the one in resources/i18n.
TEST_F(InterfaceLanguageTest, EveryCatalogueTextIsFoundFromAnyContext) {
    // Stops at once if the catalogue is absent, since otherwise the lookups below would return the
    // Korean text and report a failure per message.
    ASSERT_TRUE(installInterfaceLanguage(AppLanguageChoice::english, {}, QLocale::c()).catalogueLoaded);
    QFile file(test::sourcePath(QStringLiteral("resources/i18n/velunt_en.ts")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    int checked = 0;
    QString source, comment, translation;
    bool numerus = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("message")) {
            // Plural messages keep their texts in child elements of translation, where
            // readElementText() would raise a parse error. They are skipped here; the test above
            // covers plural forms.
            numerus = xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
            source.clear();
            // The comment element is optional, so the value of the previous message has to be
            // cleared or it would become part of this message's lookup.
            comment.clear();
            translation.clear();
        } else if (xml.isStartElement() && xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.isStartElement() && xml.name() == QLatin1String("comment")) {
            comment = xml.readElementText();
        } else if (xml.isStartElement() && xml.name() == QLatin1String("translation") && !numerus) {
            translation = xml.readElementText();
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message") && !numerus) {
            // The byte arrays get names so that the pointers passed to translate() stay valid for
            // the whole call.
            const QByteArray s = source.toUtf8(), c = comment.toUtf8();
            // A message without a comment is looked up with a null disambiguation, the way
            // translate() is called for such texts elsewhere in these tests.
            EXPECT_EQ(QCoreApplication::translate("SomewhereElse", s.constData(), comment.isEmpty() ? nullptr : c.constData()),
                      translation)
                << source.toStdString();
            ++checked;
        }
    }
    // The loop also ends on a parse error, so without this check a damaged file would pass after
    // the messages before the damage.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // Guards against a file in which no message was recognised, for which the loop would compare
    // nothing and succeed.
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace velunt
