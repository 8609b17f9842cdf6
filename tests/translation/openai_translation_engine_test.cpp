/*
 * Runs the OpenAI translation engine against local HTTP servers and checks both what it sends and
 * how it turns answers into translations or typed errors. Apart from the endpoint check, a test
 * first builds a server around a handler that returns a canned reply, then an engine aimed at that
 * server's URL, and awaits the translation task. EngineError covers error statuses, refused
 * settings and empty results, DecodingError a 200 body that cannot be read, NetworkError one that
 * is too large, too slow or cut. The server's request log then shows what was sent, and where.
 */
#include "translation/openai_translation_engine.h"
#include "translation/translation_instruction.h"

#include "support/fake_http_server.h"
#include "support/qt_message_capture.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>

using namespace velunt;
using test::FakeHttpServer;

namespace {

// The smallest answer the engine accepts: the text sits at choices[0].message.content. Building it
// through QJsonObject escapes quotes and newlines in the content, so callers can pass any text.
QByteArray chatReply(const QString& content) {
    QJsonObject message{{"role", "assistant"}, {"content", content}};
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{{"message", message}}}}}).toJson();
}

// Index 1 is the user message, since index 0 holds the system instruction. Handlers use this to
// tell the requests of one batch apart, as their arrival order is not something to rely on.
QString userText(const FakeHttpServer::Request& request) {
    return QJsonDocument::fromJson(request.body).object()["messages"].toArray()[1].toObject()["content"].toString();
}

// Takes the endpoint from a running server, so the server has to be built first. Declared after it
// in a test, the engine is also destroyed before it.
struct Engine {
    explicit Engine(FakeHttpServer& server, QString key = QStringLiteral("sk-test-123"))
        : engine(std::move(key), QStringLiteral("gpt-4o-mini"), server.url(QStringLiteral("/v1/chat/completions"))) {}
    OpenAITranslationEngine engine;
};

// Awaits the task and returns a copy of the exception, so the caller can inspect it after the
// handler has ended. The template argument is the exact error class a test demands; another class
// counts as a failure even if its text would match.
template <class E>
E expectThrows(QCoro::Task<QStringList>&& task) {
    try {
        test::await(std::move(task));
    } catch (const E& e) {
        // This handler has to precede the std::exception one, which would otherwise catch E as
        // well and report it as unexpected.
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
        // Rethrowing ends the calling test, because there is no E to return and its later checks
        // would have nothing to look at.
        throw;
    }
    // Reached when the task finished normally. The throw below lies outside the try block, so the
    // handlers above do not catch it and report a second failure.
    ADD_FAILURE() << "no exception";
    throw std::logic_error("no exception");
}

}  // namespace

TEST(OpenAITranslationEngine, DefaultEndpointFollowsTheBaseUrlVariable) {
    // The trailing slash is deliberate input: joining must give /v1/chat/completions and not
    // /v1//chat/completions. The variable belongs to the whole process, so it is removed again
    // before the default is checked and before other tests run.
    qputenv("OPENAI_BASE_URL", "http://127.0.0.1:9/v1/");
    EXPECT_EQ(OpenAITranslationEngine::defaultEndpoint(), QUrl("http://127.0.0.1:9/v1/chat/completions"));
    qunsetenv("OPENAI_BASE_URL");
    EXPECT_EQ(OpenAITranslationEngine::defaultEndpoint(), QUrl("https://api.openai.com/v1/chat/completions"));
}

TEST(OpenAITranslationEngine, SendsTheExactRequestAndTrimsTheReply) {
    // The reply carries two leading spaces and a trailing newline, which must be gone from the
    // result, while the spaces around " Hello " must reach the server untouched.
    FakeHttpServer server([](const auto&) { return FakeHttpServer::Reply{200, chatReply(QStringLiteral("  안녕하세요\n"))}; });
    Engine e(server);
    EXPECT_EQ(test::await(e.engine.translate({QStringLiteral(" Hello ")}, QStringLiteral("ko"))), QStringList{QStringLiteral("안녕하세요")});

    // A fatal assertion, because first() on an empty list is undefined.
    ASSERT_EQ(server.requests().size(), 1);
    const auto& request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer sk-test-123");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // QJsonObject returns its keys sorted, so this list is alphabetical. Comparing the whole list
    // also catches an extra member, which checks of single members would miss.
    EXPECT_EQ(body.keys(), (QStringList{"messages", "model", "temperature"}));
    EXPECT_EQ(body["model"].toString(), "gpt-4o-mini");
    EXPECT_DOUBLE_EQ(body["temperature"].toDouble(), 0.2);
    const QJsonArray messages = body["messages"].toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject(), (QJsonObject{{"role", "system"}, {"content", translationInstruction("ko")}}));
    EXPECT_EQ(messages[1].toObject(), (QJsonObject{{"role", "user"}, {"content", " Hello "}}));
}

TEST(OpenAITranslationEngine, KeepsInputOrderUnderReversedLatencies) {
    FakeHttpServer server([](const FakeHttpServer::Request& request) {
        const QString text = userText(request);
        // The replies become ready in the order three (0 ms), two (200 ms), one (400 ms). An
        // engine that appended results as they arrived would return THREE, TWO, ONE. Upper-casing
        // the text ties each result to its own request.
        const int delay = text == "one" ? 400 : text == "two" ? 200 : 0;
        return FakeHttpServer::Reply{200, chatReply(text.toUpper()), {}, delay};
    });
    Engine e(server);
    EXPECT_EQ(test::await(e.engine.translate({"one", "two", "three"}, "en")), (QStringList{"ONE", "TWO", "THREE"}));
    EXPECT_EQ(server.requests().size(), 3);
}

TEST(OpenAITranslationEngine, EmptyBatchSendsNothing) {
    FakeHttpServer server([](const auto&) { return FakeHttpServer::Reply{}; });
    Engine e(server);
    // An empty list is a valid batch with an empty result, not an error, and it costs no request.
    EXPECT_TRUE(test::await(e.engine.translate({}, "ko")).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(OpenAITranslationEngine, ErrorBodyIsCutTo200Characters) {
    QString body;
    // Gives 300 different Hangul syllables counting up from U+AC00, so a cut at the wrong place
    // changes the text. Each takes three bytes in UTF-8: the body has 900 bytes, and the 200
    // characters kept stand for 600 of them, which shows that the limit counts characters and not
    // bytes.
    for (int i = 0; i < 300; ++i) body += QChar(u'가' + i);
    FakeHttpServer server([&](const auto&) { return FakeHttpServer::Reply{500, body.toUtf8()}; });
    Engine e(server);
    const auto error = expectThrows<OpenAITranslationEngine::EngineError>(e.engine.translate({"x"}, "ko"));
    EXPECT_EQ(error.kind(), OpenAITranslationEngine::EngineError::Kind::httpError);
    EXPECT_EQ(error.status(), 500);
    EXPECT_EQ(error.description(), QStringLiteral("OpenAI API 오류 (HTTP 500): ") + body.left(200));
}

// An error answer is said by its status and the service's own message, not by its raw body; a
// refused key and a rate limit are named; an error status whose body cannot be decoded is still
// that status.
TEST(OpenAITranslationEngine, ErrorAnswersSayTheStatusAndTheServicesMessage) {
    const QByteArray keyError =
        R"({"error":{"message":"Incorrect API key provided: sk-test***123.","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})";
    const QByteArray rateLimit =
        R"({"error":{"message":"Rate limit reached for gpt-4o-mini on requests per min (RPM).","type":"requests","code":"rate_limit_exceeded"}})";
    // In this raw string \n is a JSON escape that becomes a newline only on parsing. The expected
    // description has neither it nor the leading spaces, so the service's message is trimmed after
    // decoding.
    const QByteArray badRequest = R"({"error":{"message":"  'messages' must not be empty.\n","type":"invalid_request_error","param":"messages","code":null}})";
    // Repeating the text makes the stream long enough for its middle to lie in the compressed
    // data, clear of the gzip header and trailer.
    QByteArray damagedGzip = test::gzip(keyError.repeated(20));
    // XOR with a nonzero value changes every one of the eight bytes, whatever they held before.
    for (qsizetype i = damagedGzip.size() / 2; i < damagedGzip.size() / 2 + 8; ++i) damagedGzip[i] = char(damagedGzip[i] ^ 0x5a);
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        // An empty coding means that the reply has no Content-Encoding header.
        QByteArray coding;
        QString description;
    };
    // The status picks the opening words: 401 speaks of a refused key, 429 of a request limit, the
    // others of a general error. After the colon comes error.message if it is a string, otherwise
    // the trimmed raw body. With no body or one that cannot be decoded, the colon goes too. The
    // "br" row sends readable JSON under a coding the engine does not decode, so its message must
    // not appear.
    const Case cases[] = {
        {"the service's error object", 400, badRequest, {}, QStringLiteral("OpenAI API 오류 (HTTP 400): 'messages' must not be empty.")},
        {"a compressed error object", 401, test::gzip(keyError), "gzip",
         QStringLiteral("OpenAI API가 키를 거부했습니다 (HTTP 401): Incorrect API key provided: sk-test***123.")},
        {"a rate limit", 429, rateLimit, {},
         QStringLiteral("OpenAI API 요청 한도에 도달했습니다 (HTTP 429): Rate limit reached for gpt-4o-mini on requests per min (RPM).")},
        {"damaged compression", 429, damagedGzip, "gzip", QStringLiteral("OpenAI API 요청 한도에 도달했습니다 (HTTP 429)")},
        {"an unknown coding", 401, keyError, "br", QStringLiteral("OpenAI API가 키를 거부했습니다 (HTTP 401)")},
        {"not an error object", 404, R"({"detail":"Not Found"})", {}, QStringLiteral("OpenAI API 오류 (HTTP 404): {\"detail\":\"Not Found\"}")},
        {"a message that is not text", 400, R"({"error":{"message":["a","b"]}})", {},
         QStringLiteral("OpenAI API 오류 (HTTP 400): {\"error\":{\"message\":[\"a\",\"b\"]}}")},
        {"plain text", 502, "Bad Gateway\n", {}, QStringLiteral("OpenAI API 오류 (HTTP 502): Bad Gateway")},
        {"no body", 503, {}, {}, QStringLiteral("OpenAI API 오류 (HTTP 503)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created before the server and the engine, so Qt messages from their whole exchange are
        // captured.
        test::QtMessageCapture messages;
        FakeHttpServer server([&](const auto&) {
            FakeHttpServer::Reply reply{c.status, c.body};
            if (!c.coding.isEmpty()) reply.headers.emplaceBack("Content-Encoding", c.coding);
            return reply;
        });
        Engine e(server);
        const auto error = expectThrows<OpenAITranslationEngine::EngineError>(e.engine.translate({"x"}, "ko"));
        // Lets events still queued after the exception run first, so that a late second failure of
        // the reply would be in the captured messages by the time they are searched.
        test::drainEvents();
        EXPECT_EQ(error.kind(), OpenAITranslationEngine::EngineError::Kind::httpError);
        EXPECT_EQ(error.status(), c.status);
        EXPECT_EQ(error.description(), c.description);
        // The reply is failed once: by Qt for the status, not again for the body.
        const QStringList twice = messages.containing(QStringLiteral("must only be called once"));
        EXPECT_TRUE(twice.isEmpty()) << twice.join(u'\n').toStdString();
    }
}

// A followed redirect would return "stolen" or "moved" as a normal translation, so expectThrows
// would fail as well as the request counts. Status 307 is used because it keeps the POST method
// and the body, so following it would repeat the full request.
TEST(OpenAITranslationEngine, TheKeyNeverFollowsARedirectToAnotherOrigin) {
    // Another loopback address is another origin, just as another host would be.
    FakeHttpServer elsewhere([](const auto&) { return FakeHttpServer::Reply{200, chatReply("stolen")}; },
                             QHostAddress(QStringLiteral("127.0.0.2")));
    // Stops the test if the second server is not on its own address, as the host case would then
    // prove nothing.
    ASSERT_EQ(elsewhere.url().host(), QStringLiteral("127.0.0.2"));
    FakeHttpServer otherPort([](const auto&) { return FakeHttpServer::Reply{200, chatReply("moved")}; });
    for (const QUrl& target : {elsewhere.url(QStringLiteral("/v1/chat/completions")),
                               otherPort.url(QStringLiteral("/v1/chat/completions"))}) {
        FakeHttpServer server([&](const auto&) {
            return FakeHttpServer::Reply{307, {}, {{"Location", target.toEncoded()}}};
        });
        Engine e(server);
        const auto error = expectThrows<OpenAITranslationEngine::EngineError>(e.engine.translate({"x"}, "ko"));
        EXPECT_EQ(error.kind(), OpenAITranslationEngine::EngineError::Kind::httpError) << target.toString().toStdString();
        // Exactly one request: the refused redirect is not retried at the first server either.
        EXPECT_EQ(server.requests().size(), 1);
    }
    EXPECT_TRUE(elsewhere.requests().isEmpty()) << "the key went to another host";
    EXPECT_TRUE(otherPort.requests().isEmpty()) << "another port is another origin";

    // A redirect within the same origin is still followed, with the key.
    FakeHttpServer server([](const FakeHttpServer::Request& request) {
        // The relative Location resolves against the request's URL, so scheme, host and port stay
        // the same and only the path changes.
        if (request.path == "/v1/chat/completions") return FakeHttpServer::Reply{307, {}, {{"Location", "/v2/chat/completions"}}};
        return FakeHttpServer::Reply{200, chatReply("followed")};
    });
    Engine e(server);
    EXPECT_EQ(test::await(e.engine.translate({"x"}, "ko")), QStringList{QStringLiteral("followed")});
    // Qt's redirect handling sometimes sends the first request a second time on its connection
    // before following; what counts is that the new address is asked once, with the key.
    const auto requests = server.requests();
    // Fatal, because back() below needs a non-empty list.
    ASSERT_GE(requests.size(), 2);
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/v2/chat/completions"; }), 1);
    EXPECT_EQ(requests.back().path, "/v2/chat/completions");
    EXPECT_EQ(requests.back().headers.value("authorization"), "Bearer sk-test-123");
}

TEST(OpenAITranslationEngine, NonUtf8ErrorBodyReadsAsEmpty) {
    // 0xFF and 0xFE cannot occur in UTF-8, and 0x80 is a continuation byte with nothing to
    // continue. The description is then the same as for a 401 without a body, with no replacement
    // characters in it.
    FakeHttpServer server([](const auto&) { return FakeHttpServer::Reply{401, QByteArray("\xff\xfe\x80", 3)}; });
    Engine e(server);
    const auto error = expectThrows<OpenAITranslationEngine::EngineError>(e.engine.translate({"x"}, "ko"));
    EXPECT_EQ(error.description(), QStringLiteral("OpenAI API가 키를 거부했습니다 (HTTP 401)"));
}

TEST(OpenAITranslationEngine, RepliesWithoutUsableContent) {
    // These bodies have the expected shape but hold no text, which is an EngineError. A message
    // object without content belongs here, whereas a choice without a message is malformed. The
    // blank content is a space, a newline and a space, and counts as empty once trimmed.
    const std::vector<std::pair<const char*, QByteArray>> empty{
        {"no choices", R"({"choices":[]})"},
        {"null content", R"({"choices":[{"message":{"content":null}}]})"},
        {"missing content", R"({"choices":[{"message":{}}]})"},
        {"blank content", R"({"choices":[{"message":{"content":" \n "}}]})"},
    };
    for (const auto& [name, reply] : empty) {
        FakeHttpServer server([&](const auto&) { return FakeHttpServer::Reply{200, reply}; });
        Engine e(server);
        const auto error = expectThrows<OpenAITranslationEngine::EngineError>(e.engine.translate({"x"}, "ko"));
        EXPECT_EQ(error.description(), QStringLiteral("OpenAI 응답에 번역 결과가 없습니다.")) << name;
    }
    // Here the JSON itself or a required member is missing, so the answer cannot be read as a chat
    // reply and the error class changes to DecodingError.
    const std::vector<std::pair<const char*, QByteArray>> malformed{
        {"not json", "<html>"},
        {"no choices member", R"({"id":"x"})"},
        {"choice without message", R"({"choices":[{}]})"},
    };
    for (const auto& [name, reply] : malformed) {
        FakeHttpServer server([&](const auto&) { return FakeHttpServer::Reply{200, reply}; });
        Engine e(server);
        expectThrows<OpenAITranslationEngine::DecodingError>(e.engine.translate({"x"}, "ko"));
    }
}

// A huge, dripping or broken answer ends as a network error; nothing of it is kept.
TEST(OpenAITranslationEngine, OversizedDrippingAndCutAnswersFail) {
    EXPECT_EQ(OpenAITranslationEngine::defaultLimits().whole, OpenAITranslationEngine::transferTimeout);
    EXPECT_EQ(OpenAITranslationEngine::defaultLimits().maxBodyBytes, 1024 * 1024);

    struct Case {
        const char* name;
        FakeHttpServer::Reply reply;
        QString error;  // empty: any text
    };
    // The raw string ends just after the quote that opens the content, so the JSON is left
    // unfinished. The size limit has to stop this answer before any parsing is tried.
    FakeHttpServer::Reply huge{200, R"({"choices":[{"message":{"content":")"};
    huge.fillerBytes = 300LL * 1024 * 1024;
    FakeHttpServer::Reply drip{200, chatReply("천천히")};
    // 100 KB stays well below the 1 MB limit, so only the time limit can end this answer.
    drip.fillerBytes = 100 * 1024;
    drip.dripIntervalMs = 50;
    // The status and the first 20 bytes arrive, then the connection closes although 400 bytes were
    // announced. The error quotes both numbers.
    FakeHttpServer::Reply cut{200, chatReply("잘린 번역").left(20)};
    cut.declaredLength = 400;
    cut.closeAfterBody = true;
    const Case cases[] = {
        {"oversized", huge, QStringLiteral("응답이 너무 큽니다 (한도 1 MB).")},
        {"drip", drip, QStringLiteral("응답이 제한 시간(1초) 안에 끝나지 않았습니다.")},
        {"cut after the status", cut, QStringLiteral("응답 본문이 400 바이트 중 20 바이트에서 끊겼습니다.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server([&](const auto&) { return c.reply; });
        Engine e(server);
        http::Limits limits = OpenAITranslationEngine::defaultLimits();
        // Shortens the time limit for the whole answer so that the drip case ends quickly. The
        // message gives whole seconds, so 600 ms appears as 1초.
        limits.whole = std::chrono::milliseconds(600);
        e.engine.setLimits(limits);
        const auto error = expectThrows<OpenAITranslationEngine::NetworkError>(e.engine.translate({"x"}, "ko"));
        if (!c.error.isEmpty()) EXPECT_EQ(error.description(), c.error);
        else EXPECT_FALSE(error.description().isEmpty());
    }
}

// A compressed answer is decoded; one that inflates past the limit, is damaged or is cut off
// fails at once (well before the engine's 15-second deadline) and says why.
TEST(OpenAITranslationEngine, CompressedAnswersAreDecodedAndBrokenOnesFailAtOnce) {
    const auto compressed = [](QByteArray body) {
        FakeHttpServer::Reply reply{200, std::move(body)};
        reply.headers.emplaceBack("Content-Encoding", "gzip");
        return reply;
    };
    {
        FakeHttpServer server([&](const auto&) { return compressed(test::gzip(chatReply(QStringLiteral("압축된 번역")))); });
        Engine e(server);
        EXPECT_EQ(test::await(e.engine.translate({"x"}, "ko")), QStringList{QStringLiteral("압축된 번역")});
    }
    {
        // 300 MB of spaces inside the content, in about 300 KB.
        const QByteArray head = R"({"choices":[{"message":{"content":")";
        // Two gzip members follow each other, so the decoder has to go on after the end of the
        // first. The roughly 300 KB transferred are within the 1 MB limit; only counting the
        // decoded bytes reveals the excess.
        FakeHttpServer server([&](const auto&) { return compressed(test::gzip(head) + test::gzip(QByteArray(1 << 20, ' '), 300)); });
        Engine e(server);
        const auto error = expectThrows<OpenAITranslationEngine::NetworkError>(e.engine.translate({"x"}, "ko"));
        EXPECT_EQ(error.description(), QStringLiteral("응답이 너무 큽니다 (한도 1 MB)."));
    }
    {
        QByteArray damaged = test::gzip(chatReply(QStringLiteral("손상된 번역")).repeated(50));
        // The same damage as in the error-status test, but here under status 200. There the status
        // still decides the error; here the body is all there is, so the result is a
        // DecodingError.
        for (qsizetype i = damaged.size() / 2; i < damaged.size() / 2 + 8; ++i) damaged[i] = char(damaged[i] ^ 0x5a);
        FakeHttpServer server([&](const auto&) { return compressed(damaged); });
        Engine e(server);
        const auto error = expectThrows<OpenAITranslationEngine::DecodingError>(e.engine.translate({"x"}, "ko"));
        EXPECT_EQ(error.description(), QStringLiteral("OpenAI 응답을 해석하지 못했습니다: 응답 본문의 gzip 압축이 손상되어 풀 수 없습니다."));
    }
    {
        const QByteArray whole = test::gzip(chatReply(QStringLiteral("잘린 번역")).repeated(50));
        FakeHttpServer server([&](const auto&) {
            // Half a gzip stream cannot be unpacked either, but the missing bytes are the cause,
            // so the result must be a NetworkError. Both sizes in its message count compressed
            // bytes as transferred.
            FakeHttpServer::Reply reply = compressed(whole.left(whole.size() / 2));
            reply.declaredLength = whole.size();
            reply.closeAfterBody = true;
            return reply;
        });
        Engine e(server);
        const auto error = expectThrows<OpenAITranslationEngine::NetworkError>(e.engine.translate({"x"}, "ko"));
        EXPECT_EQ(error.description(), QStringLiteral("응답 본문이 %1 중 %2에서 끊겼습니다.")
                                           .arg(http::formatByteCount(whole.size()), http::formatByteCount(whole.size() / 2)));
    }
}

TEST(OpenAITranslationEngine, FirstFailureCancelsTheRestOfTheBatch) {
    FakeHttpServer server([](const FakeHttpServer::Request& request) {
        if (userText(request) == "bad") return FakeHttpServer::Reply{503, "down"};
        // The 1500 ms delay keeps "a" and "c" waiting while "bad" fails at once, so there is
        // something left to cancel.
        return FakeHttpServer::Reply{200, chatReply("ok"), {}, 1500};
    });
    Engine e(server);
    const auto error = expectThrows<OpenAITranslationEngine::EngineError>(e.engine.translate({"a", "bad", "c"}, "ko"));
    EXPECT_EQ(error.status(), 503);
    // The two slow requests were abandoned: the server finds their clients gone.
    EXPECT_TRUE(test::waitUntil([&] { return server.droppedCount() == 2; }, std::chrono::seconds(10)));
    // The one answer is the 503; together with the two dropped requests this accounts for the
    // whole batch.
    EXPECT_EQ(server.answeredCount(), 1);
}

TEST(OpenAITranslationEngine, ShutdownCancelsOutstandingRequests) {
    FakeHttpServer server([](const auto&) { return FakeHttpServer::Reply{200, chatReply("late"), {}, 1500}; });
    Engine e(server);
    // The task starts running when it is created, so both requests can reach the server before
    // anything awaits it.
    auto batch = e.engine.translate({"a", "b"}, "ko");
    // Without both requests under way, shutdown would have nothing to cancel and the test would
    // show little.
    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 2; }));
    test::await(e.engine.shutdown());
    // The batch is awaited only after shutdown has finished; its exception waits in the task until
    // then.
    EXPECT_THROW(test::await(std::move(batch)), Cancelled);
    // Shutdown is lasting: a batch started afterwards is cancelled as well.
    EXPECT_THROW(test::await(e.engine.translate({"c"}, "ko")), Cancelled);
}

TEST(OpenAITranslationEngine, RefusesUnsafeKeysAndPlainHttpToOtherHosts) {
    FakeHttpServer server([](const auto&) { return FakeHttpServer::Reply{200, chatReply("x")}; });
    // The first key would end the Authorization line and add a header of its own, the second
    // contains a control character, and the third is empty.
    for (const QString& key : {QStringLiteral("sk-1\r\nX-Injected: 1"), QStringLiteral("sk\t2"), QString()}) {
        Engine e(server, key);
        const auto error = expectThrows<OpenAITranslationEngine::EngineError>(e.engine.translate({"x"}, "ko"));
        EXPECT_EQ(error.kind(), OpenAITranslationEngine::EngineError::Kind::invalidAPIKey);
        // The error must not repeat the key. Every string contains the empty string, so for the
        // empty key a marker that the message does not use is searched for instead.
        EXPECT_FALSE(error.description().contains(key.isEmpty() ? QStringLiteral("@@") : key));
    }
    // Plain HTTP is accepted for the loopback servers above but not for this host. The .invalid
    // domain is reserved and never resolves, and the expected kind shows that the endpoint itself
    // was refused.
    OpenAITranslationEngine remote("sk-ok", "gpt-4o-mini", QUrl("http://example.invalid/v1/chat/completions"));
    const auto error = expectThrows<OpenAITranslationEngine::EngineError>(remote.translate({"x"}, "ko"));
    EXPECT_EQ(error.kind(), OpenAITranslationEngine::EngineError::Kind::invalidEndpoint);
    EXPECT_TRUE(server.requests().isEmpty());
}
