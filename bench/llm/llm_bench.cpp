// Prefill and generation speed of the local language-model runner on a model folder (normally a
// generated file at the real Qwen3-4B-4bit shapes, see run.sh), for several thread counts, with
// the peak resident memory.
//
//   llm_bench --model DIR [--threads 1,2,4,8] [--prompt 128] [--generate 64]

#include "platform/llm/language_model.h"
#include "platform/llm/linear.h"

#include <QCoreApplication>
#include <QStringList>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace velunt::llm;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString model;
    QList<int> threads{1, 2, 4, 8};
    int prompt = 128;
    int generate = 64;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--model")) model = args[i + 1];
        else if (args[i] == QLatin1String("--prompt")) prompt = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--generate")) generate = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--threads")) {
            threads.clear();
            for (const QString& t : args[i + 1].split(QLatin1Char(','))) threads << t.toInt();
        }
    }
    if (model.isEmpty()) {
        std::fprintf(stderr, "usage: llm_bench --model DIR [--threads 1,2,4,8] [--prompt N] [--generate N]\n");
        return 2;
    }

    const auto loadStart = std::chrono::steady_clock::now();
    auto lm = LanguageModel::load(model);
    const ModelConfig& c = lm->config();
    std::printf("model: %s, %d layers, hidden %d, vocab %d; loaded in %.2f s\n", qPrintable(c.modelType), c.layers,
                c.hiddenSize, c.vocabSize, seconds(loadStart));

    std::vector<int> tokens(static_cast<std::size_t>(prompt));
    for (int i = 0; i < prompt; ++i) tokens[std::size_t(i)] = (i * 7919 + 13) % std::min(c.vocabSize, 150000);

    std::printf("%8s %16s %16s %12s\n", "threads", "prefill tok/s", "generate tok/s", "ms/token");
    for (int t : threads) {
        setComputeThreads(t);
        KVCache cache = lm->makeCache();
        // Warm the page cache and the thread team once.
        {
            KVCache warm = lm->makeCache();
            lm->forward(tokens.data(), 1, warm);
        }
        auto start = std::chrono::steady_clock::now();
        std::vector<float> logits = lm->forward(tokens.data(), prompt, cache);
        const double prefill = seconds(start);

        start = std::chrono::steady_clock::now();
        for (int i = 0; i < generate; ++i) {
            const int next = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
            lm->forward(&next, 1, cache, logits);
        }
        const double gen = seconds(start);
        std::printf("%8d %16.1f %16.2f %12.1f\n", t, prompt / prefill, generate / gen, 1000.0 * gen / generate);
        std::fflush(stdout);
    }
    std::printf("peak resident memory: %ld MiB\n", peakRssMiB());
    return 0;
}
