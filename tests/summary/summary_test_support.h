#pragma once

// Helpers of the summary tests: environment variables set for one test, a sandbox HOME / TMPDIR
// with stand-in tool scripts, and exception checks for coroutines.

#include "support/test_env.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace velunt::test {

// Sets (or, with nullopt, removes) environment variables while alive; restores them after.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const char* name, const std::optional<QByteArray>& value) { set(name, value); }
    ~ScopedEnv() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second) qputenv(it->first.constData(), *it->second);
            else qunsetenv(it->first.constData());
        }
    }
    void set(const char* name, const std::optional<QByteArray>& value) {
        m_saved.emplace_back(QByteArray(name), qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
        if (value) qputenv(name, *value);
        else qunsetenv(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

// A fresh HOME, TMPDIR and SHELL for one test. The stand-in login shell fails by default, so no
// tool is found unless a test puts one in place.
class CliSandbox {
public:
    CliSandbox() {
        QDir(root.path()).mkpath(QStringLiteral("home"));
        QDir(root.path()).mkpath(QStringLiteral("tmp"));
        QDir(root.path()).mkpath(QStringLiteral("record"));
        env.set("HOME", home().toUtf8());
        env.set("TMPDIR", tmp().toUtf8());
        setShell(QStringLiteral("exit 1\n"));
    }
    QString home() const { return root.filePath(QStringLiteral("home")); }
    QString tmp() const { return root.filePath(QStringLiteral("tmp")); }
    // Where stand-in scripts leave what they saw.
    QString record(const QString& name = {}) const {
        return name.isEmpty() ? root.filePath(QStringLiteral("record")) : root.filePath(QStringLiteral("record/") + name);
    }
    // Writes an executable /bin/sh script (the body after "#!/bin/sh") and returns its path.
    QString writeScript(const QString& path, const QString& body, bool executable = true) const {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("#!/bin/sh\n" + body.toUtf8());
        file.close();
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable) permissions |= QFile::ExeOwner;
        file.setPermissions(permissions);
        return path;
    }
    // A stand-in tool in HOME/.local/bin.
    QString writeTool(const QString& name, const QString& body) const {
        return writeScript(home() + QStringLiteral("/.local/bin/") + name, body);
    }
    void setShell(const QString& body) {
        const QString path = writeScript(root.filePath(QStringLiteral("shell")), body);
        env.set("SHELL", path.toUtf8());
    }
    QByteArray readRecord(const QString& name) const {
        QFile file(record(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // The run folders left in TMPDIR.
    QStringList leftoverRunFolders() const {
        return QDir(tmp()).entryList({QStringLiteral("velunt-summary-*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir root;
    ScopedEnv env;
};

// Awaits a task that must throw E and returns the exception.
template <class E, class T>
E expectThrows(QCoro::Task<T>&& task) {
    try {
        test::await(std::move(task));
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
        throw;
    }
    ADD_FAILURE() << "no exception";
    throw std::logic_error("no exception");
}

}  // namespace velunt::test
