// The summary model catalogue: the filters over the services' and the tool's model lists, the
// fetches against a fake server and a stand-in tool, and the effort choices.

#include "summary/summary_model_catalog.h"

#include "summary_test_support.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QSet>
#include <QUuid>

#include <gtest/gtest.h>

namespace velunt {
namespace {

using test::expectThrows;
using test::FakeHttpServer;

// Efforts compare as ordered lists, so this order is part of what the tests check: the same three
// words in another order would not be equal.
const QStringList kLMH{QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")};

// The default effort has two empty-looking states: nullopt means no default was given, while an
// empty QString counts as a given value. EqualityAndHashCoverEveryField relies on the two being
// unequal.
SummaryModelOption option(const QString& id, const QString& name, QStringList efforts = {}, std::optional<QString> defaultEffort = std::nullopt) {
    return {id, name, std::move(efforts), std::move(defaultEffort)};
}
// The name repeats the id, which is the result the tests expect wherever a service or the tool
// gives no usable display name.
SummaryModelOption plain(const QString& id, QStringList efforts = {}) { return option(id, id, std::move(efforts)); }

QStringList ids(const QList<SummaryModelOption>& options) {
    QStringList out;
    for (const auto& o : options) out << o.id;
    return out;
}

TEST(SummaryModelCatalog, ChatCompletionModelsAreFilteredAndSorted) {
    // Every entry that must be dropped carries created 900, so it would head the list if the
    // filter let it through. The last model kept has no created at all: it stays and sorts to the
    // end. A created of the wrong type is treated differently, as the string "x" further down
    // empties the whole answer.
    const QByteArray body = R"({"object":"list","data":[
        {"id":"gpt-5-mini","created":300},
        {"id":"GPT-5-Nano","created":300},
        {"id":"gpt-4o","created":200},
        {"id":"chatgpt-4o-latest","created":100},
        {"id":"o3-mini","created":250},
        {"id":"o1","created":50},
        {"id":"gpt-5-chat-latest","created":40},
        {"id":"gpt-41","created":30},
        {"id":"gpt-99999999999999999999-preview"},
        {"id":"gpt-4o-2024-08-06","created":900},
        {"id":"gpt-4o-audio-preview","created":900},
        {"id":"gpt-4o-realtime","created":900},
        {"id":"gpt-4o-search-preview","created":900},
        {"id":"gpt-5-codex","created":900},
        {"id":"text-embedding-3-small","created":900},
        {"id":"omni-moderation","created":900},
        {"id":"dall-e-3","created":900},
        {"id":"whisper-1","created":900},
        {"id":"babbage-002","created":900}
    ]})";
    // Newest first: 300, 300, 250, 200, 100, 50, 40, 30, then the one without a time. The tie at
    // 300 puts GPT-5-Nano before gpt-5-mini, against their order in the answer; capital G has a
    // lower code than small g.
    const QList<SummaryModelOption> options = SummaryModelCatalog::openAIOptions(body);
    EXPECT_EQ(ids(options), (QStringList{QStringLiteral("GPT-5-Nano"), QStringLiteral("gpt-5-mini"), QStringLiteral("o3-mini"),
                                         QStringLiteral("gpt-4o"), QStringLiteral("chatgpt-4o-latest"), QStringLiteral("o1"),
                                         QStringLiteral("gpt-5-chat-latest"), QStringLiteral("gpt-41"),
                                         QStringLiteral("gpt-99999999999999999999-preview")}));
    // Comparing the whole option also pins the name, which equals the id here. The capitals show
    // that both the filter and the effort rule ignore case, while the id itself keeps its
    // spelling.
    EXPECT_EQ(options[0], plain(QStringLiteral("GPT-5-Nano"), kLMH));
    EXPECT_EQ(options[1], plain(QStringLiteral("gpt-5-mini"), kLMH));
    EXPECT_EQ(options[2].efforts, kLMH);
    EXPECT_TRUE(options[3].efforts.isEmpty());   // gpt-4
    EXPECT_TRUE(options[4].efforts.isEmpty());   // chatgpt-
    EXPECT_EQ(options[5].efforts, kLMH);         // o1
    // The version alone would qualify, since gpt-5-mini gets efforts; the chat part of the id
    // takes them away.
    EXPECT_TRUE(options[6].efforts.isEmpty());   // -chat
    // The digits are read as one number: a test for the prefix gpt-4 would wrongly put this model
    // with gpt-4o and leave it without efforts.
    EXPECT_EQ(options[7].efforts, kLMH);         // gpt-41: version 41
    // Twenty nines exceed even an unsigned 64-bit integer, which ends near 1.8e19. Qt's number
    // conversions give 0 on overflow, and that would make the version look old. The id also shows
    // that a preview suffix alone does not exclude a model.
    EXPECT_EQ(options[8].efforts, kLMH);         // a version too long for any integer type
    for (const auto& o : options) EXPECT_FALSE(o.defaultEffort);

    // An answer that is not a model list gives nothing.
    for (const char* bad : {"", "[]", R"({"data":{}})", R"({"data":[{"created":1}]})", R"({"data":[{"id":"gpt-5","created":"x"}]})", R"({"models":[]})"})
        EXPECT_TRUE(SummaryModelCatalog::openAIOptions(bad).isEmpty()) << bad;
}

TEST(SummaryModelCatalog, MessagesModelsKeepTheServiceOrder) {
    // claude-b must keep low, high and max: medium is marked false and xhigh is null. claude-a
    // marks low as supported, but the false on effort as a whole outweighs it. An id that is not a
    // string drops just that entry, and a display name that is not a string falls back to the id.
    const QByteArray body = R"({"data":[
        {"id":"claude-b","display_name":"Claude B","capabilities":{"effort":{"supported":true,"low":{"supported":true},"medium":{"supported":false},
            "high":{"supported":true},"xhigh":null,"max":{"supported":true}}}},
        {"id":"claude-a","capabilities":{"effort":{"supported":false,"low":{"supported":true}}}},
        {"id":42,"display_name":"no id"},
        {"id":"claude-c","display_name":7}
    ],"has_more":false})";
    EXPECT_EQ(SummaryModelCatalog::anthropicOptions(body),
              (QList<SummaryModelOption>{option(QStringLiteral("claude-b"), QStringLiteral("Claude B"),
                                                {QStringLiteral("low"), QStringLiteral("high"), QStringLiteral("max")}),
                                         plain(QStringLiteral("claude-a")), plain(QStringLiteral("claude-c"))}));
    // The last case holds a good entry beside the number 1, and still yields nothing: an element
    // that is not an object voids the whole list, unlike an object with a bad id, which is skipped
    // alone.
    for (const char* bad : {"nope", "[1]", R"({"data":"x"})", R"({"data":[1,{"id":"a"}]})"})
        EXPECT_TRUE(SummaryModelCatalog::anthropicOptions(bad).isEmpty()) << bad;
}

TEST(SummaryModelCatalog, CodexModelsByVisibilityAndPriority) {
    // The hidden model has the lowest priority number, so it would come first if visibility were
    // ignored. A model with no visibility is shown just like one marked list.
    const QByteArray out = R"({"models":[
        {"slug":"late","priority":9},
        {"slug":"none-a"},
        {"slug":"hidden","visibility":"hide","priority":0},
        {"slug":"first","display_name":"First","priority":1,"default_reasoning_level":"medium",
         "supported_reasoning_levels":[{"effort":"low","description":"x"},{"effort":"medium"},{"effort":"high"}]},
        {"slug":"none-b","visibility":"list","supported_reasoning_levels":[{"effort":"medium"},{"effort":"high"},{"effort":"xhigh"}]}
    ]})";
    const QList<SummaryModelOption> options = SummaryModelCatalog::codexOptions(out);
    // Priority ascends, 1 then 9, and models without one follow in the order the tool printed
    // them. A missing priority therefore must not be read as 0, which would put none-a ahead of
    // first.
    EXPECT_EQ(options, (QList<SummaryModelOption>{option(QStringLiteral("first"), QStringLiteral("First"), kLMH, QStringLiteral("medium")),
                                                  plain(QStringLiteral("late")), plain(QStringLiteral("none-a")),
                                                  plain(QStringLiteral("none-b"), {QStringLiteral("medium"), QStringLiteral("high"),
                                                                                   QStringLiteral("xhigh")})}));
    EXPECT_TRUE(SummaryModelCatalog::codexOptions("not json").isEmpty());
    EXPECT_TRUE(SummaryModelCatalog::codexOptions(R"({"models":[{"visibility":"list"}]})").isEmpty());

    // The default option offers what every model offers, in the first model's order.
    const auto common = SummaryModelCatalog::codexDefaultOption(
        {plain(QStringLiteral("a"), kLMH), plain(QStringLiteral("b"), {QStringLiteral("high"), QStringLiteral("medium")})});
    // The first model offers low, medium, high and the second high, medium: low falls out, and the
    // rest keep the first model's order, not the second's. The empty id marks the choice that
    // names no model.
    EXPECT_EQ(common, option(QString(), QStringLiteral("Codex 기본 모델"), {QStringLiteral("medium"), QStringLiteral("high")}));
    // With no models there is nothing to intersect, yet the option itself must still exist,
    // without efforts.
    EXPECT_EQ(SummaryModelCatalog::codexDefaultOption({}), option(QString(), QStringLiteral("Codex 기본 모델")));
}

TEST(SummaryModelCatalog, LocalAndClaudeListsNeedNothing) {
    KeychainStore none;
    // Nothing in this test writes a key under this service name, so the two online kinds below
    // find none.
    none.service = QStringLiteral("velunt.test.none");
    // The ids come back in the order passed in: org/b stays ahead of org/a, so no sorting takes
    // place.
    EXPECT_EQ(test::await(SummaryModelCatalog::models(SummaryEngineKind::mlx, {QStringLiteral("org/b"), QStringLiteral("org/a")}, none)),
              (QList<SummaryModelOption>{plain(QStringLiteral("org/b")), plain(QStringLiteral("org/a"))}));
    EXPECT_TRUE(test::await(SummaryModelCatalog::models(SummaryEngineKind::mlx, {}, none)).isEmpty());
    const QStringList all{QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"), QStringLiteral("xhigh"), QStringLiteral("max")};
    EXPECT_EQ(test::await(SummaryModelCatalog::models(SummaryEngineKind::claudeCode, {}, none)),
              (QList<SummaryModelOption>{option(QStringLiteral("sonnet"), QStringLiteral("Sonnet"), all),
                                         option(QStringLiteral("opus"), QStringLiteral("Opus"), all),
                                         option(QStringLiteral("haiku"), QStringLiteral("Haiku"), all),
                                         option(QStringLiteral("fable"), QStringLiteral("Fable"), all)}));
    // No key: the online lists fail before any request.
    EXPECT_EQ(expectThrows<SummaryEngineError>(SummaryModelCatalog::models(SummaryEngineKind::openAIAPI, {}, none)),
              SummaryEngineError::missingAPIKey(QStringLiteral("OpenAI")));
    EXPECT_EQ(expectThrows<SummaryEngineError>(SummaryModelCatalog::models(SummaryEngineKind::anthropicAPI, {}, none)),
              SummaryEngineError::missingAPIKey(QStringLiteral("Anthropic")));
}

TEST(SummaryModelCatalog, FetchesTheServicesListsWithTheStoredKeys) {
    if (!test::hasKeyring()) GTEST_SKIP() << "needs the test keyring (scripts/with-test-services.sh)";
    KeychainStore keychain;
    // A fresh service name for each run keeps the entries written here apart from those of other
    // runs and from real ones.
    keychain.service = QStringLiteral("velunt.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The newline is deliberate: the Authorization header checked below must be exactly "Bearer
    // sk-o", so the stored key has to be trimmed before use.
    keychain.write(QStringLiteral("sk-o\n"), KeychainStore::openAIAccount());
    keychain.write(QStringLiteral("sk-a"), KeychainStore::anthropicAccount());
    // The handler captures status and cut by reference, so changing them between calls changes the
    // server's next answers. Both are declared before the server, so they outlive it.
    int status = 200;
    bool cut = false;
    FakeHttpServer server([&](const FakeHttpServer::Request& request) {
        if (cut) {
            // The list breaks off after its status: a failure, never an empty list.
            FakeHttpServer::Reply reply{200, R"({"data":[{"id":"gpt-5-mini","cre)"};
            // The reply promises 500 bytes more than it sends and then closes the connection, so
            // the client can tell that the body is incomplete.
            reply.declaredLength = reply.body.size() + 500;
            reply.closeAfterBody = true;
            return reply;
        }
        if (status != 200) return FakeHttpServer::Reply{status, "denied"};
        // The path includes the query, so this exact match catches the OpenAI request alone. The
        // Anthropic one arrives as /v1/models?limit=100 and falls through to the last reply.
        if (request.path == "/v1/models") return FakeHttpServer::Reply{200, R"({"data":[{"id":"gpt-5-mini","created":1}]})"};
        return FakeHttpServer::Reply{200, R"({"data":[{"id":"claude-x","display_name":"Claude X"}]})"};
    });
    // The two base addresses differ: OpenAI's already ends in /v1, while Anthropic's is the bare
    // server, and the catalogue adds /v1 itself. Both requests end up under /v1/models.
    test::ScopedEnv env("OPENAI_BASE_URL", server.url(QStringLiteral("/v1")).toString().toUtf8());
    env.set("ANTHROPIC_BASE_URL", server.url().toString().toUtf8());

    EXPECT_EQ(test::await(SummaryModelCatalog::models(SummaryEngineKind::openAIAPI, {}, keychain)),
              QList<SummaryModelOption>{plain(QStringLiteral("gpt-5-mini"), kLMH)});
    EXPECT_EQ(test::await(SummaryModelCatalog::models(SummaryEngineKind::anthropicAPI, {}, keychain)),
              QList<SummaryModelOption>{option(QStringLiteral("claude-x"), QStringLiteral("Claude X"))});
    // An ASSERT, because the lines below index both requests. Their order follows the two awaited
    // calls above.
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].headers.value("authorization"), "Bearer sk-o");
    EXPECT_EQ(server.requests()[1].path, "/v1/models?limit=100");
    EXPECT_EQ(server.requests()[1].headers.value("x-api-key"), "sk-a");
    EXPECT_EQ(server.requests()[1].headers.value("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(server.requests()[1].headers.contains("authorization"));

    status = 403;
    EXPECT_EQ(expectThrows<SummaryEngineError>(SummaryModelCatalog::models(SummaryEngineKind::openAIAPI, {}, keychain)),
              SummaryEngineError::httpError(QStringLiteral("OpenAI"), 403, QStringLiteral("denied")));
    // The handler tests cut before status, so the 403 set above no longer matters: these requests
    // get a 200 whose body stops short. That must surface as a transport error, not as the
    // service's HTTP error.
    cut = true;
    for (const SummaryEngineKind kind : {SummaryEngineKind::openAIAPI, SummaryEngineKind::anthropicAPI})
        expectThrows<SummaryTransportError>(SummaryModelCatalog::models(kind, {}, keychain));
    keychain.deleteItem(KeychainStore::openAIAccount());
    keychain.deleteItem(KeychainStore::anthropicAccount());
}

TEST(SummaryModelCatalog, RunsTheToolsOwnModelList) {
    test::CliSandbox box;
    KeychainStore none;
    auto clock = std::make_shared<ManualClock>();
    // Each call starts a new fetch, so it meets whatever codex script was written last. The first
    // call has to come before any writeTool to see the tool as not installed.
    auto models = [&] { return SummaryModelCatalog::models(SummaryEngineKind::codex, {}, none, clock); };
    EXPECT_EQ(expectThrows<SummaryEngineError>(models()), SummaryEngineError::cliNotInstalled(QStringLiteral("Codex CLI")));

    box.writeTool(QStringLiteral("codex"), QStringLiteral("printf '%s\\0' \"$@\" > '") + box.record(QStringLiteral("args")) +
                                               QStringLiteral("'\necho '{\"models\":[{\"slug\":\"m1\",\"supported_reasoning_levels\":[{\"effort\":\"low\"}]}]}'\n"));
    EXPECT_EQ(test::await(models()),
              (QList<SummaryModelOption>{option(QString(), QStringLiteral("Codex 기본 모델"), {QStringLiteral("low")}),
                                         plain(QStringLiteral("m1"), {QStringLiteral("low")})}));
    // The length is given because the text contains NULs, at which a plain C string would end: 5 +
    // 1 + 6 + 1 = 13 bytes.
    EXPECT_EQ(box.readRecord(QStringLiteral("args")), QByteArray("debug\0models\0", 13));

    // Output that cannot be read after a successful exit is no error: the default option remains,
    // without efforts.
    box.writeTool(QStringLiteral("codex"), QStringLiteral("echo 'unexpected'\n"));
    EXPECT_EQ(test::await(models()), QList<SummaryModelOption>{option(QString(), QStringLiteral("Codex 기본 모델"))});

    // On a nonzero exit the message comes from stderr, trimmed of its blanks and newlines, and
    // what was printed on stdout is left out.
    box.writeTool(QStringLiteral("codex"), QStringLiteral("echo 'on stdout'\necho ' unknown command \n' >&2\nexit 2\n"));
    EXPECT_EQ(expectThrows<SummaryEngineError>(models()),
              SummaryEngineError::cliFailed(QStringLiteral("Codex CLI"), 2, QStringLiteral("unknown command")));
}

TEST(SummaryModelCatalog, EffortLabelsAndChoices) {
    // The last three pairs show the fallback: an unknown value is its own label, the empty one
    // included. Matching respects case, so High is not translated.
    const std::pair<const char*, const char*> labels[] = {{"none", "끄기"}, {"minimal", "최소"}, {"low", "낮음"}, {"medium", "보통"},
                                                          {"high", "높음"}, {"xhigh", "매우 높음"}, {"max", "최대"}, {"ultra", "울트라"},
                                                          {"turbo", "turbo"}, {"", ""}, {"High", "High"}};
    for (const auto& [value, label] : labels)
        EXPECT_EQ(SummaryModelCatalog::effortLabel(QString::fromUtf8(value)), QString::fromUtf8(label)) << value;

    // The entry with the empty id leads and shows the model's default in brackets, even though
    // medium is not among the efforts offered. The others keep the model's order, high before low.
    EXPECT_EQ(SummaryModelCatalog::effortOptions(option(QStringLiteral("m"), QStringLiteral("M"), {QStringLiteral("high"), QStringLiteral("low")},
                                                        QStringLiteral("medium"))),
              (QList<SummaryModelOption>{option(QString(), QStringLiteral("기본값 (보통)")), option(QStringLiteral("high"), QStringLiteral("높음")),
                                         option(QStringLiteral("low"), QStringLiteral("낮음"))}));
    EXPECT_EQ(SummaryModelCatalog::effortOptions(plain(QStringLiteral("m"))), QList<SummaryModelOption>{option(QString(), QStringLiteral("기본값"))});
    // A model without efforts still gets the default entry, and a default with no translation
    // appears as it stands.
    EXPECT_EQ(SummaryModelCatalog::effortOptions(option(QStringLiteral("m"), QStringLiteral("M"), {}, QStringLiteral("turbo"))),
              QList<SummaryModelOption>{option(QString(), QStringLiteral("기본값 (turbo)"))});
}

TEST(SummaryModelOption, EqualityAndHashCoverEveryField) {
    const SummaryModelOption base = option(QStringLiteral("m"), QStringLiteral("M"), kLMH, QStringLiteral("low"));
    QSet<SummaryModelOption> set{base, base};
    EXPECT_EQ(set.size(), 1);
    // Each variant changes exactly one field of base. The last two separate an absent default
    // effort from an empty one.
    for (const SummaryModelOption& other : {option(QStringLiteral("n"), QStringLiteral("M"), kLMH, QStringLiteral("low")),
                                            option(QStringLiteral("m"), QStringLiteral("N"), kLMH, QStringLiteral("low")),
                                            option(QStringLiteral("m"), QStringLiteral("M"), {}, QStringLiteral("low")),
                                            option(QStringLiteral("m"), QStringLiteral("M"), kLMH, std::nullopt),
                                            option(QStringLiteral("m"), QStringLiteral("M"), kLMH, QString())}) {
        EXPECT_FALSE(other == base);
        set.insert(other);
    }
    // Base plus five variants: the variants must also differ from one another, or the set would
    // hold fewer.
    EXPECT_EQ(set.size(), 6);
}

TEST(SummaryModelCatalog, TheStoredSelectionStaysVisible) {
    const QList<SummaryModelOption> fetched{plain(QStringLiteral("a"), kLMH), plain(QStringLiteral("b"))};
    EXPECT_EQ(SummaryModelCatalog::optionsIncludingSelection(fetched, QStringLiteral("b")), fetched);
    // A stored model that the service no longer lists goes in front, with its id as name and no
    // efforts, so the user's choice does not vanish.
    EXPECT_EQ(SummaryModelCatalog::optionsIncludingSelection(fetched, QStringLiteral("gone-model")),
              (QList<SummaryModelOption>{plain(QStringLiteral("gone-model")), fetched[0], fetched[1]}));
    // An empty selection stands for the default entry, so it gets that entry's label instead of a
    // blank name.
    EXPECT_EQ(SummaryModelCatalog::optionsIncludingSelection(fetched, QString()),
              (QList<SummaryModelOption>{option(QString(), QStringLiteral("Codex 기본 모델")), fetched[0], fetched[1]}));
    EXPECT_EQ(SummaryModelCatalog::optionsIncludingSelection({}, QStringLiteral("x")), QList<SummaryModelOption>{plain(QStringLiteral("x"))});
    // The codex list begins with its default option: an empty selection adds nothing.
    const QList<SummaryModelOption> codex{SummaryModelCatalog::codexDefaultOption(fetched), fetched[0]};
    // The match is by id: the default option's empty id equals the empty selection, so no second
    // default entry appears.
    EXPECT_EQ(SummaryModelCatalog::optionsIncludingSelection(codex, QString()), codex);
}

}  // namespace
}  // namespace velunt
