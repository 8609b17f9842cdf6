/*
 * Assembles the services a session runs on and owns the objects behind them. The constructor first
 * makes those objects, then fills the services record in steps, where a later step may replace
 * what an earlier one set. The destructor stops capture before anything is released.
 */
#include "app/production_services.h"

#include "app/capture_engine_session.h"
#include "app/desktop_session_notifications.h"
#include "app/notification_manager.h"
#include "app/overlay_session_host.h"
#include "overlay/subtitle_overlay_view.h"
#include "app/session_platform_services.h"
#include "app/startup_services.h"
#include "audio/mic_activity_monitor.h"
#include "settings/hot_key_center.h"

namespace velunt {

ProductionServices::ProductionServices(ProductionServicesOptions options)
    : m_notificationManager(std::make_unique<NotificationManager>(options.notificationBus)),
      m_micMonitor(std::make_unique<MicActivityMonitor>(options.clock)),
      m_hotKeys(std::make_unique<HotKeyCenter>()),
      m_capture(std::make_shared<CaptureEngineSession>(options.clock)),
      m_overlay(std::make_shared<OverlaySessionHost>(m_capture->engine().sharedLevelMeter(),
                                                     OverlaySessionHost::PanelFactory{}, options.clock)) {
    services.clock = options.clock;
    services.capture = m_capture;
    services.overlay = m_overlay;
    services.notifications = std::make_shared<DesktopSessionNotifications>(*m_notificationManager);
    installEngineFactories(services, std::move(options.engines));
    installSessionPlatformServices(services, options.keychain);
    // Must follow the platform services, whose keychain reader it replaces; an empty option keeps
    // that reader.
    if (options.readKeychain) services.readKeychain = std::move(options.readKeychain);
    services.exportMeeting = std::move(options.exportMeeting);
    installStartupServices(services, *m_notificationManager, *m_micMonitor, *m_hotKeys);
}

// The record is declared first and so destroyed last, and its shared pointer keeps the capture
// session alive after the monitor is gone. Capture is therefore stopped explicitly.
ProductionServices::~ProductionServices() {
    // The capture engine stops before the monitor and the notification service go away.
    if (m_capture) m_capture->stop();
}

std::unique_ptr<ProductionServices> makeProductionServices(ProductionServicesOptions options) {
    return std::make_unique<ProductionServices>(std::move(options));
}

}  // namespace velunt
