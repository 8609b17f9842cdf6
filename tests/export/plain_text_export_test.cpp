/*
 * Pins the text that HistoryExporter::plainText builds from a meeting, character for character.
 * MeetingBuilder makes the meeting and its segments, and the time zone passed in decides how the
 * UTC times are printed. One test compares with a golden file, the others spell out the expected
 * text.
 */
#include "export/history_exporter.h"

#include "export_test_support.h"
#include "support/test_env.h"

#include <QFile>

#include <gtest/gtest.h>

namespace velunt {
namespace {

using test::q;
using test::utc;

TEST(PlainTextExport, ExampleMeetingMatchesTheGoldenFile) {
    test::MeetingBuilder builder;
    Meeting* meeting = builder.exampleMeeting();
    QFile file(test::sourcePath(QStringLiteral("tests/export/golden/example_plus0900.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(HistoryExporter::plainText(*meeting, test::seoulOffset()).toStdString(), file.readAll().toStdString());
}

TEST(PlainTextExport, OpenMeetingWithoutSegmentsOrSpeakerMode) {
    test::MeetingBuilder builder;
    Meeting* meeting = builder.meeting(utc(2025, 3, 4, 5, 5, 9), q("제목\n둘째 줄"), QStringLiteral("whisper"),
                                       QStringLiteral("unknownEngine"));
    // A meeting without an end time prints the running mark instead. An engine id without a
    // display name is printed as it stands, and the speaker line is left out.
    EXPECT_EQ(HistoryExporter::plainText(*meeting, QTimeZone::utc()),
              q("제목\n둘째 줄\n2025-03-04 05:05 ~ (진행 중)\nSTT: Whisper (로컬) · 번역: unknownEngine\n\n"));
}

TEST(PlainTextExport, SegmentLinesAndTranslations) {
    test::MeetingBuilder builder;
    Meeting* meeting = builder.meeting(utc(2025, 3, 4, 5, 5, 9), q("t"), QStringLiteral("openAI"), QStringLiteral("mlx"),
                                       SpeakerMode::sourceSeparated);
    meeting->setEndedAt(utc(2025, 3, 4, 6, 0));
    // Lines follow the start time, so the segment added second is printed first. Its start of -4
    // becomes 00:00, and 3725.7 becomes 62:05: 62 * 60 + 5 = 3725, with the fraction dropped and
    // the minutes not folded into hours. A translation made of spaces still gets a line; an empty
    // one gets none.
    builder.segment(meeting, q("no label"), 3725.7, 0, q("   "));
    builder.segment(meeting, q("remote"), -4, 1, q(""), std::nullopt, TranscriptSpeakerRole::remote);
    EXPECT_EQ(HistoryExporter::plainText(*meeting, QTimeZone::utc()),
              q("t\n2025-03-04 05:05 ~ 2025-03-04 06:00\nSTT: OpenAI (클라우드) · 번역: AI 모델 번역 (로컬)\n"
                "화자 구분: 나와 상대방\n\n[00:00] 상대방: remote\n[62:05] no label\n           \n"));
}

}  // namespace
}  // namespace velunt
