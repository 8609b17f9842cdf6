/*
 * Fills the start-up callbacks of the services record with lambdas that forward to the
 * notification manager, the microphone monitor and the hot key center. Installing them starts
 * nothing: monitor and hot keys start when their callback is called. Each lambda holds a QPointer,
 * so a call made after its object was destroyed does nothing.
 */
#include "app/startup_services.h"

#include "app/notification_manager.h"
#include "audio/mic_activity_monitor.h"
#include "settings/hot_key_center.h"

#include <QPointer>

namespace velunt {

void installStartupServices(AppServices& services, NotificationManager& notifications, MicActivityMonitor& micMonitor,
                            HotKeyCenter& hotKeys) {
    QPointer<NotificationManager> manager(&notifications);
    services.configureNotifications = [manager](NotificationResponses responses) {
        if (!manager) return;
        manager->configure();
        manager->onShowTranslationOptions = std::move(responses.showTranslationOptions);
        manager->onStartRecording = std::move(responses.startRecording);
        manager->onStartCaptionsOnly = std::move(responses.startCaptionsOnly);
        manager->onOpenMeeting = std::move(responses.openMeeting);
    };
    services.postSummaryFailed = [manager](const QVariant& meetingID, const QString& title, const QString& message) {
        if (manager) manager->postSummaryFailed(meetingID, title, message);
    };
    services.postExportFailed = [manager](const QVariant& meetingID, const QString& title, const QString& message) {
        if (manager) manager->postExportFailed(meetingID, title, message);
    };
    QPointer<MicActivityMonitor> monitor(&micMonitor);
    services.startMicActivityMonitor = [monitor](std::function<void(bool)> onChange) {
        if (!monitor) return;
        // The handler goes in before start(), so a change reported from within start() already has
        // its receiver.
        monitor->onChange = std::move(onChange);
        monitor->start();
    };
    QPointer<HotKeyCenter> center(&hotKeys);
    services.startHotKeys = [center](HotKeySpec translation, HotKeySpec overlay,
                                     std::function<void(SessionHotKeyAction)> onAction) {
        if (!center) return;
        center->onAction = [onAction = std::move(onAction)](HotKeyCenter::Action action) {
            // Calling an empty std::function would throw, so a missing handler drops the key
            // press.
            if (!onAction) return;
            // Every action other than toggleOverlay becomes toggleTranslation; a new HotKeyCenter
            // action needs its own case here.
            onAction(action == HotKeyCenter::Action::toggleOverlay ? SessionHotKeyAction::toggleOverlay
                                                                   : SessionHotKeyAction::toggleTranslation);
        };
        center->start(translation, overlay);
    };
}

}  // namespace velunt
