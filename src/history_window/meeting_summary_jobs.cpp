/*
 * Runs meeting summaries as numbered jobs that do not depend on the pane that asked for them.
 * start() takes the settings as they are, hands the work to the summarize service with a stop
 * token, and its reply is queued to complete(), which saves, exports and reports the result
 * through finished. m_unanswered holds the stop source of each job until its reply, and stopAll()
 * uses it to cancel the jobs and wait for a limited time. attachSummaryAction() connects a pane to
 * this by remembering the number of its latest job.
 */
#include "history_window/meeting_summary_jobs.h"

#include "app/app_state.h"
#include "core/errors.h"
#include "export/history_exporter.h"
#include "history/meeting.h"
#include "history/model_context.h"
#include "history_window/meeting_detail_view.h"
#include "settings/app_settings.h"
#include "summary/meeting_summarizer.h"
#include "summary/process_session.h"

#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

namespace velunt {

namespace {

// Turns the three ways a summary can end, text, cancellation or error, into one Outcome and
// replies after the try block. The strings and the token are taken by value because the coroutine
// outlives its caller's arguments; the meeting is only referenced.
QCoro::Task<void> runSummarizer(Meeting& meeting, SummaryEngineKind kind, QString model, QString effort,
                                std::stop_token stop, MeetingSummaryJobs::Reply reply) {
    MeetingSummaryJobs::Outcome outcome;
    try {
        QCoro::Task<QString> summarizing = MeetingSummarizer::summarize(meeting, kind, std::move(model), std::move(effort), stop);
        outcome.text = co_await std::move(summarizing);
    } catch (const Cancelled&) {
        outcome.cancelled = true;
    } catch (const std::exception& e) {
        outcome.error = describeException(e);
    }
    reply(std::move(outcome));
}

// The task is bound to the application object and not to a jobs object, so the reply has to cope
// with the jobs object being gone.
void summarizeWithApplicationEngines(Meeting& meeting, SummaryEngineKind kind, const QString& model,
                                     const QString& effort, std::stop_token stop, MeetingSummaryJobs::Reply reply) {
    QCoro::connect(runSummarizer(meeting, kind, model, effort, std::move(stop), std::move(reply)), QCoreApplication::instance(),
                   [] {});
}

QString failureLine(const QString& description) {
    return QCoreApplication::translate("MeetingDetailView", "요약 실패: %1").arg(description);
}

}  // namespace

// Services left empty get the application's own engines and exporter; those passed in are kept.
MeetingSummaryJobs::MeetingSummaryJobs(AppSettings& settings, AppState* appState, Services services, QObject* parent)
    : QObject(parent), m_settings(settings), m_appState(appState), m_services(std::move(services)) {
    if (!m_services.summarize) m_services.summarize = summarizeWithApplicationEngines;
    if (!m_services.exportMeeting)
        m_services.exportMeeting = [](Meeting& meeting, const QString& folder) { HistoryExporter::exportMeeting(meeting, folder); };
}

// Longer than the kill grace by three seconds, so a tool that is only ended by the kill still has
// time to be reported.
const std::chrono::milliseconds MeetingSummaryJobs::stopWait = ProcessSession::killGrace + std::chrono::seconds(3);

MeetingSummaryJobs::~MeetingSummaryJobs() { stopAll(); }

void MeetingSummaryJobs::stopAll() {
    if (m_unanswered.empty()) return;
    for (auto& [job, stop] : m_unanswered) stop.request_stop();
    // The stops are carried out from the event loop (a tool gets its termination request, and
    // SIGKILL after the grace), and so are the answers.
    if (!QCoreApplication::instance()) return;
    // A nested loop lets the answers arrive while the caller waits, also from the destructor. The
    // last reply quits it through m_stopWaitLoop, and the timer bounds the wait if one never
    // comes.
    QEventLoop loop;
    m_stopWaitLoop = &loop;
    QTimer::singleShot(stopWait, &loop, &QEventLoop::quit);
    // Looked at again because the jobs may all have answered during the stop requests, and then
    // nothing would be left to quit the loop before the timeout.
    if (!m_unanswered.empty()) loop.exec();
    // Cleared before the loop goes out of scope, so a late reply does not quit a destroyed loop.
    m_stopWaitLoop = nullptr;
}

quint64 MeetingSummaryJobs::start(Meeting& meeting) {
    const quint64 job = m_nextJob++;
    ++m_running;
    const SummaryEngineKind kind = m_settings.summaryEngine();
    const QString model = m_settings.summaryModel(kind);
    const QString effort = m_settings.summaryEffort(kind);
    // Fixed at the start, so a change of settings during the run cannot credit the summary to
    // another engine.
    const MeetingEngineUse engine{rawValue(kind), MeetingSummarizer::serviceHost(kind)};
    // The context and the identifier are kept in place of the meeting's address, which may no
    // longer be valid when the answer comes.
    QPointer<ModelContext> context = meeting.modelContext();
    const PersistentIdentifier meetingID = meeting.persistentModelID();
    QPointer<MeetingSummaryJobs> self(this);
    // Shared by all copies of the callback, so a second reply is ignored; otherwise complete()
    // would run twice and count m_running down twice for one job.
    auto answered = std::make_shared<bool>(false);
    // The first access under this number creates the job's stop source.
    const std::stop_token stop = m_unanswered[job].get_token();
    // The answer is taken up from the event loop, also when it comes at once, so the caller
    // always has the job's number first.
    m_services.summarize(meeting, kind, model, effort, stop, [self, job, context, meetingID, answered, engine](Outcome outcome) {
        if (*answered || !self) return;
        *answered = true;
        // The job counts as answered from here on, while m_running goes down only in the queued
        // complete().
        self->m_unanswered.erase(job);
        if (self->m_unanswered.empty() && self->m_stopWaitLoop) self->m_stopWaitLoop->quit();
        QMetaObject::invokeMethod(
            self.data(),
            [self, job, context, meetingID, engine, outcome = std::move(outcome)]() mutable {
                if (self) self->complete(job, context, meetingID, std::move(outcome), engine);
            },
            Qt::QueuedConnection);
    });
    return job;
}

// Stores the summary, saves, then exports, and emits finished once on each path. Export comes only
// after a successful save and with a transcript folder set.
void MeetingSummaryJobs::complete(quint64 job, QPointer<ModelContext> context, const PersistentIdentifier& meetingID,
                                  Outcome outcome, const MeetingEngineUse& engine) {
    --m_running;
    // The meeting is looked up again: one deleted in the meantime is neither written back nor
    // exported, and nobody is told about a summary of it.
    Meeting* meeting = context ? context->meeting(meetingID) : nullptr;
    // A stopped summary leaves the meeting as it was, and is no failure to tell anyone about.
    if (outcome.cancelled || !meeting || meeting->isDeleted()) {
        emit finished(job, std::nullopt);
        return;
    }
    std::optional<QString> failure;
    if (outcome.text) {
        meeting->setSummary(*outcome.text);
        meeting->setSummaryEngine(engine);
        try {
            context->save();
        } catch (const std::exception& e) {
            // A failed save is reported like a failed summary, though the text is already set on
            // the meeting object.
            failure = describeException(e);
        }
        if (!failure) {
            const QString folder = m_settings.transcriptFolderPath();
            if (!folder.isEmpty()) {
                try {
                    m_services.exportMeeting(*meeting, folder);
                } catch (...) {
                    // The summary is saved; a failed export is written again by the next one.
                }
            }
        }
    } else {
        failure = outcome.error;
    }
    // The app state may be null; finished still carries the failure then.
    if (failure && m_appState) m_appState->notifySummaryFailed(*meeting, *failure);
    emit finished(job, failure ? std::optional<QString>(failureLine(*failure)) : std::nullopt);
}

void attachSummaryAction(MeetingDetailView& pane, MeetingSummaryJobs& jobs) {
    QPointer<MeetingSummaryJobs> service(&jobs);
    // Both handlers share this number; 0 means that the pane waits for no job.
    auto current = std::make_shared<quint64>(0);
    QObject::connect(&pane, &MeetingDetailView::summarizeRequested, &pane, [&pane, service, current] {
        Meeting* meeting = pane.meeting();
        if (!service || !meeting || pane.isSummarizing()) return;
        // Set before the job starts, so a second request is turned away by the check above. As
        // answers are queued, the job's number is stored before finished can arrive.
        pane.setIsSummarizing(true);
        pane.setSummaryError(std::nullopt);
        *current = service->start(*meeting);
    });
    QObject::connect(&jobs, &MeetingSummaryJobs::finished, &pane,
                     [&pane, current](quint64 job, const std::optional<QString>& error) {
                         // finished goes out for every job, also those of other panes, so only the
                         // pane's own number is taken up.
                         if (job != *current) return;
                         *current = 0;
                         if (error) pane.setSummaryError(error);
                         pane.setIsSummarizing(false);
                     });
}

}  // namespace velunt
