// The summarizer over meetings in a real store file: the fixed prompt, the transcript lines and
// their budget, and a meeting summarized end to end through each engine kind against fakes.

// libsecret (through GLib) before Qt: Qt's keyword macros would rewrite its headers.
#include "support/keyring_test_support.h"

#include "app/app_state.h"
#include "history/meeting.h"
#include "history/meeting_participant.h"
#include "history/meeting_segment.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "summary/meeting_summarizer.h"
#include "summary/process_session.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"
#include "summary/subscription_cli_summary_engine.h"

#include "summary_test_support.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QFile>
#include <QTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>

namespace velunt {
namespace {

using namespace std::chrono_literals;
using test::expectThrows;
using test::FakeHttpServer;

// Gives each test a store file in a temporary folder with one meeting in it. The helpers attach
// participants and segments to that meeting without saving, and several tests summarize it in that
// unsaved state.
class SummarizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        container = ModelContainer::open(dir.filePath(QStringLiteral("history.store")));
        context = &container->mainContext();
        meeting = context->insert(Meeting::make(QDateTime(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC), QStringLiteral("주간 회의"),
                                                QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::sourceSeparated));
    }
    MeetingParticipant* participant(const QString& name) {
        auto* p = context->insert(MeetingParticipant::make(name, QStringLiteral("remote"), 1));
        p->setMeeting(meeting);
        return p;
    }
    // Segments may be added in any order, since the summarizer sorts them by start and then by
    // order. Without a role or a speaker the line gets no label.
    MeetingSegment* segment(const QString& text, std::optional<QString> translated, double start, std::int64_t order,
                            TranscriptSpeakerRole role = TranscriptSpeakerRole::unknown, std::optional<QUuid> speaker = std::nullopt) {
        MeetingSegment::Values values;
        values.originalText = text;
        values.start = start;
        values.order = order;
        values.speakerRole = role;
        values.speakerID = speaker;
        auto* s = context->insert(MeetingSegment::make(values));
        // No translation and an empty translation are different inputs: nullopt leaves the field
        // untouched, while an empty string is stored and must be treated as blank by the
        // summarizer.
        if (translated) s->setTranslatedText(translated);
        s->setMeeting(meeting);
        return s;
    }
    // A random service name keeps the keys of one test apart from those of other tests and from
    // anything already in the keyring.
    KeychainStore scratchKeychain() const {
        KeychainStore store;
        store.service = QStringLiteral("velunt.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        return store;
    }

    // Declared before the container so that it is destroyed after it: the store is let go before
    // its folder is removed.
    QTemporaryDir dir;
    std::shared_ptr<ModelContainer> container;
    // This pointer and the meeting below belong to the container and are valid only while it
    // lives.
    ModelContext* context = nullptr;
    Meeting* meeting = nullptr;
};

TEST(MeetingSummarizerPrompt, MatchesTheGoldenFileByteForByte) {
    QFile golden(test::sourcePath(QStringLiteral("tests/summary/golden/system_prompt.txt")));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    // Read without text mode, so line endings and a trailing newline count in the comparison.
    const QByteArray expected = golden.readAll();
    EXPECT_EQ(MeetingSummarizer::systemPrompt().toUtf8(), expected);
    // The two sizes differ because this one counts UTF-8 bytes and the next UTF-16 units: a Hangul
    // syllable takes three bytes but one unit.
    EXPECT_EQ(expected.size(), 633);
    EXPECT_EQ(MeetingSummarizer::systemPrompt().size(), 291);
    EXPECT_EQ(MeetingSummarizer::SummarizerError::emptyTranscript().description(), QStringLiteral("요약할 트랜스크립트가 없습니다."));
}

TEST_F(SummarizerTest, BuildsOneLabelledLinePerSegmentInTimeOrder) {
    const QUuid kim = participant(QStringLiteral("김 [팀장]"))->id();
    // Inserted first but printed last: the start of 9.0 outweighs the order of 0.
    segment(QStringLiteral("later"), std::nullopt, 9.0, 0, TranscriptSpeakerRole::remote);
    // The translation wins over the original. The line is trimmed after the label is put on, so
    // the two leading spaces survive behind the label while the trailing ones go.
    segment(QStringLiteral("Hello there"), QStringLiteral("  안녕하세요  "), 1.0, 5, TranscriptSpeakerRole::me);
    // Ties with the segment above on start, and its order of 2 puts it before that segment's 5.
    segment(QStringLiteral("same start, lower order"), std::nullopt, 1.0, 2);
    // A translation of white space counts as none, so the original is used. Without a label both
    // ends are trimmed, and the spaces inside stay.
    segment(QStringLiteral("  spaced   inside  "), QStringLiteral(" \n"), 2.0, 0);
    segment(QStringLiteral(" "), QStringLiteral("\t"), 3.0, 0, TranscriptSpeakerRole::me);  // nothing at all
    // A known participant's name replaces the role label, here "me", and its own brackets are not
    // escaped.
    segment(QStringLiteral("by name"), std::nullopt, 4.0, 0, TranscriptSpeakerRole::me, kim);
    // An id that matches no participant falls back to the label of the role.
    segment(QStringLiteral("unknown id"), std::nullopt, 5.0, 0, TranscriptSpeakerRole::remote, QUuid::createUuid());
    segment(QStringLiteral("  "), QString(), 6.0, 0, TranscriptSpeakerRole::me);  // an empty translation and a blank original
    context->save();

    EXPECT_EQ(MeetingSummarizer::transcript(*meeting, SummaryEngineKind::openAIAPI),
              QStringLiteral("same start, lower order\n"
                             "[나]   안녕하세요\n"
                             "spaced   inside\n"
                             "[김 [팀장]] by name\n"
                             "[상대방] unknown id\n"
                             "[상대방] later"));
}

TEST(MeetingSummarizerBudget, KeepsTheNewestLinesThatFit) {
    using Lines = std::vector<MeetingSummarizer::TranscriptLines>;
    auto line = [](const QString& text) { return MeetingSummarizer::TranscriptLines{text, std::nullopt}; };
    const QString marker = MeetingSummarizer::omissionMarker();
    // The marker brings its own line break, so the expected texts below simply put it in front of
    // the first kept line.
    EXPECT_EQ(marker, QStringLiteral("(앞부분 생략)\n"));
    EXPECT_EQ(MeetingSummarizer::budget(SummaryEngineKind::mlx), 8000);
    for (SummaryEngineKind kind : {SummaryEngineKind::openAIAPI, SummaryEngineKind::anthropicAPI, SummaryEngineKind::claudeCode, SummaryEngineKind::codex})
        EXPECT_EQ(MeetingSummarizer::budget(kind), 150000);

    // 3,999 + 1 and 3,999 + 1: exactly 8,000.
    const QString a = QString(3999, u'a'), b = QString(3999, u'b');
    // Every line costs its characters plus one for the line break, the last line included.
    EXPECT_EQ(MeetingSummarizer::boundedTranscript(Lines{line(a), line(b)}, 8000), a + u'\n' + b);
    // One more character drops the oldest line and brings the marker.
    EXPECT_EQ(MeetingSummarizer::boundedTranscript(Lines{line(a + u'a'), line(b)}, 8000), marker + b);
    // A shorter older line is not taken once a line did not fit.
    EXPECT_EQ(MeetingSummarizer::boundedTranscript(Lines{line(QStringLiteral("x")), line(a + u'a'), line(b)}, 8000), marker + b);

    // A ZWJ family emoji and a decomposed Hangul syllable are one character each.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString hangul = QStringLiteral("\u1112\u1161\u11AB");
    // In UTF-16 units the family takes 8 and the syllable 3, so this line is 4008 units long.
    // Counted that way, the pair below would cost 4009 + 4000 and lose its first line; counted in
    // characters it costs exactly 8000.
    const QString wide = QString(3997, u'a') + family + hangul;  // 3,999 characters
    EXPECT_EQ(MeetingSummarizer::boundedTranscript(Lines{line(wide), line(b)}, 8000), wide + u'\n' + b);
    EXPECT_EQ(MeetingSummarizer::boundedTranscript(Lines{line(wide + family), line(b)}, 8000), marker + b);

    // The label prefix counts; the translation is what is counted when it is chosen.
    EXPECT_EQ(MeetingSummarizer::boundedTranscript(Lines{{QStringLiteral("[나] ") + QString(100, u'o'), QStringLiteral("[나] ") + QString(5, u't')}}, 11),
              QStringLiteral("[나] ttttt"));

    // The newest line alone is over the budget: what fits of it follows the marker.
    const QString huge = family + QString(9000, u'z');
    // One character for the family, 7998 for the letters and one for the line break make 8000, so
    // the marker comes on top of the budget. The cut keeps the start of the line, and the older
    // short line is dropped although it would fit by itself.
    EXPECT_EQ(MeetingSummarizer::boundedTranscript(Lines{line(QStringLiteral("old")), line(huge)}, 8000), marker + family + QString(7998, u'z'));
    // Nothing was left out of an empty transcript, so there is no marker. A blank line on its own
    // gives the same result.
    EXPECT_EQ(MeetingSummarizer::boundedTranscript(Lines{}, 8000), QString());
    EXPECT_EQ(MeetingSummarizer::boundedTranscript(Lines{line(QStringLiteral(" \n"))}, 8000), QString());
}

TEST_F(SummarizerTest, NothingToSummarizeFailsBeforeAnyLookup) {
    MeetingSummarizer::Services services;
    // With no key stored, a lookup made first would fail with a missing key. Getting the empty
    // transcript error instead shows which check comes first.
    services.keychain = scratchKeychain();  // holds no key
    EXPECT_EQ(expectThrows<MeetingSummarizer::SummarizerError>(
                  MeetingSummarizer::summarize(*meeting, SummaryEngineKind::openAIAPI, QStringLiteral("gpt-5-mini"), {}, services))
                  .description(),
              QStringLiteral("요약할 트랜스크립트가 없습니다."));
    // A segment whose original and translation are both blank does not count as something to
    // summarize.
    segment(QStringLiteral("  "), QStringLiteral(""), 0, 0);
    expectThrows<MeetingSummarizer::SummarizerError>(
        MeetingSummarizer::summarize(*meeting, SummaryEngineKind::anthropicAPI, QStringLiteral("m"), {}, services));

    // The first segment with text takes the call past the transcript check, and it now fails at
    // the key lookup with the name of the service.
    segment(QStringLiteral("내용"), std::nullopt, 1, 1);
    EXPECT_EQ(expectThrows<SummaryEngineError>(MeetingSummarizer::summarize(*meeting, SummaryEngineKind::openAIAPI, QStringLiteral("m"), {}, services)),
              SummaryEngineError::missingAPIKey(QStringLiteral("OpenAI")));
    EXPECT_EQ(
        expectThrows<SummaryEngineError>(MeetingSummarizer::summarize(*meeting, SummaryEngineKind::anthropicAPI, QStringLiteral("m"), {}, services)),
        SummaryEngineError::missingAPIKey(QStringLiteral("Anthropic")));
}

TEST_F(SummarizerTest, ToolsGetTenMinutes) {
    for (SummaryEngineKind kind : {SummaryEngineKind::claudeCode, SummaryEngineKind::codex}) {
        auto engine = MeetingSummarizer::makeEngine(kind, QStringLiteral("m"), QStringLiteral("e"), {});
        // The factory returns the general engine type, so the cast both proves the kind of engine
        // and gives access to its fields.
        auto* tool = dynamic_cast<SubscriptionCLISummaryEngine*>(engine.get());
        ASSERT_NE(tool, nullptr);
        EXPECT_EQ(tool->timeout, 600s);
        EXPECT_EQ(tool->tool, kind == SummaryEngineKind::claudeCode ? SubscriptionCLITool::claude : SubscriptionCLITool::codex);
        EXPECT_EQ(tool->model, QStringLiteral("m"));
        EXPECT_EQ(tool->effort, QStringLiteral("e"));
    }
}

// ---- end to end ------------------------------------------------------------------------------

struct EchoModel : MLXLoadedModel {
    // Records the prompt and the user text of the latest call, then returns the prepared reply.
    // The lock covers calls made on another thread; the tests set the reply before the call and
    // look at what was seen after it has finished.
    QString respond(const QString& instructions, const QString& userText, const MLXChatParameters&, std::stop_token) override {
        std::lock_guard lock(mutex);
        seen = {instructions, userText};
        return reply;
    }
    std::mutex mutex;
    QStringList seen;
    QString reply;
};

// Hands out the same model whatever name is asked for, so a test can set the reply and read the
// recorded call through its own pointer to the runtime.
struct EchoRuntime : MLXModelRuntime {
    QCoro::Task<std::shared_ptr<MLXLoadedModel>> load(QString, std::stop_token) override {
        std::shared_ptr<MLXLoadedModel> shared = model;  // a copy: the runtime keeps its own
        co_return shared;
    }
    std::shared_ptr<EchoModel> model = std::make_shared<EchoModel>();
};

TEST_F(SummarizerTest, ThroughTheLocalModel) {
    segment(QStringLiteral("Hello"), QStringLiteral("안녕"), 0, 0, TranscriptSpeakerRole::me);
    MeetingSummarizer::Services services;
    auto runtime = std::make_shared<EchoRuntime>();
    services.mlxRuntime = runtime;
    // The thinking block and the line breaks around the answer must be gone from the summary.
    runtime->model->reply = QStringLiteral("<think>x</think>\n[개요]\n- 인사\n");
    EXPECT_EQ(test::await(MeetingSummarizer::summarize(*meeting, SummaryEngineKind::mlx, QStringLiteral("org/model"), {}, services)),
              QStringLiteral("[개요]\n- 인사"));
    // The system prompt arrives unchanged, and the transcript carries the translation instead of
    // the original.
    EXPECT_EQ(runtime->model->seen, (QStringList{MeetingSummarizer::systemPrompt(), QStringLiteral("[나] 안녕")}));
    // An empty answer never replaces a stored summary.
    runtime->model->reply = QStringLiteral("<think>x</think>");
    EXPECT_EQ(expectThrows<SummaryEngineError>(MeetingSummarizer::summarize(*meeting, SummaryEngineKind::mlx, QStringLiteral("org/model"), {}, services)),
              SummaryEngineError::emptyResponse());
}

TEST_F(SummarizerTest, ThroughTheOnlineServices) {
    if (!test::hasKeyring()) GTEST_SKIP() << "needs the test keyring (scripts/with-test-services.sh)";
    segment(QStringLiteral("Hello"), QStringLiteral("안녕"), 0, 0, TranscriptSpeakerRole::remote);
    MeetingSummarizer::Services services;
    services.keychain = scratchKeychain();
    // Stored with a space and a line break around it. The authorization header checked below must
    // hold the bare key, since a line break would corrupt the header.
    services.keychain.write(QStringLiteral(" sk-openai\n"), KeychainStore::openAIAccount());
    services.keychain.write(QStringLiteral("sk-anthropic"), KeychainStore::anthropicAccount());

    // The handler reads this by reference, so changing it later turns the same server into a
    // failing one.
    int status = 200;
    FakeHttpServer server([&](const FakeHttpServer::Request& request) {
        if (status != 200) return FakeHttpServer::Reply{status, R"({"error":"nope"})"};
        // The path tells the two services apart. The OpenAI base address already includes /v1, so
        // the engine adds only the rest; any other path is answered in the Anthropic format.
        if (request.path == "/v1/chat/completions") return FakeHttpServer::Reply{200, R"({"choices":[{"message":{"content":" 요약 A "}}]})"};
        return FakeHttpServer::Reply{200, R"({"content":[{"type":"text","text":"요약 B"}]})"};
    });
    test::ScopedEnv env("OPENAI_BASE_URL", server.url(QStringLiteral("/v1")).toString().toUtf8());
    env.set("ANTHROPIC_BASE_URL", server.url().toString().toUtf8());

    EXPECT_EQ(test::await(MeetingSummarizer::summarize(*meeting, SummaryEngineKind::openAIAPI, QStringLiteral("gpt-5-mini"), QStringLiteral("low"), services)),
              QStringLiteral("요약 A"));
    EXPECT_EQ(test::await(MeetingSummarizer::summarize(*meeting, SummaryEngineKind::anthropicAPI, QStringLiteral("claude-x"), {}, services)),
              QStringLiteral("요약 B"));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].headers.value("authorization"), "Bearer sk-openai");
    // Dumping the prompt as JSON gives its quoted and escaped form, the bytes it must have inside
    // a request body.
    const QByteArray prompt = QByteArray::fromStdString(nlohmann::json(MeetingSummarizer::systemPrompt().toStdString()).dump());
    EXPECT_TRUE(server.requests()[0].body.contains(prompt));
    // Matches the end of the body as raw text, so the order of the fields matters: the user
    // message comes last in its list and the effort follows the list.
    EXPECT_TRUE(server.requests()[0].body.contains(R"("content":"[상대방] 안녕"}],"reasoning_effort":"low"})"));
    EXPECT_EQ(server.requests()[1].headers.value("x-api-key"), "sk-anthropic");
    EXPECT_TRUE(server.requests()[1].body.contains(R"("system":)" + prompt));

    // A failure reaches the caller with its text for the user.
    status = 401;
    const auto e = expectThrows<SummaryEngineError>(
        MeetingSummarizer::summarize(*meeting, SummaryEngineKind::anthropicAPI, QStringLiteral("claude-x"), {}, services));
    EXPECT_EQ(e.description(), QStringLiteral("Anthropic API가 키를 거부했습니다 (HTTP 401): {\"error\":\"nope\"}"));
    // The keyring does not go away with the temporary folder, so the test takes its own entries
    // out again.
    services.keychain.deleteItem(KeychainStore::openAIAccount());
    services.keychain.deleteItem(KeychainStore::anthropicAccount());
}

// The keyring asks the desktop for its password before it gives out a locked key; nobody answers
// here. The main thread goes on with its events meanwhile, and the summary then fails as a key
// that cannot be read does: missing.
TEST_F(SummarizerTest, AKeyringWaitingForItsPasswordLeavesTheMainThreadRunning) {
    if (!test::hasKeyring()) GTEST_SKIP() << "needs the test keyring (scripts/with-test-services.sh)";
    segment(QStringLiteral("내용"), std::nullopt, 0, 0);
    // Both services are tried because each looks up a key under an account of its own.
    for (SummaryEngineKind kind : {SummaryEngineKind::openAIAPI, SummaryEngineKind::anthropicAPI}) {
        const bool openAI = kind == SummaryEngineKind::openAIAPI;
        SCOPED_TRACE(openAI ? "OpenAI" : "Anthropic");
        MeetingSummarizer::Services services;
        services.keychain = scratchKeychain();
        // Stored under the service name that the summarizer will search, so its lookup finds an
        // item that exists but is locked.
        test::makeLockedKeyringItem(services.keychain.service, openAI ? KeychainStore::openAIAccount() : KeychainStore::anthropicAccount());
        test::HeldKeyringPrompter prompter;
        ASSERT_TRUE(prompter.owned()) << "another password prompter is on the test bus";

        bool finished = false;
        std::optional<SummaryEngineError> failure;
        // The coroutine uses the captures of this closure after it has been suspended, so the
        // closure needs a name and has to live until the task is done. Calling a temporary lambda
        // here would leave those references dangling.
        auto run = [&]() -> QCoro::Task<> {
            try {
                QCoro::Task<QString> summarizing = MeetingSummarizer::summarize(*meeting, kind, QStringLiteral("m"), {}, services);
                co_await std::move(summarizing);
            } catch (const SummaryEngineError& error) {
                failure = error;
            } catch (...) {
            }
            // Reached after success and after any exception, so the wait below ends in every case.
            // An unexpected outcome then shows as a missing failure and not as a timeout.
            finished = true;
        };
        // The task starts running at once and comes back here at its first suspension, with the
        // summary still under way.
        QCoro::Task<> task = run();
        ASSERT_TRUE(test::waitUntil([&] { return prompter.calls() > 0; }, std::chrono::seconds(60)))
            << "the read of the locked key never asked for the password";

        // A zero timer fires only when the main thread returns to its event loop, so a lookup that
        // blocked this thread would keep it from firing.
        bool timerFired = false;
        QTimer::singleShot(0, [&] { timerFired = true; });
        EXPECT_TRUE(test::waitUntil([&] { return timerFired; }));
        EXPECT_FALSE(prompter.gaveUp()) << "the main thread waited for the prompt";
        // The summary must still be waiting at this point, otherwise the timer would prove nothing
        // about the time of the prompt.
        EXPECT_FALSE(finished);

        prompter.release();
        ASSERT_TRUE(test::waitUntil([&] { return finished; }, std::chrono::seconds(60)));
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(*failure, SummaryEngineError::missingAPIKey(openAI ? QStringLiteral("OpenAI") : QStringLiteral("Anthropic")));
    }
}

TEST_F(SummarizerTest, ThroughTheCommandLineTools) {
    test::CliSandbox box;
    segment(QStringLiteral("first"), std::nullopt, 0, 0, TranscriptSpeakerRole::me);
    segment(QStringLiteral("second"), std::nullopt, 1, 1, TranscriptSpeakerRole::remote);
    // Keeps a copy of what arrives on standard input and answers on standard output, with spaces
    // around the answer that the summary must lose.
    box.writeTool(QStringLiteral("claude"), QStringLiteral("cat > '") + box.record(QStringLiteral("claude-in")) + QStringLiteral("'\necho '  claude 요약 '\n"));
    // The codex answer is taken from a file and not from standard output: the script walks through
    // its arguments and writes to the path that follows --output-last-message.
    box.writeTool(QStringLiteral("codex"), QStringLiteral("cat > /dev/null\nwhile [ $# -gt 0 ]; do if [ \"$1\" = --output-last-message ]; then echo 'codex 요약' > \"$2\"; fi; shift; done\n"));
    MeetingSummarizer::Services services;
    // Nobody advances this clock, so no time passes on it however slowly the scripts run.
    services.clock = std::make_shared<ManualClock>();
    EXPECT_EQ(test::await(MeetingSummarizer::summarize(*meeting, SummaryEngineKind::claudeCode, {}, {}, services)), QStringLiteral("claude 요약"));
    // Standard input holds the transcript alone, without the system prompt and without a final
    // line break.
    EXPECT_EQ(box.readRecord(QStringLiteral("claude-in")), QByteArray("[나] first\n[상대방] second"));
    EXPECT_EQ(test::await(MeetingSummarizer::summarize(*meeting, SummaryEngineKind::codex, {}, {}, services)), QStringLiteral("codex 요약"));

    // Replaces the working script. The text on standard error together with the failing exit has
    // to become the advice to log in.
    box.writeTool(QStringLiteral("codex"), QStringLiteral("echo 'Not logged in. Run codex login' >&2\nexit 1\n"));
    const auto e = expectThrows<SummaryEngineError>(MeetingSummarizer::summarize(*meeting, SummaryEngineKind::codex, {}, {}, services));
    EXPECT_EQ(e.description(), QStringLiteral("Codex CLI에 로그인되어 있지 않습니다. 터미널에서 로그인한 뒤 다시 시도하세요."));
    // Checked after two successes and a failure: a run removes its folder either way.
    EXPECT_TRUE(box.leftoverRunFolders().isEmpty());
}

// However an engine got there, an answer longer than any summary is refused, and a tool that
// floods its output is stopped at the output limit.
TEST_F(SummarizerTest, OverlongSummariesAndFloodedOutputsAreRefused) {
    test::CliSandbox box;
    segment(QStringLiteral("first"), std::nullopt, 0, 0, TranscriptSpeakerRole::me);
    MeetingSummarizer::Services services;
    services.clock = std::make_shared<ManualClock>();

    box.writeTool(QStringLiteral("claude"), QStringLiteral("cat > /dev/null\nhead -c %1 /dev/zero | tr '\\0' x\n")
                                                .arg(MeetingSummarizer::maxSummaryLength + 1));
    // One character over the limit is refused outright and not shortened, and the error carries
    // the limit.
    EXPECT_EQ(expectThrows<SummaryEngineError>(MeetingSummarizer::summarize(*meeting, SummaryEngineKind::claudeCode, {}, {}, services)),
              SummaryEngineError::summaryTooLong(MeetingSummarizer::maxSummaryLength));
    EXPECT_EQ(SummaryEngineError::summaryTooLong(100000).description(),
              QStringLiteral("요약 결과가 너무 깁니다 (한도 100000자). 요약을 저장하지 않았습니다."));

    box.writeTool(QStringLiteral("claude"), QStringLiteral("cat > /dev/null\nhead -c %1 /dev/zero | tr '\\0' x\n")
                                                .arg(MeetingSummarizer::maxSummaryLength));
    // Exactly the limit is accepted, which places the boundary between this run and the one
    // before.
    EXPECT_EQ(test::await(MeetingSummarizer::summarize(*meeting, SummaryEngineKind::claudeCode, {}, {}, services)).size(),
              MeetingSummarizer::maxSummaryLength);

    // 64 MB on standard output.
    box.writeTool(QStringLiteral("claude"), QStringLiteral("cat > /dev/null\nhead -c 67108864 /dev/zero | tr '\\0' x\n"));
    // 67108864 bytes are 64 times 1048576, far over the 4 MB output limit. That limit has to act
    // first: the error is about the output and not about the length of the summary.
    const auto flooded = expectThrows<SummaryEngineError>(MeetingSummarizer::summarize(*meeting, SummaryEngineKind::claudeCode, {}, {}, services));
    EXPECT_EQ(flooded, SummaryEngineError::outputTooLarge(QStringLiteral("Claude Code"), ProcessSession::defaultOutputLimit));
    EXPECT_EQ(flooded.description(), QStringLiteral("Claude Code 출력이 너무 커서 멈췄습니다 (한도 4 MB). 요약을 저장하지 않았습니다."));

    // The same for the codex tool's last-message file.
    box.writeTool(QStringLiteral("codex"), QStringLiteral("cat > /dev/null\nwhile [ $# -gt 0 ]; do if [ \"$1\" = --output-last-message ]; then "
                                                          "head -c 8388608 /dev/zero > \"$2\"; fi; shift; done\n"));
    // 8388608 bytes are twice the 4 MB limit. They go to the file and not to standard output, so
    // the file needs a limit of its own.
    EXPECT_EQ(expectThrows<SummaryEngineError>(MeetingSummarizer::summarize(*meeting, SummaryEngineKind::codex, {}, {}, services)),
              SummaryEngineError::outputTooLarge(QStringLiteral("Codex CLI"), ProcessSession::defaultOutputLimit));
    EXPECT_TRUE(box.leftoverRunFolders().isEmpty());
}

// What the meeting detail does with the outcome: a summary is stored; a failure keeps the stored
// summary and goes to the summary-failed notification with its text.
TEST_F(SummarizerTest, TheOutcomeReachesTheCallerAndTheFailureNotification) {
    test::CliSandbox box;
    segment(QStringLiteral("회의 내용"), std::nullopt, 0, 0);
    // A stored summary from before, so that the failing run has something it could wrongly
    // overwrite.
    meeting->setSummary(QStringLiteral("이전 요약"));
    context->save();

    AppSettings settings(openDefaults(dir.filePath(QStringLiteral("settings.json"))));
    struct Posted {
        QVariant meetingID;
        QString title, message;
    };
    // Declared before the app because the callback given to the app refers to it and must not
    // outlive it.
    std::vector<Posted> posted;
    AppServices services;
    // Set before the services are moved into the app; afterwards this object no longer has a say
    // in what the app calls.
    services.postSummaryFailed = [&](const QVariant& id, const QString& title, const QString& message) { posted.push_back({id, title, message}); };
    AppState app(settings, std::move(services));

    // The summary is set and saved only after the await has returned. An exception skips both
    // steps and goes to the notification, which leaves the old summary in place.
    auto summarizeLikeTheDetail = [&](SummaryEngineKind kind) {
        try {
            const QString summary = test::await(MeetingSummarizer::summarize(*meeting, kind, {}, {}));
            meeting->setSummary(summary);
            context->save();
        } catch (const std::exception& e) {
            app.notifySummaryFailed(*meeting, describeException(e));
        }
    };
    summarizeLikeTheDetail(SummaryEngineKind::codex);  // no tool anywhere
    EXPECT_EQ(meeting->summary(), QStringLiteral("이전 요약"));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].title, QStringLiteral("주간 회의"));
    EXPECT_EQ(posted[0].message, QStringLiteral("Codex CLI를 찾을 수 없습니다. 설치한 뒤 설정 → AI 요약에서 다시 확인하세요."));
    EXPECT_TRUE(posted[0].meetingID.isValid());

    // Two echoed lines become a summary of two lines without the final line break.
    box.writeTool(QStringLiteral("claude"), QStringLiteral("cat >/dev/null\necho '[개요]'\necho '- 새 요약'\n"));
    summarizeLikeTheDetail(SummaryEngineKind::claudeCode);
    EXPECT_EQ(meeting->summary(), QStringLiteral("[개요]\n- 새 요약"));
    // Still the one notification from the failure: a success posts none.
    EXPECT_EQ(posted.size(), 1u);
}

}  // namespace
}  // namespace velunt
