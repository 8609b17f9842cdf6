/*
 * Flattens a meeting's segments into one labelled text, cuts it to the size allowed for the chosen
 * engine, and hands it with the fixed prompt to an engine built for that one call. The text is
 * settled first, so a meeting without words ends before the keyring is asked or an engine exists.
 * Only the two API kinds then read a key. The engine's answer is checked for length and passed on
 * as it is. The overload without Services fills in the defaults and forwards to the other.
 */
#include "summary/meeting_summarizer.h"

#include "summary/summary_request.h"

#include "core/main_thread.h"
#include "core/text.h"
#include "history/meeting.h"
#include "history/meeting_participant.h"
#include "history/meeting_segment.h"
#include "summary/anthropic_summary_engine.h"
#include "summary/mlx_summary_engine.h"
#include "summary/openai_summary_engine.h"
#include "summary/subscription_cli_summary_engine.h"

#include <QCoreApplication>

namespace velunt {

MeetingSummarizer::SummarizerError MeetingSummarizer::SummarizerError::emptyTranscript() {
    return SummarizerError(QCoreApplication::translate("MeetingSummarizer", "요약할 트랜스크립트가 없습니다."));
}

const QString& MeetingSummarizer::systemPrompt() {
    // Built on the first call and shared afterwards, so callers may hold on to the reference. Each
    // empty QString becomes the blank line between two sections once the list is joined.
    static const QString prompt = QStringList{
        QStringLiteral("너는 근거 중심 회의 기록 도우미다. 화자 레이블이 있는 경우 누가 말했는지 유지하고, 트랜스크립트에 없는 내용은 추측하지 마라. "
                       "한국어로만 아래 형식으로 정리하고 형식 외의 말은 출력하지 마라."),
        QString(),
        QStringLiteral("[개요]"),
        QStringLiteral("- 회의 목적과 결론을 2~3문장"),
        QString(),
        QStringLiteral("[핵심 논의]"),
        QStringLiteral("- 핵심 내용 3~6개"),
        QString(),
        QStringLiteral("[결정 사항]"),
        QStringLiteral("- 합의하거나 확정한 내용. 없으면 \"- 없음\""),
        QString(),
        QStringLiteral("[액션 아이템]"),
        QStringLiteral("- 할 일 \u00B7 담당자 \u00B7 기한. 확인되지 않은 값은 \"미정\", 항목이 없으면 \"- 없음\""),
        QString(),
        QStringLiteral("[미해결 질문]"),
        QStringLiteral("- 회의에서 답하지 못한 질문. 없으면 \"- 없음\""),
    }.join(QLatin1Char('\n'));
    return prompt;
}

QString MeetingSummarizer::omissionMarker() { return QStringLiteral("(앞부분 생략)\n"); }

// Limits are counted in graphemes, as boundedTranscript does. Every kind except mlx gets the large
// limit, so a newly added local kind would need its own case here.
qsizetype MeetingSummarizer::budget(SummaryEngineKind kind) { return kind == SummaryEngineKind::mlx ? localBudget : onlineBudget; }

QString MeetingSummarizer::serviceHost(SummaryEngineKind kind) {
    switch (kind) {
    // The host comes from the same URL helper that OpenAISummaryEngine::request() uses, so the two
    // cannot drift apart.
    case SummaryEngineKind::openAIAPI: return summaryOpenAIURL(QStringLiteral("chat/completions")).host();
    case SummaryEngineKind::anthropicAPI: return summaryAnthropicURL(QStringLiteral("v1/messages")).host();
    case SummaryEngineKind::mlx:
    case SummaryEngineKind::codex:
    case SummaryEngineKind::claudeCode: return {};
    }
    return {};
}

std::optional<QString> MeetingSummarizer::speakerLabel(const MeetingSegment& segment, Meeting& meeting) {
    // An ID that matches no participant falls through to the role's label instead of leaving the
    // line unlabelled.
    if (const std::optional<QUuid> speaker = segment.speakerID()) {
        for (const MeetingParticipant* participant : meeting.participants())
            if (participant->id() == *speaker) return participant->displayName();
    }
    return displayLabel(segment.speakerRole());
}

MeetingSummarizer::TranscriptLines MeetingSummarizer::transcriptLine(const MeetingSegment& segment, Meeting& meeting) {
    const std::optional<QString> label = speakerLabel(segment, meeting);
    // The label is part of the line from here on, so its brackets and space count toward the
    // budget too.
    const QString prefix = label ? QLatin1Char('[') + *label + QStringLiteral("] ") : QString();
    // A blank text gives an empty line, so that a label alone never counts as something said.
    auto labelled = [&](const QString& text) { return text::isBlank(text) ? QString() : prefix + text; };
    TranscriptLines lines;
    lines.original = labelled(segment.originalText());
    // Stays unset when no translation is stored, and is empty when a blank one is.
    // boundedTranscript treats both alike and falls back to the original.
    if (const std::optional<QString> translated = segment.translatedText()) lines.translated = labelled(*translated);
    return lines;
}

QString MeetingSummarizer::boundedTranscript(const std::vector<TranscriptLines>& candidates, qsizetype limit) {
    QStringList chosen;
    for (const TranscriptLines& candidate : candidates) {
        if (candidate.translated) {
            const QString translated = text::trimmed(*candidate.translated);
            if (!translated.isEmpty()) {
                // Taking the translation skips the original, so a segment never appears in both
                // languages.
                chosen << translated;
                continue;
            }
        }
        const QString original = text::trimmed(candidate.original);
        if (!original.isEmpty()) chosen << original;
    }

    QStringList kept;
    qsizetype total = 0;
    // Walks from the newest line back; the extra one in each cost pays for the line feed. With
    // limit 10 and lines of 4, 3 and 5 graphemes, 5+1 gives 6, 3+1 brings it to exactly 10 and
    // still fits, and 4+1 would make 15, so the last two lines stay.
    for (qsizetype i = chosen.size() - 1; i >= 0; --i) {
        const qsizetype cost = text::graphemeCount(chosen[i]) + 1;
        // Stops at the first line that does not fit, even if a shorter, older one would: the kept
        // lines are then an unbroken end of the meeting, with no silent gap in the middle.
        if (total + cost > limit) break;
        total += cost;
        kept.prepend(chosen[i]);
    }
    // The newest line alone is over the budget: what fits of it, rather than nothing at all.
    if (kept.isEmpty() && !chosen.isEmpty() && limit > 1) kept << text::graphemePrefix(chosen.last(), limit - 1);

    const QString joined = kept.join(QLatin1Char('\n'));
    // The second test is for a lone line that was cut: one kept out of one chosen looks complete
    // by count, and only the changed text shows it. The marker is not charged to the limit, so a
    // shortened result can exceed it by the marker's length. With no lines at all the result is
    // empty and has no marker, which summarize relies on.
    const bool shortened = kept.size() < chosen.size() || (!kept.isEmpty() && kept.last() != chosen.last());
    return shortened ? omissionMarker() + joined : joined;
}

QString MeetingSummarizer::transcript(Meeting& meeting, SummaryEngineKind kind) {
    std::vector<TranscriptLines> lines;
    // The order matters: boundedTranscript takes the end of this list as the newest part.
    for (const MeetingSegment* segment : meeting.orderedSegments()) lines.push_back(transcriptLine(*segment, meeting));
    return boundedTranscript(lines, budget(kind));
}

QString MeetingSummarizer::readAPIKey(SummaryEngineKind kind, const KeychainStore& keychain) {
    // Meant for the two API kinds only; any kind other than openAIAPI reads the Anthropic account.
    return kind == SummaryEngineKind::openAIAPI ? requireAPIKey(KeychainStore::openAIAccount(), QStringLiteral("OpenAI"), keychain)
                                                : requireAPIKey(KeychainStore::anthropicAccount(), QStringLiteral("Anthropic"), keychain);
}

std::unique_ptr<SummaryEngine> MeetingSummarizer::makeEngine(SummaryEngineKind kind, const QString& model, const QString& effort,
                                                             const Services& services, const QString& apiKey) {
    // The key reaches only the API engines, and the effort every engine except mlx. Both
    // command-line tools share toolTimeout and the clock from the services.
    switch (kind) {
    case SummaryEngineKind::mlx:
        return std::make_unique<MLXSummaryEngine>(model, services.mlxRuntime);
    case SummaryEngineKind::openAIAPI:
        return std::make_unique<OpenAISummaryEngine>(apiKey, model, effort);
    case SummaryEngineKind::anthropicAPI:
        return std::make_unique<AnthropicSummaryEngine>(apiKey, model, effort);
    case SummaryEngineKind::claudeCode:
        return std::make_unique<SubscriptionCLISummaryEngine>(SubscriptionCLITool::claude, model, effort, toolTimeout, services.clock);
    case SummaryEngineKind::codex:
        return std::make_unique<SubscriptionCLISummaryEngine>(SubscriptionCLITool::codex, model, effort, toolTimeout, services.clock);
    }
    throw std::logic_error("unknown summary engine kind");
}

QCoro::Task<QString> MeetingSummarizer::summarize(Meeting& meeting, SummaryEngineKind kind, QString model, QString effort,
                                                  std::stop_token stop) {
    // Arguments are made outside the co_await expression (GCC 12 destroys temporaries there twice).
    QCoro::Task<QString> task = summarize(meeting, kind, std::move(model), std::move(effort), Services{}, std::move(stop));
    QString result = co_await std::move(task);
    co_return result;
}

QCoro::Task<QString> MeetingSummarizer::summarize(Meeting& meeting, SummaryEngineKind kind, QString model, QString effort,
                                                  Services services, std::stop_token stop) {
    // Everything of the meeting is read here, before the first suspension.
    const QString text = transcript(meeting, kind);
    if (text.isEmpty()) throw SummarizerError::emptyTranscript();
    QString key;
    if (kind == SummaryEngineKind::openAIAPI || kind == SummaryEngineKind::anthropicAPI) {
        // The keyring may ask the desktop for its password before it gives out the key: the wait
        // happens on a thread of its own, so the window that asked keeps running meanwhile.
        auto reading = runOffMain([keychain = services.keychain, kind] { return readAPIKey(kind, keychain); });
        key = co_await std::move(reading);
    }
    // Owned by this frame because the engine's coroutine is a member function working on the
    // engine's fields: it has to outlive the co_await below.
    std::unique_ptr<SummaryEngine> engine = makeEngine(kind, model, effort, services, key);
    QCoro::Task<QString> task = engine->summarize(systemPrompt(), text, std::move(stop));
    QString summary = co_await std::move(task);
    // Checked here rather than in an engine, so the limit holds for every kind; exactly
    // maxSummaryLength still passes.
    if (summary.size() > maxSummaryLength) throw SummaryEngineError::summaryTooLong(maxSummaryLength);
    co_return summary;
}

}  // namespace velunt
