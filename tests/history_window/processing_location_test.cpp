// Where a meeting's sound, text and notes went, as the history window says it.

#include "history_window/processing_location.h"

#include <gtest/gtest.h>

namespace velunt {
namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

TEST(ProcessingLocation, TheCardNamesTheServiceThatReceivedTheSoundTheTextOrTheNotes) {
    using S = STTEngineKind;
    using T = TranslationEngineKind;
    using M = SummaryEngineKind;
    struct Row {
        const char* name;
        ProcessingEngines engines;
        bool local;
        const char* heading;
        const char* note;
    };
    const char* localNote = "현재 미팅 노트는 인터넷으로 전송되지 않습니다.";
    const Row rows[] = {
        {"everything on this computer", {S::whisper, T::mlx, M::mlx, true}, true, "이 컴퓨터에서 처리", localNote},
        {"the platform's own engines", {S::appleSpeech, T::appleTranslation, M::mlx, true}, true, "이 컴퓨터에서 처리", localNote},
        {"on-device model", {S::whisper, T::foundationModels, M::mlx, false}, true, "이 컴퓨터에서 처리", localNote},
        {"transcribed online", {S::openAI, T::mlx, M::mlx, true}, false, "OpenAI에서 처리", "소리와 텍스트가 OpenAI에 전송되었습니다."},
        {"transcribed and translated online", {S::openAI, T::openAI, M::mlx, true}, false, "OpenAI에서 처리",
         "소리와 텍스트가 OpenAI에 전송되었습니다."},
        {"translated online", {S::whisper, T::openAI, M::mlx, true}, false, "OpenAI에서 처리", "번역할 텍스트가 OpenAI에 전송되었습니다."},
        {"the settings, transcribing online", {S::openAI, T::mlx, M::mlx, false}, false, "OpenAI에서 처리",
         "소리와 텍스트가 OpenAI에 전송됩니다."},
        {"the settings, translating online", {S::whisper, T::openAI, M::mlx, false}, false, "OpenAI에서 처리",
         "번역할 텍스트가 OpenAI에 전송됩니다."},
        {"summaries by the service's API", {S::whisper, T::mlx, M::openAIAPI, true}, false, "요약은 OpenAI에서 처리",
         "소리와 텍스트는 이 컴퓨터에서 처리되었습니다. 요약을 만들면 미팅 노트가 OpenAI에 전송됩니다."},
        {"summaries by the subscription's tool", {S::whisper, T::mlx, M::codex, false}, false, "요약은 OpenAI에서 처리",
         "소리와 텍스트는 이 컴퓨터에서 처리됩니다. 요약을 만들면 미팅 노트가 OpenAI에 전송됩니다."},
        {"summaries by the other service", {S::whisper, T::mlx, M::anthropicAPI, true}, false, "요약은 Anthropic에서 처리",
         "소리와 텍스트는 이 컴퓨터에서 처리되었습니다. 요약을 만들면 미팅 노트가 Anthropic에 전송됩니다."},
        {"and its subscription's tool", {S::whisper, T::mlx, M::claudeCode, true}, false, "요약은 Anthropic에서 처리",
         "소리와 텍스트는 이 컴퓨터에서 처리되었습니다. 요약을 만들면 미팅 노트가 Anthropic에 전송됩니다."},
        {"two services", {S::openAI, T::openAI, M::anthropicAPI, true}, false, "OpenAI, Anthropic에서 처리",
         "소리와 텍스트가 OpenAI에 전송되었습니다. 요약을 만들면 미팅 노트가 Anthropic에 전송됩니다."},
        {"one service for all", {S::openAI, T::openAI, M::openAIAPI, true}, false, "OpenAI에서 처리",
         "소리와 텍스트가 OpenAI에 전송되었습니다. 요약을 만들면 미팅 노트가 OpenAI에 전송됩니다."},
        {"a speech engine this version does not know", {std::nullopt, T::mlx, M::mlx, true}, false, "처리한 곳을 알 수 없음",
         "이 미팅의 소리와 텍스트를 처리한 엔진이 기록되어 있지 않습니다."},
        {"an unknown translation engine, online summaries", {S::whisper, std::nullopt, M::openAIAPI, true}, false,
         "처리한 곳을 알 수 없음", "이 미팅의 소리와 텍스트를 처리한 엔진이 기록되어 있지 않습니다. 요약을 만들면 미팅 노트가 OpenAI에 전송됩니다."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ProcessingStatement statement = processingStatement(row.engines);
        EXPECT_EQ(statement.local, row.local);
        EXPECT_EQ(statement.heading, q(row.heading));
        EXPECT_EQ(statement.note, q(row.note));
    }
}

TEST(ProcessingLocation, TheEmptySummarySaysWhereTheSummaryWouldBeMade) {
    const std::pair<SummaryEngineKind, const char*> rows[] = {
        {SummaryEngineKind::mlx,
         "아직 요약이 없습니다. 회의 기록을 이 컴퓨터의 로컬 AI로 정리해 결정 사항, 액션 아이템, 미해결 질문을 분리할 수 있습니다."},
        {SummaryEngineKind::openAIAPI,
         "아직 요약이 없습니다. 회의 기록을 OpenAI에 보내 정리해 결정 사항, 액션 아이템, 미해결 질문을 분리할 수 있습니다."},
        {SummaryEngineKind::codex,
         "아직 요약이 없습니다. 회의 기록을 OpenAI에 보내 정리해 결정 사항, 액션 아이템, 미해결 질문을 분리할 수 있습니다."},
        {SummaryEngineKind::anthropicAPI,
         "아직 요약이 없습니다. 회의 기록을 Anthropic에 보내 정리해 결정 사항, 액션 아이템, 미해결 질문을 분리할 수 있습니다."},
        {SummaryEngineKind::claudeCode,
         "아직 요약이 없습니다. 회의 기록을 Anthropic에 보내 정리해 결정 사항, 액션 아이템, 미해결 질문을 분리할 수 있습니다."},
    };
    for (const auto& [engine, text] : rows) {
        SCOPED_TRACE(rawValue(engine).toStdString());
        EXPECT_EQ(emptySummaryText(engine), q(text));
    }
}

}  // namespace
}  // namespace velunt
