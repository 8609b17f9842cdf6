#pragma once

// The five destinations of the settings, in the order the sidebar lists them.

#include "settings/string_enum.h"

#include <QString>

#include <array>
#include <optional>

namespace velunt {

enum class SettingsTab { general, engines, models, summary, overlay };

template <>
struct StringEnum<SettingsTab> {
    static constexpr std::array cases{std::pair{SettingsTab::general, "general"},
                                      std::pair{SettingsTab::engines, "engines"},
                                      std::pair{SettingsTab::models, "models"},
                                      std::pair{SettingsTab::summary, "summary"},
                                      std::pair{SettingsTab::overlay, "overlay"}};
};

// The stored names ("general", …) go through rawValue / fromRawValue; allCases lists the
// destinations in sidebar order.

// Localized title, one-line description and symbol name of a destination.
QString settingsTabTitle(SettingsTab tab);
QString settingsTabSubtitle(SettingsTab tab);
QString settingsTabSystemImage(SettingsTab tab);

}  // namespace velunt
