#pragma once

// The real pieces behind the session controller's start-up wiring: the desktop notification
// service, the microphone-activity monitor and the global hot keys. The objects are owned by the
// caller and must outlive the services record.

#include "app/app_services.h"

namespace velunt {

class HotKeyCenter;
class MicActivityMonitor;
class NotificationManager;

void installStartupServices(AppServices& services, NotificationManager& notifications, MicActivityMonitor& micMonitor,
                            HotKeyCenter& hotKeys);

}  // namespace velunt
