// Runs one tool through a ProcessSession and prints what it saw, for the session tests that need
// a program of their own around the run: one started under a terminal of its own, and one killed
// outright in the middle of a run. Prints, one item a line:
//   host-stat <process group> <session> <terminal>   (of this program, from /proc/self/stat)
//   host-autogroup <this program's scheduling group, empty where the kernel keeps none>
//   status <the tool's exit status>
// then the tool's standard output. Arguments: the tool and its arguments.

#include "summary/process_session.h"
#include "summary/subscription_cli_summary_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdio>
#include <exception>

namespace {

QByteArray ownStat() {
    QFile file(QStringLiteral("/proc/self/stat"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray stat = file.readAll();
    // "pid (name) state ppid pgrp session tty_nr ...": the name may hold anything.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 4 ? fields[2] + ' ' + fields[3] + ' ' + fields[4] : QByteArray();
}

QByteArray ownAutogroup() {
    QFile file(QStringLiteral("/proc/self/autogroup"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    using namespace velunt;
    std::printf("host-stat %s\nhost-autogroup %s\n", ownStat().constData(), ownAutogroup().constData());
    std::fflush(stdout);

    QStringList arguments;
    for (int i = 2; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    ProcessSession session(QString::fromLocal8Bit(argv[1]), arguments, QDir::currentPath(), processEnvironment());
    int code = 0;
    auto running = [&]() -> QCoro::Task<> {
        try {
            QCoro::Task<CLIProcessResult> run = session.run(std::nullopt, std::chrono::seconds(600));
            const CLIProcessResult result = co_await std::move(run);
            std::printf("status %d\n%s", result.status, result.standardOutput.toUtf8().constData());
        } catch (const std::exception& e) {
            std::printf("failed %s\n", e.what());
            code = 1;
        }
    };
    QCoro::waitFor(running());
    std::fflush(stdout);
    return code;
}
