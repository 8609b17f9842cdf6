#pragma once

// The user-defaults store: a QSettings file in a JSON format of our own, so a stored number
// stays a number, a text stays a text and a Boolean stays a Boolean (the load rules of the
// settings tell them apart).

#include <QSettings>
#include <QString>

#include <memory>

namespace velunt {

// The registered JSON format (registered on first use).
QSettings::Format jsonSettingsFormat();

// $XDG_CONFIG_HOME/Velunt/settings.json
QString standardDefaultsPath();

// A store over the JSON file at `path` (created on the first write).
std::unique_ptr<QSettings> openDefaults(const QString& path);
// The application's standard store.
std::unique_ptr<QSettings> openStandardDefaults();

}  // namespace velunt
