#pragma once

#include <QString>

namespace velunt {

// $XDG_DATA_HOME/Velunt (~/.local/share/Velunt): history store, recordings, Whisper models.
QString appDataDir();
// $XDG_CONFIG_HOME/Velunt (~/.config/Velunt): settings.
QString appConfigDir();
// $XDG_CACHE_HOME (~/.cache).
QString userCacheDir();
// Creates `path` and any missing parent; every folder it creates is private to the user (0700).
// Folders that already exist keep the permissions the user gave them. False when it failed.
bool makePrivateDirs(const QString& path);
// Creates an empty file private to the user (0600) when none exists at `path`; an existing file
// keeps its permissions. False when it could not be created.
bool makePrivateFile(const QString& path);

// True inside the test suite (VELUNT_UNDER_TEST=1): start-up skips what would reach the desktop.
bool isUnderTestRunner();

}  // namespace velunt
