// The local-model summary engine: over a scripted runtime for its outcomes, and end to end over a
// tiny generated model served by the fake model hub.

#include "core/errors.h"
#include "platform/llm/linear.h"
#include "summary/mlx_summary_engine.h"

#include "summary_test_support.h"
#include "support/fake_hub_server.h"
#include "support/llm_fixtures.h"
#include "support/test_env.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace velunt {
namespace {

using test::expectThrows;

// Stands in for a loaded model: it answers with a preset reply and records what the engine sent,
// instructions first and user text second. The user text "fail" makes it throw instead, so a test
// picks success or failure through the transcript it passes.
struct ScriptedModel : MLXLoadedModel {
    QString respond(const QString& instructions, const QString& userText, const MLXChatParameters& parameters, std::stop_token) override {
        std::lock_guard lock(mutex);
        seen << instructions << userText;
        maxTokens = parameters.maxTokens;
        temperature = parameters.temperature;
        if (userText == QLatin1String("fail")) throw std::runtime_error("generation failed");
        return reply;
    }
    std::mutex mutex;
    QStringList seen;
    int maxTokens = 0;
    float temperature = 0;
    QString reply;
};

// Replaces only the loading step; the tests use remember and loaded from the base class as they
// are. Each load makes a fresh model that copies the reply set at that moment, so a test has to
// set reply before it calls summarize.
struct ScriptedRuntime : MLXModelRuntime {
    QCoro::Task<std::shared_ptr<MLXLoadedModel>> load(QString modelID, std::stop_token) override {
        requested << modelID;
        // The body is a coroutine because of its co_return, so this error is kept in the task and
        // comes out where the engine awaits it, not at the call itself.
        if (failLoad) throw Error(QStringLiteral("load failed"));
        auto made = std::make_shared<ScriptedModel>();
        made->reply = reply;
        model = made;
        co_return made;
    }
    QStringList requested;
    bool failLoad = false;
    QString reply;
    std::weak_ptr<ScriptedModel> model;  // not kept alive by the test
};

TEST(MLXSummaryEngine, GeneratesThenUnloadsOnEveryPath) {
    auto runtime = std::make_shared<ScriptedRuntime>();
    // The think block, the blank lines after it and the trailing space and newline must go, while
    // the line break inside the answer stays: what is left is "[개요]\n- 요약".
    runtime->reply = QStringLiteral("<think>\n생각\n</think>\n\n[개요]\n- 요약 \n");
    MLXSummaryEngine engine(QStringLiteral("org/model"), runtime);
    EXPECT_EQ(test::await(engine.summarize(QStringLiteral("시스템"), QStringLiteral("대본"))), QStringLiteral("[개요]\n- 요약"));
    EXPECT_EQ(runtime->requested, QStringList{QStringLiteral("org/model")});
    // Nothing holds the model after the summary.
    EXPECT_TRUE(test::waitUntil([&] { return runtime->model.expired() && !runtime->loaded(QStringLiteral("org/model")); }));

    // A generation failure reaches the caller after the unload.
    runtime->reply.clear();
    // The text "fail" reaches respond as the user text and makes it throw before the reply is
    // used.
    const auto failure = expectThrows<std::runtime_error>(engine.summarize(QStringLiteral("s"), QStringLiteral("fail")));
    EXPECT_STREQ(failure.what(), "generation failed");
    EXPECT_TRUE(test::waitUntil([&] { return runtime->model.expired(); }));

    // A load failure likewise.
    runtime->failLoad = true;
    EXPECT_EQ(expectThrows<Error>(engine.summarize(QStringLiteral("s"), QStringLiteral("t"))).description(), QStringLiteral("load failed"));
    // Loading works again from here on, so in the loop below only the reply decides the outcome.
    runtime->failLoad = false;

    // An answer that is empty once think blocks are gone is no summary.
    for (const char* reply : {"<think>only this</think>", " \n\t", ""}) {
        runtime->reply = QString::fromUtf8(reply);
        EXPECT_EQ(expectThrows<SummaryEngineError>(engine.summarize(QStringLiteral("s"), QStringLiteral("t"))), SummaryEngineError::emptyResponse());
        EXPECT_TRUE(test::waitUntil([&] { return runtime->model.expired(); }));
    }
}

TEST(MLXSummaryEngine, PassesTheSummaryParameters) {
    auto runtime = std::make_shared<ScriptedRuntime>();
    runtime->reply = QStringLiteral("ok");
    auto model = std::make_shared<ScriptedModel>();
    model->reply = QStringLiteral("ok");
    // The model is registered beforehand and the test keeps its own pointer, so its fields can be
    // read after the summary. Had the engine called load, a different ScriptedModel would have
    // answered and this one would have seen nothing.
    runtime->remember(QStringLiteral("org/held"), model);
    MLXSummaryEngine engine(QStringLiteral("org/held"), runtime);
    EXPECT_EQ(test::await(engine.summarize(QStringLiteral("sys"), QStringLiteral("user"))), QStringLiteral("ok"));
    EXPECT_EQ(model->seen, (QStringList{QStringLiteral("sys"), QStringLiteral("user")}));
    EXPECT_EQ(model->maxTokens, 1024);
    EXPECT_FLOAT_EQ(model->temperature, 0.4f);
}

TEST(MLXSummaryEngine, SummarizesWithATinyModelFromTheHub) {
    llm::setComputeThreads(1);
    QTemporaryDir modelDir, cache;
    ASSERT_TRUE(test::makeLlmModel(modelDir.path(), QStringLiteral("qwen3")));
    test::FakeHubServer hub;
    QDirIterator it(modelDir.path(), QDir::Files);
    // The iterator is not asked to enter subfolders, so the hub serves just the files at the top
    // of the generated folder, each under its bare name.
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        hub.addFile(QStringLiteral("test-org/Tiny-4bit"), QFileInfo(path).fileName(), f.readAll(), path.endsWith(QLatin1String(".safetensors")));
    }
    test::ScopedHubEndpoint endpoint(hub);
    // The cache is a temporary folder, so the download neither reuses nor fills the user's own hub
    // cache. The endpoint and this variable stay in force to the end of the test, which the second
    // engine below needs too.
    test::ScopedEnv env("HF_HUB_CACHE", cache.path().toUtf8());
    auto runtime = MLXModelRuntime::makeRunnerRuntime();
    MLXSummaryEngine engine(QStringLiteral("test-org/Tiny-4bit"), runtime);
    // Random weights say something or nothing; either way the road runs and the model goes.
    try {
        const QString summary = test::await(engine.summarize(QStringLiteral("회의를 요약하라."), QStringLiteral("[나] 안녕하세요")));
        EXPECT_FALSE(summary.isEmpty());
        EXPECT_EQ(summary, summary.trimmed());
    } catch (const SummaryEngineError& e) {
        EXPECT_EQ(e, SummaryEngineError::emptyResponse());
    }
    EXPECT_TRUE(test::waitUntil([&] { return !runtime->loaded(QStringLiteral("test-org/Tiny-4bit")); }));

    // A repository the hub does not have fails the load; nothing stays loaded.
    MLXSummaryEngine missing(QStringLiteral("test-org/Missing-4bit"), runtime);
    // The second engine shares the runtime but asks for a repository that was not added to the
    // hub. The type of the error is left open; what counts is that the failure reaches the caller.
    EXPECT_THROW(test::await(missing.summarize(QStringLiteral("s"), QStringLiteral("t"))), std::exception);
    EXPECT_FALSE(runtime->loaded(QStringLiteral("test-org/Missing-4bit")));
}

}  // namespace
}  // namespace velunt
