/*
 * Builds the per-user folders from the XDG environment variables, with fallbacks below the home
 * directory, and creates folders and files that only the user can open. The path functions only
 * compute strings; a caller has to create the folder with makePrivateDirs before putting a file in
 * it with makePrivateFile.
 */
#include "core/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// Recurses to the parents first; the root is its own parent, which ends the recursion.
bool makePrivateDirs(const QString& path) {
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(clean).isDir()) return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !makePrivateDirs(parent)) return false;
    const QByteArray native = QFile::encodeName(clean);
    // EEXIST is accepted because another process may create the folder in between; the last check
    // still refuses a plain file of that name.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    return QFileInfo(clean).isDir();
}

bool makePrivateFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // Without O_TRUNC an existing file keeps its content, and the mode applies only on creation.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool isUnderTestRunner() { return qEnvironmentVariable("VELUNT_UNDER_TEST") == QLatin1String("1"); }

}  // namespace velunt
