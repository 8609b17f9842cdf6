#include "history_window/processing_location.h"

#include "history/meeting.h"
#include "settings/app_settings.h"

#include <QCoreApplication>
#include <QStringList>

namespace velunt {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("LocalProcessingStatus", text); }

const QString kOpenAI = QStringLiteral("OpenAI");
const QString kAnthropic = QStringLiteral("Anthropic");

}  // namespace

std::optional<QString> onlineService(STTEngineKind kind) {
    if (kind == STTEngineKind::openAI) return kOpenAI;
    return std::nullopt;
}

std::optional<QString> onlineService(TranslationEngineKind kind) {
    if (kind == TranslationEngineKind::openAI) return kOpenAI;
    return std::nullopt;
}

std::optional<QString> onlineService(SummaryEngineKind kind) {
    switch (kind) {
    case SummaryEngineKind::mlx:
        return std::nullopt;
    case SummaryEngineKind::openAIAPI:
    case SummaryEngineKind::codex:  // the subscription's tool sends the notes to the same service
        return kOpenAI;
    case SummaryEngineKind::anthropicAPI:
    case SummaryEngineKind::claudeCode:
        return kAnthropic;
    }
    return std::nullopt;
}

ProcessingEngines ProcessingEngines::of(const Meeting& meeting, SummaryEngineKind summary) {
    return {fromRawValue<STTEngineKind>(meeting.sttEngine()), fromRawValue<TranslationEngineKind>(meeting.translationEngine()),
            summary, true};
}

ProcessingEngines ProcessingEngines::of(const AppSettings& settings) {
    return {settings.sttEngine(), settings.translationEngine(), settings.summaryEngine(), false};
}

ProcessingStatement processingStatement(const ProcessingEngines& engines) {
    const char* const c = "LocalProcessingStatus";
    const bool known = engines.speech && engines.translation;
    const std::optional<QString> sound = engines.speech ? onlineService(*engines.speech) : std::nullopt;
    const std::optional<QString> text = engines.translation ? onlineService(*engines.translation) : std::nullopt;
    const std::optional<QString> summary = onlineService(engines.summary);
    if (known && !sound && !text && !summary)
        return {true, tr(QT_TRANSLATE_NOOP("LocalProcessingStatus", "이 컴퓨터에서 처리")),
                tr(QT_TRANSLATE_NOOP("LocalProcessingStatus", "현재 미팅 노트는 인터넷으로 전송되지 않습니다."))};

    QStringList services;
    for (const auto& service : {sound, text, summary})
        if (service && !services.contains(*service)) services << *service;
    const QString joined = services.join(QStringLiteral(", "));
    // A recorded meeting's sound and text went where they went; the settings' go there from now on.
    const auto tense = [&](const char* past, const char* present) { return QCoreApplication::translate(c, engines.recorded ? past : present); };

    ProcessingStatement statement;
    statement.local = false;
    QStringList sentences;
    if (!known) {
        statement.heading = tr(QT_TRANSLATE_NOOP("LocalProcessingStatus", "처리한 곳을 알 수 없음"));
        sentences << tr(QT_TRANSLATE_NOOP("LocalProcessingStatus", "이 미팅의 소리와 텍스트를 처리한 엔진이 기록되어 있지 않습니다."));
    } else if (sound || text) {
        statement.heading = tr(QT_TRANSLATE_NOOP("LocalProcessingStatus", "%1에서 처리")).arg(joined);
        if (sound)
            sentences << tense(QT_TRANSLATE_NOOP("LocalProcessingStatus", "소리와 텍스트가 %1에 전송되었습니다."),
                               QT_TRANSLATE_NOOP("LocalProcessingStatus", "소리와 텍스트가 %1에 전송됩니다."))
                             .arg(*sound);
        if (text && text != sound)
            sentences << tense(QT_TRANSLATE_NOOP("LocalProcessingStatus", "번역할 텍스트가 %1에 전송되었습니다."),
                               QT_TRANSLATE_NOOP("LocalProcessingStatus", "번역할 텍스트가 %1에 전송됩니다."))
                             .arg(*text);
    } else {
        statement.heading = tr(QT_TRANSLATE_NOOP("LocalProcessingStatus", "요약은 %1에서 처리")).arg(joined);
        sentences << tense(QT_TRANSLATE_NOOP("LocalProcessingStatus", "소리와 텍스트는 이 컴퓨터에서 처리되었습니다."),
                           QT_TRANSLATE_NOOP("LocalProcessingStatus", "소리와 텍스트는 이 컴퓨터에서 처리됩니다."));
    }
    if (summary) sentences << tr(QT_TRANSLATE_NOOP("LocalProcessingStatus", "요약을 만들면 미팅 노트가 %1에 전송됩니다.")).arg(*summary);
    statement.note = sentences.join(QLatin1Char(' '));
    return statement;
}

QString emptySummaryText(SummaryEngineKind engine) {
    if (const auto service = onlineService(engine))
        return QCoreApplication::translate("MeetingDetailView",
                                           "아직 요약이 없습니다. 회의 기록을 %1에 보내 정리해 결정 사항, 액션 아이템, 미해결 질문을 분리할 수 있습니다.")
            .arg(*service);
    return QCoreApplication::translate(
        "MeetingDetailView", "아직 요약이 없습니다. 회의 기록을 이 컴퓨터의 로컬 AI로 정리해 결정 사항, 액션 아이템, 미해결 질문을 분리할 수 있습니다.");
}

}  // namespace velunt
