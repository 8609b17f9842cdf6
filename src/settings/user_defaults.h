#pragma once

// The user-defaults store: a QSettings file in a JSON format of our own, so a stored number
// stays a number, a text stays a text and a Boolean stays a Boolean (the load rules of the
// settings tell them apart).

#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

namespace velunt {

// The registered JSON format (registered on first use).
QSettings::Format jsonSettingsFormat();

// $XDG_CONFIG_HOME/Velunt/settings.json
QString standardDefaultsPath();

// A store over the JSON file at `path` (created on the first write). A file that cannot be read
// as settings is first moved aside as `<path>.damaged-<UTC time>`, so no write replaces it;
// `damagedDefaultsCopy` then names that copy.
std::unique_ptr<QSettings> openDefaults(const QString& path);
// Where `openDefaults` put the damaged file it found at this store's path in this run, if any.
std::optional<QString> damagedDefaultsCopy(const QSettings& defaults);
// Before a first write: the settings folder and an empty settings file, private to the user
// (0700, 0600). The store keeps the permissions of the file it then replaces, so an existing
// file keeps what the user chose.
void prepareDefaultsFile(const QSettings& defaults);
// The application's standard store.
std::unique_ptr<QSettings> openStandardDefaults();

}  // namespace velunt
