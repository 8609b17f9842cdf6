#pragma once

// A file system of the test's own, for tests that need a disk that fills up or turns read-only.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace velunt::test {

// A file system of its own (tmpfs) mounted on a folder for the life of the object: it can be run
// full and made read-only, which a folder's permissions cannot do for a test that runs as root.
class OwnDisk {
public:
    OwnDisk(const QString& folder, const char* size) : m_folder(folder) {
        QDir().mkpath(folder);
        const QByteArray options = QByteArray("size=") + size + ",mode=0700";
        m_mounted = ::mount("tmpfs", native().constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
    }
    ~OwnDisk() {
        if (m_mounted) ::umount2(native().constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    bool setReadOnly(bool readOnly) {
        return ::mount(nullptr, native().constData(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
    }
    // Writes a file until the file system is full.
    void fill() {
        const int fd = ::open(QFile::encodeName(filler()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const std::vector<char> block(4096, 0);
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    void makeRoom() { QFile::remove(filler()); }
    QString filler() const { return m_folder + QStringLiteral("/filler"); }

private:
    QByteArray native() const { return QFile::encodeName(m_folder); }
    QString m_folder;
    bool m_mounted = false;
};

}  // namespace velunt::test
