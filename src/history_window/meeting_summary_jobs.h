#pragma once

// The summaries the meeting detail panes ask for. One object for the whole application (it
// outlives every window and pane): a pane hands it a meeting, the summary runs, the text is
// stored in the meeting, the store saved and, when an export folder is set, the meeting's
// Markdown file written again. A failure is reported to the pane that asked, if it is still
// there, and as the summary-failed notification. A meeting deleted while its summary runs is
// left alone. Going away (the application quits) stops every summary still running and waits a
// bounded time for them to end, so no tool a summary started is left behind. Main thread.

#include "history/persistent_identifier.h"
#include "settings/shared_enums.h"

#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>

namespace velunt {

class AppSettings;
class AppState;
class Meeting;
struct MeetingEngineUse;
class MeetingDetailView;
class ModelContext;

class MeetingSummaryJobs : public QObject {
    Q_OBJECT
public:
    // The text of a summary, or the description of its failure, or neither when it was stopped.
    struct Outcome {
        std::optional<QString> text;
        QString error;
        bool cancelled = false;
    };
    using Reply = std::function<void(Outcome)>;
    // Runs one summary of `meeting` and answers `reply` once, later or at once; a stop request
    // ends it early (answered as cancelled). The meeting is read before the call returns only.
    using Summarize = std::function<void(Meeting& meeting, SummaryEngineKind kind, const QString& model,
                                         const QString& effort, std::stop_token stop, Reply reply)>;
    using ExportMeeting = std::function<void(Meeting& meeting, const QString& folder)>;

    struct Services {
        // The summarizer and the exporter of the application by default.
        Summarize summarize;
        ExportMeeting exportMeeting;
    };

    MeetingSummaryJobs(AppSettings& settings, AppState* appState, Services services = {}, QObject* parent = nullptr);
    ~MeetingSummaryJobs() override;

    // Starts a summary of `meeting` (a meeting of a store context) and returns its number.
    quint64 start(Meeting& meeting);
    int runningCount() const { return m_running; }

    // How long going away waits for the stopped summaries to answer: a tool that ignores the
    // termination request is killed after its grace, so this is that grace and a margin.
    static const std::chrono::milliseconds stopWait;

    // Stops every summary not answered yet and runs the event loop until they have answered or
    // `stopWait` has passed. What the application does once its event loop has ended, before it
    // looks for work still running (a local summary computes on a thread of its own); going away
    // does it too.
    void stopAll();

signals:
    // A summary ended; `error` is the line for the pane ("요약 실패: ...") when it failed.
    void finished(quint64 job, const std::optional<QString>& error);

private:
    // `engine` made the summary (its kind and the host it sent the transcript to).
    void complete(quint64 job, QPointer<ModelContext> context, const PersistentIdentifier& meetingID, Outcome outcome,
                  const MeetingEngineUse& engine);

    AppSettings& m_settings;
    QPointer<AppState> m_appState;
    Services m_services;
    quint64 m_nextJob = 1;
    int m_running = 0;
    // The summaries not answered yet, by job.
    std::map<quint64, std::stop_source> m_unanswered;
    QPointer<QEventLoop> m_stopWaitLoop;
};

// Lets the pane's summary button run through `jobs`: the press clears the error line and shows
// the progress, the end of that pane's own job shows the result. The pane may go away first.
void attachSummaryAction(MeetingDetailView& pane, MeetingSummaryJobs& jobs);

}  // namespace velunt
