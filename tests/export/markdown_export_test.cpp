#include "export/history_exporter.h"

#include "core/app_paths.h"
#include "export_test_support.h"
#include "support/test_env.h"
#include "support/yaml_front_matter.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velunt {
namespace {

using test::q;
using test::utc;

// EXPECT rather than ASSERT, as a function that returns a value can't use ASSERT. A file that
// fails to open is reported by name and reads as empty text, so the caller's comparison fails as
// well.
QString golden(const char* name) {
    QFile file(test::sourcePath(QStringLiteral("tests/export/golden/") + QString::fromUtf8(name)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

// Empty parts are kept, so blank lines count in the indexes and a document ending in a newline
// yields one last empty string. Only LF splits: a CR stays inside its line.
QStringList linesOf(const QString& document) { return document.split(QLatin1Char('\n')); }

const QString kLink = QStringLiteral("recordings/6B0D1C52-7E55-4C71-9A0E-2B1F43A9D8C1.m4a");

// The instants are stored in UTC and the zone is an argument of the export, so one meeting must
// give three different documents.
TEST(MarkdownExport, ExampleMeetingMatchesTheGoldenFilesInThreeZones) {
    test::MeetingBuilder builder;
    Meeting* meeting = builder.exampleMeeting();
    const std::pair<const char*, QTimeZone> zones[] = {
        {"example_plus0900.md", test::seoulOffset()},
        {"example_utc.md", QTimeZone::utc()},
        {"example_minus0330.md", test::newfoundlandOffset()},
    };
    for (const auto& [file, zone] : zones) {
        // Names the golden file in a failure, which the shared loop body would not show.
        SCOPED_TRACE(file);
        // As std::string, gtest prints a readable diff of the lines that differ.
        EXPECT_EQ(HistoryExporter::markdown(*meeting, kLink, zone).toStdString(), golden(file).toStdString());
    }
    // A named zone gives the same document as its offset.
    EXPECT_EQ(HistoryExporter::markdown(*meeting, kLink, QTimeZone("Asia/Seoul")), golden("example_plus0900.md"));
}

TEST(MarkdownExport, AnOpenMeetingIsOngoingWithoutEndAndDuration) {
    test::MeetingBuilder builder;
    Meeting* meeting = builder.meeting(utc(2025, 3, 4, 5, 5, 9), q("진행 중 회의"));
    builder.segment(meeting, q("hello"), 1, 0);
    const QStringList lines = linesOf(HistoryExporter::markdown(*meeting, std::nullopt, test::seoulOffset()));
    EXPECT_EQ(lines[4], q("status: ongoing"));
    EXPECT_EQ(lines[7], q("ended_at: null"));
    EXPECT_EQ(lines[8], q("duration_minutes: null"));
    // 05:05 UTC plus nine hours is 14:05. With no end set, the range closes with the words for "in
    // progress" instead of a time.
    EXPECT_EQ(lines[21], q("- 일시: 2025-03-04 14:05 ~ (진행 중)"));
}

TEST(MarkdownExport, TitleIsEscapedInTheFrontMatterOnly) {
    test::MeetingBuilder builder;
    Meeting* meeting = builder.meeting(utc(2025, 1, 1, 0, 0), q("a \"quoted\" \\ path\nsecond\rline\twith tab"));
    const QStringList lines = linesOf(HistoryExporter::markdown(*meeting, std::nullopt, QTimeZone::utc()));
    // LF and CR become two-character escapes while the tab stays raw. The title thus keeps to one
    // line, and the heading is still found at 19.
    EXPECT_EQ(lines[1], q("title: \"a \\\"quoted\\\" \\\\ path\\nsecond\\rline\twith tab\""));
    // After "# " the title is written as stored: the heading spans two lines.
    EXPECT_EQ(lines[19], q("# a \"quoted\" \\ path"));
    EXPECT_EQ(lines[20], q("second\rline\twith tab"));

    // A null title is treated as an empty one: a quoted empty string in the front matter, and a
    // heading of "# " with its trailing space.
    Meeting* untitled = builder.meeting(utc(2025, 1, 1, 0, 0), QString());
    const QStringList empty = linesOf(HistoryExporter::markdown(*untitled, std::nullopt, QTimeZone::utc()));
    EXPECT_EQ(empty[1], q("title: \"\""));
    EXPECT_EQ(empty[19], q("# "));
}

TEST(MarkdownExport, AYamlReaderTakesTheFrontMatterWhateverCharactersTheTextsHold) {
    // Every control character (C0, DEL, C1), the line and paragraph separators, the byte order
    // mark, the two non-characters of the basic plane, and characters that need no escape.
    QString hostile = q("앞 \"인용\" \\ ");
    // Starts at NUL, which a QString can hold because it stores its length.
    for (char16_t c = 0; c < 0x20; ++c) hostile += QChar(c);
    for (char16_t c = 0x7F; c < 0xA0; ++c) hostile += QChar(c);
    hostile += QChar(0x2028) + QString(QChar(0x2029)) + QChar(0xFEFF) + QChar(0xFFFE) + QChar(0xFFFF) + QChar(0xA0);
    hostile += q(" 😀 뒤");

    test::MeetingBuilder builder;
    Meeting* meeting = builder.meeting(utc(2025, 1, 1, 0, 0), hostile, q("stt\u0001\u0085engine"), q("mlx"));
    // The NUL is appended on its own because q() takes a zero-terminated string and would stop
    // there.
    const QString name = q("이름") + QChar(0) + q("\u001b[31m");
    builder.participant(meeting, name, 0);
    builder.segment(meeting, q("text"), 1, 0, std::nullopt, q("k\u0007o"));
    const QString document = HistoryExporter::markdown(*meeting, std::nullopt, QTimeZone::utc());
    const QStringList lines = linesOf(document);
    // One line per field, escapes as YAML writes them.
    EXPECT_TRUE(lines[1].startsWith(q("title: \"앞 \\\"인용\\\" \\\\ \\x00\\x01"))) << lines[1].toStdString();
    // Tab is raw, LF and CR have short escapes, and the other C0 characters take two upper-case
    // hex digits.
    EXPECT_TRUE(lines[1].contains(q("\t\\n\\x0B\\x0C\\r\\x0E")));
    EXPECT_TRUE(lines[1].contains(q("\\x7F\\x80\\x81\\x82\\x83\\x84\\x85\\x86")));
    // The separators, the byte order mark and the no-break space pass through unescaped; the two
    // non-characters need four hex digits.
    EXPECT_TRUE(lines[1].contains(q("\\x9F\u2028\u2029\uFEFF\\uFFFE\\uFFFF\u00A0 😀 뒤\""))) << lines[1].toStdString();
    EXPECT_EQ(lines[2], q("type: meeting"));
    // Checked apart from the round trip below, since UTF-8 has no encoding for half a surrogate
    // pair and the character would be lost on writing the file.
    EXPECT_EQ(HistoryExporter::yamlQuoted(QString(QChar(0xD800)) + q("x")), q("\"\\uD800x\"")) << "a lone surrogate half";

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("hostile.md"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(document.toUtf8());
    // Closing flushes the buffer, so the reader finds the complete document.
    out.close();
    const test::FrontMatterReading reading = test::readFrontMatterWithYaml(file);
    // Must stop the test here: the next line dereferences the mapping, which is unset when reading
    // fails.
    ASSERT_TRUE(reading.mapping) << reading.error.toStdString();
    const QJsonObject& yaml = *reading.mapping;
    EXPECT_EQ(yaml.value(QStringLiteral("title")).toString(), hostile);
    EXPECT_EQ(yaml.value(QStringLiteral("stt_engine")).toString(), q("stt\u0001\u0085engine"));
    EXPECT_EQ(yaml.value(QStringLiteral("participants")).toArray(), QJsonArray{name});
    EXPECT_EQ(yaml.value(QStringLiteral("languages")).toArray(), QJsonArray{q("k\u0007o")});
    EXPECT_EQ(yaml.value(QStringLiteral("segment_count")).toInt(), 1);
    // One key for each line between the fences, so no text has broken out of its quotes to add or
    // swallow a field.
    EXPECT_EQ(yaml.keys().size(), 16);
}

TEST(MarkdownExport, AnEmptyMeetingEndsWithTheTranscriptHeading) {
    test::MeetingBuilder builder;
    // An engine id without a display name is printed as stored. "openAI" shows both forms: the raw
    // id in the front matter, the readable name in the body.
    Meeting* meeting = builder.meeting(utc(2025, 6, 30, 23, 59, 59), q("빈 회의"), QStringLiteral("someFutureEngine"),
                                       QStringLiteral("openAI"));
    // 59 seconds after the start, yet past midnight: the duration is cut to 0 minutes, and the end
    // carries its own date.
    meeting->setEndedAt(utc(2025, 7, 1, 0, 0, 58));
    // A summary of white space alone adds no section.
    meeting->setSummary(q("  \n\t "));
    const QString document = HistoryExporter::markdown(*meeting, std::nullopt, QTimeZone::utc());
    const QString expected = q(
        "---\n"
        "title: \"빈 회의\"\n"
        "type: meeting\n"
        "source: velunt\n"
        "status: completed\n"
        "date: 2025-06-30\n"
        "started_at: 2025-06-30T23:59:59Z\n"
        "ended_at: 2025-07-01T00:00:58Z\n"
        "duration_minutes: 0\n"
        "participants: []\n"
        "languages: []\n"
        "stt_engine: \"someFutureEngine\"\n"
        "translation_engine: \"openAI\"\n"
        "speaker_mode: \"off\"\n"
        "has_translation: false\n"
        "segment_count: 0\n"
        "tags: [meeting, velunt]\n"
        "---\n"
        "\n"
        "# 빈 회의\n"
        "\n"
        "- 일시: 2025-06-30 23:59 ~ 2025-07-01 00:00\n"
        "- 엔진: STT someFutureEngine · 번역 OpenAI (클라우드)\n"
        "\n"
        "## 트랜스크립트\n"
        "\n");
    EXPECT_EQ(document.toStdString(), expected.toStdString());
    // The same moment is another day in Seoul.
    EXPECT_EQ(linesOf(HistoryExporter::markdown(*meeting, std::nullopt, test::seoulOffset()))[5], q("date: 2025-07-01"));
}

TEST(MarkdownExport, TimestampsCutTowardZeroAndNeverGoNegative) {
    // Minutes are not folded into hours: 3725 seconds is 62 * 60 + 5, hence 62:05. Fractions are
    // dropped, so 59.9 stays at 00:59, and NaN and both infinities fall back to zero.
    const std::pair<double, const char*> cases[] = {
        {-1.5, "00:00"},
        {0, "00:00"},
        {0.99, "00:00"},
        {59.9, "00:59"},
        {60, "01:00"},
        {3660, "61:00"},
        {3725, "62:05"},
        {6000, "100:00"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00"},
        {std::numeric_limits<double>::infinity(), "00:00"},
        {-std::numeric_limits<double>::infinity(), "00:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(HistoryExporter::timestamp(seconds), q(text)) << seconds;
    // Values beyond any meeting are held at a bound instead of overflowing.
    EXPECT_EQ(HistoryExporter::timestamp(1e300), q("150000000000000:00"));
}

TEST(MarkdownExport, TranscriptLabelsLanguagesAndTranslations) {
    test::MeetingBuilder builder;
    Meeting* meeting = builder.meeting(utc(2025, 1, 1, 0, 0), q("t"));
    // Zed is added second but has colour 0, so it leads the participants; Anna and Bob share
    // colour 2 and follow in that order.
    MeetingParticipant* anna = builder.participant(meeting, q("Anna"), 2);
    builder.participant(meeting, q("Zed"), 0);
    builder.participant(meeting, q("Bob"), 2);
    builder.segment(meeting, q("unknown role"), 1, 0, std::nullopt, q("ko"));
    // The three spaces are not an empty translation, so a translation line is written with them.
    // The language is trimmed to "EN" but keeps its case, and is listed apart from "en".
    builder.segment(meeting, q("mine"), 2, 1, q("   "), q(" EN "), TranscriptSpeakerRole::me);
    // The id matches no participant, so the label comes from the role. An empty translation writes
    // no line.
    builder.segment(meeting, q("stranger id"), 3, 2, q(""), q("en"), TranscriptSpeakerRole::remote, QUuid::createUuid());
    // A matching participant supplies the label even though the role is unknown. "ko\n" trims to
    // "ko" and merges with the first segment's language.
    builder.segment(meeting, q("anna"), 4, 3, q("번역문"), q("ko\n"), TranscriptSpeakerRole::unknown, anna->id());
    // Added before its neighbour although its order is higher: equal starts are sorted by order, 4
    // before 5. Neither an empty nor an absent language reaches the list.
    builder.segment(meeting, q("same start, later order"), 4, 5, std::nullopt, q(""));
    builder.segment(meeting, q("same start, earlier order"), 4, 4, std::nullopt, std::nullopt);

    const QStringList lines = linesOf(HistoryExporter::markdown(*meeting, std::nullopt, QTimeZone::utc()));
    EXPECT_EQ(lines[9], q("participants: [\"Zed\", \"Anna\", \"Bob\"]"));
    EXPECT_EQ(lines[10], q("languages: [\"EN\", \"en\", \"ko\"]"));
    EXPECT_EQ(lines[14], q("has_translation: true"));
    EXPECT_EQ(lines[15], q("segment_count: 6"));
    const qsizetype at = lines.indexOf(q("## 트랜스크립트"));
    ASSERT_GT(at, 0);
    // Skips the heading and the blank line below it. The empty string closing the expected list
    // comes from the document's final newline.
    const QStringList transcript = lines.mid(at + 2);
    const QStringList expected = {
        q("- **[00:01]** unknown role"),
        q("- **[00:02] 나** mine"),
        q("  - 번역:    "),
        q("- **[00:03] 상대방** stranger id"),
        q("- **[00:04] Anna** anna"),
        q("  - 번역: 번역문"),
        q("- **[00:04]** same start, earlier order"),
        q("- **[00:04]** same start, later order"),
        QString(),
    };
    EXPECT_EQ(transcript, expected);
}

TEST(MarkdownExport, TranslationOfOnlySpacesDoesNotCountAsTranslated) {
    test::MeetingBuilder builder;
    Meeting* meeting = builder.meeting(utc(2025, 1, 1, 0, 0), q("t"));
    builder.segment(meeting, q("a"), 0, 0, q("  \n"));
    const QStringList lines = linesOf(HistoryExporter::markdown(*meeting, std::nullopt, QTimeZone::utc()));
    // The flag looks at trimmed text, whereas the transcript line depends only on the translation
    // being non-empty, so the two disagree here.
    EXPECT_EQ(lines[14], q("has_translation: false"));
    EXPECT_TRUE(lines.contains(q("  - 번역:   ")));
}

TEST(MarkdownExport, SpeakerModeAndEngineNames) {
    test::MeetingBuilder builder;
    Meeting* detailed = builder.meeting(utc(2025, 1, 1, 0, 0), q("t"), QStringLiteral("openAI"),
                                        QStringLiteral("foundationModels"), SpeakerMode::detailed);
    QStringList lines = linesOf(HistoryExporter::markdown(*detailed, std::nullopt, QTimeZone::utc()));
    EXPECT_EQ(lines[13], q("speaker_mode: \"detailed\""));
    EXPECT_EQ(lines[22], q("- 엔진: STT OpenAI (클라우드) · 번역 Apple Intelligence"));
    EXPECT_EQ(lines[23], q("- 화자 구분: 참석자별 분석"));
    EXPECT_EQ(HistoryExporter::sttEngineDisplayName(*detailed), q("OpenAI (클라우드)"));
    EXPECT_EQ(HistoryExporter::translationEngineDisplayName(*detailed), q("Apple Intelligence"));

    // "Mlx" is printed just as stored, like the unknown engine id of the empty meeting.
    Meeting* off = builder.meeting(utc(2025, 1, 1, 0, 0), q("t"), QStringLiteral("whisper"), QStringLiteral("Mlx"));
    lines = linesOf(HistoryExporter::markdown(*off, std::nullopt, QTimeZone::utc()));
    EXPECT_EQ(lines[13], q("speaker_mode: \"off\""));
    EXPECT_EQ(lines[22], q("- 엔진: STT Whisper (로컬) · 번역 Mlx"));
    // Mode off drops the speaker line, so the blank line moves up to 23 and the transcript heading
    // to 24.
    EXPECT_EQ(lines[23], QString());
    EXPECT_EQ(lines[24], q("## 트랜스크립트"));
}

TEST(MarkdownExport, SummarySectionsAppearOnlyWithContent) {
    test::MeetingBuilder builder;
    Meeting* meeting = builder.meeting(utc(2025, 1, 1, 0, 0), q("t"));
    // A section whose only bullet is "없음" ("none") counts as empty, and its heading is left out.
    meeting->setSummary(q("[개요]\n- 없음\n[핵심 논의]\n- 없음\n[결정 사항]\n- 없음\n[액션 아이템]\n- 없음\n[미해결 질문]\n- 없음"));
    QString document = HistoryExporter::markdown(*meeting, std::nullopt, QTimeZone::utc());
    EXPECT_FALSE(document.contains(q("## 개요")));
    EXPECT_FALSE(document.contains(q("## 핵심 논의")));

    // Text ahead of the first bracketed heading goes to the overview section. A "* " bullet is
    // rewritten as "- ", and sections that are absent leave no gap.
    meeting->setSummary(q("첫 줄\n둘째 줄\n[핵심 논의]\n- 논의\n[미해결 질문]\n* 질문 하나\n- 질문 둘"));
    document = HistoryExporter::markdown(*meeting, std::nullopt, QTimeZone::utc());
    EXPECT_TRUE(document.contains(q("\n\n## 개요\n\n첫 줄\n둘째 줄\n\n## 핵심 논의\n\n- 논의\n\n## 미해결 질문\n\n- 질문 하나\n"
                                    "- 질문 둘\n\n## 트랜스크립트\n\n")));
}

TEST(MarkdownExport, RecordingLinkWithoutArgumentIsTheAbsoluteFileURL) {
    test::MeetingBuilder builder;
    Meeting* meeting = builder.meeting(utc(2025, 1, 1, 0, 0), q("t"));
    QString document = HistoryExporter::markdown(*meeting, std::nullopt, QTimeZone::utc());
    EXPECT_FALSE(document.contains(q("회의 녹음 듣기")));

    // The test creates no such file: the link follows from the stored name alone.
    meeting->setRecordingFileName(QStringLiteral("ABC.m4a"));
    document = HistoryExporter::markdown(*meeting, std::nullopt, QTimeZone::utc());
    const QString url = QString::fromUtf8(QUrl::fromLocalFile(appDataDir() + QStringLiteral("/Recordings/ABC.m4a")).toEncoded());
    EXPECT_TRUE(url.startsWith(QStringLiteral("file:///")));
    // Angle brackets around the target keep parentheses in the path from ending the Markdown link
    // early.
    EXPECT_TRUE(document.contains(q("\n\n[회의 녹음 듣기](<") + url + q(">)\n\n## 트랜스크립트"))) << document.toStdString();

    // A name that could leave the recordings folder is no recording.
    meeting->setRecordingFileName(QStringLiteral("../x.m4a"));
    EXPECT_FALSE(HistoryExporter::markdown(*meeting, std::nullopt, QTimeZone::utc()).contains(q("회의 녹음 듣기")));
}

TEST(MarkdownExport, SmallFormatters) {
    EXPECT_EQ(HistoryExporter::yamlList({}), QStringLiteral("[]"));
    EXPECT_EQ(HistoryExporter::yamlList({q("a\"b"), q("c\\")}), q("[\"a\\\"b\", \"c\\\\\"]"));
    // A zone with a quarter-hour part: 05:05:09 plus 5:45 is 10:50:09.
    EXPECT_EQ(HistoryExporter::isoDateTime(utc(2025, 3, 4, 5, 5, 9), QTimeZone(5 * 3600 + 45 * 60)),
              q("2025-03-04T10:50:09+05:45"));
    EXPECT_EQ(HistoryExporter::isoDateTime(utc(2025, 1, 1, 1, 0), QTimeZone(-3600)), q("2025-01-01T00:00:00-01:00"));
    // The date is taken after the shift: 01:00 UTC less two hours is 23:00 on the last day of the
    // previous year.
    EXPECT_EQ(HistoryExporter::isoDate(utc(2025, 1, 1, 1, 0), QTimeZone(-7200)), q("2024-12-31"));
    EXPECT_EQ(HistoryExporter::displayDateTime(utc(2025, 1, 1, 1, 0), QTimeZone(-7200)), q("2024-12-31 23:00"));
}

}  // namespace
}  // namespace velunt
