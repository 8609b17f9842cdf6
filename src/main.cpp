#include <QApplication>

#ifdef VELUNT_HAVE_APP
#include "app/app_entry.h"
#include "app/app_state.h"
#include "app/app_state_controller.h"
#include "app/history_meeting_writer.h"
#include "app/production_services.h"
#include "app/single_instance_guard.h"
#include "history/history_store.h"
#include "history/history_writer.h"
#include "history/meeting_usage_statistics.h"
#include "history/model_container.h"
#include "models/model_manager.h"
#include "platform/apple/speech_framework.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"
#include "settings_ui/onboarding_state.h"
#include "settings_ui/onboarding_window.h"

#include <memory>
#endif

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velunt"));
    QApplication::setDesktopFileName(QStringLiteral("velunt"));
    QApplication::setQuitOnLastWindowClosed(false);
#ifdef VELUNT_HAVE_APP
    using namespace velunt;
    // One Velunt per user: a second launch asks the first one to show its window and ends.
    SingleInstanceGuard instance;
    if (!instance.claim()) return 0;

    AppSettings& settings = AppSettings::shared();
    const std::unique_ptr<QSettings> defaults = openStandardDefaults();
    const std::unique_ptr<ProductionServices> production = makeProductionServices();
    AppState state(settings, production->services);
    AppStateController controller(state);
    ModelManager modelManager(std::nullopt, std::nullopt, settings, *defaults);
    OnboardingState onboarding(settings, modelManager, *defaults, apple::systemSpeechFramework());

    // The history store: opened once; without it recording is refused and the history window
    // says the store is unavailable.
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<HistoryWriter> historyWriter;
    std::unique_ptr<HistoryMeetingWriter> meetingWriter;
    AppEntryOptions options;
    options.openHistoryStore = [&](bool inMemory) {
        try {
            container = inMemory ? ModelContainer::openInMemory() : HistoryStore::openForApplication();
        } catch (...) {
            container.reset();
        }
        if (!container) return false;
        historyWriter = std::make_unique<HistoryWriter>(container->mainContext());
        meetingWriter = std::make_unique<HistoryMeetingWriter>(*historyWriter);
        state.setHistoryWriter(meetingWriter.get());
        return true;
    };
    options.backfillCounters = [&container] {
        if (container) MeetingUsageStatistics::backfillCachedCounters(container, std::chrono::milliseconds(20));
    };

    options.makeOnboardingWindow = [&](std::function<void()> onFinish) -> QWidget* {
        return new OnboardingWindow(onboarding, state, modelManager, std::move(onFinish));
    };

    VeluntApp velunt(controller, std::move(options));
    QObject::connect(&instance, &SingleInstanceGuard::reopenRequested, &velunt, [&velunt] { velunt.handleReopen(); });
    velunt.showAtLaunch();
    const int code = app.exec();
    state.setHistoryWriter(nullptr);
    return code;
#else
    return app.exec();
#endif
}
