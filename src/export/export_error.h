#pragma once

#include "core/errors.h"

#include <QString>

namespace velunt {

// A failed file-system step of an export: creating a folder, renaming an earlier export, copying
// the recording or writing a file, or a symbolic link standing where a file or folder of the
// export would be written or renamed (the export never follows or moves one). `path` is the file
// or folder concerned; `systemError` the errno value (0 when the failure has none). The
// description names the path and the cause.
class ExportError : public Error {
public:
    enum class Kind { createFolder, rename, copyRecording, write, symbolicLink };

    // The refusal of a symbolic link at `path`.
    static ExportError symbolicLinkAt(const QString& path);

    ExportError(Kind kind, const QString& path, int systemError, const QString& cause = {});

    Kind kind() const noexcept { return m_kind; }
    const QString& path() const noexcept { return m_path; }
    int systemError() const noexcept { return m_systemError; }

private:
    Kind m_kind;
    QString m_path;
    int m_systemError;
};

}  // namespace velunt
