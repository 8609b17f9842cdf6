#pragma once

// The file-system steps of the exporter, over POSIX calls so that the few guarantees it needs are
// explicit: nothing is ever replaced by a rename that should not replace, copies appear whole or
// not at all, and documents are replaced atomically. Folders and documents the exporter creates
// are private to the user (0700, 0600): they hold transcripts and recordings. A symbolic link
// standing where the exporter writes a file is never followed, replaced or moved: it is refused.

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace velunt::exportfs {

// The identity of what is at a path on its volume (device and inode); a symbolic link is itself.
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
// Creates one folder (0700) inside an existing one, or uses the folder already there; a symbolic
// link or anything else at the path is refused. Throws ExportError.
void makeSubfolder(const QString& path);

// True when a symbolic link (dangling or not) is at the path.
bool isSymbolicLink(const QString& path);

// Renames without ever replacing what is at `to`. Returns 0 or the errno value (EEXIST when
// something is there).
int renameNoReplace(const QString& from, const QString& to);

// Copies `source` to `destination` through a temporary file in the destination's folder that is
// renamed into place when complete (with the source's permission bits). When something is at the
// destination by then, it is left as it is. Throws ExportError.
void copyFile(const QString& source, const QString& destination);

// Writes the bytes to `path` atomically (a temporary file renamed over the target). A new file is
// private to the user (0600); an existing regular file keeps its own mode. A symbolic link or
// anything but a regular file at the path is refused. Throws ExportError.
void writeFile(const QString& path, const QByteArray& bytes);

}  // namespace velunt::exportfs
