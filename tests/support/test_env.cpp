#include "support/test_env.h"

#include <QFile>
#include <QList>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

namespace velunt::test {

bool wantsX11() {
#ifdef VELUNT_TEST_WANTS_X11
    return true;
#else
    return false;
#endif
}

QString sourcePath(const QString& relative) {
    QString root = qEnvironmentVariable("VELUNT_SOURCE_DIR");
    if (root.isEmpty()) root = QStringLiteral(VELUNT_SOURCE_DIR_DEFAULT);
    return QDir(root).filePath(relative);
}

QString screenshotDir() {
    QString root = qEnvironmentVariable("VELUNT_BUILD_DIR");
    if (root.isEmpty()) root = QDir::tempPath();
    const QString dir = QDir(root).filePath(QStringLiteral("test-screens"));
    QDir().mkpath(dir);
    return dir;
}

bool hasPulseAudio() {
    if (qEnvironmentVariable("VELUNT_TEST_PULSE") != QLatin1String("1")) return false;
    // The run's server died (it should not; if it does, every test that needs it would otherwise
    // wait out its own deadlines): this test fails at once, with the server's last words.
    bool numeric = false;
    const qint64 pid = qEnvironmentVariable("VELUNT_TEST_PULSE_PID").toLongLong(&numeric);
    if (!numeric || !processGone(pid)) return true;
    QString tail;
    QFile log(qEnvironmentVariable("VELUNT_TEST_PULSE_LOG"));
    if (log.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = log.readAll().split('\n');
        for (qsizetype i = std::max<qsizetype>(0, lines.size() - 20); i < lines.size(); ++i)
            tail += QStringLiteral("  | ") + QString::fromLocal8Bit(lines[i]) + QLatin1Char('\n');
    }
    // A fatal failure: a SetUp() that asks ends the test before its body. After a non-fatal one the
    // GTEST_SKIP() that follows would not (a failed test is not a skipped one), and the body would
    // run and wait out its deadlines without a server.
    [&] { FAIL() << "the test PulseAudio server (pid " << pid << ") has died; the last lines of its log:\n" << tail.toStdString(); }();
    return false;
}
bool hasKeyring() { return qEnvironmentVariable("VELUNT_TEST_KEYRING") == QLatin1String("1"); }
bool hasDisplay() { return !qEnvironmentVariableIsEmpty("VELUNT_TEST_DISPLAY"); }

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void drainEvents(int rounds) {
    for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool processGone(qint64 pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    return status.open(QIODevice::ReadOnly) && status.readAll().contains("State:\tZ");
}

int processesWithArgument(const QByteArray& argument) {
    int count = 0;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = name.toLongLong(&numeric);
        if (!numeric || processGone(pid)) continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(name));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(argument)) ++count;
    }
    return count;
}

}  // namespace velunt::test
