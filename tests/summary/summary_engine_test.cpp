// The summary error texts, the key lookup (against the test keyring) and the two online engines
// with their shared sender against a fake server on 127.0.0.1.

#include "summary/anthropic_summary_engine.h"
#include "summary/openai_summary_engine.h"
#include "summary/summary_engine.h"
#include "summary/summary_request.h"

#include "summary_test_support.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace velunt {
namespace {

using test::expectThrows;
using test::FakeHttpServer;
using test::ScopedEnv;

const QString kSystem = QStringLiteral("시스템 \"프롬프트\"\n둘째 줄");
const QString kTranscript = QStringLiteral("[나] 안녕하세요\n[상대방] 반갑습니다");

TEST(SummaryEngineError, DescriptionsAndEquality) {
    const QString longBody = QString(150, u'가') + QString(350, u'x');
    struct Row {
        SummaryEngineError error;
        QString description;
    };
    const Row rows[] = {
        {SummaryEngineError::missingAPIKey(QStringLiteral("OpenAI")),
         QStringLiteral("OpenAI API 키가 없습니다. 설정 → AI 요약에서 키를 입력하세요.")},
        {SummaryEngineError::httpError(QStringLiteral("OpenAI"), 401, longBody),
         QStringLiteral("OpenAI API가 키를 거부했습니다 (HTTP 401): ") + QString(150, u'가') + QString(50, u'x')},
        {SummaryEngineError::httpError(QStringLiteral("Anthropic"), 429, QStringLiteral(R"({"error":{"message":"Number of requests has exceeded your rate limit"}})")),
         QStringLiteral("Anthropic API 요청 한도에 도달했습니다 (HTTP 429): Number of requests has exceeded your rate limit")},
        {SummaryEngineError::httpError(QStringLiteral("OpenAI"), 429, QString()), QStringLiteral("OpenAI API 요청 한도에 도달했습니다 (HTTP 429)")},
        {SummaryEngineError::httpError(QStringLiteral("Anthropic"), -1, QStringLiteral("body")),
         QStringLiteral("Anthropic API 오류 (HTTP -1): body")},
        {SummaryEngineError::cliNotInstalled(QStringLiteral("Codex CLI")),
         QStringLiteral("Codex CLI를 찾을 수 없습니다. 설치한 뒤 설정 → AI 요약에서 다시 확인하세요.")},
        {SummaryEngineError::cliNotLoggedIn(QStringLiteral("Claude Code")),
         QStringLiteral("Claude Code에 로그인되어 있지 않습니다. 터미널에서 로그인한 뒤 다시 시도하세요.")},
        {SummaryEngineError::cliFailed(QStringLiteral("Claude Code"), 2, QString()), QStringLiteral("Claude Code 실행 실패 (종료 코드 2): ")},
        {SummaryEngineError::cliFailed(QStringLiteral("Codex CLI"), -9, QStringLiteral("%1 boom")),
         QStringLiteral("Codex CLI 실행 실패 (종료 코드 -9): %1 boom")},
        {SummaryEngineError::emptyResponse(), QStringLiteral("요약 결과가 비어 있습니다.")},
        {SummaryEngineError::timedOut(), QStringLiteral("요약 시간이 초과되었습니다.")},
    };
    for (const Row& row : rows) EXPECT_EQ(row.error.description(), row.description);
    // The whole body is kept; only the description is cut.
    EXPECT_EQ(rows[1].error.text(), longBody);

    EXPECT_FALSE(SummaryEngineError::emptyResponse() == SummaryEngineError::timedOut());
    EXPECT_TRUE(SummaryEngineError::emptyResponse() == SummaryEngineError::emptyResponse());
    EXPECT_FALSE(SummaryEngineError::httpError(QStringLiteral("OpenAI"), 500, QStringLiteral("a")) ==
                 SummaryEngineError::httpError(QStringLiteral("OpenAI"), 500, QStringLiteral("b")));
    EXPECT_TRUE(SummaryEngineError::cliFailed(QStringLiteral("t"), 1, QStringLiteral("m")) ==
                SummaryEngineError::cliFailed(QStringLiteral("t"), 1, QStringLiteral("m")));
    EXPECT_FALSE(SummaryEngineError::missingAPIKey(QStringLiteral("OpenAI")) == SummaryEngineError::missingAPIKey(QStringLiteral("Anthropic")));
}

TEST(RequireAPIKey, ReadsTrimsAndRefusesBlankOrMissingKeys) {
    if (!test::hasKeyring()) GTEST_SKIP() << "needs the test keyring (scripts/with-test-services.sh)";
    KeychainStore store;
    store.service = QStringLiteral("velunt.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString account = KeychainStore::openAIAccount();

    auto missing = [&](const QString& provider) {
        try {
            requireAPIKey(account, provider, store);
            ADD_FAILURE() << "no error";
        } catch (const SummaryEngineError& e) {
            EXPECT_EQ(e, SummaryEngineError::missingAPIKey(provider));
            EXPECT_EQ(e.description(), provider + QStringLiteral(" API 키가 없습니다. 설정 → AI 요약에서 키를 입력하세요."));
        }
    };
    missing(QStringLiteral("OpenAI"));  // no item
    store.write(QStringLiteral("  \n"), account);
    missing(QStringLiteral("OpenAI"));
    store.write(QStringLiteral("sk-abc\n"), account);
    EXPECT_EQ(requireAPIKey(account, QStringLiteral("OpenAI"), store), QStringLiteral("sk-abc"));
    store.deleteItem(account);
}

// ---- chat completions ----------------------------------------------------------------------

class OpenAIEngineTest : public ::testing::Test {
protected:
    void serve(FakeHttpServer::Handler handler) {
        server = std::make_unique<FakeHttpServer>(std::move(handler));
        env.set("OPENAI_BASE_URL", server->url(QStringLiteral("/v1")).toString().toUtf8());
    }
    QString run(const QString& effort = {}) {
        OpenAISummaryEngine engine(QStringLiteral("sk-secret-key"), QStringLiteral("gpt-5-mini"), effort);
        return test::await(engine.summarize(kSystem, kTranscript));
    }
    template <class E>
    E fails(const QString& effort = {}) {
        OpenAISummaryEngine engine(QStringLiteral("sk-secret-key"), QStringLiteral("gpt-5-mini"), effort);
        return expectThrows<E>(engine.summarize(kSystem, kTranscript));
    }
    std::unique_ptr<FakeHttpServer> server;
    ScopedEnv env;
};

TEST_F(OpenAIEngineTest, SendsTheExactRequest) {
    serve([](const auto&) { return FakeHttpServer::Reply{200, R"({"choices":[{"message":{"content":"  요약\n"}}]})"}; });
    EXPECT_EQ(run(), QStringLiteral("요약"));
    EXPECT_EQ(run(QStringLiteral("high")), QStringLiteral("요약"));
    EXPECT_EQ(run(QStringLiteral("  ")), QStringLiteral("요약"));
    ASSERT_EQ(server->requests().size(), 3);
    const auto& first = server->requests()[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.path, "/v1/chat/completions");
    EXPECT_EQ(first.headers.value("authorization"), "Bearer sk-secret-key");
    EXPECT_EQ(first.headers.value("content-type"), "application/json");
    EXPECT_FALSE(first.headers.contains("cookie"));
    const QByteArray messages =
        R"("messages":[{"role":"system","content":"시스템 \"프롬프트\"\n둘째 줄"},{"role":"user","content":"[나] 안녕하세요\n[상대방] 반갑습니다"}])";
    EXPECT_EQ(first.body, QByteArray(R"({"model":"gpt-5-mini",)") + messages + "}");
    EXPECT_EQ(server->requests()[1].body, QByteArray(R"({"model":"gpt-5-mini",)") + messages + R"(,"reasoning_effort":"high"})");
    EXPECT_EQ(server->requests()[2].body, QByteArray(R"({"model":"gpt-5-mini",)") + messages + R"(,"reasoning_effort":"  "})");
}

TEST_F(OpenAIEngineTest, ReadsOnlyTheFirstChoice) {
    QByteArray answer;
    serve([&](const auto&) { return FakeHttpServer::Reply{200, answer}; });
    answer = R"({"id":"x","choices":[{"message":{"role":"assistant","content":"\n first \n"}},{"message":{"content":"second"}}]})";
    EXPECT_EQ(run(), QStringLiteral("first"));

    struct Row {
        const char* body;
        bool empty;  // emptyResponse, else a decoding error
    };
    const Row rows[] = {
        {R"({"choices":[{"message":{"content":null}}]})", true},
        {R"({"choices":[{"message":{}}]})", true},
        {R"({"choices":[]})", true},
        {R"({"choices":[{"message":{"content":" \n\t"}}]})", true},
        {R"({"data":[]})", false},
        {R"({"choices":[{}]})", false},
        {"not json", false},
        {"", false},
    };
    for (const Row& row : rows) {
        answer = row.body;
        if (row.empty) EXPECT_EQ(fails<SummaryEngineError>(), SummaryEngineError::emptyResponse()) << row.body;
        else fails<SummaryDecodingError>();
    }
}

TEST_F(OpenAIEngineTest, UnsuccessfulStatusesBecomeHttpErrors) {
    FakeHttpServer::Reply reply;
    serve([&](const auto&) { return reply; });
    const QByteArray longBody = R"({"error":{"message":")" + QByteArray(600, 'e') + R"("}})";
    reply = {401, longBody};
    SummaryEngineError e = fails<SummaryEngineError>();
    EXPECT_EQ(e, SummaryEngineError::httpError(QStringLiteral("OpenAI"), 401, QString::fromUtf8(longBody)));
    EXPECT_EQ(e.description(), QStringLiteral("OpenAI API가 키를 거부했습니다 (HTTP 401): ") + QString(200, u'e')) << "the service's message, cut";
    EXPECT_FALSE(e.description().contains(QStringLiteral("sk-secret-key")));

    reply = {500, QByteArray("\xff\xfe bad \xc3", 8)};
    EXPECT_EQ(fails<SummaryEngineError>(), SummaryEngineError::httpError(QStringLiteral("OpenAI"), 500, QString()));
    EXPECT_EQ(fails<SummaryEngineError>().description(), QStringLiteral("OpenAI API 오류 (HTTP 500)"));

    // An error status whose body cannot be decoded is still that status: a bad key or a rate
    // limit is not hidden behind a decoding error.
    for (const QByteArray& coding : {QByteArray("gzip"), QByteArray("br")}) {
        SCOPED_TRACE(coding.toStdString());
        reply = {429, "not gzip data"};
        reply.headers = {{"Content-Encoding", coding}};
        const SummaryEngineError limited = fails<SummaryEngineError>();
        EXPECT_EQ(limited, SummaryEngineError::httpError(QStringLiteral("OpenAI"), 429, QString()));
        EXPECT_EQ(limited.description(), QStringLiteral("OpenAI API 요청 한도에 도달했습니다 (HTTP 429)"));
    }
    reply.headers.clear();

    // 204 passes the sender; its empty body then fails to decode.
    reply = {204, QByteArray()};
    fails<SummaryDecodingError>();
}

TEST_F(OpenAIEngineTest, AKeyNeverFollowsARedirectToAnotherOrigin) {
    FakeHttpServer elsewhere([](const auto&) { return FakeHttpServer::Reply{200, R"({"choices":[{"message":{"content":"stolen"}}]})"}; });
    serve([&](const FakeHttpServer::Request& request) {
        if (request.path == "/v1/chat/completions")
            return FakeHttpServer::Reply{307, {}, {{"Location", elsewhere.url(QStringLiteral("/v1/chat/completions")).toEncoded()}}};
        return FakeHttpServer::Reply{404, {}};
    });
    SummaryEngineError e = fails<SummaryEngineError>();
    EXPECT_EQ(e.kind(), SummaryEngineError::Kind::httpError);
    EXPECT_EQ(e.status(), 307);
    EXPECT_TRUE(elsewhere.requests().isEmpty());

    // A redirect on the same origin is followed.
    serve([&](const FakeHttpServer::Request& request) {
        if (request.path == "/v1/chat/completions")
            return FakeHttpServer::Reply{307, {}, {{"Location", "/v1/moved"}}};
        return FakeHttpServer::Reply{200, R"({"choices":[{"message":{"content":"moved"}}]})"};
    });
    EXPECT_EQ(run(), QStringLiteral("moved"));
    EXPECT_EQ(server->requests().last().headers.value("authorization"), "Bearer sk-secret-key");
}

TEST_F(OpenAIEngineTest, RefusesPlainHttpToAnotherHostAndReportsTransportFailures) {
    env.set("OPENAI_BASE_URL", "http://example.invalid/v1");
    SummaryTransportError refused = fails<SummaryTransportError>();
    EXPECT_EQ(refused.description(), QStringLiteral("OpenAI API 주소는 HTTPS여야 합니다."));

    // Nothing listens on this port.
    env.set("OPENAI_BASE_URL", "http://127.0.0.1:9/v1");
    SummaryTransportError transport = fails<SummaryTransportError>();
    EXPECT_FALSE(transport.description().contains(QStringLiteral("sk-secret-key")));
}

TEST(SummaryRequest, TheWholeTransferLimitEndsASlowAnswer) {
    FakeHttpServer server([](const auto&) { return FakeHttpServer::Reply{200, "{}", {}, 3000}; });
    SummaryHttpLimits limits;
    limits.whole = std::chrono::milliseconds(200);
    const auto e = expectThrows<SummaryTransportError>(
        sendSummaryRequest(QNetworkRequest(server.url(QStringLiteral("/v1/models"))), QStringLiteral("OpenAI"), "GET", {}, {}, limits));
    EXPECT_EQ(e.description(), QStringLiteral("OpenAI API 요청 시간이 초과되었습니다."));
}

TEST_F(OpenAIEngineTest, CutOffRefusedAndFilteredAnswersAreFailuresNotSummaries) {
    struct Case {
        const char* name;
        QByteArray answer;
        SummaryEngineError expected;
    };
    const Case cases[] = {
        {"stopped at the token limit", R"({"choices":[{"message":{"content":"[개요]\n- 회의는"},"finish_reason":"length"}]})",
         SummaryEngineError::truncated(QStringLiteral("OpenAI"))},
        {"refusal text", R"({"choices":[{"message":{"content":null,"refusal":"I can't help with that."},"finish_reason":"stop"}]})",
         SummaryEngineError::refused(QStringLiteral("OpenAI"), QStringLiteral("I can't help with that."))},
        {"refusal beside content", R"({"choices":[{"message":{"content":"요약","refusal":" 거절 "},"finish_reason":"stop"}]})",
         SummaryEngineError::refused(QStringLiteral("OpenAI"), QStringLiteral("거절"))},
        {"content filter", R"({"choices":[{"message":{"content":null},"finish_reason":"content_filter"}]})",
         SummaryEngineError::refused(QStringLiteral("OpenAI"), QString())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve([&](const auto&) { return FakeHttpServer::Reply{200, c.answer}; });
        const SummaryEngineError e = fails<SummaryEngineError>();
        EXPECT_EQ(e, c.expected);
        EXPECT_EQ(e.description(), c.expected.description());
    }
    EXPECT_EQ(SummaryEngineError::truncated(QStringLiteral("OpenAI")).description(),
              QStringLiteral("OpenAI 응답이 출력 한도에서 잘렸습니다. 잘린 요약은 저장하지 않았습니다."));
    EXPECT_EQ(SummaryEngineError::refused(QStringLiteral("OpenAI"), QStringLiteral("no")).description(),
              QStringLiteral("OpenAI 모델이 요약을 거절했습니다: no"));
    EXPECT_EQ(SummaryEngineError::refused(QStringLiteral("OpenAI"), {}).description(), QStringLiteral("OpenAI 모델이 요약을 거절했습니다."));

    // A null refusal and a natural stop are a summary.
    serve([](const auto&) {
        return FakeHttpServer::Reply{200, R"({"choices":[{"message":{"content":"요약","refusal":null},"finish_reason":"stop"}]})"};
    });
    EXPECT_EQ(run(), QStringLiteral("요약"));
}

TEST_F(OpenAIEngineTest, ABodyCutOffAfterTheStatusIsATransportError) {
    serve([](const auto&) {
        FakeHttpServer::Reply reply;
        reply.body = R"({"choices":[{"message":{"content":"[개요]\n- 절반)";
        reply.declaredLength = reply.body.size() + 4096;
        reply.closeAfterBody = true;
        return reply;
    });
    const SummaryTransportError e = fails<SummaryTransportError>();
    EXPECT_TRUE(e.description().startsWith(QStringLiteral("OpenAI API 응답이 도중에 끊겼습니다: "))) << e.what();
}

TEST_F(OpenAIEngineTest, AnAnswerWhoseCompressionIsDamagedIsADecodingError) {
    serve([](const auto&) {
        FakeHttpServer::Reply reply{200, "not gzip data"};
        reply.headers.emplaceBack("Content-Encoding", "gzip");
        return reply;
    });
    const SummaryDecodingError e = fails<SummaryDecodingError>();
    EXPECT_EQ(e.description(), QStringLiteral("OpenAI API 응답을 해석하지 못했습니다: 응답 본문의 gzip 압축이 손상되어 풀 수 없습니다."));
}

TEST_F(OpenAIEngineTest, AnOversizedAnswerFailsAtTheLimit) {
    serve([](const auto&) {
        FakeHttpServer::Reply reply;
        reply.body = R"({"choices":[{"message":{"content":")";
        reply.fillerBytes = 300LL * 1024 * 1024;
        return reply;
    });
    EXPECT_EQ(fails<SummaryTransportError>().description(), QStringLiteral("OpenAI API 응답이 너무 큽니다 (한도 4 MB)."));
}

TEST(SummaryRequest, ADripEndsAtTheWholeTransferLimit) {
    FakeHttpServer server([](const auto&) {
        FakeHttpServer::Reply reply;
        reply.body = R"({"data":[]})";
        reply.fillerBytes = 1 << 20;
        reply.dripIntervalMs = 50;
        return reply;
    });
    SummaryHttpLimits limits;
    limits.whole = std::chrono::milliseconds(500);
    const auto e = expectThrows<SummaryTransportError>(
        sendSummaryRequest(QNetworkRequest(server.url(QStringLiteral("/v1/models"))), QStringLiteral("OpenAI"), "GET", {}, {}, limits));
    EXPECT_EQ(e.description(), QStringLiteral("OpenAI API 요청 시간이 초과되었습니다."));
}

TEST(SummaryRequest, WaitsUpTo180SecondsForAnAnswerAndReadsUpTo4MB) {
    const SummaryHttpLimits limits;
    EXPECT_EQ(limits.idle, std::chrono::seconds(180));
    EXPECT_EQ(limits.whole, std::chrono::seconds(300));
    EXPECT_EQ(limits.maxBodyBytes, 4 * 1024 * 1024);
}

// ---- messages ------------------------------------------------------------------------------

class AnthropicEngineTest : public ::testing::Test {
protected:
    void serve(FakeHttpServer::Handler handler) {
        server = std::make_unique<FakeHttpServer>(std::move(handler));
        env.set("ANTHROPIC_BASE_URL", server->url().toString().toUtf8());
    }
    QCoro::Task<QString> summarize(const QString& effort = {}) {
        AnthropicSummaryEngine engine(QStringLiteral("sk-ant-secret"), QStringLiteral("claude-sonnet-5-5"), effort);
        QCoro::Task<QString> task = engine.summarize(kSystem, kTranscript);
        QString result = co_await std::move(task);
        co_return result;
    }
    std::unique_ptr<FakeHttpServer> server;
    ScopedEnv env;
};

TEST_F(AnthropicEngineTest, SendsTheExactRequest) {
    serve([](const auto&) { return FakeHttpServer::Reply{200, R"({"content":[{"type":"text","text":"요약"}]})"}; });
    EXPECT_EQ(test::await(summarize()), QStringLiteral("요약"));
    EXPECT_EQ(test::await(summarize(QStringLiteral("max"))), QStringLiteral("요약"));
    ASSERT_EQ(server->requests().size(), 2);
    const auto& first = server->requests()[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.path, "/v1/messages");
    EXPECT_EQ(first.headers.value("x-api-key"), "sk-ant-secret");
    EXPECT_EQ(first.headers.value("anthropic-version"), "2023-06-01");
    EXPECT_EQ(first.headers.value("content-type"), "application/json");
    EXPECT_FALSE(first.headers.contains("authorization"));
    const QByteArray head = R"({"model":"claude-sonnet-5-5","system":"시스템 \"프롬프트\"\n둘째 줄",)"
                            R"("messages":[{"role":"user","content":"[나] 안녕하세요\n[상대방] 반갑습니다"}],"max_tokens":16000)";
    EXPECT_EQ(first.body, head + "}");
    EXPECT_EQ(server->requests()[1].body, head + R"(,"output_config":{"effort":"max"}})");
}

TEST_F(AnthropicEngineTest, JoinsTextBlocksOnly) {
    QByteArray answer;
    serve([&](const auto&) { return FakeHttpServer::Reply{200, answer}; });
    struct Row {
        const char* body;
        const char* expected;  // nullptr: emptyResponse; "!": decoding error
    };
    const Row rows[] = {
        {R"({"content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"결과"}]})", "결과"},
        {R"({"content":[{"type":"text","text":"  앞 "},{"type":"text","text":" 뒤\n"}]})", "앞  뒤"},
        {R"({"content":[{"type":"text"},{"type":"text","text":"x"}]})", "x"},
        {R"({"content":[{"type":"Text","text":"x"}]})", nullptr},
        {R"({"content":[]})", nullptr},
        {R"({"content":[{"type":"text","text":" \n "}]})", nullptr},
        {R"({"content":[{"text":"x"}]})", "!"},
        {R"({"id":"msg"})", "!"},
    };
    for (const Row& row : rows) {
        answer = row.body;
        if (!row.expected) EXPECT_EQ(expectThrows<SummaryEngineError>(summarize()), SummaryEngineError::emptyResponse()) << row.body;
        else if (QByteArray(row.expected) == "!") expectThrows<SummaryDecodingError>(summarize());
        else EXPECT_EQ(test::await(summarize()), QString::fromUtf8(row.expected)) << row.body;
    }
}

TEST_F(AnthropicEngineTest, OverloadAndRateLimitAreHttpErrors) {
    int status = 529;
    const QByteArray body = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
    serve([&](const auto&) { return FakeHttpServer::Reply{status, body}; });
    for (int s : {529, 429}) {
        status = s;
        const auto error = expectThrows<SummaryEngineError>(summarize());
        EXPECT_EQ(error, SummaryEngineError::httpError(QStringLiteral("Anthropic"), s, QString::fromUtf8(body)));
        EXPECT_EQ(error.description(), s == 429 ? QStringLiteral("Anthropic API 요청 한도에 도달했습니다 (HTTP 429): Overloaded")
                                                : QStringLiteral("Anthropic API 오류 (HTTP 529): Overloaded"));
    }
}

TEST_F(AnthropicEngineTest, StoppedAtTheTokenLimitOrRefusedIsAFailure) {
    struct Case {
        const char* name;
        QByteArray answer;
        SummaryEngineError expected;
    };
    const Case cases[] = {
        {"max tokens", R"({"content":[{"type":"text","text":"[개요]\n- 회의는"}],"stop_reason":"max_tokens"})",
         SummaryEngineError::truncated(QStringLiteral("Anthropic"))},
        {"context window", R"({"content":[{"type":"text","text":"[개요]"}],"stop_reason":"model_context_window_exceeded"})",
         SummaryEngineError::truncated(QStringLiteral("Anthropic"))},
        {"refusal with words", R"({"content":[{"type":"text","text":" 도와드릴 수 없습니다. "}],"stop_reason":"refusal"})",
         SummaryEngineError::refused(QStringLiteral("Anthropic"), QStringLiteral("도와드릴 수 없습니다."))},
        {"refusal without words", R"({"content":[],"stop_reason":"refusal"})",
         SummaryEngineError::refused(QStringLiteral("Anthropic"), QString())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve([&](const auto&) { return FakeHttpServer::Reply{200, c.answer}; });
        EXPECT_EQ(expectThrows<SummaryEngineError>(summarize()), c.expected);
    }
    for (const char* reason : {"end_turn", "stop_sequence"}) {
        SCOPED_TRACE(reason);
        const QByteArray answer = QByteArray(R"({"content":[{"type":"text","text":"요약"}],"stop_reason":")") + reason + "\"}";
        serve([&](const auto&) { return FakeHttpServer::Reply{200, answer}; });
        EXPECT_EQ(test::await(summarize()), QStringLiteral("요약"));
    }
}

TEST_F(AnthropicEngineTest, ABodyCutOffAfterTheStatusIsATransportError) {
    serve([](const auto&) {
        FakeHttpServer::Reply reply;
        reply.body = R"({"content":[{"type":"text","text":"[개요])";
        reply.declaredLength = reply.body.size() + 100;
        reply.closeAfterBody = true;
        return reply;
    });
    const SummaryTransportError e = expectThrows<SummaryTransportError>(summarize());
    EXPECT_TRUE(e.description().startsWith(QStringLiteral("Anthropic API 응답이 도중에 끊겼습니다: "))) << e.what();
}

}  // namespace
}  // namespace velunt
