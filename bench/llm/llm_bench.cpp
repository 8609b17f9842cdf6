// Prefill and generation speed of the local language-model runner on a model folder (normally a
// generated file at the real Qwen3-4B-4bit shapes, see run.sh), for several thread counts, with
// the peak resident memory. Generation reads every weight once per token, so it cannot be faster
// than the memory's read rate divided by the weights' size: that bound is measured and printed
// beside each figure. The read rate is measured first, in a child process of its own, so that its
// 1 GiB buffer is never part of the runner's memory: the peak printed here is the runner's alone,
// and an outside measure such as `/usr/bin/time -v` (the larger of this process's peak and its
// children's) reports the runner's peak whenever that is above the child's, as it is for the
// real-shaped model. Ratios against the reference engine come only from a side-by-side run on the
// same machine (run.sh).
//
//   llm_bench --model DIR [--threads 1,2,4,8] [--prompt 128] [--generate 64]    (--generate 0: prefill only)

#include "platform/llm/language_model.h"
#include "platform/llm/linear.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace velunt::llm;

namespace {

// Processor time of the whole process (all threads), seconds.
double processorSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Streaming read rate (bytes per second) of a 1 GiB buffer on the compute threads, best of three.
double readRate(const std::vector<std::uint64_t>& buffer) {
    const int tasks = 1024;
    const std::size_t per = buffer.size() / tasks;
    double best = 1e9;
    for (int rep = 0; rep < 3; ++rep) {
        std::vector<std::uint64_t> sums(tasks);
        const auto start = std::chrono::steady_clock::now();
        parallelFor(tasks, [&](int t) {
            std::uint64_t a = 0, b = 0, c = 0, d = 0;
            const std::uint64_t* p = buffer.data() + std::size_t(t) * per;
            for (std::size_t i = 0; i < per; i += 4) {
                a += p[i];
                b += p[i + 1];
                c += p[i + 2];
                d += p[i + 3];
            }
            sums[std::size_t(t)] = a + b + c + d;
        });
        best = std::min(best, seconds(start));
        if (sums[0] == 42) std::printf(" ");
    }
    return double(buffer.size() * sizeof(std::uint64_t)) / best;
}

// The read rate for each thread count, measured in a child process before the model is loaded
// (so the two never share the processors); 0 where it could not be measured.
std::vector<double> readRates(const QList<int>& threads) {
    std::vector<double> rates(static_cast<std::size_t>(threads.size()), 0.0);
    int fds[2];
    if (pipe(fds) != 0) return rates;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return rates;
    }
    if (child == 0) {
        close(fds[0]);
        const std::vector<std::uint64_t> buffer(std::size_t(1) << 27, 1);
        for (std::size_t i = 0; i < rates.size(); ++i) {
            setComputeThreads(threads[static_cast<qsizetype>(i)]);
            rates[i] = readRate(buffer);
        }
        const auto bytes = static_cast<ssize_t>(rates.size() * sizeof(double));
        const bool written = write(fds[1], rates.data(), static_cast<std::size_t>(bytes)) == bytes;
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    std::vector<double> received(rates.size(), 0.0);
    const auto bytes = static_cast<ssize_t>(received.size() * sizeof(double));
    ssize_t got = 0;
    while (got < bytes) {
        const ssize_t n = read(fds[0], reinterpret_cast<char*>(received.data()) + got, static_cast<std::size_t>(bytes - got));
        if (n <= 0) break;
        got += n;
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got == bytes && WIFEXITED(status) && WEXITSTATUS(status) == 0) rates = received;
    return rates;
}

double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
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

    const std::vector<double> rates = readRates(threads);

    const auto loadStart = std::chrono::steady_clock::now();
    auto lm = LanguageModel::load(model);
    const ModelConfig& c = lm->config();
    std::printf("model: %s, %d layers, hidden %d, vocab %d; loaded in %.2f s\n", qPrintable(c.modelType), c.layers,
                c.hiddenSize, c.vocabSize, seconds(loadStart));

    std::vector<int> tokens(static_cast<std::size_t>(prompt));
    for (int i = 0; i < prompt; ++i) tokens[std::size_t(i)] = (i * 7919 + 13) % std::min(c.vocabSize, 150000);

    // Bytes read per generated token: all the weights (the tied head reads the embedding).
    double weightBytes = 0;
    for (const QFileInfo& f : QDir(model).entryInfoList({QStringLiteral("*.safetensors")}, QDir::Files)) weightBytes += double(f.size());

    struct Result {
        int threads;
        double prefill, generate, load;
    };
    std::vector<Result> results;
    std::vector<StageTimes> prefillStages;
    // "cpu tok/s": the prompt's tokens per second of processor time of all threads (with one
    // thread, what the prefill would take on an idle machine, as long as other programs leave the
    // caches alone).
    std::printf("%8s %16s %16s %12s %8s %10s\n", "threads", "prefill tok/s", "generate tok/s", "ms/token", "load", "cpu tok/s");
    for (int t : threads) {
        setComputeThreads(t);
        KVCache cache = lm->makeCache();
        // Warm the page cache and the thread team once.
        {
            KVCache warm = lm->makeCache();
            lm->forward(tokens.data(), 1, warm);
        }
        StageTimes stages;
        lm->setStageTimes(&stages);
        const double cpuStart = processorSeconds();
        auto start = std::chrono::steady_clock::now();
        std::vector<float> logits = lm->forward(tokens.data(), prompt, cache);
        const double prefill = seconds(start);
        const double prefillCpu = processorSeconds() - cpuStart;
        lm->setStageTimes(nullptr);
        prefillStages.push_back(stages);

        start = std::chrono::steady_clock::now();
        for (int i = 0; i < generate; ++i) {
            const int next = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
            lm->forward(&next, 1, cache, logits);
        }
        const double gen = seconds(start);
        const double load = loadAverage();
        const double perSecond = generate > 0 ? generate / gen : 0.0;
        std::printf("%8d %16.1f %16.2f %12.1f %8.1f %10.1f\n", t, prompt / prefill, perSecond, generate > 0 ? 1000.0 * gen / generate : 0.0,
                    load, prompt / prefillCpu);
        std::fflush(stdout);
        results.push_back({t, prompt / prefill, perSecond, load});
    }
    std::printf("peak resident memory: %ld MiB\n", peakRssMiB());

    // Where the prefill's time went, per stage (ms, and share of the whole).
    std::printf("\nprefill of %d tokens by stage, ms (share)\n%-18s", prompt, "stage");
    for (const Result& r : results) std::printf(" %9d thr.   ", r.threads);
    std::printf("\n");
    for (int s = 0; s < StageTimes::count; ++s) {
        std::printf("%-18s", StageTimes::name(s));
        for (const StageTimes& st : prefillStages) {
            double total = 0;
            for (double v : st.seconds) total += v;
            std::printf(" %9.1f (%4.1f%%)", 1000 * st.seconds[s], total > 0 ? 100 * st.seconds[s] / total : 0.0);
        }
        std::printf("\n");
    }

    // The bound (the read rate was measured before the model was loaded, in a process of its own).
    std::printf("\nweights read per token: %.2f GB\n%8s %14s %20s\n", weightBytes / 1e9, "threads", "read GB/s", "bound tok/s");
    for (std::size_t i = 0; i < rates.size(); ++i) {
        const int t = threads[static_cast<qsizetype>(i)];
        if (rates[i] > 0) std::printf("%8d %14.1f %20.1f\n", t, rates[i] / 1e9, rates[i] / weightBytes);
        else std::printf("%8d %14s %20s\n", t, "-", "-");
    }
    return 0;
}
