/*
 * Puts an input on disk, aborting if the folder or file cannot be opened.
 */
#include "fuzz_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace velunt::fuzz {

QString writeInput(const char* name, const std::uint8_t* data, std::size_t size) {
    // Static: one folder serves the whole process, so a repeated name overwrites the earlier
    // input.
    static QTemporaryDir dir;
    if (!dir.isValid()) std::abort();
    QFile file(QDir(dir.path()).filePath(QString::fromUtf8(name)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    return dir.path();
}

}  // namespace velunt::fuzz
