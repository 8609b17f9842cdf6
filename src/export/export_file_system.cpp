#include "export/export_file_system.h"

#include "export/export_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velunt::exportfs {

namespace {

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// Closes a descriptor when the scope ends.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        const int result = ::close(fd);
        fd = -1;
        return result;
    }
};

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

bool exists(const QString& path) {
    struct stat info {};
    return ::lstat(encoded(path).constData(), &info) == 0;
}

std::optional<FileIdentity> identity(const QString& path) {
    struct stat info {};
    if (::lstat(encoded(path).constData(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

QString expandTilde(const QString& path) {
    if (!path.startsWith(QLatin1Char('~'))) return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty()) return QDir::homePath() + rest;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwnam_r(user.toLocal8Bit().constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return path;
    QString home = QFile::decodeName(found->pw_dir);
    while (home.size() > 1 && home.endsWith(QLatin1Char('/'))) home.chop(1);
    return home + rest;
}

void makeFolder(const QString& path) {
    if (::mkdir(encoded(path).constData(), 0700) != 0) throw ExportError(ExportError::Kind::createFolder, path, errno);
}

void makeFolders(const QString& path) {
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    struct stat info {};
    if (::stat(encoded(clean).constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return;
        throw ExportError(ExportError::Kind::createFolder, clean, ENOTDIR);
    }
    // Walk down from the root, creating what is missing.
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        if (::stat(encoded(current).constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) throw ExportError(ExportError::Kind::createFolder, current, ENOTDIR);
            continue;
        }
        if (::mkdir(encoded(current).constData(), 0700) != 0 && errno != EEXIST)
            throw ExportError(ExportError::Kind::createFolder, current, errno);
    }
}

int renameNoReplace(const QString& from, const QString& to) {
    const QByteArray source = encoded(from), target = encoded(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) return error;
    // A file system without the flag: a hard link also never replaces; then drop the old name.
    if (::link(source.constData(), target.constData()) != 0) return errno;
    if (::unlink(source.constData()) != 0) {
        const int unlinkError = errno;
        ::unlink(target.constData());
        return unlinkError;
    }
    return 0;
}

namespace {

// A temporary file beside a destination, filled and then renamed into place; removed when the
// rename never happens. The name is made by mkostemp (created exclusively, never through a link).
class TemporaryBeside {
public:
    TemporaryBeside(const QString& destination, ExportError::Kind kind)
        : m_destination(destination), m_kind(kind),
          // A short name of its own: the destination's name may already be near the length limit.
          m_name(encoded(QFileInfo(destination).absolutePath() + QStringLiteral("/.velunt-part-XXXXXX"))) {
        m_file.fd = ::mkostemp(m_name.data(), O_CLOEXEC);
        if (m_file.fd < 0) throw ExportError(m_kind, m_destination, errno);
    }
    ~TemporaryBeside() {
        if (!m_moved) ::unlink(m_name.constData());
    }
    TemporaryBeside(const TemporaryBeside&) = delete;
    TemporaryBeside& operator=(const TemporaryBeside&) = delete;

    int fd() const { return m_file.fd; }

    [[noreturn]] void fail(int error) const { throw ExportError(m_kind, m_destination, error); }

    void write(const char* data, std::size_t size) {
        if (!writeAll(m_file.fd, data, size)) fail(errno);
    }

    // Sets the permission bits, flushes and closes.
    void complete(mode_t mode) {
        if (::fchmod(m_file.fd, mode) != 0) fail(errno);
        if (::fsync(m_file.fd) != 0) fail(errno);
        if (m_file.release() != 0) fail(errno);
    }

    // Renames the file to the destination; `replace` allows replacing what is there (a link there
    // is replaced as a name, never followed). Returns 0 or the errno value.
    int moveIntoPlace(bool replace) {
        const QByteArray target = encoded(m_destination);
        int error = 0;
        if (replace) {
            if (std::rename(m_name.constData(), target.constData()) != 0) error = errno;
        } else {
            error = renameNoReplace(QFile::decodeName(m_name), m_destination);
        }
        if (error == 0) m_moved = true;
        return error;
    }

private:
    QString m_destination;
    ExportError::Kind m_kind;
    QByteArray m_name;
    Descriptor m_file;
    bool m_moved = false;
};

}  // namespace

void makeSubfolder(const QString& path) {
    if (::mkdir(encoded(path).constData(), 0700) == 0) return;
    const int error = errno;
    if (error != EEXIST) throw ExportError(ExportError::Kind::createFolder, path, error);
    struct stat info {};
    if (::lstat(encoded(path).constData(), &info) != 0) throw ExportError(ExportError::Kind::createFolder, path, errno);
    if (S_ISLNK(info.st_mode)) throw ExportError::symbolicLinkAt(path);
    if (!S_ISDIR(info.st_mode)) throw ExportError(ExportError::Kind::createFolder, path, ENOTDIR);
}

bool isSymbolicLink(const QString& path) {
    struct stat info {};
    return ::lstat(encoded(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

void copyFile(const QString& source, const QString& destination) {
    using K = ExportError::Kind;
    Descriptor in{::open(encoded(source).constData(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) throw ExportError(K::copyRecording, source, errno);
    struct stat info {};
    if (::fstat(in.fd, &info) != 0) throw ExportError(K::copyRecording, source, errno);

    TemporaryBeside out(destination, K::copyRecording);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            out.fail(errno);
        }
        if (got == 0) break;
        out.write(buffer.data(), static_cast<std::size_t>(got));
    }
    out.complete(info.st_mode & 07777);
    // Another copy that got there first stays as it is.
    if (const int error = out.moveIntoPlace(false); error != 0 && error != EEXIST) out.fail(error);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    using K = ExportError::Kind;
    // What is there now decides: a regular file is replaced and keeps its mode, nothing there
    // gives a new private file; a link or anything else is never written through.
    std::optional<mode_t> existingMode;
    struct stat info {};
    if (::lstat(encoded(path).constData(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) throw ExportError::symbolicLinkAt(path);
        if (!S_ISREG(info.st_mode)) throw ExportError(K::write, path, S_ISDIR(info.st_mode) ? EISDIR : EEXIST);
        existingMode = info.st_mode & 07777;
    } else if (errno != ENOENT) {
        throw ExportError(K::write, path, errno);
    }

    TemporaryBeside file(path, K::write);
    file.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    file.complete(existingMode.value_or(0600));
    if (const int error = file.moveIntoPlace(existingMode.has_value()); error != 0) file.fail(error);
}

}  // namespace velunt::exportfs
