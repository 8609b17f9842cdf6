/*
 * Works out which online services receive a meeting's sound, text and notes, and words the result
 * for the history window. Stored engine names and hosts are gathered by servedEngines(), reduced
 * to receivers by destination() and onlineService(), and collected in a ProcessingEngines, either
 * for a recorded meeting or for the current settings. processingStatement() turns that into the
 * heading and note of the card and needs nothing but this value. An engine that cannot be
 * recognized is carried along as "not known" and is never presented as local processing.
 */
#include "history_window/processing_location.h"

#include "core/http.h"
#include "history/meeting_usage_statistics.h"
#include "settings/app_settings.h"
#include "summary/meeting_summarizer.h"

#include <QCoreApplication>

#include <algorithm>

namespace velunt {

namespace {

// The texts below are marked with QT_TRANSLATE_NOOP under this same context; if the two differ,
// the lookup misses and the source text is shown.
const char* const kContext = "LocalProcessingStatus";

QString tr(const char* text) { return QCoreApplication::translate(kContext, text); }

const QString kOpenAI = QStringLiteral("OpenAI");
const QString kAnthropic = QStringLiteral("Anthropic");
const QString kOpenAIHost = QStringLiteral("api.openai.com");
const QString kAnthropicHost = QStringLiteral("api.anthropic.com");

// An empty host or the service's own, in any letter case, gives the service's name; a different
// host, such as a proxy, is returned as it is, because that is who gets the data.
QString receiver(const QString& service, const QString& ownHost, const QString& host) {
    if (host.isEmpty() || host.compare(ownHost, Qt::CaseInsensitive) == 0) return service;
    return host;
}

// Keeps the order of first appearance, which is the order the names have in the texts.
void addOnce(QStringList& list, const QString& entry) {
    if (!list.contains(entry)) list << entry;
}

// Kind selects both the set of raw names and the onlineService() overload. An empty list gives
// "known, no services", which reads as local, so a caller for whom empty means "no record" has to
// correct it.
template <typename Kind>
ProcessingDestination destination(const std::vector<MeetingEngineUse>& uses) {
    ProcessingDestination result;
    for (const MeetingEngineUse& use : uses) {
        const auto kind = fromRawValue<Kind>(use.engine);
        if (!kind) {
            // The loop goes on after an unknown name, so the receivers of the other engines are
            // still collected.
            result.known = false;
            continue;
        }
        if (const auto service = onlineService(*kind, use.host)) addOnce(result.services, *service);
    }
    return result;
}

bool isOnlineTranslation(const QString& stored) {
    const auto kind = fromRawValue<TranslationEngineKind>(stored);
    // A name this version cannot read counts as online: it then stays in the list and makes the
    // destination unknown instead of silently local.
    return !kind || onlineService(*kind).has_value();
}

}  // namespace

std::optional<QString> onlineService(STTEngineKind kind, const QString& host) {
    if (kind == STTEngineKind::openAI) return receiver(kOpenAI, kOpenAIHost, host);
    return std::nullopt;
}

std::optional<QString> onlineService(TranslationEngineKind kind, const QString& host) {
    if (kind == TranslationEngineKind::openAI) return receiver(kOpenAI, kOpenAIHost, host);
    return std::nullopt;
}

std::optional<QString> onlineService(SummaryEngineKind kind, const QString& host) {
    switch (kind) {
    case SummaryEngineKind::mlx:
        return std::nullopt;
    case SummaryEngineKind::openAIAPI:
        return receiver(kOpenAI, kOpenAIHost, host);
    // The two command line tools ignore the host: their receiver is named by the service alone.
    case SummaryEngineKind::codex:  // the subscription's tool sends the notes to the same service
        return kOpenAI;
    case SummaryEngineKind::anthropicAPI:
        return receiver(kAnthropic, kAnthropicHost, host);
    case SummaryEngineKind::claudeCode:
        return kAnthropic;
    }
    return std::nullopt;
}

// The stored counters spare a walk through the segments, which are counted when there are none.
bool meetingHasTranslations(Meeting& meeting) {
    if (const auto cached = meeting.cachedCounters()) return cached->translatedSegmentCount > 0;
    return MeetingUsageStatistics::segmentCounters(meeting.orderedSegments()).translatedSegmentCount > 0;
}

ServedEngines servedEngines(const Meeting& meeting, bool hasTranslations) {
    ServedEngines served;
    // An engine taken from the meeting's single field has no host, and the empty host stands for
    // the service's own.
    if (auto uses = meeting.sttEngineUses(); uses && !uses->empty()) served.speech = std::move(*uses);
    else if (!meeting.sttEngine().isEmpty()) served.speech.push_back({meeting.sttEngine(), {}});

    // No list and an empty list differ. An empty list says that no engine was given text, so the
    // configured engine counts only if translations exist all the same. Without a list nothing was
    // recorded, so an online engine counts even with no translation, while a local one still needs
    // some.
    const auto translationUses = meeting.translationEngineUses();
    if (translationUses && !translationUses->empty()) {
        served.translation = *translationUses;
    } else if (!meeting.translationEngine().isEmpty() &&
               (hasTranslations || (!translationUses && isOnlineTranslation(meeting.translationEngine())))) {
        // Translations that came without a kept engine (written back from the captions before the
        // meeting was switched on), or a meeting from before the engines were kept.
        served.translation.push_back({meeting.translationEngine(), {}});
    }
    return served;
}

ProcessingEngines ProcessingEngines::of(Meeting& meeting, SummaryEngineKind current) {
    const ServedEngines served = servedEngines(meeting, meetingHasTranslations(meeting));
    ProcessingEngines engines;
    engines.speech = destination<STTEngineKind>(served.speech);
    // Every recording is expected to have had a speech engine, so an empty list means it was not
    // recorded. An empty translation list stays known: nothing was sent.
    if (served.speech.empty()) engines.speech.known = false;
    engines.translation = destination<TranslationEngineKind>(served.translation);
    // Three cases: no summary leaves the field empty, a summary with a recorded engine gives its
    // destination, and one without gives "not known".
    if (meeting.summary()) {
        if (const auto made = meeting.summaryEngine())
            engines.summary = destination<SummaryEngineKind>({*made});
        else
            engines.summary = ProcessingDestination{false, {}};
    }
    engines.nextSummary = onlineService(current, MeetingSummarizer::serviceHost(current));
    engines.recorded = true;
    return engines;
}

// The summary stays empty and recorded stays false, so the statement speaks of what will happen
// and counts nextSummary among the receivers.
ProcessingEngines ProcessingEngines::of(const AppSettings& settings) {
    // Speech and translation share one base address, so one host serves for both.
    const QString openAIHost = http::openAIBaseUrl().host();
    ProcessingEngines engines;
    if (const auto service = onlineService(settings.sttEngine(), openAIHost)) engines.speech.services << *service;
    if (const auto service = onlineService(settings.translationEngine(), openAIHost)) engines.translation.services << *service;
    const SummaryEngineKind summary = settings.summaryEngine();
    engines.nextSummary = onlineService(summary, MeetingSummarizer::serviceHost(summary));
    return engines;
}

ProcessingStatement processingStatement(const ProcessingEngines& engines) {
    const bool known = engines.speech.known && engines.translation.known;
    const QStringList& sound = engines.speech.services;
    QStringList text;  // what the speech service received already is not told twice
    for (const QString& service : engines.translation.services)
        if (!sound.contains(service)) text << service;
    const QStringList made = engines.summary ? engines.summary->services : QStringList();
    const bool summaryUnknown = engines.summary && !engines.summary->known;
    // A recorded meeting's card tells what happened to it; the settings' what happens from now on.
    const auto tense = [&](const char* past, const char* present) {
        return QCoreApplication::translate(kContext, engines.recorded ? past : present);
    };
    const QString comma = QStringLiteral(", ");

    // The order is sound, translated text, summary. With sound and translation at OpenAI and a
    // summary made by Anthropic, text is empty and the heading lists "OpenAI, Anthropic".
    QStringList received = sound;
    for (const QString& service : text) addOnce(received, service);
    for (const QString& service : made) addOnce(received, service);
    // The settings' card counts the summaries to come; a meeting's counts the one it has.
    if (!engines.recorded && engines.nextSummary) addOnce(received, *engines.nextSummary);

    QStringList sentences;
    // Called after the opening sentence has been added, so the summary's sentences end the note in
    // each branch.
    const auto summarySentences = [&] {
        if (!made.isEmpty())
            sentences << tr(QT_TRANSLATE_NOOP("LocalProcessingStatus", "요약을 만들 때 미팅 노트가 %1에 전송되었습니다."))
                             .arg(made.join(comma));
        if (summaryUnknown)
            sentences << tr(QT_TRANSLATE_NOOP("LocalProcessingStatus", "이 미팅의 요약을 만든 엔진이 기록되어 있지 않습니다."));
        if (!engines.nextSummary) return;
        // A next summary that goes to a service already named for the existing one adds nothing:
        // made by OpenAI and next OpenAI gives one sentence, next Anthropic gives two.
        if (!engines.summary)
            sentences << tr(QT_TRANSLATE_NOOP("LocalProcessingStatus", "요약을 만들면 미팅 노트가 %1에 전송됩니다."))
                             .arg(*engines.nextSummary);
        else if (!made.contains(*engines.nextSummary))
            sentences << tr(QT_TRANSLATE_NOOP("LocalProcessingStatus", "요약을 다시 만들면 미팅 노트가 %1에 전송됩니다."))
                             .arg(*engines.nextSummary);
    };

    ProcessingStatement statement;
    // For the settings, received includes the next summary, so an online summary engine rules this
    // branch out. For a meeting it does not, and the note may add a warning about the next summary
    // while the card stays local.
    if (known && received.isEmpty() && !summaryUnknown) {
        statement.heading = tr(QT_TRANSLATE_NOOP("LocalProcessingStatus", "이 컴퓨터에서 처리"));
        sentences << tr(QT_TRANSLATE_NOOP("LocalProcessingStatus", "현재 미팅 노트는 인터넷으로 전송되지 않습니다."));
        // A meeting kept on this computer so far still warns of a summary that would leave it.
        summarySentences();
        statement.note = sentences.join(QLatin1Char(' '));
        return statement;
    }

    statement.local = false;
    // Checked before the receivers, because with an unknown engine no full list of them can be
    // given.
    if (!known) {
        statement.heading = tr(QT_TRANSLATE_NOOP("LocalProcessingStatus", "처리한 곳을 알 수 없음"));
        sentences << tr(QT_TRANSLATE_NOOP("LocalProcessingStatus", "이 미팅의 소리와 텍스트를 처리한 엔진이 기록되어 있지 않습니다."));
    } else if (!sound.isEmpty() || !text.isEmpty()) {
        statement.heading = tr(QT_TRANSLATE_NOOP("LocalProcessingStatus", "%1에서 처리")).arg(received.join(comma));
        if (!sound.isEmpty())
            sentences << tense(QT_TRANSLATE_NOOP("LocalProcessingStatus", "소리와 텍스트가 %1에 전송되었습니다."),
                               QT_TRANSLATE_NOOP("LocalProcessingStatus", "소리와 텍스트가 %1에 전송됩니다."))
                             .arg(sound.join(comma));
        if (!text.isEmpty())
            sentences << tense(QT_TRANSLATE_NOOP("LocalProcessingStatus", "번역할 텍스트가 %1에 전송되었습니다."),
                               QT_TRANSLATE_NOOP("LocalProcessingStatus", "번역할 텍스트가 %1에 전송됩니다."))
                             .arg(text.join(comma));
    } else {
        // Sound and text stayed here, so the summary alone brought us to this branch: either it
        // has receivers, or the engine that made it is not known and received is empty.
        if (!received.isEmpty())
            statement.heading = tr(QT_TRANSLATE_NOOP("LocalProcessingStatus", "요약은 %1에서 처리")).arg(received.join(comma));
        else
            statement.heading = tr(QT_TRANSLATE_NOOP("LocalProcessingStatus", "요약을 만든 곳을 알 수 없음"));
        sentences << tense(QT_TRANSLATE_NOOP("LocalProcessingStatus", "소리와 텍스트는 이 컴퓨터에서 처리되었습니다."),
                           QT_TRANSLATE_NOOP("LocalProcessingStatus", "소리와 텍스트는 이 컴퓨터에서 처리됩니다."));
    }
    summarySentences();
    statement.note = sentences.join(QLatin1Char(' '));
    return statement;
}

QString emptySummaryText(SummaryEngineKind engine) {
    // The same lookup as for the card's next summary, so both name the same receiver, including a
    // host set in place of the service's own.
    if (const auto service = onlineService(engine, MeetingSummarizer::serviceHost(engine)))
        return QCoreApplication::translate("MeetingDetailView",
                                           "아직 요약이 없습니다. 회의 기록을 %1에 보내 정리해 결정 사항, 액션 아이템, 미해결 질문을 분리할 수 있습니다.")
            .arg(*service);
    return QCoreApplication::translate(
        "MeetingDetailView", "아직 요약이 없습니다. 회의 기록을 이 컴퓨터의 로컬 AI로 정리해 결정 사항, 액션 아이템, 미해결 질문을 분리할 수 있습니다.");
}

}  // namespace velunt
