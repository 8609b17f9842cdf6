#pragma once

// The file-system steps of the exporter, over POSIX calls so that the few guarantees it needs are
// explicit: nothing is ever replaced by a rename that should not replace, copies appear whole or
// not at all, and documents are replaced atomically. Folders the exporter creates are private to
// the user (0700): they hold transcripts and recordings.

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace velunt::exportfs {

// The identity of a file on its volume (device and inode), following symbolic links.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// True when anything (a dangling symbolic link included) is at the path.
bool exists(const QString& path);
std::optional<FileIdentity> identity(const QString& path);

// A leading "~" (the home folder) or "~user" (that user's home folder) expanded; an unknown
// user leaves the path as it is.
QString expandTilde(const QString& path);

// Creates the folder and every missing parent (0700); an existing folder is no error. Throws
// ExportError.
void makeFolders(const QString& path);
// Creates one folder (0700), not its parents. Throws ExportError.
void makeFolder(const QString& path);

// Renames without ever replacing what is at `to`. Returns 0 or the errno value (EEXIST when
// something is there).
int renameNoReplace(const QString& from, const QString& to);

// Copies `source` to `destination` through a temporary file in the destination's folder that is
// renamed into place when complete (with the source's permission bits). When something appeared
// at the destination meanwhile, it is left as it is. Throws ExportError.
void copyFile(const QString& source, const QString& destination);

// Writes the bytes to `path` atomically (a temporary file that replaces the target). New files
// get the usual permissions; an existing file keeps its own. Throws ExportError.
void writeFile(const QString& path, const QByteArray& bytes);

}  // namespace velunt::exportfs
