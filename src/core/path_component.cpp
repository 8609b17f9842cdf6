/*
 * Screens single names by length and character, and paths by putting every piece through that same
 * name check.
 */
#include "core/path_component.h"

#include <QStringList>

namespace velunt {

bool isSafePathComponent(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    // Counted in bytes: 100 Hangul syllables take 300 and fail.
    if (name.toUtf8().size() > 255) return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

bool isSafeRelativePath(const QString& path) {
    if (path.isEmpty()) return false;
    // Empty parts are kept, so "a//b" yields an empty piece and fails.
    const QStringList parts = path.split(u'/');
    for (const QString& part : parts)
        if (!isSafePathComponent(part)) return false;
    return true;
}

}  // namespace velunt
