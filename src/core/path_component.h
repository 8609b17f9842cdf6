#pragma once

#include <QString>

namespace velunt {

// True when `name` can be used as one component of a file path without leaving the folder it
// is joined to: not empty, not "." or "..", no "/" or "\", no control characters, at most 255
// bytes in UTF-8. Names that come from outside (a server, settings) pass this before a path is
// built from them or anything is deleted.
bool isSafePathComponent(const QString& name);

// True when `path` is a relative path whose every "/"-separated component is safe (no empty
// components, so no leading, trailing or doubled "/").
bool isSafeRelativePath(const QString& path);

}  // namespace velunt
