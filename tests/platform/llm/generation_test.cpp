// Sampling, the generation loop and loading through a downloader.

#include "core/blas_threads.h"
#include "core/errors.h"
#include "platform/llm/language_model.h"
#include "platform/llm/llm_error.h"
#include "support/llm_fixtures.h"
#include "platform/llm/model_config.h"
#include "platform/llm/model_container.h"
#include "platform/llm/sampler.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cblas.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <string>

namespace velunt {
namespace {

using namespace llm;

// Hands out the given values in turn and starts again after the last. The position sits behind a
// shared_ptr so that copies of the returned function advance together, and because a non-mutable
// lambda could not change a captured counter. The list must not be empty: the modulo would divide
// by zero.
RandomSource fixed(std::vector<double> values) {
    auto i = std::make_shared<std::size_t>(0);
    return [values, i] { return values[(*i)++ % values.size()]; };
}

TEST(Sampler, TemperatureTopKAndTheInjectedRandomSource) {
    const float logits[] = {0.f, std::log(3.f), -1e9f};
    SamplingParameters greedy;
    greedy.temperature = 0.f;
    // A draw of 0.0 would land on token 0 if anything were sampled, so getting 1 shows that
    // temperature 0 takes the largest logit.
    EXPECT_EQ(sampleToken(logits, 3, greedy, fixed({0.0})), 1);
    SamplingParameters t1;
    t1.temperature = 1.f;  // probabilities 1/4, 3/4, 0
    // Token 0 owns draws below 0.25 and token 1 the rest: 0.2 gives 0 and 0.3 gives 1. Even
    // 0.999999 must not spill over to token 2, whose probability is zero.
    EXPECT_EQ(sampleToken(logits, 3, t1, fixed({0.2})), 0);
    EXPECT_EQ(sampleToken(logits, 3, t1, fixed({0.3})), 1);
    EXPECT_EQ(sampleToken(logits, 3, t1, fixed({0.999999})), 1);
    SamplingParameters k1 = t1;
    k1.topK = 1;
    // Without the limit a draw of 0.0 picks token 0; keeping only the best token leaves token 1
    // for any draw.
    EXPECT_EQ(sampleToken(logits, 3, k1, fixed({0.0})), 1);
    SamplingParameters p = t1;
    p.topP = 0.5f;  // the most likely token alone covers half
    EXPECT_EQ(sampleToken(logits, 3, p, fixed({0.0})), 1);
    // A low temperature sharpens: 0.3 makes 1/4 vs 3/4 into about 0.026 vs 0.974.
    SamplingParameters cold = t1;
    // Dividing the logits by 0.3 turns odds of 3:1 into about 39:1. The draw 0.05, which picks
    // token 0 at temperature 1, now picks token 1, while 0.02 still falls in token 0's share.
    cold.temperature = 0.3f;
    EXPECT_EQ(sampleToken(logits, 3, cold, fixed({0.05})), 1);
    EXPECT_EQ(sampleToken(logits, 3, cold, fixed({0.02})), 0);
}

// Gives each test its own temporary folder with a tiny generated model. Tests may rewrite files in
// it, but must do so before load(), which reads the folder anew on each call.
class GenerationTest : public ::testing::Test {
protected:
    void SetUp() override {
        setComputeThreads(1);
        ASSERT_TRUE(test::makeLlmModel(m_dir.path(), QStringLiteral("qwen3")));
    }
    std::shared_ptr<ModelContainer> load() {
        test::PlainTokenizerLoader loader;
        return loadModelFolder(m_dir.path(), loader, {QStringLiteral("test/tiny")});
    }
    // Replaces the whole generation_config.json with just this list. The file is flushed when f
    // goes out of scope, so a load() after this call sees it.
    void setEos(std::vector<int> ids) {
        QFile f(QDir(m_dir.path()).filePath(QStringLiteral("generation_config.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(nlohmann::json{{"eos_token_id", ids}}.dump()));
    }
    QTemporaryDir m_dir;
};

// Checks generate() against a plain argmax loop over the same model, then respond() against the
// decoded result of generate().
TEST_F(GenerationTest, GreedyReplyFollowsTheLogitsAndStopsAtTheLimit) {
    auto container = load();
    GenerateParameters params;
    params.maxTokens = 6;
    params.sampling.temperature = 0.f;
    const std::vector<int> prompt = container->tokenizer().applyChatTemplate(
        {{ChatMessage::Role::system, QStringLiteral("sys")}, {ChatMessage::Role::user, QStringLiteral("hello")}},
        {{QStringLiteral("enable_thinking"), false}});
    // The seed has no effect here, since temperature 0 takes the argmax.
    const std::vector<int> reply = container->generate(prompt, params, {}, makeRandomSource(1));

    // The same loop by hand, with the model's own argmax.
    const LanguageModel& model = container->model();
    // The cache carries the earlier positions between calls: the first forward gets the whole
    // prompt, each later one just the newest token.
    KVCache cache = model.makeCache();
    std::vector<float> logits = model.forward(prompt.data(), int(prompt.size()), cache);
    std::vector<int> expected;
    while (expected.size() < 6) {
        const int t = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        const auto& stops = container->stopTokens();
        // The check comes before the push, so an end token finishes the reply without being part
        // of it.
        if (std::find(stops.begin(), stops.end(), t) != stops.end()) break;
        expected.push_back(t);
        logits = model.forward(&t, 1, cache);
    }
    EXPECT_EQ(reply, expected);
    EXPECT_LE(reply.size(), 6u);
    // respond() builds its prompt from the strings itself, so it needs the same enable_thinking
    // value as the template call above to arrive at the same tokens.
    EXPECT_EQ(container->respond(QStringLiteral("sys"), QStringLiteral("hello"), params, {{QStringLiteral("enable_thinking"), false}},
                                 {}),
              container->tokenizer().decode(reply, false));
}

TEST_F(GenerationTest, EndTokensStopTheReply) {
    GenerateParameters params;
    params.maxTokens = 4;
    params.sampling.temperature = 0.f;
    // A first run finds out which token the model picks for this prompt. front() needs a reply of
    // at least one token, so that token must not already be an end token.
    const QString first = [&] {
        auto c = load();
        const auto prompt = c->tokenizer().applyChatTemplate({{ChatMessage::Role::user, QStringLiteral("hi")}}, {});
        return QString::number(c->generate(prompt, params, {}, makeRandomSource(1)).front());
    }();
    // Make the first greedy token an end token (generation_config's list adds to config.json's).
    setEos({first.toInt()});
    auto container = load();
    const auto& stops = container->stopTokens();
    EXPECT_NE(std::find(stops.begin(), stops.end(), first.toInt()), stops.end());
    // The end token from config.json has to survive next to the one just written: the lists are
    // merged, not replaced.
    EXPECT_NE(std::find(stops.begin(), stops.end(), *container->tokenizer().tokenToId(QStringLiteral("<|im_end|>"))), stops.end());
    // The very first choice is now an end token, so the reply is empty text, not an error.
    EXPECT_EQ(container->respond(std::nullopt, QStringLiteral("hi"), params, {}, {}), QString());
}

TEST_F(GenerationTest, CancellingStopsAfterTheCurrentToken) {
    auto container = load();
    GenerateParameters params;
    params.maxTokens = 50;
    params.sampling.temperature = 1.f;
    const auto prompt = container->tokenizer().applyChatTemplate({{ChatMessage::Role::user, QStringLiteral("hi")}}, {});
    std::stop_source before;
    before.request_stop();
    // A stop requested beforehand ends in Cancelled too, not in an empty reply.
    EXPECT_THROW(container->generate(prompt, params, before.get_token(), makeRandomSource(1)), Cancelled);

    // Stop requested while the third token is chosen.
    std::stop_source during;
    int draws = 0;
    // The random source doubles as a hook into the loop: at temperature 1 it is called once per
    // chosen token, so the third call falls in the middle of the reply. The constant 0.5 keeps the
    // run repeatable.
    RandomSource random = [&] {
        if (++draws == 3) during.request_stop();
        return 0.5;
    };
    EXPECT_THROW(container->generate(prompt, params, during.get_token(), random), Cancelled);
    // A fourth draw would mean that another token was chosen after the stop.
    EXPECT_EQ(draws, 3);
}

// A dense model, its container over a model whose stage times are counted, and what holding the
// process-wide OpenBLAS setting (as a Whisper transcription does) does to its computation. While
// the setting is held the model's dense layers wait: the test knows where the computing thread
// stands by finding it asleep there.
class DenseModelTest : public ::testing::Test {
protected:
    // The model is loaded directly rather than through loadModelFolder, so that the stage times
    // can be attached before the container takes it. The two compute threads are the count that
    // the BLAS test expects to find at its end.
    void SetUp() override {
        setComputeThreads(2);
        ASSERT_TRUE(test::makeLlmModel(m_dir.path(), QStringLiteral("qwen3"), {QStringLiteral("--dense")}));
        auto model = LanguageModel::load(m_dir.path());
        model->setStageTimes(&m_times);
        test::PlainTokenizerLoader loader;
        m_container = std::make_shared<ModelContainer>(ModelConfiguration{QStringLiteral("test/dense")}, model,
                                                       loader.load(m_dir.path()));
        m_prompt = m_container->tokenizer().applyChatTemplate({{ChatMessage::Role::user, QStringLiteral("hello there")}}, {});
    }
    void TearDown() override { setComputeThreads(1); }

    // Whether the thread `tid` of this process sleeps (it waits for a lock: nothing else in a
    // forward step of a dense model on the calling thread sleeps).
    static bool asleep(pid_t tid) {
        // The line reads like "12 (name) S 1 ...". The name may itself contain spaces or
        // parentheses, so the state letter is looked up two characters after the last ')'. If the
        // thread is gone the line stays empty and the answer is false.
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
    }

    // Runs a generation on a thread of its own; `tid` gets that thread's id.
    std::future<void> generateAside(std::stop_token stop, std::atomic<pid_t>& tid) {
        // The lambda refers to the fixture and to tid, so both must outlive the task. An exception
        // from generate() is kept in the future and rethrown by get().
        return std::async(std::launch::async, [this, stop, &tid] {
            // The kernel's thread id is what /proc/self/task lists; std::thread::id would not do.
            // Zero means the thread has not started yet.
            tid = pid_t(::syscall(SYS_gettid));
            GenerateParameters params;
            params.maxTokens = 4;
            m_container->generate(m_prompt, params, stop, makeRandomSource(1));
        });
    }

    QTemporaryDir m_dir;
    // Declared before the container so that it is destroyed after it: the model keeps a pointer to
    // these times.
    StageTimes m_times;
    std::shared_ptr<ModelContainer> m_container;
    std::vector<int> m_prompt;
};

// The thread count OpenBLAS uses is one setting for the whole process: a dense layer of the
// language model waits while a transcription holds it, and never changes it under that one.
TEST_F(DenseModelTest, DenseLayersWaitWhileTheBlasSettingIsHeld) {
    std::atomic<pid_t> tid{0};
    // Declared outside the block on purpose. If an assertion returns early, the lock is released
    // first and only then does the future's destructor wait for the task; the other way round,
    // both would wait forever.
    std::future<void> generation;
    {
        std::unique_lock held(blasThreadsLock());
        // Three differs from the model's own two threads, so a change made by the waiting layer
        // would show.
        openblas_set_num_threads(3);
        generation = generateAside({}, tid);
        ASSERT_TRUE(test::waitUntil([&] { return tid != 0 && asleep(tid); }, std::chrono::seconds(60)));
        EXPECT_EQ(openblas_get_num_threads(), 3);
        // The generation must still be blocked after a further 200 ms, and the setting is read
        // again to see that it stayed untouched meanwhile.
        EXPECT_EQ(generation.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        EXPECT_EQ(openblas_get_num_threads(), 3);
    }
    generation.get();
    // Once the lock is free the dense layers apply the compute thread count from SetUp.
    EXPECT_EQ(openblas_get_num_threads(), 2);
}

// A stop requested while a prefill step computes is seen between the step's layers: the step
// ends without its last layers and the head, instead of at its end (a step of a large model
// computes for seconds).
TEST_F(DenseModelTest, AStopDuringAPrefillStepEndsItBetweenItsLayers) {
    std::atomic<pid_t> tid{0};
    std::stop_source stop;
    std::future<void> generation;
    {
        std::unique_lock held(blasThreadsLock());
        generation = generateAside(stop.get_token(), tid);
        // Waiting in the first layer's first product.
        ASSERT_TRUE(test::waitUntil([&] { return tid != 0 && asleep(tid); }, std::chrono::seconds(60)));
        // Requested while the lock is still held, so the computing thread cannot get past its
        // first product before the stop is visible.
        stop.request_stop();
    }
    EXPECT_THROW(generation.get(), Cancelled);
    // Time in qkv proves that the step did begin computing; a head time of exactly zero proves
    // that it never got to the output stage.
    EXPECT_GT(m_times.seconds[StageTimes::qkv], 0.0);
    EXPECT_EQ(m_times.seconds[StageTimes::head], 0.0) << "the step ran to its end";
}

TEST(ModelLoading, OtherArchitecturesAndMissingFilesAreRefused) {
    QTemporaryDir dir;
    test::PlainTokenizerLoader loader;
    try {
        loadModelFolder(dir.path(), loader);
        // Reached only when nothing was thrown. An exception of another type is not caught here
        // and fails the test as well.
        FAIL();
    } catch (const LLMError& e) {
        EXPECT_EQ(e.kind(), LLMError::Kind::missingFile);
    }
    ASSERT_TRUE(test::makeLlmModel(dir.path(), QStringLiteral("qwen3")));
    QFile config(QDir(dir.path()).filePath(QStringLiteral("config.json")));
    ASSERT_TRUE(config.open(QIODevice::ReadWrite));
    QByteArray text = config.readAll();
    text.replace("\"qwen3\"", "\"llama\"");
    config.resize(0);
    config.write(text);
    // Closing flushes the edited text, which the loader then reads through a file handle of its
    // own.
    config.close();
    try {
        loadModelFolder(dir.path(), loader);
        FAIL();
    } catch (const LLMError& e) {
        EXPECT_EQ(e.kind(), LLMError::Kind::unsupportedModel);
        EXPECT_TRUE(e.description().contains(QStringLiteral("llama")));
    }
}

// Stands in for a real download: it notes each request, reports full progress once and returns a
// folder that already exists. It ignores the stop token, so the Cancelled expected below has to
// come from the loading code.
class FolderDownloader : public ModelDownloader {
public:
    explicit FolderDownloader(QString folder) : m_folder(std::move(folder)) {}
    QCoro::Task<QString> download(QString id, std::optional<QString> revision, QStringList patterns, bool, LoadProgressHandler progress,
                                  std::stop_token) override {
        requests << id + QLatin1Char('@') + revision.value_or(QString()) + QLatin1Char(' ') + patterns.join(QLatin1Char(','));
        if (progress) progress(1.0);
        co_return QString(m_folder);
    }
    QStringList requests;

private:
    QString m_folder;
};

TEST(ModelLoading, LoadsThroughTheDownloaderAndHonoursCancellation) {
    setComputeThreads(1);
    QTemporaryDir dir;
    ASSERT_TRUE(test::makeLlmModel(dir.path(), QStringLiteral("gemma3")));
    FolderDownloader downloader(dir.path());
    test::PlainTokenizerLoader loader;
    double lastProgress = 0;
    auto container = test::await(loadModelContainer({QStringLiteral("mlx-community/tiny")}, downloader, loader,
                                                    [&](double f) { lastProgress = f; }));
    ASSERT_TRUE(container);
    // No revision was given, so "main" is the default, and comparing the whole list also shows
    // that there was just one request.
    EXPECT_EQ(downloader.requests, QStringList{QStringLiteral("mlx-community/tiny@main *.safetensors,*.json,*.jinja")});
    EXPECT_EQ(lastProgress, 1.0);
    EXPECT_EQ(container->configuration().id, QStringLiteral("mlx-community/tiny"));
    EXPECT_EQ(container->model().config().architecture, Architecture::gemma3);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(test::await(loadModelContainer({QStringLiteral("mlx-community/tiny")}, downloader, loader, {}, stop.get_token())),
                 Cancelled);
}

// Each row spoils one valid configuration in a single respect, and loading it must end in an
// LLMError.
TEST(ModelConfigFile, NumbersTooLargeForTheirSizesAreRefusedNotConverted) {
    const nlohmann::json base = {{"model_type", "qwen3"},          {"hidden_size", 64},        {"num_hidden_layers", 2},
                                 {"num_attention_heads", 4},       {"num_key_value_heads", 2}, {"head_dim", 16},
                                 {"intermediate_size", 128},       {"vocab_size", 300},        {"rms_norm_eps", 1e-6},
                                 {"max_position_embeddings", 512}, {"rope_theta", 10000.0}};
    auto with = [&](const char* key, nlohmann::json value) {
        nlohmann::json config = base;
        config[key] = std::move(value);
        return config;
    };
    auto quantized = [&](nlohmann::json bits) {
        nlohmann::json config = base;
        config["quantization"] = {{"group_size", 64}, {"bits", std::move(bits)}};
        return config;
    };
    const std::pair<const char*, nlohmann::json> rows[] = {
        {"bits 4.3e46", quantized(4.3e46)},
        {"bits 2^63", quantized(9223372036854775808.0)},
        {"bits not whole", quantized(4.5)},
        {"hidden size 2.5e73", with("hidden_size", 2.5e73)},
        {"layers past 2^64", with("num_hidden_layers", 18446744073709551615ull)},
        {"heads times head size past an int", [&] {
             // Both factors fit an int, but 2^24 times 1024 is 2^34, so the product has to be
             // checked as well as the single values.
             nlohmann::json config = with("head_dim", 1 << 24);
             config["num_attention_heads"] = 1024;
             return config;
         }()},
        {"a size that is text", with("hidden_size", "64")},
    };
    QTemporaryDir dir;
    auto write = [&](const nlohmann::json& config) {
        QFile f(QDir(dir.path()).filePath(QStringLiteral("config.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(config.dump()));
    };
    write(base);
    // Without this check the rows could be refused for a fault in the base and the test would
    // still pass.
    EXPECT_NO_THROW(ModelConfig::load(dir.path())) << "the base row loads";
    for (const auto& [name, config] : rows) {
        write(config);
        try {
            ModelConfig::load(dir.path());
            // A non-fatal failure, so the remaining rows are still tried.
            ADD_FAILURE() << name << ": accepted";
        } catch (const LLMError& e) {
            // Either kind will do, but it must be an LLMError: a type error from the JSON library,
            // as text in place of a number could raise, would escape this catch and fail the test.
            EXPECT_TRUE(e.kind() == LLMError::Kind::malformedFile || e.kind() == LLMError::Kind::unsupportedModel) << name;
        }
    }
}

}  // namespace
}  // namespace velunt
