/*
 * Turns one stored meeting into the plain values the detail pane shows. The constructor does the
 * heavy work once: it copies the segments into transcript lines, settles the counters, then cuts
 * and parses the summary. Those results are a snapshot, while the dates, chips and button title
 * are read from the meeting at each call, so after a change a new model is needed to keep the two
 * in step. The model holds the meeting by reference, so the meeting must outlive it. The counters,
 * not the lines, decide the count text and whether the meeting counts as translated.
 */
#include "history_window/meeting_detail_view_model.h"

#include "history/meeting.h"
#include "history/meeting_participant.h"
#include "history/meeting_segment.h"
#include "history/meeting_usage_statistics.h"
#include "history_window/meeting_index.h"
#include "history_window/processing_location.h"
#include "overlay/velunt_workspace_style.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace velunt {

namespace {

// The context is spelled out because free functions have no `tr()`. It must match the context in
// the translation catalogue, or the source text is shown untranslated.
QString trd(const char* text) { return QCoreApplication::translate("MeetingDetailView", text); }

// Without copying: a stored summary may be megabytes long.
bool isBlank(const QString& text) {
    // An empty text is blank too, since `all_of` over nothing is true. Ordinary text ends the scan
    // at its first visible character.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

// The first `limit` characters, not splitting a surrogate pair.
QString head(const QString& text, qsizetype limit) {
    if (text.size() <= limit) return text;
    // With a limit of 100,000 and a high surrogate at index 99,999, its other half would fall
    // outside the cut, so only 99,999 units are kept. Testing `limit > 0` first keeps the index
    // from going below zero.
    if (limit > 0 && text.at(limit - 1).isHighSurrogate()) --limit;
    return text.left(limit);
}

}  // namespace

QString title(MeetingInsightKind kind) {
    switch (kind) {
    case MeetingInsightKind::actions: return trd("액션 아이템");
    case MeetingInsightKind::decisions: return trd("결정 사항");
    case MeetingInsightKind::questions: return trd("미해결 질문");
    }
    return {};
}

const QColor& color(MeetingInsightKind kind) {
    switch (kind) {
    case MeetingInsightKind::actions: return VeluntWorkspaceStyle::workspaceAccentBright();
    case MeetingInsightKind::decisions: return VeluntWorkspaceStyle::workspaceSuccess();
    case MeetingInsightKind::questions: return VeluntWorkspaceStyle::workspaceWarning();
    }
    return VeluntWorkspaceStyle::workspaceAccentBright();
}

// The result refers into `sections`, so it must not be kept longer than that object; calling this
// with a temporary leaves a dangling reference.
const QStringList& items(const MeetingSummarySections& sections, MeetingInsightKind kind) {
    switch (kind) {
    case MeetingInsightKind::actions: return sections.actions;
    case MeetingInsightKind::decisions: return sections.decisions;
    case MeetingInsightKind::questions: return sections.questions;
    }
    return sections.actions;
}

std::vector<MeetingInsightKind> visibleInsightKinds(const MeetingSummarySections& sections) {
    std::vector<MeetingInsightKind> kinds;
    for (const auto kind : {MeetingInsightKind::actions, MeetingInsightKind::decisions, MeetingInsightKind::questions})
        if (!items(sections, kind).isEmpty()) kinds.push_back(kind);
    return kinds;
}

MeetingDetailViewModel::MeetingDetailViewModel(Meeting& meeting, Environment environment)
    : m_meeting(meeting), m_env(std::move(environment)) {
    // The same ordered list feeds the lines and, when no counters are stored, the count below.
    const std::vector<MeetingSegment*> ordered = meeting.orderedSegments();
    m_lines.reserve(ordered.size());
    for (const MeetingSegment* segment : ordered) {
        TranscriptLine line;
        line.speaker = speakerText(*segment);
        line.isMe = segment->speakerRole() == TranscriptSpeakerRole::me;
        line.time = timestamp(segment->start());
        line.originalText = segment->originalText();
        // A blank translation is dropped here, so the line has the original text only. This does
        // not touch the counters, which may come from the store.
        if (const auto translated = segment->translatedText(); translated && !isBlank(*translated))
            line.translatedText = *translated;
        m_lines.push_back(std::move(line));
    }

    // Stored counters decide, as they do in the index; only a meeting without them is counted.
    if (const auto cached = meeting.cachedCounters())
        m_counters = *cached;
    else
        m_counters = MeetingUsageStatistics::segmentCounters(ordered);

    if (const auto summary = meeting.summary(); summary && !isBlank(*summary)) {
        // A summary is a few thousand characters; a runaway one is shown only in part, so that
        // opening its meeting never stalls the window.
        const QString shown = head(*summary, kShownSummaryLimit);
        // Compared before any trimming or parsing, so the flag tells only of text dropped by the
        // limit.
        m_summaryIsCut = shown.size() < summary->size();
        if (m_env.parseSummary)
            m_sections = m_env.parseSummary(shown);
        else
            m_sections = MeetingSummarySections{shown.trimmed(), {}, {}, {}, {}};
        // Each list is limited on its own: one with 230 items keeps its first 200 and sets the
        // flag. The flag is only ever raised here, so a cut made by length above stays recorded.
        for (QStringList* list : {&m_sections->discussions, &m_sections->decisions, &m_sections->actions, &m_sections->questions}) {
            if (list->size() <= kShownSummaryItemLimit) continue;
            list->erase(list->begin() + kShownSummaryItemLimit, list->end());
            m_summaryIsCut = true;
        }
    }
}

QString MeetingDetailViewModel::dateText() const {
    const QString startText = abbreviatedDateTimeText(m_meeting.startedAt().toTimeZone(m_env.timeZone), m_env.locale);
    // A meeting without an end is shown as still running. Otherwise the end is given as a time
    // alone, without its date, in the same time zone as the start.
    const auto ended = m_meeting.endedAt();
    if (!ended) return trd("%1 ~ 진행 중").arg(startText);
    return startText + QStringLiteral(" ~ ") +
           m_env.locale.toString(ended->toTimeZone(m_env.timeZone).time(), QLocale::ShortFormat);
}

std::vector<MeetingMetadataChip> MeetingDetailViewModel::chips() const {
    const QColor& tertiary = VeluntWorkspaceStyle::workspaceTextTertiary();
    std::vector<MeetingMetadataChip> chips;
    chips.push_back({QStringLiteral("calendar"), dateText(), tertiary, {}});
    // Every engine that worked on the meeting, as the processing card counts them: "번역 없음" only
    // when no text was given to a translation engine.
    const ServedEngines served = servedEngines(m_meeting, hasTranslation());
    // Duplicates are found by display name, not by stored identifier, so two identifiers with the
    // same name appear once, at the place of the first use.
    const auto names = [](const std::vector<MeetingEngineUse>& uses, QString (*displayName)(const QString&)) {
        QStringList list;
        for (const MeetingEngineUse& use : uses)
            if (const QString name = displayName(use.engine); !list.contains(name)) list << name;
        return list.join(QStringLiteral(", "));
    };
    chips.push_back({QStringLiteral("waveform"), names(served.speech, &sttEngineDisplayName), tertiary, trd("음성 인식 엔진")});
    chips.push_back({QStringLiteral("globe"),
                     served.translation.empty() ? trd("번역 없음") : names(served.translation, &translationEngineDisplayName),
                     tertiary, trd("번역 엔진")});
    if (m_meeting.speakerMode() != SpeakerMode::off)
        chips.push_back({QStringLiteral("person.2"), title(m_meeting.speakerMode()), tertiary, {}});
    chips.push_back({QStringLiteral("lock.fill"), trd("로컬에 저장됨"), VeluntWorkspaceStyle::workspaceSuccess(), {}});
    return chips;
}

QString MeetingDetailViewModel::countText() const {
    // The count in the view's locale (with its digit grouping); the count picks the plural form.
    QString text = QCoreApplication::translate("MeetingDetailView", "%1개 구간", nullptr, int(segmentCount()))
                       .arg(m_env.locale.toString(static_cast<qlonglong>(segmentCount())));
    if (hasTranslation()) text += trd(" · 원문과 번역");
    return text;
}

bool MeetingDetailViewModel::showsRecordingCard() const {
    return m_meeting.recordingFileName().has_value() || m_meeting.recordingError().has_value();
}

QString MeetingDetailViewModel::summaryButtonTitle() const {
    return m_meeting.summary() ? trd("요약 다시 만들기") : trd("요약 만들기");
}

QString MeetingDetailViewModel::timestamp(double seconds) {
    // Finiteness is tested first because NaN compares false with everything and would pass the
    // test for negatives.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // The cap keeps the conversion in range, as casting a double too large for `long long` is
    // undefined. For example, 3725.9 becomes 3725 and is shown as 62:05: minutes run on past 59
    // and are not turned into hours.
    const auto whole = static_cast<long long>(std::trunc(std::min(seconds, 1e15)));
    return QString::asprintf("%02lld:%02lld", whole / 60, whole % 60);
}

QString MeetingDetailViewModel::speakerText(const MeetingSegment& segment) {
    // Names are tried from the most specific to the least: the participant with the segment's
    // speaker identifier, then the label of its role, then a general word. An identifier that
    // matches no participant falls through to the role. The participants are searched again for
    // each segment, so the constructor's cost grows with both numbers.
    if (Meeting* meeting = segment.meeting(); meeting && segment.speakerID()) {
        for (const MeetingParticipant* participant : meeting->participants())
            if (participant->id() == *segment.speakerID()) return participant->displayName();
    }
    if (const auto label = displayLabel(segment.speakerRole())) return *label;
    return trd("화자");
}

QString MeetingDetailViewModel::sttEngineDisplayName(const QString& stored) {
    // A stored value that matches no known engine is shown as it stands, so its chip still names
    // something. Translation engines below follow the same rule.
    if (const auto kind = fromRawValue<STTEngineKind>(stored)) return displayName(*kind);
    return stored;
}

QString MeetingDetailViewModel::translationEngineDisplayName(const QString& stored) {
    if (const auto kind = fromRawValue<TranslationEngineKind>(stored)) return displayName(*kind);
    return stored;
}

}  // namespace velunt
