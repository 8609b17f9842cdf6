#pragma once

// The panel of each settings destination. One function builds them all, so the shell never
// knows a panel's type; a destination's panel is created afresh each time it is shown.

#include "settings_ui/settings_services.h"
#include "settings_ui/settings_tab.h"

class QWidget;

namespace velunt {

QWidget* makeSettingsDestinationView(SettingsTab tab, const SettingsServices& services, QWidget* parent);

}  // namespace velunt
