// Child processes, the command-line assistant engine, tool discovery and the sign-in check, with
// stand-in tool scripts on a temporary HOME / TMPDIR / SHELL.

#include "summary/process_session.h"
#include "summary/subscription_cli_summary_engine.h"

#include "summary_test_support.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velunt {
namespace {

using namespace std::chrono_literals;
using test::CliSandbox;
using test::expectThrows;

// The spaces at both ends and the line break inside are deliberate: the tests compare this text
// exactly, so a prompt that was trimmed or split on its way to the tool would show. Answers, by
// contrast, are expected trimmed.
const QString kSystem = QStringLiteral("  시스템\n프롬프트  ");
const QString kTranscript = QStringLiteral("[나] 첫 줄\n[상대방] 둘째 줄");

// A script that records its argv (NUL-separated), its standard input, its folder and the mode of
// that folder, then runs `tail`.
QString recordingTool(const CliSandbox& box, const QString& tail) {
    // Arguments are written with a NUL after each one, because an argument can be empty or hold a
    // line break, and kSystem does hold one. Paths are put between single quotes, so they must not
    // contain that character. Every run overwrites the records, so a test reads them before it
    // starts the next run. `tail` comes last and decides the output and the exit status.
    return QStringLiteral("for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '") + box.record(QStringLiteral("argv")) +
           QStringLiteral("'\ncat > '") + box.record(QStringLiteral("stdin")) + QStringLiteral("'\npwd > '") +
           box.record(QStringLiteral("pwd")) + QStringLiteral("'\nstat -c %a . > '") + box.record(QStringLiteral("mode")) +
           QStringLiteral("'\nprintf '%s' \"$PATH\" > '") + box.record(QStringLiteral("path")) + QStringLiteral("'\n") + tail;
}

// Reads back the list written by recordingTool. The final NUL is cut off before the split, or it
// would add an empty argument at the end: "a", NUL, NUL becomes "a", NUL and splits into "a" and
// "". A record that is missing, empty or cut short gives the marker "<unterminated>", which no
// expected list matches.
QStringList recordedArgs(const CliSandbox& box) {
    QByteArray raw = box.readRecord(QStringLiteral("argv"));
    QStringList args;
    if (raw.endsWith('\0')) raw.chop(1);
    else return {QStringLiteral("<unterminated>")};
    for (const QByteArray& part : raw.split('\0')) args << QString::fromUtf8(part);
    return args;
}

using test::processGone;
using test::processesWithArgument;

// A sleep long enough to outlive any test, with a length no other process uses.
QByteArray uniqueSleep() {
    // The whole part comes from the process id and the fraction from a counter: process 12345 gets
    // "86345.1", then "86345.2". The text therefore also works as a label by which
    // processesWithArgument finds just the sleepers of one case. At about 24 hours, a sleep does
    // not end by itself during a test.
    static int serial = 0;
    return QByteArray::number(86000 + ::getpid() % 1000) + '.' + QByteArray::number(++serial);
}

// The state letter of a process ('R', 'S', 'T', ...), 0 when it is gone.
char processState(qint64 pid) {
    // The program name sits in parentheses and may hold spaces or a ")" itself, so the search
    // starts from the last one, and the state letter is two bytes further on. In "41 (a) b) T 1"
    // that gives 'T'. An ended child that has not been collected yet still has an entry and gives
    // 'Z', not 0.
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QByteArray stat = file.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && close + 2 < stat.size() ? stat[close + 2] : char(0);
}

// A run awaited in the background, so that a test can wait for its end with a deadline.
struct BackgroundRun {
    // Set last, after result or error, so a test that sees it true can read the other two. Exactly
    // one of them is filled by then.
    bool ended = false;
    std::optional<CLIProcessResult> result;
    std::exception_ptr error;
};
std::shared_ptr<BackgroundRun> awaitInBackground(QCoro::Task<CLIProcessResult> task) {
    auto outcome = std::make_shared<BackgroundRun>();
    // The task and the outcome are passed as parameters, not captured: a coroutine keeps its
    // parameters in its own frame, while captures live in the lambda object, which is gone once
    // awaitInBackground returns and the run is still going.
    auto watch = [](QCoro::Task<CLIProcessResult> inner, std::shared_ptr<BackgroundRun> into) -> QCoro::Task<> {
        try {
            into->result = co_await std::move(inner);
        } catch (...) {
            into->error = std::current_exception();
        }
        into->ended = true;
    };
    // Ties the watcher to the application object. The callback is empty because the watcher has
    // already stored the outcome; progress needs a running event loop, so the caller has to wait
    // in a way that processes events.
    QCoro::connect(watch(std::move(task), outcome), QCoreApplication::instance(), [] {});
    return outcome;
}

// Tells a stop from other ends of a run. No error gives false, and an error of another type is
// swallowed and gives false too, so the caller's expectation fails instead of the exception
// escaping from the test.
bool throwsCancelled(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return true;
    } catch (...) {
    }
    return false;
}

// ---- ProcessSession --------------------------------------------------------------------------

TEST(ProcessSession, PassesInputAndCollectsBothOutputs) {
    CliSandbox box;
    // More than a pipe holds on standard error before anything on standard output.
    const QString script = box.writeScript(box.root.filePath(QStringLiteral("big")),
                                           QStringLiteral("head -c 204800 /dev/zero | tr '\\0' e >&2\ncat\nprintf '\\377'\nexit 3\n"));
    ProcessSession session(script, {}, box.tmp(), processEnvironment());
    // The tool writes 200 KiB to standard error before its cat reads the input. A session that did
    // not empty standard error in the meantime would leave the tool blocked in that write, and the
    // run would end at the 30 s limit.
    const CLIProcessResult result = test::await(session.run(QStringLiteral("입력 그대로"), 30s));
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.standardError, QString(204800, u'e'));
    // The octal 377 is the byte 0xFF, which cannot occur in UTF-8, so it is decoded to a single
    // replacement character while the valid text before it stays intact.
    EXPECT_EQ(result.standardOutput, QStringLiteral("입력 그대로") + QChar(0xFFFD));

    // Without input the child reads end of input at once.
    ProcessSession empty(QStringLiteral("/bin/cat"), {}, box.tmp(), processEnvironment());
    // cat ends only at the end of its input. If the session left standard input open when there is
    // nothing to send, this run would last until its limit.
    EXPECT_EQ(test::await(empty.run(std::nullopt, 30s)), (CLIProcessResult{0, {}, {}}));

    // A program that cannot be started is reported with its own error type, not as a result with
    // an exit status.
    ProcessSession missing(box.root.filePath(QStringLiteral("no-such-tool")), {}, box.tmp(), processEnvironment());
    expectThrows<ProcessStartError>(missing.run(std::nullopt, 30s));
}

TEST(ProcessSession, TheDeadlineEndsAToolThatIgnoresTerminationAndItsHelpers) {
    CliSandbox box;
    // The deadline and the grace period run on this clock and pass only when the test moves it.
    // The limits given to waitUntil are separate and only keep a broken run from hanging the test.
    auto clock = std::make_shared<ManualClock>();
    // Traps TERM, and leaves a helper holding standard output open.
    const QString script = box.writeScript(
        box.root.filePath(QStringLiteral("stubborn")),
        QStringLiteral("trap 'echo ignored' TERM\n(trap '' TERM; exec sleep 300) &\necho $! > '") + box.record(QStringLiteral("helper")) +
            QStringLiteral("'\necho $$ > '") + box.record(QStringLiteral("ready")) +
            QStringLiteral("'\nwhile :; do sleep 1; done\n"));
    ProcessSession session(script, {}, box.tmp(), processEnvironment(), clock);
    auto run = session.run(std::nullopt, 1500ms);
    // Waiting for the closing newline, not just for the file, makes sure the whole process id has
    // been written. The trap is the script's first command, so once these records are complete the
    // tool is already ignoring the termination request.
    ASSERT_TRUE(test::waitUntil([&] { return box.readRecord(QStringLiteral("ready")).endsWith('\n') &&
                                             box.readRecord(QStringLiteral("helper")).endsWith('\n'); }, 20s));
    const qint64 helper = box.readRecord(QStringLiteral("helper")).trimmed().toLongLong();
    const qint64 child = box.readRecord(QStringLiteral("ready")).trimmed().toLongLong();
    ASSERT_GT(helper, 0);

    clock->advance(999ms);  // the fractional part of the timeout is ignored: the deadline is at 1 s
    // Lets anything that fired too early take effect, so that the check below would notice a
    // deadline counted before the full second.
    test::drainEvents();
    EXPECT_FALSE(processGone(child));
    // 999 ms and 1 ms make the full second, at which termination is requested. The tool and its
    // helper both ignore that, so the second step, the grace period, is needed before SIGKILL ends
    // them.
    clock->advance(1ms);
    clock->advance(ProcessSession::killGrace);
    const SummaryEngineError e = expectThrows<SummaryEngineError>(std::move(run));
    EXPECT_EQ(e, SummaryEngineError::timedOut());
    // The helper was started by the tool and ignores TERM by itself, so ending only the tool would
    // leave it running for 300 s with the output pipe open. Both ids have to disappear.
    EXPECT_TRUE(test::waitUntil([&] { return processGone(helper) && processGone(child); }, 10s));
}

// Qt confirms a start from its event loop: a deadline or a stop that comes before that is carried
// out once the start is confirmed, not lost (the child would run on unsignalled).
TEST(ProcessSession, ADeadlineOrStopBeforeTheStartIsConfirmedStillEndsTheChild) {
    CliSandbox box;
    // An ignored TERM means only SIGKILL can end this child, so both steps, the request and the
    // kill, have to survive the late confirmation of the start.
    const QString script = box.writeScript(box.root.filePath(QStringLiteral("stubborn")),
                                           QStringLiteral("trap '' TERM\nwhile :; do sleep 1; done\n"));
    auto clock = std::make_shared<ManualClock>();
    ProcessSession late(script, {}, box.tmp(), processEnvironment(), clock);
    auto run = late.run(std::nullopt, 1s);
    clock->advance(1s);  // no event processed yet: the start is not confirmed
    // The deadline and the whole grace period have now passed without one turn of the event loop.
    // expectThrows runs the loop, and there the run has to catch up on both.
    clock->advance(ProcessSession::killGrace);
    EXPECT_EQ(expectThrows<SummaryEngineError>(std::move(run)), SummaryEngineError::timedOut());

    const QString polite = box.writeScript(box.root.filePath(QStringLiteral("polite")), QStringLiteral("exec sleep 300\n"));
    // This clock is not moved at all, so the 600 s limit cannot end the run; only the stop can.
    // The script replaces its shell with sleep, which ends at the termination request, so no grace
    // period is needed either.
    ProcessSession stopped(polite, {}, box.tmp(), processEnvironment(), std::make_shared<ManualClock>());
    std::stop_source stop;
    auto second = stopped.run(std::nullopt, 600s, stop.get_token());
    stop.request_stop();
    expectThrows<Cancelled>(std::move(second));
}

TEST(ProcessSession, AChildThatEndsBeforeTheDeadlineIsNotTimedOut) {
    CliSandbox box;
    auto clock = std::make_shared<ManualClock>();
    ProcessSession session(QStringLiteral("/bin/echo"), {QStringLiteral("done")}, box.tmp(), processEnvironment(), clock);
    const CLIProcessResult result = test::await(session.run(std::nullopt, 1s));
    // Moves the clock well past the 1 s limit after the run has ended. A deadline still scheduled
    // at that point must do no harm.
    clock->advance(5s);
    EXPECT_EQ(result, (CLIProcessResult{0, QStringLiteral("done\n"), {}}));
}

// A stopped run reports that it was stopped, not the status the ended child gives, however the
// child ends: at the termination request, or only at SIGKILL `killGrace` later.
TEST(ProcessSession, AStopEndsTheToolAndItsHelpersAndReportsCancelled) {
    CliSandbox box;
    struct Case {
        const char* name;
        QString body;  // %1: the helper's sleep; %2: the ready file
        // Chooses the branch below: true means the run must end without the clock moving, false
        // that it must last until the grace period is over.
        bool endsAtTheRequest;
        bool stopsItself = false;
    };
    // The helpers use an empty trap because an ignored signal stays ignored in the program that
    // exec starts, whereas a trap with a command is reset there. In the first case the stop may
    // arrive before exec has replaced the shell; that shell has no trap, so it ends just the same.
    const Case cases[] = {
        {"a tool that ends when asked", QStringLiteral("sleep %1 &\necho $$ > '%2'\nexec sleep %1\n"), true},
        {"a tool that ignores the request", QStringLiteral("trap '' TERM\n(trap '' TERM; exec sleep %1) &\necho $$ > '%2'\nwhile :; do sleep 1; done\n"),
         false},
        // Stopped, it cannot act on the request until it is continued; it then ignores it.
        {"a tool stopped with SIGSTOP", QStringLiteral("trap 'echo ignored' TERM\n(trap '' TERM; exec sleep %1) &\necho $$ > '%2'\nkill -STOP $$\nwhile :; do sleep 1; done\n"),
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new length for each case keeps a sleeper left over from one case from being counted in
        // the next.
        const QByteArray length = uniqueSleep();
        const QString ready = box.record(QStringLiteral("ready"));
        // The record is shared by all cases. A stale one would satisfy the wait below before the
        // new tool has written its own process id.
        QFile::remove(ready);
        // Both values are filled in by a single arg call, so a percent sign in the path is not
        // taken for another placeholder.
        const QString script = box.writeScript(box.root.filePath(QStringLiteral("stoppable")), c.body.arg(QString::fromLatin1(length), ready));
        auto clock = std::make_shared<ManualClock>();
        ProcessSession session(script, {}, box.tmp(), processEnvironment(), clock);
        std::stop_source stop;
        // Awaited in the background because the test must also see that the run has not ended yet,
        // which it could not do while awaiting the run itself.
        const auto outcome = awaitInBackground(session.run(std::nullopt, 600s, stop.get_token()));
        ASSERT_TRUE(test::waitUntil([&] { return box.readRecord(QStringLiteral("ready")).endsWith('\n') && processesWithArgument(length) >= 1; }, 20s));
        const qint64 tool = box.readRecord(QStringLiteral("ready")).trimmed().toLongLong();
        if (c.stopsItself) {
            // The script writes its record before it stops itself, so the record alone does not
            // show that it is stopped. The request has to meet a tool that is already in state
            // 'T'.
            ASSERT_TRUE(test::waitUntil([&] { return processState(tool) == 'T'; }, 20s));
        }
        stop.request_stop();
        if (c.endsAtTheRequest) {
            ASSERT_TRUE(test::waitUntil([&] { return outcome->ended; }, 20s));
        } else {
            // The request is sent and SIGKILL is scheduled behind it (beside the deadline); the
            // request is ignored, so everything still runs until the grace is over.
            ASSERT_TRUE(test::waitUntil([&] { return clock->pendingCount() == 2; }, 20s));
            // Here the wait is expected to run out: for 300 ms of real time the run must go on,
            // because the clock that carries the grace period is standing still.
            EXPECT_FALSE(test::waitUntil([&] { return outcome->ended; }, 300ms));
            EXPECT_FALSE(processGone(tool));
            clock->advance(ProcessSession::killGrace);
            ASSERT_TRUE(test::waitUntil([&] { return outcome->ended; }, 20s)) << "still running after the grace";
        }
        // The status on the right is read only when the expectation fails, which is when there is
        // a result, so the empty optional is not dereferenced.
        EXPECT_FALSE(outcome->result.has_value()) << "reported with the status " << outcome->result->status;
        EXPECT_TRUE(throwsCancelled(outcome->error));
        // Checked once and without waiting: when the run reports its end, the tool and its helpers
        // must already be gone, not merely on their way out.
        EXPECT_TRUE(processGone(tool));
        EXPECT_EQ(processesWithArgument(length), 0);
    }
}

// Starts the session host (process_session_host.cpp) with `tool`; with `terminal` (a pseudo-
// terminal's slave), in a session of its own that has that terminal as its controlling terminal.
void startHost(QProcess& host, const QString& tool, const QByteArray& terminal = {}) {
    host.setProgram(QStringLiteral(VELUNT_PROCESS_SESSION_HOST));
    host.setArguments({tool});
    if (!terminal.isEmpty()) {
        // This runs in the child between fork and exec, where only calls that are allowed in a
        // signal handler may be used, so it sticks to plain system calls. setsid has to come
        // first: only a session leader without a terminal can take one as its controlling
        // terminal.
        host.setChildProcessModifier([terminal] {
            ::setsid();
            const int fd = ::open(terminal.constData(), O_RDWR);
            // Leaves at once with a status of its own, without the parent's exit handlers. The
            // test then sees a host with exit code 120, not a host that ran without the terminal
            // the test is about.
            if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(120);
        });
    }
    host.start();
}

// The host's output lines by their first word.
QMap<QString, QString> hostLines(const QByteArray& output) {
    // "host-stat 4100 4100 34816" is stored as "host-stat" with the value "4100 4100 34816". A
    // line without a space becomes a key with an empty value, and when a word occurs twice the
    // later line wins.
    QMap<QString, QString> lines;
    for (const QString& line : QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype space = line.indexOf(u' ');
        lines.insert(line.left(space), space < 0 ? QString() : line.mid(space + 1).trimmed());
    }
    return lines;
}

// The tool has a process group of its own, stays in its caller's session and scheduling group (a
// new session is a new group, which a busy machine can leave waiting for many seconds before it
// first runs), and has no controlling terminal: the caller here has one, a pseudo-terminal.
TEST(ProcessSession, TheToolRunsInTheCallersSessionWithoutATerminal) {
    CliSandbox box;
    // O_NOCTTY keeps the test program from taking the terminal as its own, and O_CLOEXEC keeps
    // this end of it out of the host and the tool. The other end can be opened only after the
    // grantpt and unlockpt calls below.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname returns a pointer into a buffer that the next call reuses, so the name is copied
    // right away.
    const QByteArray terminal(::ptsname(master));
    // Fields 5 to 7 are the process group, session and terminal, the same three that the host
    // prints about itself. The short script name has no spaces, so counting from the start of the
    // line works. The attempt to open /dev/tty is made in a subshell because a failed redirection
    // on exec can end the shell that tries it.
    const QString script = box.writeScript(box.root.filePath(QStringLiteral("where")),
                                           QStringLiteral("echo tool-stat $(cut -d' ' -f5,6,7 /proc/$$/stat)\n"
                                                          "if (exec < /dev/tty) 2>/dev/null; then echo tool-terminal yes; else echo tool-terminal no; fi\n"
                                                          "echo tool-autogroup $(cat /proc/$$/autogroup 2>/dev/null)\n"));
    QProcess host;
    startHost(host, script, terminal);
    ASSERT_TRUE(host.waitForStarted(60000));
    // Read while the host is running, since QProcess gives 0 as the id once the process has ended.
    const qint64 hostPid = host.processId();
    // The terminal's master end has to stay open until the host is done. Closing it earlier would
    // hang up the terminal and could end the host with SIGHUP in the middle of its run.
    ASSERT_TRUE(host.waitForFinished(60000));
    ::close(master);
    ASSERT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
    const QMap<QString, QString> lines = hostLines(host.readAllStandardOutput());
    ASSERT_EQ(lines.value(QStringLiteral("status")), QStringLiteral("0"));

    // pgrp, session, terminal: the host leads its session, and the terminal is its own.
    const QStringList caller = lines.value(QStringLiteral("host-stat")).split(u' ');
    ASSERT_EQ(caller.size(), 3);
    // A session carries the id of the process that created it, so this match proves that the
    // setsid call in startHost took effect. Without it the comparisons below would say nothing
    // about a caller with a terminal.
    EXPECT_EQ(caller[1], QString::number(hostPid));
    EXPECT_NE(caller[2], QStringLiteral("0")) << "the caller has no controlling terminal";

    const QStringList tool = lines.value(QStringLiteral("tool-stat")).split(u' ');
    ASSERT_EQ(tool.size(), 3);
    // With a host 4100 on terminal 34816, the host reports "4100 4100 34816" and a good tool
    // something like "4103 4100 0": another group, the same session and no terminal.
    EXPECT_NE(tool[0], caller[0]) << "the tool shares its caller's process group";
    EXPECT_NE(tool[0], QStringLiteral("0"));
    EXPECT_EQ(tool[1], caller[1]) << "the tool left its caller's session";
    EXPECT_EQ(tool[2], QStringLiteral("0")) << "the tool has a controlling terminal";
    EXPECT_EQ(lines.value(QStringLiteral("tool-terminal")), QStringLiteral("no"));
    // The group reads empty where the kernel keeps none (inside a container's own group).
    EXPECT_EQ(lines.value(QStringLiteral("tool-autogroup")), lines.value(QStringLiteral("host-autogroup")));
}

// SIGKILL to every process whose command line holds `argument` (what a failed test left behind).
void killProcessesWithArgument(const QByteArray& argument) {
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = name.toLongLong(&numeric);
        // Entries of /proc that are not numbers are no processes. The test's own process is left
        // out so that it cannot kill itself.
        if (!numeric || pid == ::getpid()) continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(name));
        // The argument has to equal one whole entry of the command line, so "86345.1" does not hit
        // "86345.10". A process that ended after the folder was listed can no longer be opened and
        // is passed over.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(argument)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

// The program that runs a session is killed outright in the middle of the run: the tool and all
// it started end all the same, also what ignores the termination request or left the session.
TEST(ProcessSession, NothingOutlivesTheProgramKilledDuringARun) {
    CliSandbox box;
    const QByteArray length = uniqueSleep();
    const QString ready = box.record(QStringLiteral("ready"));
    // Starts three sleepers that are hard to reach in different ways: one ignores TERM, one
    // ignores it in a session of its own, and one is an ordinary background child. The tool itself
    // ignores TERM as well, so a termination request alone would end only the last.
    const QString script = box.writeScript(
        box.root.filePath(QStringLiteral("hanging")),
        QStringLiteral("trap '' TERM\n(trap '' TERM; exec sleep %1) &\nsetsid sh -c 'trap \"\" TERM; exec sleep %1' &\nsleep %1 &\n"
                       "echo $$ > '%2'\nwhile :; do sleep 1; done\n")
            .arg(QString::fromLatin1(length), ready));
    QProcess host;
    startHost(host, script);
    ASSERT_TRUE(host.waitForStarted(60000));
    // The host is killed only when all three sleepers are running; an earlier kill could come
    // before the tool has started them, and the test would pass without showing anything.
    ASSERT_TRUE(test::waitUntil([&] { return box.readRecord(QStringLiteral("ready")).endsWith('\n') && processesWithArgument(length) == 3; }, 20s));
    const qint64 tool = box.readRecord(QStringLiteral("ready")).trimmed().toLongLong();
    // The host, its guard and the tool name the script.
    EXPECT_EQ(processesWithArgument(script.toUtf8()), 3);

    // SIGKILL cannot be caught, so the host gets no chance to clean up. Whatever ends the tool and
    // its sleepers now has to work from outside the host.
    ASSERT_EQ(::kill(static_cast<pid_t>(host.processId()), SIGKILL), 0);
    ASSERT_TRUE(host.waitForFinished(60000));
    EXPECT_TRUE(test::waitUntil([&] { return processGone(tool) && processesWithArgument(length) == 0 &&
                                             processesWithArgument(script.toUtf8()) == 0; }, 30s))
        << processesWithArgument(length) << " helpers and " << processesWithArgument(script.toUtf8()) << " guards or tools left";
    // Does nothing after a good run. After a failed one it removes what is left, which would
    // otherwise sleep for about a day or loop without end.
    killProcessesWithArgument(length);
    killProcessesWithArgument(script.toUtf8());
}

// Whatever a tool leaves running, in its own session or in the background after it exited, is
// ended before the run returns.
TEST(ProcessSession, NothingTheToolStartedOutlivesItsRun) {
    CliSandbox box;
    struct Case {
        const char* name;
        QString body;  // %1: the sleep's length
        std::int32_t status;
        QString output;
    };
    // The short sleep in the first case gives the grandchild time to move to its own session
    // before the tool exits. In the second, the subshell in between exits at once, so the sleeper
    // loses its parent too. In the third, the sleeper inherits the output pipe, so the end of the
    // output cannot serve as the sign that the tool is done. The last one must keep its status 4
    // although something is still running.
    const Case cases[] = {
        {"a grandchild in a session of its own", QStringLiteral("setsid sleep %1 &\nsleep 0.2\necho done\n"), 0, QStringLiteral("done\n")},
        {"a daemon that double-forks", QStringLiteral("( setsid sh -c 'sleep %1' & ) \necho done\n"), 0, QStringLiteral("done\n")},
        {"a background child holding the output open", QStringLiteral("sleep %1 &\necho done\nexit 0\n"), 0, QStringLiteral("done\n")},
        {"a background child after a failure", QStringLiteral("nohup sleep %1 > /dev/null 2>&1 &\nexit 4\n"), 4, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray length = uniqueSleep();
        const QString script = box.writeScript(box.root.filePath(QStringLiteral("leaver")), c.body.arg(QString::fromLatin1(length)));
        ProcessSession session(script, {}, box.tmp(), processEnvironment());
        // No manual clock here. A session that waited for the sleepers to end by themselves would
        // run into the 600 s limit and throw instead of returning a status.
        const CLIProcessResult result = test::await(session.run(std::nullopt, 600s));
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.standardOutput, c.output);
        EXPECT_EQ(processesWithArgument(length), 0);
    }
}

// The deadline and a stop reach what left the tool's session too.
TEST(ProcessSession, TheDeadlineAndAStopReachEscapedGrandchildren) {
    CliSandbox box;
    {
        const QByteArray length = uniqueSleep();
        auto clock = std::make_shared<ManualClock>();
        const QString script = box.writeScript(
            box.root.filePath(QStringLiteral("escaper")),
            QStringLiteral("setsid sh -c 'trap \"\" TERM; sleep %1' &\necho $$ > '%2'\nwhile :; do sleep 1; done\n")
                .arg(QString::fromLatin1(length), box.record(QStringLiteral("ready"))));
        ProcessSession session(script, {}, box.tmp(), processEnvironment(), clock);
        auto run = session.run(std::nullopt, 5s);
        // Both conditions are needed: the record shows that the tool has got past starting its
        // grandchild, and the count shows that the sleep is really running.
        ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(box.record(QStringLiteral("ready"))) && processesWithArgument(length) == 1; }, 20s));
        // The first step reaches the 5 s deadline, the second the end of the grace period. The
        // escaped shell ignores TERM, so it takes the second step to end it.
        clock->advance(5s);
        clock->advance(ProcessSession::killGrace);
        EXPECT_EQ(expectThrows<SummaryEngineError>(std::move(run)), SummaryEngineError::timedOut());
        EXPECT_EQ(processesWithArgument(length), 0);
    }
    {
        const QByteArray length = uniqueSleep();
        QFile::remove(box.record(QStringLiteral("ready")));
        const QString script = box.writeScript(
            box.root.filePath(QStringLiteral("escaper")),
            QStringLiteral("setsid sleep %1 &\necho $$ > '%2'\nexec sleep %1\n").arg(QString::fromLatin1(length), box.record(QStringLiteral("ready"))));
        // The clock is fresh and does not move, so neither a deadline nor a grace period can help.
        // The tool and the escaped sleeper both accept TERM, and the stop alone has to reach the
        // two of them.
        ProcessSession session(script, {}, box.tmp(), processEnvironment(), std::make_shared<ManualClock>());
        std::stop_source stop;
        auto run = session.run(std::nullopt, 600s, stop.get_token());
        ASSERT_TRUE(test::waitUntil([&] { return processesWithArgument(length) == 2; }, 20s));
        stop.request_stop();
        expectThrows<Cancelled>(std::move(run));
        EXPECT_EQ(processesWithArgument(length), 0);
    }
}

TEST(ProcessSession, OutputPastTheLimitEndsTheRun) {
    CliSandbox box;
    struct Case {
        const char* name;
        QString body;
    };
    // The first two write 64 MiB, 64 times the limit set below, each to one of the outputs, so
    // both must be watched. yes does not end by itself, and its sleeping helper has to go along
    // with it.
    const Case cases[] = {
        {"standard output", QStringLiteral("head -c 67108864 /dev/zero\n")},
        {"standard error", QStringLiteral("head -c 67108864 /dev/zero >&2\n")},
        {"endless, with a helper", QStringLiteral("sleep %1 &\nyes\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray length = uniqueSleep();
        // Only the last body has a place for the sleep's length; calling arg on a text without a
        // placeholder would print a Qt warning.
        const QString body = c.body.contains(u'%') ? c.body.arg(QString::fromLatin1(length)) : c.body;
        const QString script = box.writeScript(box.root.filePath(QStringLiteral("flood")), body);
        ProcessSession session(script, {}, box.tmp(), processEnvironment());
        session.setOutputLimit(1024 * 1024);
        const ProcessOutputTooLarge e = expectThrows<ProcessOutputTooLarge>(session.run(std::nullopt, 600s));
        EXPECT_EQ(e.limit(), 1024 * 1024);
        // The limit is given in bytes but reported in units of 1024 * 1024, so 1048576 shows as 1
        // MB.
        EXPECT_EQ(e.description(), QStringLiteral("명령의 출력이 너무 커서 멈췄습니다 (한도 1 MB)."));
        EXPECT_EQ(processesWithArgument(length), 0);
    }
    // Right at the limit is fine.
    ProcessSession exact(QStringLiteral("/usr/bin/head"), {QStringLiteral("-c"), QStringLiteral("1048576"), QStringLiteral("/dev/zero")},
                         box.tmp(), processEnvironment());
    // 1048576 bytes equal the limit exactly, so a run fails only when it goes beyond it. Each zero
    // byte decodes to one character, which is why the length of the text can be compared with the
    // number of bytes.
    exact.setOutputLimit(1024 * 1024);
    EXPECT_EQ(test::await(exact.run(std::nullopt, 600s)).standardOutput.size(), 1024 * 1024);
}

// ---- the engine ------------------------------------------------------------------------------

class CliEngineTest : public ::testing::Test {
protected:
    // Returns an engine by value, and the tests call summarize on that temporary. Its 600 s limit
    // is measured on the fixture's clock, so it passes only in a test that advances the clock.
    SubscriptionCLISummaryEngine engine(SubscriptionCLITool tool, const QString& model = {}, const QString& effort = {}) {
        return SubscriptionCLISummaryEngine(tool, model, effort, 600s, clock);
    }
    // googletest builds a new fixture for each test, so no tool script or record is carried over
    // from one test to the next.
    CliSandbox box;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(CliEngineTest, ClaudeGetsTheExactArgumentsAndInput) {
    box.writeTool(QStringLiteral("claude"), recordingTool(box, QStringLiteral("printf '  요약 결과 \\n'\n")));
    EXPECT_EQ(test::await(engine(SubscriptionCLITool::claude).summarize(kSystem, kTranscript)), QStringLiteral("요약 결과"));
    // The two empty strings are real arguments, the values of --tools and --setting-sources. If
    // they were dropped, the option after each would be taken as its value. The list stops at
    // --model so that the expectations below can add the model and what follows it.
    const QStringList head{QStringLiteral("-p"), QStringLiteral("--output-format"), QStringLiteral("text"), QStringLiteral("--tools"), QString(),
                           QStringLiteral("--no-session-persistence"), QStringLiteral("--strict-mcp-config"),
                           QStringLiteral("--disable-slash-commands"), QStringLiteral("--setting-sources"), QString(), QStringLiteral("--model")};
    // No model was given, so "sonnet" is filled in, and without an effort there is no --effort at
    // all. The system prompt must arrive with its outer spaces and its line break.
    EXPECT_EQ(recordedArgs(box), (head + QStringList{QStringLiteral("sonnet"), QStringLiteral("--system-prompt"), kSystem}));
    // The transcript goes through standard input and does not appear among the arguments compared
    // above.
    EXPECT_EQ(box.readRecord(QStringLiteral("stdin")), kTranscript.toUtf8());

    // Model and effort are trimmed: " opus\n" becomes "opus" and the effort becomes "high". The
    // effort option stands between the model and the system prompt.
    test::await(engine(SubscriptionCLITool::claude, QStringLiteral(" opus\n"), QStringLiteral("\thigh ")).summarize(kSystem, kTranscript));
    EXPECT_EQ(recordedArgs(box), (head + QStringList{QStringLiteral("opus"), QStringLiteral("--effort"), QStringLiteral("high"),
                                                     QStringLiteral("--system-prompt"), kSystem}));
    // Settings made only of white space count as not given, so the arguments are again those of
    // the default case.
    test::await(engine(SubscriptionCLITool::claude, QStringLiteral(" \n"), QStringLiteral("  ")).summarize(kSystem, kTranscript));
    EXPECT_EQ(recordedArgs(box), (head + QStringList{QStringLiteral("sonnet"), QStringLiteral("--system-prompt"), kSystem}));
}

TEST_F(CliEngineTest, CodexGetsTheExactArgumentsAndInputAndRunsInAPrivateFolder) {
    box.writeTool(QStringLiteral("codex"), recordingTool(box, QStringLiteral("echo stdout-answer\n")));
    // This script writes no last-message file, so the answer has to come from standard output,
    // without its final newline.
    EXPECT_EQ(test::await(engine(SubscriptionCLITool::codex).summarize(kSystem, kTranscript)), QStringLiteral("stdout-answer"));
    // The folder is known only from what the tool recorded, because it is removed again when the
    // run is over.
    const QString folder = QString::fromUtf8(box.readRecord(QStringLiteral("pwd"))).trimmed();
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("velunt-summary-")));
    // "velunt-summary-" has 15 characters, so this takes the part after it and checks that it
    // holds no lower-case letters.
    EXPECT_EQ(QFileInfo(folder).fileName().mid(15), QFileInfo(folder).fileName().mid(15).toUpper());
    // The canonical form is used because a temporary folder can lie behind a symbolic link, while
    // the tool reports the resolved path.
    EXPECT_EQ(QFileInfo(folder).absolutePath(), QFileInfo(box.tmp()).canonicalFilePath());
    EXPECT_EQ(box.readRecord(QStringLiteral("mode")).trimmed(), "700");
    const QString lastMessage = folder + QStringLiteral("/last-message.txt");
    // The file path is the last of these eleven arguments. The script in OutcomeTable that writes
    // its answer to "${11}" relies on that position, so an option added before it means changing
    // that script too.
    const QStringList head{QStringLiteral("exec"), QStringLiteral("--skip-git-repo-check"), QStringLiteral("--ephemeral"), QStringLiteral("--sandbox"),
                           QStringLiteral("read-only"), QStringLiteral("--ignore-user-config"), QStringLiteral("--ignore-rules"),
                           QStringLiteral("--color"), QStringLiteral("never"), QStringLiteral("--output-last-message"), lastMessage};
    EXPECT_EQ(recordedArgs(box), head + QStringList{QStringLiteral("-")});
    // Unlike for claude, the system prompt travels in the input as well, unchanged and ahead of
    // the transcript, followed by an instruction to run no commands. The transcript is wrapped in
    // tags, and the final "-" argument stands for reading from standard input.
    EXPECT_EQ(box.readRecord(QStringLiteral("stdin")),
              (kSystem + QStringLiteral("\n\n명령이나 도구를 실행하지 말고, 아래 트랜스크립트만 근거로 바로 답하라.\n\n<transcript>\n") +
               kTranscript + QStringLiteral("\n</transcript>"))
                  .toUtf8());
    // The search path starts with the tool's own folder.
    EXPECT_TRUE(box.readRecord(QStringLiteral("path")).startsWith((box.home() + QStringLiteral("/.local/bin:")).toUtf8()));

    test::await(engine(SubscriptionCLITool::codex, QStringLiteral(" gpt-5-codex "), QStringLiteral("high")).summarize(kSystem, kTranscript));
    const QString folder2 = QString::fromUtf8(box.readRecord(QStringLiteral("pwd"))).trimmed();
    EXPECT_NE(folder2, folder);
    // Every run has a folder of its own, so the expected list is the same as before except for its
    // last item, the path of the answer file.
    QStringList expected = head;
    expected.last() = folder2 + QStringLiteral("/last-message.txt");
    // The effort is passed as a configuration setting whose value keeps its quotation marks, and
    // "-" stays last, after all options.
    EXPECT_EQ(recordedArgs(box), (expected + QStringList{QStringLiteral("--model"), QStringLiteral("gpt-5-codex"), QStringLiteral("-c"),
                                                         QStringLiteral("model_reasoning_effort=\"high\""), QStringLiteral("-")}));
    EXPECT_TRUE(box.leftoverRunFolders().isEmpty());
}

TEST_F(CliEngineTest, OutcomeTable) {
    struct Row {
        SubscriptionCLITool tool;
        const char* script;
        // Either this or answer is set. With an error the answer is null and is not read.
        std::optional<SummaryEngineError> error;
        const char* answer;
    };
    const QString claude = displayName(SubscriptionCLITool::claude);
    const QString codex = displayName(SubscriptionCLITool::codex);
    // Words about signing in are looked for in both outputs, whatever their case, and win over a
    // plain failure. Otherwise a failure carries the trimmed standard error, or standard output
    // when standard error is empty: "  only stdout " with status 4 gives "only stdout". The
    // failing scripts do not read their input, so input left unread must not change the outcome.
    const Row rows[] = {
        // codex: the last-message file wins over standard output
        {SubscriptionCLITool::codex, "cat >/dev/null\nprintf '  단어 \\n' > \"${11}\"\necho other\n", std::nullopt, "단어"},
        {SubscriptionCLITool::codex, "cat >/dev/null\necho '  from stdout '\n", std::nullopt, "from stdout"},
        {SubscriptionCLITool::codex, "cat >/dev/null\n", SummaryEngineError::emptyResponse(), nullptr},
        {SubscriptionCLITool::claude, "cat >/dev/null\nprintf ' \\n'\n", SummaryEngineError::emptyResponse(), nullptr},
        {SubscriptionCLITool::claude, "echo 'Error: NOT LOGGED IN' >&2\nexit 1\n", SummaryEngineError::cliNotLoggedIn(claude), nullptr},
        {SubscriptionCLITool::claude, "echo 'Please run /login' \nexit 1\n", SummaryEngineError::cliNotLoggedIn(claude), nullptr},
        {SubscriptionCLITool::codex, "echo 'run codex login first' >&2\nexit 2\n", SummaryEngineError::cliNotLoggedIn(codex), nullptr},
        // a blank standard error is not empty: its trimmed text (nothing) is the message
        {SubscriptionCLITool::claude, "echo word\nprintf '  \\n' >&2\nexit 1\n", SummaryEngineError::cliFailed(claude, 1, QString()), nullptr},
        {SubscriptionCLITool::claude, "echo '  only stdout '\nexit 4\n", SummaryEngineError::cliFailed(claude, 4, QStringLiteral("only stdout")),
         nullptr},
        {SubscriptionCLITool::codex, "echo out\necho ' bad flag ' >&2\nexit 2\n", SummaryEngineError::cliFailed(codex, 2, QStringLiteral("bad flag")),
         nullptr},
    };
    for (const Row& row : rows) {
        // Written under the tool's own name into the sandbox, where the engine's search finds it,
        // so each row goes through the lookup as well as the run.
        box.writeTool(rawValue(row.tool), QString::fromUtf8(row.script));
        // The engine goes away once the call has started; the call keeps what it needs.
        auto task = engine(row.tool).summarize(kSystem, kTranscript);
        if (row.error) EXPECT_EQ(expectThrows<SummaryEngineError>(std::move(task)), *row.error) << row.script;
        else EXPECT_EQ(test::await(std::move(task)), QString::fromUtf8(row.answer)) << row.script;
        // Takes the script away so that no row can find the one before it. The run folder has to
        // be gone after failures as well as after good answers.
        QFile::remove(box.home() + QStringLiteral("/.local/bin/") + rawValue(row.tool));
        EXPECT_TRUE(box.leftoverRunFolders().isEmpty()) << row.script;
    }
}

TEST_F(CliEngineTest, NotInstalledStartFailureAndDeadline) {
    // Nowhere to be found (the stand-in login shell finds nothing either): no run folder is made.
    EXPECT_EQ(expectThrows<SummaryEngineError>(engine(SubscriptionCLITool::codex).summarize(kSystem, kTranscript)),
              SummaryEngineError::cliNotInstalled(QStringLiteral("Codex CLI")));
    EXPECT_TRUE(box.leftoverRunFolders().isEmpty());

    // Found but not startable (a script whose interpreter is missing).
    box.writeScript(box.home() + QStringLiteral("/.local/bin/claude"), QString());
    {
        QFile f(box.home() + QStringLiteral("/.local/bin/claude"));
        // The file was first written as an executable script; truncating it replaces the content
        // and keeps the permissions. The search therefore accepts it, and the failure comes only
        // when the system tries to start it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("#!/nonexistent/interpreter\n");
    }
    expectThrows<ProcessStartError>(engine(SubscriptionCLITool::claude).summarize(kSystem, kTranscript));
    EXPECT_TRUE(box.leftoverRunFolders().isEmpty());

    // A tool that never answers is ended at the deadline.
    box.writeTool(QStringLiteral("claude"), QStringLiteral("trap '' TERM\necho x > '") + box.record(QStringLiteral("ready")) +
                                                QStringLiteral("'\nwhile :; do sleep 1; done\n"));
    auto task = engine(SubscriptionCLITool::claude).summarize(kSystem, kTranscript);
    // The script writes its record after it has set the trap, so from here on the tool ignores the
    // termination request and the grace period below is really needed.
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(box.record(QStringLiteral("ready"))); }, 20s));
    clock->advance(600s);
    clock->advance(ProcessSession::killGrace);
    EXPECT_EQ(expectThrows<SummaryEngineError>(std::move(task)), SummaryEngineError::timedOut());
    EXPECT_TRUE(box.leftoverRunFolders().isEmpty());
}

// A summary stopped while its tool runs, or while the login shell looks for the tool, ends as
// stopped: not as a failure with the ended tool's status, nor as a tool that is not installed.
TEST_F(CliEngineTest, AStoppedSummaryIsCancelledAndLeavesNothingBehind) {
    for (const bool inTheShell : {false, true}) {
        SCOPED_TRACE(inTheShell ? "the login shell's lookup" : "the tool");
        const QByteArray length = uniqueSleep();
        const QString ready = box.record(QStringLiteral("ready"));
        QFile::remove(ready);
        // The same script plays the tool and the login shell. It ends up as two sleepers, a
        // background child and the process itself after exec, which is why the wait below counts
        // two.
        const QString body = QStringLiteral("sleep %1 &\necho x > '%2'\nexec sleep %1\n").arg(QString::fromLatin1(length), ready);
        if (inTheShell) {
            // With the tool still in place the search would succeed in its folder and the shell
            // would not be asked.
            QFile::remove(box.home() + QStringLiteral("/.local/bin/claude"));
            box.setShell(body);
        } else {
            box.writeTool(QStringLiteral("claude"), body);
        }
        std::stop_source stop;
        auto task = engine(SubscriptionCLITool::claude).summarize(kSystem, kTranscript, stop.get_token());
        ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(ready) && processesWithArgument(length) == 2; }, 20s));
        stop.request_stop();
        // Without the separate error, the first round would look like a tool that failed with a
        // status, and the second like a tool that is not installed.
        expectThrows<Cancelled>(std::move(task));
        EXPECT_TRUE(box.leftoverRunFolders().isEmpty());
        EXPECT_EQ(processesWithArgument(length), 0);
    }
}

TEST(SubscriptionCLISummaryEngine, LooksNotLoggedIn) {
    // The letter case does not matter, and the phrase may be in either of the two texts.
    EXPECT_TRUE(SubscriptionCLISummaryEngine::looksNotLoggedIn(QStringLiteral("You are Not Logged In"), {}));
    EXPECT_TRUE(SubscriptionCLISummaryEngine::looksNotLoggedIn({}, QStringLiteral("PLEASE RUN /LOGIN")));
    // The two texts are searched one by one and not joined: "codex" in one and "login" in the
    // other do not make the phrase "codex login".
    EXPECT_TRUE(SubscriptionCLISummaryEngine::looksNotLoggedIn(QStringLiteral("codex"), QStringLiteral("login")) == false);
    EXPECT_TRUE(SubscriptionCLISummaryEngine::looksNotLoggedIn(QStringLiteral("try `codex login`"), {}));
    EXPECT_FALSE(SubscriptionCLISummaryEngine::looksNotLoggedIn(QStringLiteral("logged in"), QStringLiteral("error")));
}

// ---- discovery and sign-in -------------------------------------------------------------------

TEST(ToolDiscovery, CandidateFoldersInOrderWithNewestNodeVersionsFirst) {
    CliSandbox box;
    const QString home = box.home();
    // Without any node versions there are nine fixed folders. The four versions created next come
    // after them, which makes thirteen.
    EXPECT_EQ(SubscriptionCLISummaryEngine::candidateDirectories(home).size(), 9);
    // Chosen so that sorting by text would go wrong: as text "v9" comes after "v20" and "v18.9"
    // after "v18.17". The parts have to be compared as numbers.
    for (const char* version : {"v9.0.0", "v20.5.1", "v18.17.0", "v18.9.0"}) QDir().mkpath(home + QStringLiteral("/.nvm/versions/node/") + version);
    const QStringList folders = SubscriptionCLISummaryEngine::candidateDirectories(home);
    const QString nvm = home + QStringLiteral("/.nvm/versions/node/");
    EXPECT_EQ(folders, (QStringList{home + QStringLiteral("/.local/bin"), QStringLiteral("/home/linuxbrew/.linuxbrew/bin"),
                                    home + QStringLiteral("/.linuxbrew/bin"), QStringLiteral("/usr/local/bin"),
                                    home + QStringLiteral("/.npm-global/bin"), home + QStringLiteral("/.bun/bin"),
                                    home + QStringLiteral("/.volta/bin"), home + QStringLiteral("/.claude/local"),
                                    home + QStringLiteral("/.codex/packages/standalone/current/bin"), nvm + QStringLiteral("v20.5.1/bin"),
                                    nvm + QStringLiteral("v18.17.0/bin"), nvm + QStringLiteral("v18.9.0/bin"), nvm + QStringLiteral("v9.0.0/bin")}));
}

TEST(ToolDiscovery, FindsTheFirstExecutableAndFallsBackToTheLoginShell) {
    CliSandbox box;
    const QString home = box.home();
    auto locate = [](SubscriptionCLITool tool) { return test::await(SubscriptionCLISummaryEngine::locateExecutable(tool)); };

    // Only in version-manager folders: the newest that has it.
    box.writeScript(home + QStringLiteral("/.nvm/versions/node/v18.17.0/bin/codex"), QString());
    box.writeScript(home + QStringLiteral("/.nvm/versions/node/v9.0.0/bin/codex"), QString());
    // The newest version has a folder but no codex in it, so the search has to go on to v18.17.0
    // instead of stopping at the newest version.
    QDir().mkpath(home + QStringLiteral("/.nvm/versions/node/v20.5.1/bin"));
    EXPECT_EQ(locate(SubscriptionCLITool::codex), home + QStringLiteral("/.nvm/versions/node/v18.17.0/bin/codex"));
    // An earlier folder wins; a file that is not executable is skipped.
    box.writeScript(home + QStringLiteral("/.npm-global/bin/codex"), QString());
    // Written without execute permission into the folder that is searched first. Writing it again
    // below makes it executable, and then it wins.
    box.writeScript(home + QStringLiteral("/.local/bin/codex"), QString(), false);
    EXPECT_EQ(locate(SubscriptionCLITool::codex), home + QStringLiteral("/.npm-global/bin/codex"));
    box.writeScript(home + QStringLiteral("/.local/bin/codex"), QString());
    EXPECT_EQ(locate(SubscriptionCLITool::codex), home + QStringLiteral("/.local/bin/codex"));

    // The login shell: the last line that begins with "/" counts, when it is an executable file.
    const QString elsewhere = box.writeScript(box.root.filePath(QStringLiteral("opt/claude")), QString());
    // The shell prints a greeting, then the path with spaces and a tab around it, then an empty
    // line, much as a real login script might. The path has to be picked out and trimmed. The
    // arguments are recorded to check how the shell is called.
    box.setShell(QStringLiteral("printf '%s\\0' \"$@\" > '") + box.record(QStringLiteral("shell-args")) +
                 QStringLiteral("'\necho 'Welcome back!'\nprintf '  \\t") + elsewhere + QStringLiteral(" \\n\\n'\n"));
    EXPECT_EQ(locate(SubscriptionCLITool::claude), elsewhere);
    // The length is given because the text contains NUL bytes, at which a plain conversion would
    // stop: three options of 3 bytes each and a command of 18 make 27.
    EXPECT_EQ(box.readRecord(QStringLiteral("shell-args")), QByteArray("-l\0-i\0-c\0command -v claude\0", 27));
    // The last line that begins with "/" names nothing that exists. The valid path before it is
    // not used as a second choice.
    box.setShell(QStringLiteral("echo ") + elsewhere + QStringLiteral("\necho /not/there/claude\n"));
    EXPECT_EQ(locate(SubscriptionCLITool::claude), std::nullopt);
    // The path is valid, but the shell ends with a failure, so its output does not count.
    box.setShell(QStringLiteral("echo ") + elsewhere + QStringLiteral("\nexit 1\n"));
    EXPECT_EQ(locate(SubscriptionCLITool::claude), std::nullopt);
}

TEST(ToolDiscovery, LoginShellFallsBackToTheAccountShell) {
    // With SHELL unset there has to be another source for the shell, and it must give an absolute
    // path.
    test::ScopedEnv env("SHELL", std::nullopt);
    const QString shell = SubscriptionCLISummaryEngine::loginShell();
    EXPECT_FALSE(shell.isEmpty());
    EXPECT_TRUE(shell.startsWith(u'/'));
}

TEST(ToolDiscovery, ChildSearchPath) {
    CliSandbox box;
    const QString home = box.home();
    const QString real = box.writeScript(box.root.filePath(QStringLiteral("pkg/bin/codex")), QString());
    QDir().mkpath(home + QStringLiteral("/.local/bin"));
    // The tool is reached through a link, so two folders matter: the one that holds the link and
    // the one that holds the real file. Both are expected at the front of the path, in that order.
    ASSERT_TRUE(QFile::link(real, home + QStringLiteral("/.local/bin/codex")));
    {
        // Holds one new folder, one that is already a candidate, an empty entry and a system
        // folder. The repeated and the empty entry must disappear; an empty entry in a search path
        // would mean the current folder.
        test::ScopedEnv path("PATH", QByteArray("/opt/x:") + home.toUtf8() + "/.bun/bin::/usr/bin");
        const auto environment = SubscriptionCLISummaryEngine::childEnvironment(home + QStringLiteral("/.local/bin/codex"));
        QStringList expected{home + QStringLiteral("/.local/bin"), QFileInfo(real).canonicalPath()};
        // Each folder is listed once, at its first place: .local/bin already leads the list as the
        // tool's folder and is not added again as a candidate.
        for (const QString& folder : SubscriptionCLISummaryEngine::candidateDirectories(home))
            if (!expected.contains(folder)) expected << folder;
        // /usr/bin stands here because of the inherited path, directly after /opt/x, so only the
        // three other system folders are added behind it.
        expected << QStringLiteral("/opt/x") << QStringLiteral("/usr/bin") << QStringLiteral("/bin") << QStringLiteral("/usr/sbin")
                 << QStringLiteral("/sbin");
        EXPECT_EQ(environment.value(QStringLiteral("PATH")), expected.join(u':'));
        EXPECT_EQ(environment.value(QStringLiteral("HOME")), home);
    }
    // Without an inherited path the four system folders are still added at the end, so the tool
    // can find the ordinary commands.
    test::ScopedEnv noPath("PATH", std::nullopt);
    const QString path = SubscriptionCLISummaryEngine::childEnvironment(real).value(QStringLiteral("PATH"));
    EXPECT_TRUE(path.endsWith(QStringLiteral(":/usr/bin:/bin:/usr/sbin:/sbin"))) << path.toStdString();
}

TEST(ToolSignIn, StatusTable) {
    CliSandbox box;
    auto clock = std::make_shared<ManualClock>();
    auto status = [&](SubscriptionCLITool tool) { return test::await(SubscriptionCLISummaryEngine::status(tool, clock)); };
    // No tool has been written yet, so the search ends without a path, and this is reported as a
    // status, not as an error.
    EXPECT_EQ(status(SubscriptionCLITool::claude), SubscriptionCLIStatus::notInstalled());

    struct Row {
        SubscriptionCLITool tool;
        const char* script;
        bool signedIn;
    };
    // For claude the output must be a JSON object whose loggedIn is the boolean true, and the exit
    // status must be 0: the text "yes", an array, plain words and a failing exit all count as not
    // signed in. For codex the exit status alone decides, so "whatever" with status 0 is signed
    // in.
    const Row rows[] = {
        {SubscriptionCLITool::claude, "echo '{\"loggedIn\": true, \"authMethod\": \"x\"}'", true},
        {SubscriptionCLITool::claude, "echo '{\"loggedIn\": false}'", false},
        {SubscriptionCLITool::claude, "echo '{\"loggedIn\": \"yes\"}'", false},
        {SubscriptionCLITool::claude, "echo '[true]'", false},
        {SubscriptionCLITool::claude, "echo 'Logged in as someone'", false},
        {SubscriptionCLITool::claude, "echo '{\"loggedIn\": true}'; exit 1", false},
        {SubscriptionCLITool::codex, "echo 'whatever'", true},
        {SubscriptionCLITool::codex, "echo 'Not logged in' >&2; exit 1", false},
    };
    for (const Row& row : rows) {
        // The arguments are recorded before the row's own commands run, because some of those end
        // the script with exit.
        const QString path = box.writeTool(rawValue(row.tool),
                                           QStringLiteral("printf '%s\\0' \"$@\" > '") + box.record(QStringLiteral("args")) + QStringLiteral("'\n") +
                                               QString::fromUtf8(row.script) + QStringLiteral("\n"));
        EXPECT_EQ(status(row.tool), row.signedIn ? SubscriptionCLIStatus::ready(path) : SubscriptionCLIStatus::notLoggedIn(path)) << row.script;
        // The lengths count the NUL after each argument: "auth" and "status" make 5 + 7 = 12
        // bytes, "login" and "status" 6 + 7 = 13.
        EXPECT_EQ(box.readRecord(QStringLiteral("args")),
                  row.tool == SubscriptionCLITool::claude ? QByteArray("auth\0status\0", 12) : QByteArray("login\0status\0", 13));
    }

    // A check that does not finish within 20 s.
    box.writeTool(QStringLiteral("codex"), QStringLiteral("echo x > '") + box.record(QStringLiteral("ready")) + QStringLiteral("'\nexec sleep 300\n"));
    auto pending = SubscriptionCLISummaryEngine::status(SubscriptionCLITool::codex, clock);
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(box.record(QStringLiteral("ready"))); }, 20s));
    clock->advance(19s);
    test::drainEvents();
    // 19 s and 1 s reach the limit exactly. The tool is a plain sleep that ends at the termination
    // request, so the clock need not cover a grace period, and the timeout comes back as a failed
    // status, not as an exception.
    clock->advance(1s);
    EXPECT_EQ(test::await(std::move(pending)), SubscriptionCLIStatus::failed(QStringLiteral("요약 시간이 초과되었습니다.")));
}

// An abandoned check ends its child (and the login shell of the lookup) at once, without waiting
// for their 20 s and 8 s limits: the clock never moves here.
TEST(ToolSignIn, AStopEndsTheCheckAndTheLoginShellLookup) {
    CliSandbox box;
    auto clock = std::make_shared<ManualClock>();
    const QByteArray checkLength = uniqueSleep();
    const QString path = box.writeTool(QStringLiteral("codex"), QStringLiteral("echo x > '%1'\nexec sleep %2\n")
                                                                    .arg(box.record(QStringLiteral("checking")), QString::fromLatin1(checkLength)));
    std::stop_source stop;
    auto pending = SubscriptionCLISummaryEngine::status(SubscriptionCLITool::codex, clock, stop.get_token());
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(box.record(QStringLiteral("checking"))); }, 20s));
    stop.request_stop();
    // A stopped check gives an ordinary status and does not throw, unlike a stopped summary. The
    // tool had been found, so the answer is "not signed in" together with its path.
    EXPECT_EQ(test::await(std::move(pending)), SubscriptionCLIStatus::notLoggedIn(path));
    EXPECT_EQ(processesWithArgument(checkLength), 0);

    // The lookup, alone and inside a check: a shell that ends at the stop, and one that outlives
    // it and then prints a path. What the shell prints after the stop is never used.
    QFile::remove(path);
    // The marker is written by the shell's running child, so the stop finds that child there.
    const QString shells[] = {
        QStringLiteral("sh -c \"echo x > '%1'; exec sleep %2\"\necho /bin/sh\n"),
        QStringLiteral("trap : TERM\nsh -c \"echo x > '%1'; exec sleep %2\"\necho /bin/sh\n"),
    };
    // The first shell ends at the termination request. The second catches it, outlives its child
    // and prints /bin/sh, an existing program that would pass as a result if the output were still
    // read. The child is not protected by that trap, since a trap with a command is reset in a new
    // program.
    for (const QString& shell : shells) {
        SCOPED_TRACE(shell.toStdString());
        const QByteArray shellLength = uniqueSleep();
        box.setShell(shell.arg(box.record(QStringLiteral("shell")), QString::fromLatin1(shellLength)));
        // The marker is used several times. It is removed before each start so that the wait sees
        // the shell that is running now.
        QFile::remove(box.record(QStringLiteral("shell")));
        std::stop_source lookupStop;
        auto lookup = SubscriptionCLISummaryEngine::locateExecutable(SubscriptionCLITool::codex, clock, lookupStop.get_token());
        ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(box.record(QStringLiteral("shell"))); }, 20s));
        lookupStop.request_stop();
        // A stopped lookup gives no path instead of throwing, so the caller has to look at its
        // stop token to tell this from a tool that is not there.
        EXPECT_EQ(test::await(std::move(lookup)), std::nullopt);
        EXPECT_EQ(processesWithArgument(shellLength), 0);

        std::stop_source statusStop;
        QFile::remove(box.record(QStringLiteral("shell")));
        auto notFound = SubscriptionCLISummaryEngine::status(SubscriptionCLITool::codex, clock, statusStop.get_token());
        ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(box.record(QStringLiteral("shell"))); }, 20s));
        statusStop.request_stop();
        // Here the stop comes before any path is known, so the check can only answer "not
        // installed", while the stop during the check itself above kept the path.
        EXPECT_EQ(test::await(std::move(notFound)), SubscriptionCLIStatus::notInstalled());
    }
}

}  // namespace
}  // namespace velunt
