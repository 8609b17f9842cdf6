// Where a meeting's sound, text and notes went, as the history window says it.

#include "history_window/processing_location.h"

#include "history/meeting.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "history/sqlite_db.h"
#include "history_window/history_window_widgets.h"
#include "history_window/meeting_detail_view_model.h"
#include "history_window_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace velunt {
namespace {

// The expected texts hold Korean, so the literals are decoded as UTF-8.
QString q(const char* text) { return QString::fromUtf8(text); }

// Sets an environment variable for the life of the guard.
class ScopedEnvironment {
public:
    // Whether the variable was set is read in the initializer list, before the body changes it. A
    // null value means the variable is to be absent while the guard lives.
    ScopedEnvironment(const char* name, const char* value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)) {
        // The old value is kept apart from the flag, so a variable that was set but empty comes
        // back as empty, not as unset.
        if (m_had) m_old = qgetenv(name);
        if (value) qputenv(name, value);
        else qunsetenv(name);
    }
    // Guards on the same variable can be nested: locals are destroyed in reverse order, so the
    // inner one restores what the outer one had set up, and the outer one then restores the
    // original value.
    ~ScopedEnvironment() {
        if (m_had) qputenv(m_name, m_old);
        else qunsetenv(m_name);
    }

private:
    // The pointer is stored, not the text, so the name must outlive the guard. The string literals
    // used here do.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// The first member says whether the place of processing is known, the second lists the online
// services. at() is a known place with services, here is a known place with none, and unknown must
// not be taken for this computer although its list is empty too.
ProcessingDestination at(QStringList services) { return {true, std::move(services)}; }
const ProcessingDestination here{};
const ProcessingDestination unknown{false, {}};

// Each row gives the engines in this order: speech, translation, the summary that was made, the
// online service a summary would use now, and whether this is a recorded meeting (true) or the
// settings (false).
TEST(ProcessingLocation, TheCardSaysWhatHappenedToTheMeetingOrWhatTheSettingsDo) {
    struct Row {
        const char* name;
        ProcessingEngines engines;
        // For a recorded meeting an online summary engine set now does not change this: nothing
        // has been sent yet, so the card stays local and the note adds a warning. The same engine
        // in a settings row makes it false.
        bool local;
        const char* heading;
        const char* note;
    };
    const QString OpenAI = QStringLiteral("OpenAI");
    const QString Anthropic = QStringLiteral("Anthropic");
    const QString host = QStringLiteral("llm.example.test");
    // The full note where nothing was or would be sent. Recorded local meetings with an online
    // summary engine set now get the same sentence followed by the warning.
    const char* localNote = "현재 미팅 노트는 인터넷으로 전송되지 않습니다.";
    // Rules the rows pin down: a service used for several steps is named once in the heading, so
    // OpenAI for speech and translation gives one "OpenAI"; an unknown speech or translation
    // engine takes the heading over from the services; and the sentence about making the summary
    // again is left out when the engine set now is the one that made it, as with OpenAI and
    // OpenAI, but present for Anthropic and then OpenAI.
    const Row rows[] = {
        // A recorded meeting: what happened to it.
        {"everything on this computer", {here, here, std::nullopt, std::nullopt, true}, true, "이 컴퓨터에서 처리", localNote},
        {"a local summary", {here, here, here, std::nullopt, true}, true, "이 컴퓨터에서 처리", localNote},
        {"no summary yet, the summary engine set now is online", {here, here, std::nullopt, Anthropic, true}, true,
         "이 컴퓨터에서 처리", "현재 미팅 노트는 인터넷으로 전송되지 않습니다. 요약을 만들면 미팅 노트가 Anthropic에 전송됩니다."},
        {"a local summary, the summary engine set now is online", {here, here, here, OpenAI, true}, true, "이 컴퓨터에서 처리",
         "현재 미팅 노트는 인터넷으로 전송되지 않습니다. 요약을 다시 만들면 미팅 노트가 OpenAI에 전송됩니다."},
        {"transcribed online", {at({OpenAI}), here, std::nullopt, std::nullopt, true}, false, "OpenAI에서 처리",
         "소리와 텍스트가 OpenAI에 전송되었습니다."},
        {"transcribed and translated by the same service", {at({OpenAI}), at({OpenAI}), std::nullopt, std::nullopt, true}, false,
         "OpenAI에서 처리", "소리와 텍스트가 OpenAI에 전송되었습니다."},
        {"translated by another host", {here, at({host}), std::nullopt, std::nullopt, true}, false, "llm.example.test에서 처리",
         "번역할 텍스트가 llm.example.test에 전송되었습니다."},
        {"transcribed by the service and by another host", {at({OpenAI, host}), here, std::nullopt, std::nullopt, true}, false,
         "OpenAI, llm.example.test에서 처리", "소리와 텍스트가 OpenAI, llm.example.test에 전송되었습니다."},
        {"summarized online", {here, here, at({Anthropic}), OpenAI, true}, false, "요약은 Anthropic에서 처리",
         "소리와 텍스트는 이 컴퓨터에서 처리되었습니다. 요약을 만들 때 미팅 노트가 Anthropic에 전송되었습니다. "
         "요약을 다시 만들면 미팅 노트가 OpenAI에 전송됩니다."},
        {"summarized by the service set now", {here, here, at({OpenAI}), OpenAI, true}, false, "요약은 OpenAI에서 처리",
         "소리와 텍스트는 이 컴퓨터에서 처리되었습니다. 요약을 만들 때 미팅 노트가 OpenAI에 전송되었습니다."},
        {"a summary by an engine not known", {here, here, unknown, std::nullopt, true}, false, "요약을 만든 곳을 알 수 없음",
         "소리와 텍스트는 이 컴퓨터에서 처리되었습니다. 이 미팅의 요약을 만든 엔진이 기록되어 있지 않습니다."},
        {"transcribed online, summary engine not known", {at({OpenAI}), here, unknown, std::nullopt, true}, false,
         "OpenAI에서 처리", "소리와 텍스트가 OpenAI에 전송되었습니다. 이 미팅의 요약을 만든 엔진이 기록되어 있지 않습니다."},
        {"two services", {at({OpenAI}), at({OpenAI}), at({Anthropic}), std::nullopt, true}, false, "OpenAI, Anthropic에서 처리",
         "소리와 텍스트가 OpenAI에 전송되었습니다. 요약을 만들 때 미팅 노트가 Anthropic에 전송되었습니다."},
        {"a speech engine this version does not know", {unknown, here, std::nullopt, std::nullopt, true}, false,
         "처리한 곳을 알 수 없음", "이 미팅의 소리와 텍스트를 처리한 엔진이 기록되어 있지 않습니다."},
        {"an unknown translation engine, online summaries", {here, unknown, std::nullopt, OpenAI, true}, false,
         "처리한 곳을 알 수 없음", "이 미팅의 소리와 텍스트를 처리한 엔진이 기록되어 있지 않습니다. 요약을 만들면 미팅 노트가 OpenAI에 전송됩니다."},
        // The settings: what happens from now on, summaries included.
        {"the settings, all local", {here, here, std::nullopt, std::nullopt, false}, true, "이 컴퓨터에서 처리", localNote},
        {"the settings, transcribing online", {at({OpenAI}), here, std::nullopt, std::nullopt, false}, false, "OpenAI에서 처리",
         "소리와 텍스트가 OpenAI에 전송됩니다."},
        {"the settings, translating by another host", {here, at({host}), std::nullopt, std::nullopt, false}, false,
         "llm.example.test에서 처리", "번역할 텍스트가 llm.example.test에 전송됩니다."},
        {"the settings, summaries online", {here, here, std::nullopt, OpenAI, false}, false, "요약은 OpenAI에서 처리",
         "소리와 텍스트는 이 컴퓨터에서 처리됩니다. 요약을 만들면 미팅 노트가 OpenAI에 전송됩니다."},
        {"the settings, two services", {at({OpenAI}), here, std::nullopt, Anthropic, false}, false, "OpenAI, Anthropic에서 처리",
         "소리와 텍스트가 OpenAI에 전송됩니다. 요약을 만들면 미팅 노트가 Anthropic에 전송됩니다."},
    };
    for (const Row& row : rows) {
        // The row's name is added to a failure, since all rows fail on the same source lines.
        SCOPED_TRACE(row.name);
        const ProcessingStatement statement = processingStatement(row.engines);
        EXPECT_EQ(statement.local, row.local);
        EXPECT_EQ(statement.heading, q(row.heading));
        EXPECT_EQ(statement.note, q(row.note));
    }
}

// The service is named by its brand when the host is its own or not given, and by the host
// otherwise. The host is compared without regard to case, so API.Anthropic.com still gives
// Anthropic. A local engine gives no service even when a host is passed, as the whisper row shows.
TEST(ProcessingLocation, AnOnlineEngineIsNamedByTheHostThatReceivedItsData) {
    struct Row {
        const char* name;
        std::optional<QString> service;
        const char* expected;  // null: this computer
    };
    const QString other = QStringLiteral("llm.example.test");
    const Row rows[] = {
        {"speech, the service's own host", onlineService(STTEngineKind::openAI, QStringLiteral("api.openai.com")), "OpenAI"},
        {"speech, host not known", onlineService(STTEngineKind::openAI), "OpenAI"},
        {"speech, another host", onlineService(STTEngineKind::openAI, other), "llm.example.test"},
        {"speech on this computer", onlineService(STTEngineKind::whisper, other), nullptr},
        {"translation, another host", onlineService(TranslationEngineKind::openAI, other), "llm.example.test"},
        {"translation on this computer", onlineService(TranslationEngineKind::mlx), nullptr},
        {"summaries, the service's own host in capitals", onlineService(SummaryEngineKind::anthropicAPI, QStringLiteral("API.Anthropic.com")),
         "Anthropic"},
        {"summaries, another host", onlineService(SummaryEngineKind::openAIAPI, other), "llm.example.test"},
        {"the subscription's tool", onlineService(SummaryEngineKind::codex), "OpenAI"},
        {"local summaries", onlineService(SummaryEngineKind::mlx), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty optional never equals a string, so a missing service fails the first check
        // instead of passing as an empty name.
        if (row.expected) EXPECT_EQ(row.service, q(row.expected));
        else EXPECT_EQ(row.service, std::nullopt);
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
    // Both variables are removed first, so a base URL set on the machine running the tests cannot
    // change the names expected in the table.
    const ScopedEnvironment openAI("OPENAI_BASE_URL", nullptr);
    const ScopedEnvironment anthropic("ANTHROPIC_BASE_URL", nullptr);
    for (const auto& [engine, text] : rows) {
        SCOPED_TRACE(rawValue(engine).toStdString());
        EXPECT_EQ(emptySummaryText(engine), q(text));
    }
    const ScopedEnvironment elsewhere("OPENAI_BASE_URL", "https://llm.example.test/v1");
    EXPECT_EQ(emptySummaryText(SummaryEngineKind::openAIAPI),
              q("아직 요약이 없습니다. 회의 기록을 llm.example.test에 보내 정리해 결정 사항, 액션 아이템, 미해결 질문을 분리할 수 있습니다."));
}

// A store written before the meetings kept their engines: it opens with every meeting, the new
// fields empty; a summary of such a meeting is not called local, and nothing else changes.
TEST(ProcessingLocation, AStoreFromBeforeTheEnginesWereKeptOpensAndItsSummariesAreNotCalledLocal) {
    // Declared before the containers opened below, so the directory is removed after they are
    // closed.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.store"));
    {
        // The inner scope closes this container before the table is altered through a separate
        // connection.
        auto container = ModelContainer::open(path);
        auto& context = container->mainContext();
        Meeting* summarized = test::addMeeting(context, {QStringLiteral("요약된 회의"), test::seoulTime(2026, 5, 1, 9), 600.0,
                                                         test::FixtureTranslation::byCounters});
        // No summary engine is set with it, so even before the columns are dropped there is no
        // record of what made this summary.
        summarized->setSummary(QStringLiteral("## 개요\n이전 버전이 만든 요약"));
        test::addMeeting(context, {QStringLiteral("요약 없는 회의"), test::seoulTime(2026, 5, 2, 9), 600.0});
        context.save();
    }
    {
        // The columns the earlier version did not have.
        SqliteConnection db(path, SQLITE_OPEN_READWRITE);
        // SQLite drops one column per ALTER TABLE statement, hence the loop.
        for (const char* column : {"ZSTTENGINES", "ZTRANSLATIONENGINES", "ZSUMMARYENGINE"})
            db.exec((std::string("ALTER TABLE ZMEETING DROP COLUMN ") + column).c_str());
    }

    // Opening has to bring the dropped columns back: they are read as empty below and written to
    // further down.
    auto container = ModelContainer::open(path);
    auto meetings = container->mainContext().fetchMeetings();
    ASSERT_EQ(meetings.size(), 2u);
    // Picks the meetings by whether they have a summary, so the test does not depend on the order
    // in which they are fetched.
    Meeting* summarized = meetings[0]->summary() ? meetings[0] : meetings[1];
    Meeting* plain = summarized == meetings[0] ? meetings[1] : meetings[0];
    EXPECT_EQ(summarized->title(), QStringLiteral("요약된 회의"));
    EXPECT_EQ(summarized->summary(), QStringLiteral("## 개요\n이전 버전이 만든 요약"));
    // The plain engine name is still there while the detailed uses are empty, and the note
    // expected below still says that sound and text were processed on this computer.
    EXPECT_EQ(summarized->sttEngine(), QStringLiteral("whisper"));
    EXPECT_EQ(summarized->sttEngineUses(), std::nullopt);
    EXPECT_EQ(summarized->translationEngineUses(), std::nullopt);
    EXPECT_EQ(summarized->summaryEngine(), std::nullopt);

    // mlx is passed as the summary engine set now. It is local, so the expected note has no
    // sentence about sending the notes somewhere.
    const ProcessingStatement old = processingStatement(ProcessingEngines::of(*summarized, SummaryEngineKind::mlx));
    EXPECT_FALSE(old.local);
    EXPECT_EQ(old.heading, q("요약을 만든 곳을 알 수 없음"));
    EXPECT_EQ(old.note, q("소리와 텍스트는 이 컴퓨터에서 처리되었습니다. 이 미팅의 요약을 만든 엔진이 기록되어 있지 않습니다."));
    // Without a summary there is nothing of unknown origin, so the older meeting still counts as
    // local.
    const ProcessingStatement none = processingStatement(ProcessingEngines::of(*plain, SummaryEngineKind::mlx));
    EXPECT_TRUE(none.local);

    // A new summary keeps its engine in the migrated store.
    summarized->setSummary(QStringLiteral("## 개요\n새 요약"));
    // The summary and its engine are set separately; both belong before the save, or the stored
    // summary would stay one by an unknown engine.
    summarized->setSummaryEngine(MeetingEngineUse{QStringLiteral("mlx"), {}});
    container->mainContext().save();
    // A second container on the same file shows what was written, not the objects the first one
    // holds in memory.
    auto reader = ModelContainer::open(path);
    for (Meeting* meeting : reader->mainContext().fetchMeetings()) {
        if (meeting->title() != QStringLiteral("요약된 회의")) continue;
        // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
        // would split the macro's arguments at the comma inside them.
        EXPECT_EQ(meeting->summaryEngine(), (MeetingEngineUse{QStringLiteral("mlx"), {}}));
        // The same meeting that was not local above becomes local once its new summary has a known
        // local engine.
        EXPECT_TRUE(processingStatement(ProcessingEngines::of(*meeting, SummaryEngineKind::mlx)).local);
    }
}

}  // namespace
}  // namespace velunt
