// How long a local summary keeps the user waiting for its first word: from the summary engine's
// summarize() to the first token of the reply, through the local summary engine (which loads the
// model for this one summary, then reads the whole transcript as its prompt), on a model folder
// (normally the random model at the real Qwen3-4B-4bit shapes, see run.sh). The transcript is a
// meeting of Korean and English lines with speaker labels, about --graphemes long, bounded as
// the summarizer bounds a local model's transcript. Random weights never end a reply by
// themselves, so every reply is cut after a few tokens. The model's load and the prompt's
// prefill are printed apart, as is the prompt's length in tokens.
//
// The random model's own tokenizer splits a word into several tokens per character, where the
// real one's vocabulary keeps common pieces whole; run.sh therefore also measures on a copy of
// the folder whose tokenizer holds every word of this text whole (--corpus prints it), which
// gives fewer tokens than the real one would for the Korean lines.
//
//   llm_summary_latency --model DIR [--threads 8] [--graphemes 5000] [--rounds 2]
//   llm_summary_latency --corpus     (the instructions and the transcript, a line each)

#include "core/text.h"
#include "platform/llm/compute_pool.h"
#include "platform/llm/model_container.h"
#include "summary/meeting_summarizer.h"
#include "summary/mlx_summary_engine.h"
#include "translation/model_hub_adapters.h"

#include <QCoreApplication>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>

using namespace velunt;

namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

QString loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return QString::fromStdString(a + " " + b + " " + c);
}

// A product meeting in two languages, some lines switching between them.
const QStringList kSpeakers = {QStringLiteral("김민지"), QStringLiteral("Alex"), QStringLiteral("박준호"), QStringLiteral("나")};
const QStringList kLines = {
    QStringLiteral("오늘 회의에서는 다음 분기 출시 일정과 오프라인 지원 범위를 정리하겠습니다."),
    QStringLiteral("Before we start, can everyone confirm they have seen the latest test report from Friday?"),
    QStringLiteral("네, 금요일 보고서 확인했습니다. 통합 테스트에서 실패한 항목이 아직 세 개 남아 있어요."),
    QStringLiteral("Two of those failures are in the sync module, and I think we can fix them by Wednesday."),
    QStringLiteral("그러면 출시를 3월 둘째 주로 미루는 게 안전할 것 같습니다. 고객사에도 미리 알려야 하고요."),
    QStringLiteral("I agree, but the marketing team already booked the launch event, so we need to talk to them today."),
    QStringLiteral("마케팅 쪽은 제가 오후에 연락해서 일정 조정이 가능한지 물어보겠습니다."),
    QStringLiteral("On pricing, the customers in Seoul asked whether the offline mode will be part of the basic plan."),
    QStringLiteral("기본 요금제에 포함하면 서버 비용이 늘어나니까, 우선 프로 요금제에만 넣는 방향으로 검토해 봅시다."),
    QStringLiteral("Let's also budget for two more engineers on the platform team; the hiring plan is due next Monday."),
    QStringLiteral("채용 계획은 제가 초안을 써서 목요일까지 공유드리겠습니다. 예산 숫자는 재무팀 확인이 필요해요."),
    QStringLiteral("One open question: who owns the migration guide for existing users? Nobody has picked it up yet."),
    QStringLiteral("마이그레이션 가이드는 다음 회의 전까지 담당자를 정하는 걸로 하죠. 지금은 미정으로 두겠습니다."),
    QStringLiteral("Okay, I'll write the summary of today's decisions and send it to the whole department tomorrow."),
};

// Lines until the transcript is about `graphemes` long, then bounded as the summarizer bounds a
// local model's transcript.
QString meetingTranscript(int graphemes) {
    std::vector<MeetingSummarizer::TranscriptLines> lines;
    qsizetype total = 0;
    for (int i = 0; total < graphemes; ++i) {
        const QString line = QLatin1Char('[') + kSpeakers[i % kSpeakers.size()] + QStringLiteral("] ") + kLines[i % kLines.size()];
        total += text::graphemeCount(line) + 1;
        lines.push_back({line, std::nullopt});
    }
    return MeetingSummarizer::boundedTranscript(lines, MeetingSummarizer::localBudget);
}

// When the phases of one summary happened.
struct Marks {
    std::mutex lock;
    SteadyClock::time_point loaded{}, firstToken{};
    int promptTokens = 0;
};

// The runner's model, replying as the standard runtime's does, with the first sampled token
// marked and the reply cut after `reply` tokens.
class MarkedModel : public MLXLoadedModel {
public:
    MarkedModel(std::shared_ptr<llm::ModelContainer> container, std::shared_ptr<Marks> marks, int reply)
        : m_container(std::move(container)), m_marks(std::move(marks)), m_reply(reply) {}

    QString respond(const QString& instructions, const QString& userText, const MLXChatParameters& p, std::stop_token stop) override {
        llm::GenerateParameters parameters;
        parameters.maxTokens = std::min(p.maxTokens, m_reply);
        parameters.sampling.temperature = p.temperature;
        parameters.sampling.topP = p.topP;
        parameters.sampling.topK = p.topK;
        parameters.sampling.minP = p.minP;
        parameters.prefillStepSize = p.prefillStepSize;
        {
            const std::vector<int> prompt = m_container->tokenizer().applyChatTemplate(
                {{llm::ChatMessage::Role::system, instructions}, {llm::ChatMessage::Role::user, userText}}, p.additionalContext);
            std::lock_guard lock(m_marks->lock);
            m_marks->promptTokens = int(prompt.size());
        }
        llm::RandomSource base = llm::makeRandomSource(7);
        bool first = true;
        llm::RandomSource random = [&] {
            if (first) {  // the prompt is done: the first token is being sampled
                first = false;
                std::lock_guard lock(m_marks->lock);
                m_marks->firstToken = SteadyClock::now();
            }
            return base();
        };
        return m_container->respond(instructions, userText, parameters, p.additionalContext, stop, random);
    }

private:
    std::shared_ptr<llm::ModelContainer> m_container;
    std::shared_ptr<Marks> m_marks;
    int m_reply;
};

// Loads the model folder named as the repository id, as the standard runtime loads a downloaded
// repository's folder.
class FolderRuntime : public MLXModelRuntime {
public:
    FolderRuntime(std::shared_ptr<Marks> marks, int reply) : m_marks(std::move(marks)), m_reply(reply) {}

    QCoro::Task<std::shared_ptr<MLXLoadedModel>> load(QString modelID, std::stop_token) override {
        ModelTokenizerLoader tokenizers;
        std::shared_ptr<llm::ModelContainer> container = llm::loadModelFolder(modelID, tokenizers, {QStringLiteral("bench")});
        {
            std::lock_guard lock(m_marks->lock);
            m_marks->loaded = SteadyClock::now();
        }
        co_return std::make_shared<MarkedModel>(std::move(container), m_marks, m_reply);
    }

private:
    std::shared_ptr<Marks> m_marks;
    int m_reply;
};

QCoro::Task<> summarizeOnce(MLXSummaryEngine& engine, QString transcript) {
    try {
        QCoro::Task<QString> task = engine.summarize(MeetingSummarizer::systemPrompt(), std::move(transcript));
        co_await std::move(task);
    } catch (const std::exception&) {
        // A random model's few tokens may leave nothing once trimmed: the timing is what counts.
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString model;
    int threads = 8, graphemes = 5000, rounds = 2;
    const int reply = 4;
    const QStringList args = app.arguments();
    const QString transcriptAtDefault = meetingTranscript(graphemes);
    if (args.contains(QLatin1String("--corpus"))) {
        std::printf("%s\n%s\n", qPrintable(MeetingSummarizer::systemPrompt()), qPrintable(transcriptAtDefault));
        return 0;
    }
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--model")) model = args[i + 1];
        else if (args[i] == QLatin1String("--threads")) threads = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--graphemes")) graphemes = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds")) rounds = args[i + 1].toInt();
    }
    if (model.isEmpty()) {
        std::fprintf(stderr, "usage: llm_summary_latency --model DIR [--threads 8] [--graphemes 5000] [--rounds 2]\n");
        return 2;
    }
    llm::setComputeThreads(threads);
    const QString transcript = meetingTranscript(graphemes);
    std::printf("transcript of %lld graphemes (%lld lines); %d threads; model %s\n",
                static_cast<long long>(text::graphemeCount(transcript)), static_cast<long long>(transcript.count(QLatin1Char('\n')) + 1),
                threads, qPrintable(model));
    std::printf("%5s %8s %12s %14s %16s %14s   %s\n", "round", "prompt", "load s", "prefill s", "first token s", "prompt tok/s",
                "load average");
    for (int round = 1; round <= rounds; ++round) {
        auto marks = std::make_shared<Marks>();
        MLXSummaryEngine engine(model, std::make_shared<FolderRuntime>(marks, reply));
        const SteadyClock::time_point start = SteadyClock::now();
        QCoro::waitFor(summarizeOnce(engine, transcript));
        std::lock_guard lock(marks->lock);
        const double loaded = secondsBetween(start, marks->loaded);
        const double first = marks->firstToken == SteadyClock::time_point{} ? 0 : secondsBetween(start, marks->firstToken);
        const double prefill = first > 0 ? first - loaded : 0;
        std::printf("%5d %8d %12.2f %14.2f %16.2f %14.1f   %s\n", round, marks->promptTokens, loaded, prefill, first,
                    prefill > 0 ? marks->promptTokens / prefill : 0.0, qPrintable(loadAverage()));
        std::fflush(stdout);
    }
    return 0;
}
