// The local language-model engine over a scripted runtime, and end to end over a fake hub.

#include "core/errors.h"
#include "platform/llm/llm_error.h"
#include "platform/llm/linear.h"
#include "support/llm_fixtures.h"
#include "support/fake_hub_server.h"
#include "support/test_env.h"
#include "translation/mlx_translation_engine.h"
#include "translation/model_hub_adapters.h"
#include "translation/translation_instruction.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <coroutine>
#include <mutex>

namespace velunt {
namespace {

// Suspends loads until the test opens it.
struct Gate {
    // Stays true after release(), so later waits pass straight through without suspending.
    bool open = false;
    std::vector<std::coroutine_handle<>> waiting;
    void release() {
        open = true;
        // Opens the gate and empties the list before resuming anyone. A resumed coroutine may run
        // code that waits here again, and that must neither suspend nor grow the vector being
        // iterated.
        auto w = std::move(waiting);
        // Resumes inline, so release() returns only after the waiters have run to their next
        // suspension point or their end.
        for (auto h : w) h.resume();
    }
    auto wait() {
        struct Awaiter {
            // A plain pointer: the gate has to outlive the coroutine suspended on it. load()
            // ensures this by holding a shared_ptr in its own frame.
            Gate* gate;
            bool await_ready() const { return gate->open; }
            void await_suspend(std::coroutine_handle<> h) { gate->waiting.push_back(h); }
            void await_resume() const {}
        };
        return Awaiter{this};
    }
};

// One recorded respond() call, kept so that tests can check what the engine passed to the model.
struct Call {
    QString instructions, text;
    MLXChatParameters parameters;
};

class ScriptedModel : public MLXLoadedModel {
public:
    QString respond(const QString& instructions, const QString& userText, const MLXChatParameters& parameters,
                    std::stop_token) override {
        // Generation may run on worker threads, so recording is locked. Tests read `calls` without
        // the lock, which is why they do so only after awaiting the tasks that fill it.
        std::lock_guard lock(mutex);
        // Recorded before the failure check, so a failing call is listed too.
        calls.push_back({instructions, userText, parameters});
        if (userText == QLatin1String("fail")) throw std::runtime_error("generation failed");
        // Wraps the answer in a closed think block with surrounding line breaks. A test that gets
        // exactly "T:a" for "a" thereby also shows that the engine cleaned the reply.
        return QStringLiteral("<think>\nreasoning\n</think>\n\n") + QStringLiteral("T:") + userText + QStringLiteral("\n");
    }
    std::mutex mutex;
    std::vector<Call> calls;
};

// Stands in for the real loader and replaces only load(). The flags decide whether a load pauses,
// fails or ignores cancellation; they are read while the load runs, so a test sets them before the
// call that triggers it.
class ScriptedRuntime : public MLXModelRuntime {
public:
    QCoro::Task<std::shared_ptr<MLXLoadedModel>> load(QString modelID, std::stop_token stop) override {
        ++loads;
        requested << modelID;
        auto gate = std::make_shared<Gate>();
        // Stored even when loads aren't held, so gates[i] belongs to the i-th load counted from
        // zero.
        gates.push_back(gate);
        if (holdLoads) co_await gate->wait();
        // Checked after the gate, so a stop requested while the load was held is noticed once it
        // resumes.
        if (honourStop && stop.stop_requested()) throw Cancelled();
        if (failNext) {
            // Fails one load only; the flag is cleared before the throw, so the next load can
            // succeed.
            failNext = false;
            throw Error(QStringLiteral("load failed"));
        }
        auto model = std::make_shared<ScriptedModel>();
        // This extra reference keeps the model alive after the engines drop it. Tests that expect
        // a model to disappear must clear `models` first.
        models.push_back(model);
        co_return model;
    }
    int loads = 0;
    QStringList requested;
    bool holdLoads = false;
    // When false, a cancelled load still returns a model, which imitates a load that finishes too
    // late to be stopped.
    bool honourStop = true;
    bool failNext = false;
    std::vector<std::shared_ptr<Gate>> gates;
    std::vector<std::shared_ptr<ScriptedModel>> models;
};

TEST(MLXTranslationEngine, CleanReplyStripsClosedThinkBlocksAndTrims) {
    struct Row {
        const char* reply;
        const char* expected;
    };
    // Blocks may span lines, and each ends at its nearest closing tag: matching up to the last tag
    // in the fourth row would lose "one" and give just "two". Only the ends are trimmed, so
    // cutting a block from the middle leaves both neighbouring spaces. An unclosed tag is kept as
    // text.
    const Row rows[] = {
        {"<think>\nplan\n</think>\n\n안녕하세요", "안녕하세요"},
        {"<think>only thoughts</think>", ""},
        {"before <think>x\ny</think> after", "before  after"},
        {"<think>a</think>one<think>b</think>two", "onetwo"},
        {"<think>never closed\nhello", "<think>never closed\nhello"},
        {"  \n plain \t\n", "plain"},
        {"", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MLXTranslationEngine::cleanReply(QString::fromUtf8(row.reply)), QString::fromUtf8(row.expected)) << row.reply;
}

TEST(MLXTranslationEngine, EmptyBatchDoesNotLoad) {
    auto runtime = std::make_shared<ScriptedRuntime>();
    MLXTranslationEngine engine(QStringLiteral("mlx-community/Qwen3-4B-4bit"), runtime);
    EXPECT_TRUE(test::await(engine.translate({}, QStringLiteral("ko"))).isEmpty());
    // Neither building the engine nor an empty batch starts a load; the first call with work to do
    // does.
    EXPECT_EQ(runtime->loads, 0);
    EXPECT_FALSE(engine.isLoading());
}

TEST(MLXTranslationEngine, BatchTranslatesEachTextInAFreshSessionInOrder) {
    auto runtime = std::make_shared<ScriptedRuntime>();
    MLXTranslationEngine engine(QStringLiteral("mlx-community/Qwen3-4B-4bit"), runtime);
    const QStringList out = test::await(engine.translate({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, QStringLiteral("ko")));
    EXPECT_EQ(out, (QStringList{QStringLiteral("T:a"), QStringLiteral("T:b"), QStringLiteral("T:c")}));
    ASSERT_EQ(runtime->models.size(), 1u);
    const auto& calls = runtime->models[0]->calls;
    ASSERT_EQ(calls.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Turns the index into the expected letter, 0 to "a" and 2 to "c", so this checks the
        // order of the calls as well as their text.
        EXPECT_EQ(calls[i].text, QString(QChar(u'a' + int(i))));
        EXPECT_EQ(calls[i].instructions, translationInstruction(QStringLiteral("ko")));
        // translate() uses its own fixed limit and a temperature of 0.3, whereas generate() takes
        // the limit from its caller and uses 0.4.
        EXPECT_EQ(calls[i].parameters.maxTokens, 512);
        EXPECT_FLOAT_EQ(calls[i].parameters.temperature, 0.3f);
        EXPECT_FLOAT_EQ(calls[i].parameters.topP, 1.0f);
        EXPECT_EQ(calls[i].parameters.topK, 0);
        EXPECT_EQ(calls[i].parameters.prefillStepSize, 512);
        // Thinking is switched off in the request, yet replies are still stripped of think blocks,
        // as the scripted answers show.
        EXPECT_EQ(calls[i].parameters.additionalContext.at(QStringLiteral("enable_thinking")), false);
    }
    EXPECT_EQ(runtime->requested, QStringList{QStringLiteral("mlx-community/Qwen3-4B-4bit")});
    // The model stays loaded for the next batch.
    test::await(engine.translate({QStringLiteral("d")}, QStringLiteral("en")));
    // The second batch had another target language, so the language plays no part in whether a
    // load is needed.
    EXPECT_EQ(runtime->loads, 1);
    // A generation error fails the whole batch.
    EXPECT_THROW(test::await(engine.translate({QStringLiteral("e"), QStringLiteral("fail")}, QStringLiteral("ko"))), std::runtime_error);
}

TEST(MLXTranslationEngine, ConcurrentFirstCallsShareOneLoad) {
    auto runtime = std::make_shared<ScriptedRuntime>();
    // Keeps the first load pending so that the second call arrives while it is still in progress.
    runtime->holdLoads = true;
    MLXTranslationEngine engine(QStringLiteral("org/model"), runtime);
    auto first = engine.translate({QStringLiteral("x")}, QStringLiteral("ko"));
    auto second = engine.generate(QStringLiteral("sys"), QStringLiteral("y"), 1024);
    // True without awaiting anything: translate() has already run as far as the held load by the
    // time it returns.
    EXPECT_TRUE(engine.isLoading());
    // One gate for two calls means the second joined the pending load instead of starting its own.
    ASSERT_EQ(runtime->gates.size(), 1u);
    runtime->gates[0]->release();
    EXPECT_EQ(test::await(std::move(first)), QStringList{QStringLiteral("T:x")});
    EXPECT_EQ(test::await(std::move(second)), QStringLiteral("T:y"));
    EXPECT_EQ(runtime->loads, 1);
    EXPECT_TRUE(engine.isLoaded());
    EXPECT_FALSE(engine.isLoading());
    const auto& calls = runtime->models[0]->calls;
    // The order in which the two waiters reach the model isn't fixed, so the generate() call is
    // found by its text.
    const Call& generated = calls[0].text == QLatin1String("y") ? calls[0] : calls[1];
    EXPECT_EQ(generated.instructions, QStringLiteral("sys"));
    EXPECT_EQ(generated.parameters.maxTokens, 1024);
    EXPECT_FLOAT_EQ(generated.parameters.temperature, 0.4f);
}

TEST(MLXTranslationEngine, FailedLoadFailsEveryWaiterAndTheNextCallLoadsAgain) {
    auto runtime = std::make_shared<ScriptedRuntime>();
    runtime->holdLoads = true;
    runtime->failNext = true;
    MLXTranslationEngine engine(QStringLiteral("org/model"), runtime);
    auto first = engine.translate({QStringLiteral("x")}, QStringLiteral("ko"));
    auto second = engine.translate({QStringLiteral("y")}, QStringLiteral("ko"));
    runtime->gates[0]->release();
    // Goes through pointers because awaiting consumes a task and each one has to be moved from its
    // own variable.
    for (auto* task : {&first, &second}) {
        try {
            test::await(std::move(*task));
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.description(), QStringLiteral("load failed"));
        }
    }
    EXPECT_FALSE(engine.isLoading());
    EXPECT_FALSE(engine.isLoaded());
    // The failure flag has reset itself, but holding has not: without this line the next load
    // would wait at a new gate that nothing opens.
    runtime->holdLoads = false;
    EXPECT_EQ(test::await(engine.translate({QStringLiteral("z")}, QStringLiteral("ko"))), QStringList{QStringLiteral("T:z")});
    // The failed load counts as well, so the retry makes two.
    EXPECT_EQ(runtime->loads, 2);
}

TEST(MLXTranslationEngine, UnloadCancelsTheLoadAndALateLoadStoresNothing) {
    auto runtime = std::make_shared<ScriptedRuntime>();
    runtime->holdLoads = true;
    runtime->honourStop = false;  // this load finishes successfully even though it was cancelled
    MLXTranslationEngine engine(QStringLiteral("org/model"), runtime);
    auto waiting = engine.translate({QStringLiteral("x")}, QStringLiteral("ko"));
    // Completes while the load is still held at its gate, so unload() doesn't wait for the load it
    // cancels.
    test::await(engine.unload());
    EXPECT_FALSE(engine.isLoading());

    // A new call starts a new load at once; the old one ending does not disturb it.
    auto fresh = engine.translate({QStringLiteral("y")}, QStringLiteral("ko"));
    // A second gate shows that the new call didn't attach itself to the cancelled load.
    ASSERT_EQ(runtime->gates.size(), 2u);
    // Lets the old load finish first, while the new one is pending. That is the order in which a
    // late result could be stored by mistake or clear the newer load's state.
    runtime->gates[0]->release();
    EXPECT_EQ(test::await(std::move(waiting)), QStringList{QStringLiteral("T:x")});  // its caller still gets an answer
    // The old load has produced a model and answered its caller, but the engine keeps neither that
    // model nor a changed loading state.
    EXPECT_FALSE(engine.isLoaded());
    EXPECT_TRUE(engine.isLoading());
    runtime->gates[1]->release();
    EXPECT_EQ(test::await(std::move(fresh)), QStringList{QStringLiteral("T:y")});
    EXPECT_TRUE(engine.isLoaded());
    EXPECT_EQ(runtime->loads, 2);

    // shutdown() unloads; the next call loads again.
    test::await(engine.shutdown());
    EXPECT_FALSE(engine.isLoaded());
    runtime->holdLoads = false;
    runtime->models.clear();  // nothing else holds the old model now (once the worker threads let go)
    // Has to come before the next call: while the old model is still alive the engine could pick
    // it up again, and the load count would stay at 2.
    EXPECT_TRUE(test::waitUntil([&] { return !runtime->loaded(QStringLiteral("org/model")); }));
    test::await(engine.translate({QStringLiteral("z")}, QStringLiteral("ko")));
    EXPECT_EQ(runtime->loads, 3);
}

TEST(MLXTranslationEngine, UnloadDuringALoadThatHonoursTheStopFailsItsWaiters) {
    auto runtime = std::make_shared<ScriptedRuntime>();
    runtime->holdLoads = true;
    MLXTranslationEngine engine(QStringLiteral("org/model"), runtime);
    auto waiting = engine.generate(QStringLiteral("s"), QStringLiteral("t"), 10);
    test::await(engine.unload());
    // The load resumes, sees the stop requested by unload() and throws Cancelled, which reaches
    // the caller of generate().
    runtime->gates[0]->release();
    EXPECT_THROW(test::await(std::move(waiting)), Cancelled);
    EXPECT_FALSE(engine.isLoaded());
}

TEST(MLXTranslationEngine, ASecondEngineForTheSameModelReusesTheLoadedOne) {
    auto runtime = std::make_shared<ScriptedRuntime>();
    MLXTranslationEngine translation(QStringLiteral("org/model"), runtime);
    test::await(translation.translate({QStringLiteral("x")}, QStringLiteral("ko")));
    runtime->models.clear();  // only the engine holds it
    {
        MLXTranslationEngine summary(QStringLiteral("org/model"), runtime);
        // The scripted reply holds two think blocks, its own and the one echoed from the prompt.
        // Removing both from "T:<think>t</think>" and what precedes it leaves "T:".
        EXPECT_EQ(test::await(summary.generate(QStringLiteral("s"), QStringLiteral("<think>t</think>"), 1024)), QStringLiteral("T:"));
        // Gives up only this engine's hold on the model; `translation` goes on using it, as the
        // checks below confirm.
        test::await(summary.unload());
    }
    EXPECT_EQ(runtime->loads, 1);
    EXPECT_TRUE(translation.isLoaded());
    MLXTranslationEngine other(QStringLiteral("org/other"), runtime);
    test::await(other.generate(QStringLiteral("s"), QStringLiteral("t"), 16));
    // Sharing goes by model ID, so another ID costs a load of its own.
    EXPECT_EQ(runtime->loads, 2);
    // Once every engine dropped it, the next engine loads again.
    test::await(translation.unload());
    // `models` was cleared earlier and the reuse by `summary` added nothing to it, so after this
    // unload no lasting owner of the model remains.
    EXPECT_TRUE(test::waitUntil([&] { return !runtime->loaded(QStringLiteral("org/model")); }));
    MLXTranslationEngine later(QStringLiteral("org/model"), runtime);
    test::await(later.generate(QStringLiteral("s"), QStringLiteral("t"), 16));
    EXPECT_EQ(runtime->loads, 3);
}

TEST(ModelHubDownloader, RefusesAnInvalidRepositoryID) {
    ModelHubDownloader downloader(std::make_shared<hub::HubClient>());
    // No slash at all, an empty namespace, and an empty name.
    for (const QString& id : {QStringLiteral("Qwen3-4B-4bit"), QStringLiteral("/Qwen3-4B-4bit"), QStringLiteral("mlx-community/")}) {
        try {
            test::await(downloader.download(id, std::nullopt, {QStringLiteral("*.json")}, false, {}, {}));
            ADD_FAILURE() << "accepted " << id.toStdString();
        } catch (const ModelHubDownloader::DownloadError& e) {
            EXPECT_EQ(e.kind(), ModelHubDownloader::DownloadError::Kind::invalidRepositoryID);
            EXPECT_EQ(e.description(), QStringLiteral("잘못된 HuggingFace 저장소 ID: '") + id + QStringLiteral("' (형식: namespace/name)"));
        }
    }
}

// A tiny generated model served by the fake hub, loaded by the standard runtime into the hub cache.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        llm::setComputeThreads(1);
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs against
        // a half-made model.
        ASSERT_TRUE(test::makeLlmModel(m_model.path(), QStringLiteral("qwen3")));
    }
    // Publishes the top-level files of the model directory under the given repository. Contents
    // are read at the time of the call, so later changes to the directory aren't served.
    void serve(const QString& repo) {
        QDirIterator it(m_model.path(), QDir::Files);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            // A fatal assertion leaves only this helper. The calling test records the failure but
            // carries on.
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            m_hub.addFile(repo, QFileInfo(path).fileName(), f.readAll(), path.endsWith(QLatin1String(".safetensors")));
        }
    }
    QTemporaryDir m_model;
    // A fixture member, so it outlives the endpoint and engine objects that the tests create as
    // locals.
    test::FakeHubServer m_hub;
};

TEST_F(EndToEnd, FirstTranslationDownloadsLoadsAndTranslates) {
    serve(QStringLiteral("test-org/Tiny-4bit"));
    test::ScopedHubEndpoint endpoint(m_hub);
    // A private runtime, so nothing is shared with other tests.
    auto runtime = MLXModelRuntime::makeRunnerRuntime();
    MLXTranslationEngine engine(QStringLiteral("test-org/Tiny-4bit"), runtime);
    const QStringList out = test::await(engine.translate({QStringLiteral("안녕하세요"), QStringLiteral("Hello")}, QStringLiteral("en")));
    // Only the number of replies is checked, since a tiny generated model has no meaningful
    // translation to compare with.
    ASSERT_EQ(out.size(), 2);
    EXPECT_TRUE(engine.isLoaded());
    // The files are in the standard cache layout, where the model manager finds them.
    const QString snapshots = QDir(hub::defaultCacheDirectory()).filePath(QStringLiteral("models--test-org--Tiny-4bit/snapshots"));
    EXPECT_FALSE(QDir(snapshots).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    // Taken after the first load as a baseline, so the later check doesn't depend on how many
    // requests a download takes.
    const int listings = m_hub.countRequests(QStringLiteral("/api/"));
    // generate() on the loaded model needs no further request.
    test::await(engine.generate(QStringLiteral("Summarize."), QStringLiteral("text"), 8));
    EXPECT_EQ(m_hub.countRequests(QStringLiteral("/api/")), listings);
    test::await(engine.unload());
    EXPECT_FALSE(engine.isLoaded());
}

// Two sessions in a row, as the app runs them: the model id comes from the settings as a string
// made at run time (shared, counted data, unlike a literal), each session's engine loads,
// translates and is shut down and dropped, and the next session loads the model again.
TEST_F(EndToEnd, TwoSessionsInARowLoadTranslateAndUnloadWithAnIdMadeAtRunTime) {
    serve(QStringLiteral("test-org/Tiny-4bit"));
    test::ScopedHubEndpoint endpoint(m_hub);
    auto runtime = MLXModelRuntime::makeRunnerRuntime();
    QString stored = QString::fromUtf8(QByteArray("test-org/") + QByteArray("Tiny-4bit"));  // as settings hand it out
    for (int session = 0; session < 2; ++session) {
        const QString modelID = stored;  // shares the stored string's data
        auto engine = std::make_unique<MLXTranslationEngine>(modelID, runtime);
        const QStringList out = test::await(engine->translate({QStringLiteral("Hello"), QString::number(session)}, QStringLiteral("ko")));
        EXPECT_EQ(out.size(), 2) << "session " << session;
        EXPECT_TRUE(engine->isLoaded());
        test::await(engine->shutdown());
        EXPECT_FALSE(engine->isLoaded());
        engine.reset();
        // Makes sure the next session really loads, rather than picking up the model left from
        // this one. The local copy of the ID is still valid here although the engine is gone.
        EXPECT_TRUE(test::waitUntil([&] { return !runtime->loaded(modelID); })) << "session " << session;
        // The engine's ID shared this string's data, so the original must be unchanged after the
        // engine is destroyed.
        EXPECT_EQ(stored, QStringLiteral("test-org/Tiny-4bit"));
    }
}

TEST_F(EndToEnd, ARepositoryWithoutChatTemplateIsRefused) {
    // Builds the model again in the same directory, this time without a chat template. It must
    // come before serve(), which reads the files as they are at that moment.
    ASSERT_TRUE(test::makeLlmModel(m_model.path(), QStringLiteral("qwen3"), {QStringLiteral("--no-template")}));
    serve(QStringLiteral("test-org/NoTemplate"));
    test::ScopedHubEndpoint endpoint(m_hub);
    MLXTranslationEngine engine(QStringLiteral("test-org/NoTemplate"));
    try {
        test::await(engine.translate({QStringLiteral("x")}, QStringLiteral("ko")));
        FAIL() << "no error";
    } catch (const llm::LLMError& e) {
        // The download itself works; the refusal comes from the language-model layer and reaches
        // the caller of translate() with its type intact.
        EXPECT_EQ(e.kind(), llm::LLMError::Kind::missingChatTemplate);
    }
}

TEST_F(EndToEnd, AnInvalidIdentifierFailsTheLoad) {
    MLXTranslationEngine engine(QStringLiteral("Qwen3-4B-4bit"));
    try {
        test::await(engine.translate({QStringLiteral("x")}, QStringLiteral("ko")));
        FAIL() << "no error";
    } catch (const Error& e) {
        // The same message the downloader gives for a malformed ID, so the load passes it on to
        // the caller. Only the fixed beginning is compared.
        EXPECT_TRUE(e.description().startsWith(QStringLiteral("잘못된 HuggingFace 저장소 ID: '"))) << e.description().toStdString();
    }
    // The failed load must not leave the engine looking busy.
    EXPECT_FALSE(engine.isLoading());
}

}  // namespace
}  // namespace velunt
