#include <QApplication>

#ifdef VELUNT_HAVE_APP
#include "app/app_entry.h"
#include "app/app_state.h"
#include "app/app_state_controller.h"
#include "app/history_meeting_writer.h"
#include "app/overlay_session_host.h"
#include "overlay/subtitle_overlay_view.h"
#include "app/production_services.h"
#include "app/single_instance_guard.h"
#include "audio/recording_repair.h"
#include "export/history_exporter.h"
#include "export/meeting_summary_presentation.h"
#include "export/session_export.h"
#include "history/history_store.h"
#include "history/history_writer.h"
#include "history/meeting.h"
#include "history/meeting_usage_statistics.h"
#include "history/model_container.h"
#include "history/open_meeting_repair.h"
#include "models/model_manager.h"
#include "platform/apple/speech_framework.h"
#include "settings/app_settings.h"
#include "settings/interface_language.h"
#include "settings/user_defaults.h"
#include "settings_ui/onboarding_state.h"
#include "settings_ui/settings_services.h"
#include "settings_ui/workspace_settings_view.h"
#include "settings_ui/onboarding_window.h"

#include <memory>
#endif
#ifdef VELUNT_HAVE_HISTORY_WINDOW
#include "history_window/history_window_services.h"
#include "history_window/history_window_view.h"
#include "history_window/meeting_detail_view.h"
#include "history_window/meeting_summary_jobs.h"
#endif

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velunt"));
    QApplication::setDesktopFileName(QStringLiteral("velunt"));
    QApplication::setQuitOnLastWindowClosed(false);
#ifdef VELUNT_HAVE_APP
    using namespace velunt;
    // Termination signals quit like the menu does, from the start: the launch's work and windows
    // take seconds on a busy machine.
    QuitOnTerminationSignals termination;
    // The interface language of this run, before any window or text is made.
    installInterfaceLanguage();
    // One Velunt per user: a second launch asks the first one to show its window and ends.
    SingleInstanceGuard instance;
    if (!instance.claim()) return 0;

    AppSettings& settings = AppSettings::shared();
    const std::unique_ptr<QSettings> defaults = openStandardDefaults();
    ProductionServicesOptions productionOptions;
    productionOptions.exportMeeting = exportKeptMeeting;  // kept meetings go to the export folder
    const std::unique_ptr<ProductionServices> production = makeProductionServices(std::move(productionOptions));
    // The API keys the settings edit; the session reads the same Secret Service items.
    KeychainStore keychain;
    AppState state(settings, production->services);
    AppStateController controller(state);
    ModelManager modelManager(std::nullopt, std::nullopt, settings, *defaults);
    OnboardingState onboarding(settings, modelManager, *defaults, apple::systemSpeechFramework());

    // The history store: opened once; without it recording is refused and the history window
    // says the store is unavailable.
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<HistoryWriter> historyWriter;
    std::unique_ptr<HistoryMeetingWriter> meetingWriter;
    std::unique_ptr<OpenMeetingRepair> openMeetingRepair;
    QString historyStoreProblem;  // what is wrong with the store and where, when it did not open
    AppEntryOptions options;
    options.openHistoryStore = [&](bool inMemory) {
        try {
            container = inMemory ? ModelContainer::openInMemory() : HistoryStore::openForApplication(&historyStoreProblem);
        } catch (...) {
            container.reset();
        }
        if (!container) return false;
        if (!inMemory) {
            // Meetings a crash left open are noted before a new one can start; their recordings
            // are made whole in the background and the meetings then get their end time.
            try {
                openMeetingRepair = std::make_unique<OpenMeetingRepair>(container, [](const QString& path, std::stop_token stop) {
                    const RecordingRepairResult repaired = repairRecording(path, stop);
                    if (repaired.outcome == RecordingRepairResult::Outcome::failed)
                        qWarning("The recording %s could not be made whole: %s", qPrintable(path), qPrintable(repaired.error));
                    // What kept the new file from being written may be gone at the next launch.
                    if (repaired.failure == RecordingRepairResult::Failure::notWritten)
                        return RepairedRecording::notNow(repaired.error);
                    return RepairedRecording(repaired.seconds);
                });
            } catch (...) {
            }
        }
        historyWriter = std::make_unique<HistoryWriter>(container->mainContext());
        meetingWriter = std::make_unique<HistoryMeetingWriter>(*historyWriter);
        state.setHistoryWriter(meetingWriter.get());
        return true;
    };
    options.historyStoreProblem = [&historyStoreProblem] { return historyStoreProblem; };
    options.backfillCounters = [&container] {
        if (container) MeetingUsageStatistics::backfillCachedCounters(container, std::chrono::milliseconds(20));
    };

#ifdef VELUNT_HAVE_HISTORY_WINDOW
    // Summaries run here, not in a window: closing the pane or the window leaves them running.
    MeetingSummaryJobs summaryJobs(settings, &state);
    // The history window over the open store, with the live writer, the session controller, the
    // model manager and the hot keys. The settings view and the meeting detail pane are plugged in
    // through `makeSettingsView` and `makeMeetingDetail`.
    options.makeHistoryWindowContent = [&](QWidget* window) -> QWidget* {
        HistoryWindowServices services;
        services.container = container;
        services.historyWriter = historyWriter.get();
        services.appState = &state;
        services.settings = &settings;
        services.modelManager = &modelManager;
        services.hotKeys = &production->hotKeys();
        services.summaryJobs = &summaryJobs;
        services.makeSettingsView = [&](QWidget* parent, HistoryWindowServices::SettingsSelection selection) -> QWidget* {
            SettingsServices panels;
            panels.settings = &settings;
            panels.appState = &state;
            panels.modelManager = &modelManager;
            panels.hotKeys = &production->hotKeys();
            panels.keychain = &keychain;
            panels.overlay = &production->overlay().controller();
            panels.subtitleStore = &state.subtitleStore();
            SettingsSelectionBinding binding;
            binding.get = [get = selection.get] {
                return fromRawValue<SettingsTab>(get ? get() : QString()).value_or(SettingsTab::general);
            };
            binding.set = [set = selection.set](SettingsTab tab) {
                if (set) set(rawValue(tab));
            };
            return new WorkspaceSettingsView(panels, std::move(binding), parent);
        };
        services.makeMeetingDetail = [&](Meeting& meeting, const HistoryWindowServices&, QWidget* parent) -> QWidget* {
            MeetingDetailView::Services detail;
            detail.exportMeeting = [](Meeting& m, const QString& folder) { HistoryExporter::exportMeeting(m, folder); };
            detail.parseSummary = [](const QString& text) {
                const MeetingSummaryPresentation p(text);
                return MeetingSummarySections{p.overview, p.discussions, p.decisions, p.actions, p.questions};
            };
            return new MeetingDetailView(container->mainContext(), settings, meeting.persistentModelID(), std::move(detail),
                                         parent);
        };
        return new HistoryWindowView(std::move(services), window);
    };
#endif
    options.makeOnboardingWindow = [&](std::function<void()> onFinish) -> QWidget* {
        return new OnboardingWindow(onboarding, state, modelManager, std::move(onFinish));
    };

    VeluntApp velunt(controller, std::move(options));
    QObject::connect(&instance, &SingleInstanceGuard::reopenRequested, &velunt, [&velunt] { velunt.handleReopen(); });
    termination.attach(velunt);
    velunt.showAtLaunch();
    const int code = app.exec();
    termination.detach();
#ifdef VELUNT_HAVE_HISTORY_WINDOW
    // A local summary computes on a thread of its own: it is stopped before the end looks for
    // work still running, so that one that ends in time lets the process end the ordinary way.
    summaryJobs.stopAll();
#endif
    return endAfterEventLoop(velunt, state, code, [&] {
        meetingWriter.reset();
        historyWriter.reset();
    });
#else
    return app.exec();
#endif
}
