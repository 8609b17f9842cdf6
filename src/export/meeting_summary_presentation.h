#pragma once

// A stored meeting summary split into its five sections. Summaries are asked for in a fixed
// layout of bracketed headings and "- " items; the parser also takes Markdown headings, two other
// bullet markers, the heading "요약" for the overview and text without any heading, because the
// engines do not always keep the layout.

#include <QString>
#include <QStringList>

namespace velunt {

struct MeetingSummaryPresentation {
    QString overview;          // the overview lines joined with "\n"
    QStringList discussions;   // "핵심 논의"
    QStringList decisions;     // "결정 사항"
    QStringList actions;       // "액션 아이템"
    QStringList questions;     // "미해결 질문"

    MeetingSummaryPresentation() = default;
    // Never fails: a text without any usable line gives an empty value.
    explicit MeetingSummaryPresentation(const QString& summaryText);

    // The item text of one line: trimmed, at most one leading "- ", "• " or "* " removed, trimmed again.
    static QString cleanedItem(const QString& line);

    bool operator==(const MeetingSummaryPresentation&) const = default;
};

}  // namespace velunt
