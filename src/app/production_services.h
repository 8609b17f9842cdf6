#pragma once

// The session controller's services as the application runs them: the meeting capture engine,
// the overlay panel, desktop notifications, the engine factories, the keychain, the recorder
// factory, alerts, and the start-up wiring's notification service, microphone-activity monitor
// and hot keys. The record owns those objects; it must outlive the session controller built on
// its `services`. Main thread.

#include "app/app_services.h"
#include "app/engine_factories.h"
#include "core/clock.h"
#include "settings/keychain_store.h"

#include <QDBusConnection>

#include <functional>
#include <memory>
#include <optional>

namespace velunt {

class CaptureEngineSession;
class HotKeyCenter;
class MicActivityMonitor;
class NotificationManager;
class OverlaySessionHost;

struct ProductionServicesOptions {
    std::shared_ptr<Clock> clock = Clock::system();
    EngineFactoryContext engines;
    KeychainStore keychain;
    // Replaces the keychain lookup when set (the account in, its stored text or none out).
    KeychainReader readKeychain;
    QDBusConnection notificationBus = QDBusConnection::sessionBus();
    // Writes a kept meeting into the export folder; the application installs the exporter here
    // (the exporter sits above this library, so it comes in from outside).
    std::function<void(QObject* meeting, const QString& folder)> exportMeeting;
};

class ProductionServices {
public:
    explicit ProductionServices(ProductionServicesOptions options = {});
    ~ProductionServices();
    ProductionServices(const ProductionServices&) = delete;
    ProductionServices& operator=(const ProductionServices&) = delete;

    AppServices services;

    CaptureEngineSession& capture() const { return *m_capture; }
    OverlaySessionHost& overlay() const { return *m_overlay; }
    NotificationManager& notificationManager() const { return *m_notificationManager; }
    MicActivityMonitor& micMonitor() const { return *m_micMonitor; }
    HotKeyCenter& hotKeys() const { return *m_hotKeys; }

private:
    std::unique_ptr<NotificationManager> m_notificationManager;
    std::unique_ptr<MicActivityMonitor> m_micMonitor;
    std::unique_ptr<HotKeyCenter> m_hotKeys;
    std::shared_ptr<CaptureEngineSession> m_capture;
    std::shared_ptr<OverlaySessionHost> m_overlay;
};

std::unique_ptr<ProductionServices> makeProductionServices(ProductionServicesOptions options = {});

}  // namespace velunt
