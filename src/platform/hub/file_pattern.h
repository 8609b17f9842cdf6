#pragma once

#include <QString>
#include <QStringList>

namespace velunt::hub {

// Shell-style pattern over a repository path: "*" matches any run of characters ("/" included,
// so "*.json" also matches "sub/config.json"), "?" one character; everything else literally.
bool matchesFilePattern(const QString& path, const QString& pattern);
// True when `patterns` is empty or any of them matches.
bool matchesAnyFilePattern(const QString& path, const QStringList& patterns);

}  // namespace velunt::hub
