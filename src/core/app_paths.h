#pragma once

#include <QString>

namespace velunt {

// $XDG_DATA_HOME/Velunt (~/.local/share/Velunt): history store, recordings, Whisper models.
QString appDataDir();
// $XDG_CONFIG_HOME/Velunt (~/.config/Velunt): settings.
QString appConfigDir();
// $XDG_CACHE_HOME (~/.cache).
QString userCacheDir();
// True inside the test suite (VELUNT_UNDER_TEST=1): start-up skips what would reach the desktop.
bool isUnderTestRunner();

}  // namespace velunt
