/*
 * Checks how a summary written as plain text is sorted into an overview and four lists. A line
 * recognised as a heading selects the section for the lines after it, and lines before any heading
 * belong to the overview. Other lines are cleaned of one bullet and added to the current section,
 * unless nothing is left or the item is just "없음" (none). Overview lines are joined with line
 * breaks, while the other sections stay lists.
 */
#include "export/meeting_summary_presentation.h"

#include "export_test_support.h"

#include <gtest/gtest.h>

namespace velunt {
namespace {

using test::q;

QStringList list(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* item : items) out << q(item);
    return out;
}

struct Expected {
    const char* overview;
    QStringList discussions, decisions, actions, questions;
};

// Decomposed Hangul (conjoining jamo) for a heading word and for "없음".
QString decomposed(const char* precomposed) {
    // Form D splits each syllable into its jamo, so the text looks the same but has other code
    // points. A plain comparison with the composed heading words or with "없음" would not match it.
    return QString::fromUtf8(precomposed).normalized(QString::NormalizationForm_D);
}

TEST(MeetingSummaryPresentation, ParsesTheTextsEnginesWrite) {
    struct Case {
        const char* name;
        QString text;
        Expected expected;
    };
    // The rows mark where a rule ends. "없음" is dropped as a whole item, yet "없음 다만 하나" stays
    // because more text follows. "## [핵심 논의]" and "[ 액션 아이템 ]##" are headings, while "결정 사항:" and
    // "**액션 아이템**" remain items of the section before them. A section that comes back adds to its
    // earlier items: the two "[결정 사항]" blocks give "1" and "2".
    const Case cases[] = {
        {"requested layout", q("[개요]\n- 회의 개요 한 줄\n\n[결정 사항]\n- 없음\n[액션 아이템]\n- 보고서 작성"),
         {"회의 개요 한 줄", {}, {}, list({"보고서 작성"}), {}}},
        {"two overview lines", q("[개요]\n- 첫째\n- 둘째"), {"첫째\n둘째", {}, {}, {}, {}}},
        {"no heading at all", q("  첫 줄  \n\n• 둘째 줄\n* 셋째"), {"첫 줄\n둘째 줄\n셋째", {}, {}, {}, {}}},
        {"CRLF line ends", q("[핵심 논의]\r\n- 하나\r\n- 둘\r\n\r\n[미해결 질문]\r\n- 왜?\r\n"),
         {"", list({"하나", "둘"}), {}, {}, list({"왜?"})}},
        {"other line breaks", q("[결정 사항]\u2028- 가\u2029- 나\u0085- 다\x0b- 라\x0c- 마"),
         {"", {}, list({"가", "나", "다", "라", "마"}), {}, {}}},
        {"markdown headings and decoration",
         q("## [핵심 논의]\n- a\n#결정 사항\n- b\n[ 액션 아이템 ]##\n- c\n요약\n- d\n### 미해결 질문 ###\n- e"),
         {"d", list({"a"}), list({"b"}), list({"c"}), list({"e"})}},
        {"colon and bold headings are items", q("[결정 사항]\n결정 사항:\n**액션 아이템**\n- 실제 결정"),
         {"", {}, list({"결정 사항:", "**액션 아이템**", "실제 결정"}), {}, {}}},
        {"one bullet removed", q("[액션 아이템]\n- - 두 번\n-붙임\n1. 번호\n+ 더하기\n• • 점\n*  별"),
         {"", {}, {}, list({"- 두 번", "-붙임", "1. 번호", "+ 더하기", "• 점", "별"}), {}}},
        {"none dropped everywhere", q("없음\n- 없음\n[핵심 논의]\n없음\n- 없음 다만 하나\n- \n-"),
         {"", list({"없음 다만 하나"}), {}, {}, {}}},
        {"sections repeat and accumulate", q("앞의 개요\n[결정 사항]\n- 1\n[개요]\n- 뒤의 개요\n[결정 사항]\n- 2"),
         {"앞의 개요\n뒤의 개요", {}, list({"1", "2"}), {}, {}}},
        {"decomposed headings and none",
         QStringLiteral("[") + decomposed("핵심 논의") + QStringLiteral("]\n- ") + decomposed("없음") +
             QStringLiteral("\n- 항목\n## ") + decomposed("미해결 질문") + QStringLiteral("\n- 질문"),
         {"", list({"항목"}), {}, {}, list({"질문"})}},
        {"blank lines, spaces and stray carriage returns", q("\r\n   \n\t\r\r"), {"", {}, {}, {}, {}}},
        {"empty text", QString(), {"", {}, {}, {}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MeetingSummaryPresentation p(c.text);
        EXPECT_EQ(p.overview, q(c.expected.overview));
        EXPECT_EQ(p.discussions, c.expected.discussions);
        EXPECT_EQ(p.decisions, c.expected.decisions);
        EXPECT_EQ(p.actions, c.expected.actions);
        EXPECT_EQ(p.questions, c.expected.questions);
    }
}

TEST(MeetingSummaryPresentation, ValuesCompareByAllFiveSections) {
    // Equality looks at the parsed sections, not at the source text: a lone "- 없음" is dropped and
    // leaves the same five empty sections as no text at all.
    EXPECT_EQ(MeetingSummaryPresentation(QString()), MeetingSummaryPresentation(q("\n\n- 없음")));
    EXPECT_EQ(MeetingSummaryPresentation(q("[개요]\n- a")), MeetingSummaryPresentation(q("a")));
    // The same item under another heading makes a different value. The == is written out so that
    // the operator itself is tested.
    EXPECT_FALSE(MeetingSummaryPresentation(q("[결정 사항]\n- a")) == MeetingSummaryPresentation(q("[액션 아이템]\n- a")));
}

TEST(MeetingSummaryPresentation, CleanedItemRemovesAtMostOneMarker) {
    const std::pair<const char*, const char*> cases[] = {
        {"  - 항목  ", "항목"}, {"- - 항목", "- 항목"}, {"•  점", "점"}, {"* 별", "별"}, {"** 굵게", "** 굵게"},
        {"-항목", "-항목"},     {"- ", ""},             {"*", ""},             {"", ""},       {"\t* \t탭\t", "탭"},
    };
    // A marker counts when white space follows it or the line ends there: "* 별" gives "별" and "*"
    // gives nothing, but "-항목" and "** 굵게" stay whole. "- - 항목" loses the first marker and keeps
    // the second. White space is trimmed at both ends.
    for (const auto& [line, item] : cases) EXPECT_EQ(MeetingSummaryPresentation::cleanedItem(q(line)), q(item)) << line;
}

}  // namespace
}  // namespace velunt
