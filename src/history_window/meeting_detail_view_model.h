#pragma once

// What the meeting detail pane shows, computed from one stored meeting: the header chips, the
// counts, the summary sections and the transcript lines. Plain values, so the rules can be checked
// without widgets; the pane recomputes them whenever the meeting changes.

#include "history/meeting_counters.h"
#include "settings/shared_enums.h"

#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace velunt {

class Meeting;
class MeetingSegment;

// A stored summary split into its sections.
struct MeetingSummarySections {
    QString overview;
    QStringList discussions;
    QStringList decisions;
    QStringList actions;
    QStringList questions;

    bool operator==(const MeetingSummarySections&) const = default;
};

// Turns a stored summary text into its sections (the exporter's summary parser in production).
using MeetingSummaryParser = std::function<MeetingSummarySections(const QString&)>;

// One chip of the header row.
struct MeetingMetadataChip {
    QString systemImage;
    QString text;
    QColor tint;
    QString helpText;

    bool operator==(const MeetingMetadataChip&) const = default;
};

// The three kinds of the insight board, in board order.
enum class MeetingInsightKind { actions, decisions, questions };

template <>
struct StringEnum<MeetingInsightKind> {
    static constexpr std::array cases{std::pair{MeetingInsightKind::actions, "actions"},
                                      std::pair{MeetingInsightKind::decisions, "decisions"},
                                      std::pair{MeetingInsightKind::questions, "questions"}};
};

QString title(MeetingInsightKind kind);
const QColor& color(MeetingInsightKind kind);
const QStringList& items(const MeetingSummarySections& sections, MeetingInsightKind kind);
// The kinds that have items, always in the order actions, decisions, questions.
std::vector<MeetingInsightKind> visibleInsightKinds(const MeetingSummarySections& sections);

// One transcript line.
struct TranscriptLine {
    QString speaker;
    bool isMe = false;
    QString time;
    QString originalText;
    std::optional<QString> translatedText;  // only a translation that is not blank

    bool operator==(const TranscriptLine&) const = default;
};

class MeetingDetailViewModel {
public:
    struct Environment {
        QLocale locale;
        QTimeZone timeZone = QTimeZone::systemTimeZone();
        // Without one, the whole stored text is the overview.
        MeetingSummaryParser parseSummary;
    };

    MeetingDetailViewModel(Meeting& meeting, Environment environment);

    // Segment and translated-segment counts: the stored counters when all four are stored, else
    // counted over the segments.
    std::int64_t segmentCount() const { return m_counters.segmentCount; }
    bool hasTranslation() const { return m_counters.translatedSegmentCount > 0; }
    // The transcript shows and the summary action runs when the count says there are segments.
    bool hasSegments() const { return segmentCount() > 0; }
    bool canSummarize() const { return hasSegments(); }

    QString dateText() const;
    std::vector<MeetingMetadataChip> chips() const;
    // "N개 구간", plus " · 원문과 번역" when the meeting has translations.
    QString countText() const;
    bool showsRecordingCard() const;
    // At most this much of a stored summary is parsed and shown, and at most this many items of
    // each list.
    static constexpr qsizetype kShownSummaryLimit = 100'000;
    static constexpr qsizetype kShownSummaryItemLimit = 200;
    // None when there is no summary or it is blank.
    const std::optional<MeetingSummarySections>& summarySections() const { return m_sections; }
    // The stored summary was longer than what is shown.
    bool summaryIsCut() const { return m_summaryIsCut; }
    // The label of the summary button while idle.
    QString summaryButtonTitle() const;
    const std::vector<TranscriptLine>& transcriptLines() const { return m_lines; }

    // "%02d:%02d" of whole minutes and seconds, truncated toward zero; negative or not finite gives 00:00.
    static QString timestamp(double seconds);
    static QString speakerText(const MeetingSegment& segment);
    static QString sttEngineDisplayName(const QString& stored);
    static QString translationEngineDisplayName(const QString& stored);

private:
    Meeting& m_meeting;
    Environment m_env;
    MeetingCounters m_counters;
    std::optional<MeetingSummarySections> m_sections;
    bool m_summaryIsCut = false;
    std::vector<TranscriptLine> m_lines;
};

}  // namespace velunt
