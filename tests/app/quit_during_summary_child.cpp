// The application as src/main.cpp builds it, for the quit tests run as a child process while a
// local summary computes: the production services, the history store below $XDG_DATA_HOME, the
// summaries' service with the real summarizer and the local runner (the model `argv[2]` from the
// hub cache, the hub itself unreachable), the application object, the termination signals and the
// same end after the event loop. Only what a person would do is done here instead: a meeting with
// a long transcript is stored and its summary asked for at once; "computing" is printed when the
// model starts on the prompt (the test then sends the termination signal). Once the summaries
// were stopped, "computation ended" or "still computing" says whether the summary's thread had
// ended within a few seconds more. Settings are read from the file `argv[1]`; the model computes
// on `argv[3]` threads (a busy machine's share).

#include "quit_child_support.h"

#include "app/app_entry.h"
#include "app/app_state.h"
#include "app/app_state_controller.h"
#include "app/production_services.h"
#include "core/detached_work.h"
#include "core/errors.h"
#include "history/meeting.h"
#include "history/meeting_segment.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "history_window/meeting_summary_jobs.h"
#include "platform/llm/compute_pool.h"
#include "platform/llm/linear.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"
#include "summary/meeting_summarizer.h"
#include "translation/mlx_model_runtime.h"

#include <QApplication>
#include <QDateTime>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace velunt {
namespace {

using test::say;

// The runner's model, saying when it starts on a prompt.
class AnnouncingModel final : public MLXLoadedModel {
public:
    explicit AnnouncingModel(std::shared_ptr<MLXLoadedModel> model) : m_model(std::move(model)) {}
    QString respond(const QString& instructions, const QString& userText, const MLXChatParameters& parameters,
                    std::stop_token stop) override {
        say("computing");
        return m_model->respond(instructions, userText, parameters, stop);
    }

private:
    std::shared_ptr<MLXLoadedModel> m_model;
};

// The runner's runtime (downloads through the hub client into its cache, loads with the runner).
class AnnouncingRuntime final : public MLXModelRuntime {
public:
    QCoro::Task<std::shared_ptr<MLXLoadedModel>> load(QString modelID, std::stop_token stop) override {
        auto loading = m_runner->load(std::move(modelID), std::move(stop));
        std::shared_ptr<MLXLoadedModel> model = co_await std::move(loading);
        co_return std::make_shared<AnnouncingModel>(std::move(model));
    }

private:
    std::shared_ptr<MLXModelRuntime> m_runner = MLXModelRuntime::makeRunnerRuntime();
};

QCoro::Task<void> summarize(Meeting& meeting, SummaryEngineKind kind, QString model, QString effort,
                            std::shared_ptr<MLXModelRuntime> runtime, std::stop_token stop, MeetingSummaryJobs::Reply reply) {
    MeetingSummaryJobs::Outcome outcome;
    try {
        MeetingSummarizer::Services services;
        services.mlxRuntime = std::move(runtime);
        QCoro::Task<QString> summarizing =
            MeetingSummarizer::summarize(meeting, kind, std::move(model), std::move(effort), std::move(services), std::move(stop));
        outcome.text = co_await std::move(summarizing);
    } catch (const Cancelled&) {
        outcome.cancelled = true;
    } catch (const std::exception& e) {
        outcome.error = QString::fromUtf8(e.what());
    }
    reply(std::move(outcome));
}

}  // namespace
}  // namespace velunt

int main(int argc, char** argv) {
    using namespace velunt;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 4) return 2;
    QuitOnTerminationSignals termination;
    llm::setComputeThreads(QString::fromLocal8Bit(argv[3]).toInt());
    if (argc > 4 && std::strcmp(argv[4], "precise") == 0) llm::setPreciseKernels(true);
    AppSettings settings(openDefaults(QString::fromLocal8Bit(argv[1])));
    settings.setSummaryEngine(SummaryEngineKind::mlx);
    settings.setSummaryModel(QString::fromLocal8Bit(argv[2]), SummaryEngineKind::mlx);
    settings.setTranscriptFolderPath(QString());

    const std::unique_ptr<ProductionServices> production = makeProductionServices({});
    AppState state(settings, production->services);
    AppStateController controller(state);

    test::StoredHistory history;
    AppEntryOptions options = test::childEntryOptions(history, state);

    auto runtime = std::make_shared<AnnouncingRuntime>();
    MeetingSummaryJobs::Services summaries;
    summaries.summarize = [runtime](Meeting& meeting, SummaryEngineKind kind, const QString& model, const QString& effort,
                                    std::stop_token stop, MeetingSummaryJobs::Reply reply) {
        QCoro::connect(summarize(meeting, kind, model, effort, runtime, std::move(stop), std::move(reply)), &meeting, [] {});
    };
    MeetingSummaryJobs summaryJobs(settings, &state, std::move(summaries));
    VeluntApp velunt(controller, std::move(options));
    termination.attach(velunt);
    if (!history.container) return 3;

    // A meeting of a few thousand words: the prompt fills whole prefill steps.
    ModelContext& context = history.container->mainContext();
    const QDateTime startedAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
    Meeting* meeting = context.insert(Meeting::make(startedAt, QStringLiteral("주간 회의"), QStringLiteral("whisper"),
                                                    QStringLiteral("mlx"), SpeakerMode::off));
    meeting->setEndedAt(startedAt.addSecs(1800));
    for (int i = 0; i < 120; ++i) {
        QStringList words;
        for (int w = 0; w < 20; ++w) words << QStringLiteral("word%1").arg((i * 20 + w) % 97);
        MeetingSegment::Values values;
        values.originalText = words.join(u' ');
        values.start = i * 10.0;
        values.end = i * 10.0 + 9.0;
        values.order = i;
        MeetingSegment* segment = context.insert(MeetingSegment::make(values));
        segment->setMeeting(meeting);
    }
    context.save();
    QObject::connect(&summaryJobs, &MeetingSummaryJobs::finished, &app, [](quint64, const std::optional<QString>& error) {
        say(error ? qPrintable(*error) : "summary ended");
    });
    summaryJobs.start(*meeting);

    const int code = app.exec();
    termination.detach();
    summaryJobs.stopAll();
    // How the summary's thread ended is up to the model's stop: it is given a few seconds more
    // (ending comes a moment after the answer), and the end below decides on what it finds.
    for (int i = 0; i < 300 && DetachedWork::count() > 0; ++i) QThread::msleep(10);
    say(DetachedWork::count() == 0 ? "computation ended" : "still computing");
    return endAfterEventLoop(velunt, state, code, [&] { history.closeWriters(); });
}
