#include "export/export_file_system.h"

#include "export/export_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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
    if (::stat(encoded(path).constData(), &info) != 0) return std::nullopt;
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

void copyFile(const QString& source, const QString& destination) {
    using K = ExportError::Kind;
    Descriptor in{::open(encoded(source).constData(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) throw ExportError(K::copyRecording, source, errno);
    struct stat info {};
    if (::fstat(in.fd, &info) != 0) throw ExportError(K::copyRecording, source, errno);

    const QString folder = QFileInfo(destination).absolutePath();
    QByteArray pattern = encoded(folder + QStringLiteral("/.") + QFileInfo(destination).fileName() + QStringLiteral(".part-XXXXXX"));
    Descriptor out{::mkostemp(pattern.data(), O_CLOEXEC)};
    if (out.fd < 0) throw ExportError(K::copyRecording, destination, errno);
    const QByteArray temporary = pattern;
    auto fail = [&](int error) {
        ::unlink(temporary.constData());
        throw ExportError(K::copyRecording, destination, error);
    };

    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (got == 0) break;
        if (!writeAll(out.fd, buffer.data(), static_cast<std::size_t>(got))) fail(errno);
    }
    if (::fchmod(out.fd, info.st_mode & 07777) != 0) fail(errno);
    if (::fsync(out.fd) != 0) fail(errno);
    if (out.release() != 0) fail(errno);
    const int error = renameNoReplace(QFile::decodeName(temporary), destination);
    if (error == EEXIST) {
        // Another copy got there first: the file already there stays.
        ::unlink(temporary.constData());
        return;
    }
    if (error != 0) fail(error);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ExportError(ExportError::Kind::write, path, 0, file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw ExportError(ExportError::Kind::write, path, 0, reason);
    }
    if (!file.commit()) throw ExportError(ExportError::Kind::write, path, 0, file.errorString());
}

}  // namespace velunt::exportfs
