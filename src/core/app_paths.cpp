#include "core/app_paths.h"

#include <QDir>
#include <QtGlobal>

namespace velunt {

namespace {
QString xdgDir(const char* variable, const char* fallbackBelowHome) {
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative paths.
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackBelowHome));
}
}  // namespace

QString appDataDir() { return xdgDir("XDG_DATA_HOME", ".local/share") + QStringLiteral("/Velunt"); }
QString appConfigDir() { return xdgDir("XDG_CONFIG_HOME", ".config") + QStringLiteral("/Velunt"); }
QString userCacheDir() { return xdgDir("XDG_CACHE_HOME", ".cache"); }
bool isUnderTestRunner() { return qEnvironmentVariable("VELUNT_UNDER_TEST") == QLatin1String("1"); }

}  // namespace velunt
