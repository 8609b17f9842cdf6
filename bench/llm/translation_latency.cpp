// How long a caption's final text waits for its translation on the local language model: one
// chat turn with the translation instructions and a 20-word sentence, through the runner's
// container (tokenizer, chat template, prefill, reply), on a model folder (normally the random
// model at the real Qwen3-4B-4bit shapes, see run.sh). Random weights never end a reply by
// themselves, so every reply is cut at a fixed length (--reply, about what a 20-word sentence's
// translation takes). A run of sentences goes once with the kept prompt start switched off
// (every request computes its whole prompt) and once with it on (the first request computes
// everything, the following ones only their new tokens), alternating, --rounds times.
//
// The random model's own tokenizer splits an English word into about five tokens, where the real
// one's large vocabulary keeps common words whole; run.sh therefore also measures on a copy of the
// folder whose tokenizer holds every word of these texts whole (tools/llm_word_tokenizer.py over
// the text --corpus prints), which gives a sentence about the real prompt length.
//
//   llm_translation_latency --model DIR [--threads 8] [--reply 32] [--rounds 2]
//   llm_translation_latency --corpus     (the instruction and the sentences, a line each)

#include "platform/llm/compute_pool.h"
#include "platform/llm/model_container.h"
#include "translation/model_hub_adapters.h"
#include "translation/translation_instruction.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

using namespace velunt;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double, std::milli>(to - from).count(); }

QString loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return QString::fromStdString(a + " " + b + " " + c);
}

// Twenty words each, as a speaker's finished sentence.
const QStringList kSentences = {
    QStringLiteral("We agreed to move the product launch to the second week of March because the tests are not finished yet."),
    QStringLiteral("Could everyone please send me their slides before Thursday morning so that I can put the whole deck together today?"),
    QStringLiteral("The budget for the next quarter looks tight, but we can still hire two more engineers for the platform team."),
    QStringLiteral("Our customers in Seoul asked for better offline support, and the mobile team thinks it can ship it very soon."),
    QStringLiteral("Let us take a short break now and come back at three to talk about the open questions on pricing."),
    QStringLiteral("I will write a summary of today's decisions and share it with the whole department by the end of tomorrow."),
};

struct Figure {
    int promptTokens = 0;
    int reusedTokens = 0;
    int replyTokens = 0;
    double firstTokenMs = 0;
    double totalMs = 0;
};

Figure translateOnce(const llm::ModelContainer& container, const QString& instruction, const QString& sentence, int reply) {
    // The translation engine's own settings, but a reply cut at `reply` tokens.
    llm::GenerateParameters parameters;
    parameters.maxTokens = reply;
    parameters.sampling.temperature = 0.3f;
    Figure f;
    const Clock::time_point start = Clock::now();
    const std::vector<int> prompt = container.tokenizer().applyChatTemplate(
        {{llm::ChatMessage::Role::system, instruction}, {llm::ChatMessage::Role::user, sentence}},
        {{QStringLiteral("enable_thinking"), false}});
    Clock::time_point firstToken{};
    llm::RandomSource base = llm::makeRandomSource(7);
    llm::RandomSource random = [&] {
        if (firstToken == Clock::time_point{}) firstToken = Clock::now();  // the prompt is done
        return base();
    };
    llm::PromptStats stats;
    const std::vector<int> tokens = container.generate(prompt, parameters, {}, random, &stats);
    const Clock::time_point end = Clock::now();
    f.promptTokens = stats.promptTokens;
    f.reusedTokens = stats.reusedTokens;
    f.replyTokens = int(tokens.size());
    f.firstTokenMs = ms(start, firstToken);
    f.totalMs = ms(start, end);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString model;
    int threads = 8, reply = 32, rounds = 2;
    const QStringList args = app.arguments();
    if (args.contains(QLatin1String("--corpus"))) {
        std::printf("%s\n", qPrintable(translationInstruction(QStringLiteral("ko"))));
        std::printf("Hello.\n");
        for (const QString& s : kSentences) std::printf("%s\n", qPrintable(s));
        return 0;
    }
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--model")) model = args[i + 1];
        else if (args[i] == QLatin1String("--threads")) threads = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--reply")) reply = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds")) rounds = args[i + 1].toInt();
    }
    if (model.isEmpty()) {
        std::fprintf(stderr, "usage: llm_translation_latency --model DIR [--threads 8] [--reply 32] [--rounds 2]\n");
        return 2;
    }
    llm::setComputeThreads(threads);
    ModelTokenizerLoader tokenizers;
    const Clock::time_point loadStart = Clock::now();
    std::shared_ptr<llm::ModelContainer> container = llm::loadModelFolder(model, tokenizers, {QStringLiteral("bench")});
    std::printf("model %s loaded in %.2f s; %d threads, replies of %d tokens; load average %s\n", qPrintable(model),
                ms(loadStart, Clock::now()) / 1000, threads, reply, qPrintable(loadAverage()));
    const std::vector<int> firstSentence = container->tokenizer().encode(kSentences[0], false);
    std::printf("the first sentence is %zu tokens (20 words)\n", firstSentence.size());

    const QString instruction = translationInstruction(QStringLiteral("ko"));
    // Warm the page cache and the thread team.
    translateOnce(*container, instruction, QStringLiteral("Hello."), 2);

    std::printf("%-6s %-5s %5s %7s %7s %6s %14s %14s   %s\n", "reuse", "req", "round", "prompt", "reused", "reply",
                "first tok ms", "shown ms", "load average");
    std::vector<double> off, onFirst, onFollowing;
    for (int round = 1; round <= rounds; ++round) {
        for (const bool reuse : {false, true}) {
            container->setPromptReuse(reuse);  // switching off also empties the kept cache
            for (int i = 0; i < kSentences.size(); ++i) {
                const Figure f = translateOnce(*container, instruction, kSentences[i], reply);
                std::printf("%-6s %-5d %5d %7d %7d %6d %14.0f %14.0f   %s\n", reuse ? "on" : "off", i + 1, round, f.promptTokens,
                            f.reusedTokens, f.replyTokens, f.firstTokenMs, f.totalMs, qPrintable(loadAverage()));
                std::fflush(stdout);
                (!reuse ? off : i == 0 ? onFirst : onFollowing).push_back(f.totalMs);
            }
            container->setPromptReuse(false);
        }
    }
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("\nfinal text -> translation shown, median ms: without reuse %.0f; with reuse: first request %.0f, following "
                "%.0f (%.2fx); load average %s\n",
                median(off), median(onFirst), median(onFollowing), median(off) / std::max(1.0, median(onFollowing)),
                qPrintable(loadAverage()));
    return 0;
}
