#include "summary/process_session.h"

#include "core/http.h"
#include "core/main_thread.h"
#include "core/system_error_text.h"
#include "summary/summary_engine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>
#include <coroutine>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace velunt {

namespace {

// A run goes through a guard: this same program, started with this first argument, becomes a
// small supervisor before anything else of it runs. It adopts every orphan below it (child
// subreaper), starts the tool, forwards termination requests to the whole tree (also to what
// left the tool's session with setsid), and once the tool exits it kills what the tool left
// behind and waits for it, so nothing the tool started outlives the run. When the program that
// started it goes away, however it goes (also killed outright), the guard is told by the kernel
// and ends the tree itself: a termination request, and after the grace, SIGKILL.
constexpr char kGuardArgument[] = "--velunt-process-guard";
// The guard's parent-death signal.
constexpr int kParentGoneSignal = SIGUSR2;
// What the guard writes to standard error when the tool cannot be executed, followed by errno.
constexpr char kExecFailedMarker[] = "\x1b[velunt-exec-failed ";
constexpr int kExecFailedStatus = 127;

// Sends `signal` to every process whose chain of parents leads to this one.
void signalDescendants(int signal) {
    const pid_t self = ::getpid();
    std::vector<std::pair<pid_t, pid_t>> table;  // pid, parent
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0') continue;
            char path[64];
            std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            char buffer[512];
            const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
            ::close(fd);
            if (n <= 0) continue;
            buffer[n] = '\0';
            // "pid (name) state ppid ...": the name may hold anything, so parse after its last ')'.
            const char* close = std::strrchr(buffer, ')');
            char state = 0;
            int parent = 0;
            if (!close || std::sscanf(close + 1, " %c %d", &state, &parent) != 2) continue;
            table.emplace_back(static_cast<pid_t>(pid), static_cast<pid_t>(parent));
        }
        ::closedir(proc);
    }
    std::unordered_set<pid_t> tree{self};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : table)
            if (tree.count(parent) && tree.insert(pid).second) grew = true;
    }
    for (const pid_t pid : tree)
        if (pid != self) ::kill(pid, signal);
}

// A termination request to the whole tree; a stopped process is continued, so that it can act on it.
void requestTermination() {
    signalDescendants(SIGTERM);
    signalDescendants(SIGCONT);
}

std::int64_t monotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void writeAll(int fd, const char* text, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n <= 0) return;
        text += n;
        size -= static_cast<size_t>(n);
    }
}

[[noreturn]] void runGuard(char** toolArguments) {
    ::signal(SIGCHLD, SIG_DFL);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    sigset_t handled, previous;
    ::sigemptyset(&handled);
    for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, kParentGoneSignal}) ::sigaddset(&handled, signal);
    ::sigprocmask(SIG_BLOCK, &handled, &previous);

    const pid_t self = ::getpid();
    const pid_t tool = ::fork();
    if (tool == 0) {
        // The tool dies with its guard, should the guard ever be killed outright.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (::getppid() != self) ::_exit(kExecFailedStatus);
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        ::execv(toolArguments[0], toolArguments);
        char text[64];
        const int length = std::snprintf(text, sizeof text, "%s%d]\n", kExecFailedMarker, errno);
        writeAll(STDERR_FILENO, text, static_cast<size_t>(length));
        ::_exit(kExecFailedStatus);
    }
    if (tool < 0) {
        char text[64];
        const int length = std::snprintf(text, sizeof text, "%s%d]\n", kExecFailedMarker, errno);
        writeAll(STDERR_FILENO, text, static_cast<size_t>(length));
        ::_exit(kExecFailedStatus);
    }

    // The guard keeps no end of the run's pipes: their end belongs to the tool and what it starts.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2; ++fd) {
        if (null >= 0) ::dup2(null, fd);
        else ::close(fd);
    }
    if (null > 2) ::close(null);
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
        for (int fd = 3; fd < 4096; ++fd) ::close(fd);
    }

    // The parent-death signal was set before this program was executed (see run()): a parent
    // that went away before the mask above was in place took the guard with it, before any tool
    // was started; one that goes from now on is seen below.
    int toolStatus = 0;
    bool parentGone = false;
    // Once the program that started the guard is gone: when the tree is killed, unless it ended.
    std::optional<std::int64_t> killAt;
    for (bool toolRunning = true; toolRunning;) {
        siginfo_t info;
        int signal;
        if (killAt) {
            const std::int64_t left = std::max<std::int64_t>(0, *killAt - monotonicMilliseconds());
            const timespec wait{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
            signal = ::sigtimedwait(&handled, &info, &wait);
            if (signal < 0 && errno == EAGAIN) {
                killAt.reset();
                signalDescendants(SIGKILL);
                continue;
            }
        } else {
            signal = ::sigwaitinfo(&handled, &info);
        }
        if (signal == kParentGoneSignal) {
            if (!parentGone) {
                parentGone = true;
                killAt = monotonicMilliseconds() +
                         std::chrono::duration_cast<std::chrono::milliseconds>(ProcessSession::killGrace).count();
                requestTermination();
            }
        } else if (signal == SIGCHLD) {
            for (;;) {
                int status = 0;
                const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
                if (reaped <= 0) break;
                if (reaped == tool) {
                    toolStatus = status;
                    toolRunning = false;
                }
            }
        } else if (signal == SIGUSR1) {
            signalDescendants(SIGKILL);
        } else if (signal > 0) {
            requestTermination();
        }
    }
    // The tool is gone, and so goes everything it left running.
    for (;;) {
        signalDescendants(SIGKILL);
        int status = 0;
        if (::waitpid(-1, &status, 0) < 0 && errno == ECHILD) break;
    }
    if (WIFSIGNALED(toolStatus)) {
        const int signal = WTERMSIG(toolStatus);
        ::signal(signal, SIG_DFL);
        sigset_t only;
        ::sigemptyset(&only);
        ::sigaddset(&only, signal);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::kill(self, signal);
        ::_exit(128 + signal);
    }
    ::_exit(WIFEXITED(toolStatus) ? WEXITSTATUS(toolStatus) : 1);
}

// Runs before main: a program started as a guard never gets further than this.
__attribute__((constructor)) void enterGuardWhenAsked(int argc, char** argv, char**) {
    if (argc >= 3 && argv && std::strcmp(argv[1], kGuardArgument) == 0) runGuard(argv + 2);
}

// The errno the guard reported for a tool it could not start, if it did.
std::optional<int> execFailure(std::int32_t status, const QByteArray& errors) {
    if (status != kExecFailedStatus) return std::nullopt;
    const QByteArray marker(kExecFailedMarker);
    if (!errors.startsWith(marker)) return std::nullopt;
    const qsizetype end = errors.indexOf(']', marker.size());
    bool ok = false;
    const int error = errors.mid(marker.size(), end - marker.size()).toInt(&ok);
    return ok ? std::optional<int>(error) : std::nullopt;
}

QString startFailureText(const QString& executable, const QString& reason) {
    return QCoreApplication::translate("ProcessSession", "%1을(를) 실행하지 못했습니다: %2").arg(executable, reason);
}

}  // namespace

struct ProcessSession::Impl {
    QString executable;
    QStringList arguments;
    QString workingDirectory;
    Environment environment;
    std::shared_ptr<Clock> clock;

    std::unique_ptr<QProcess> process;
    qint64 pid = 0;
    bool started = false;
    bool finished = false;
    bool used = false;
    QString startError;
    QByteArray output;
    QByteArray errors;
    std::int32_t status = 0;

    std::mutex lock;
    bool timedOut = false;
    // A stop was asked for while the child ran (or before its start was confirmed).
    bool stopped = false;
    bool killScheduled = false;
    // A stop, deadline or kill that came before the start was confirmed is carried out once it is.
    bool termWhenStarted = false;
    bool killWhenStarted = false;

    TimerHandle deadline;
    TimerHandle killTimer;
    std::coroutine_handle<> waiting;

    std::weak_ptr<Impl> self;

    qint64 outputLimit = ProcessSession::defaultOutputLimit;
    bool overflowed = false;

    // Signals go to the guard, which passes them on to the whole tree below it; SIGKILL becomes
    // its request to kill everything at once (the guard itself must live to reap the tree).
    void signalGroup(int signal) {
        if (pid <= 0) return;
        ::kill(static_cast<pid_t>(pid), signal == SIGKILL ? SIGUSR1 : signal);
    }
    // Appends what arrived to `into`; past the limit the run is ended and the rest discarded.
    void take(QByteArray& into, const QByteArray& bytes) {
        if (overflowed) return;
        if (into.size() + bytes.size() > outputLimit) {
            overflowed = true;
            into.clear();
            if (running()) signalGroup(SIGKILL);
            else killWhenStarted = true;
            return;
        }
        into += bytes;
    }
    bool running() const { return started && !finished; }
    // Sends `signal` now, or once the start is confirmed.
    void signalOrDefer(int signal) {
        if (running()) signalGroup(signal);
        else if (!finished) (signal == SIGKILL ? killWhenStarted : termWhenStarted) = true;
    }

    // A termination request now, and SIGKILL `killGrace` later unless the child ended by then.
    void terminateThenKill() {
        signalOrDefer(SIGTERM);
        if (killScheduled || finished) return;
        killScheduled = true;
        std::weak_ptr<Impl> weak = self;
        killTimer = clock->schedule(killGrace, [weak] {
            if (auto s = weak.lock()) s->signalOrDefer(SIGKILL);
        });
    }
    // A stop request: the run then ends as cancelled, whatever status the ended child gives.
    void stop() {
        if (finished) return;
        stopped = true;
        terminateThenKill();
    }

    void drain() {
        if (!process) return;
        take(output, process->readAllStandardOutput());
        take(errors, process->readAllStandardError());
    }

    void complete() {
        if (finished && !waiting) return;
        finished = true;
        deadline.cancel();
        auto handle = std::exchange(waiting, nullptr);
        // Resumed from the event loop, never from inside the process object's own signal.
        if (handle) runOnMain([handle] { handle.resume(); });
    }
};

ProcessSession::ProcessSession(QString executable, QStringList arguments, QString workingDirectory, Environment environment,
                               std::shared_ptr<Clock> clock)
    : d(std::make_shared<Impl>()) {
    d->self = d;
    d->executable = std::move(executable);
    d->arguments = std::move(arguments);
    d->workingDirectory = std::move(workingDirectory);
    d->environment = std::move(environment);
    d->clock = std::move(clock);
}

ProcessSession::~ProcessSession() {
    d->deadline.cancel();
    if (d->running()) {
        // Nobody waits any more: end the whole group without delay.
        d->signalGroup(SIGKILL);
        if (d->process && !d->process->waitForFinished(1000)) {
            ::kill(static_cast<pid_t>(d->pid), SIGKILL);
            d->process->waitForFinished(1000);
        }
    }
    d->killTimer.cancel();
    if (d->process) d->process->disconnect();
}

void ProcessSession::setOutputLimit(qint64 bytes) { d->outputLimit = bytes; }

ProcessOutputTooLarge::ProcessOutputTooLarge(qint64 limit)
    : Error(QCoreApplication::translate("ProcessSession", "명령의 출력이 너무 커서 멈췄습니다 (한도 %1).").arg(http::formatByteCount(limit))),
      m_limit(limit) {}

void ProcessSession::terminate() { d->stop(); }

QCoro::Task<CLIProcessResult> ProcessSession::run(std::optional<QString> standardInput, std::chrono::milliseconds timeout,
                                                  std::stop_token stop) {
    std::shared_ptr<Impl> state = d;
    if (state->used) throw ProcessStartError(QStringLiteral("process session already used"));
    state->used = true;

    state->process = std::make_unique<QProcess>();
    QProcess* process = state->process.get();
    // Started through the guard (see above): this program, then the tool and its arguments.
    QString executable = state->executable;
    if (!QFileInfo(executable).isAbsolute()) {
        const QString found = QStandardPaths::findExecutable(executable);
        if (!found.isEmpty()) executable = found;
    }
    process->setProgram(QStringLiteral("/proc/self/exe"));
    process->setArguments(QStringList{QString::fromLatin1(kGuardArgument), executable} + state->arguments);
    process->setWorkingDirectory(state->workingDirectory);
    QProcessEnvironment environment;
    for (auto it = state->environment.cbegin(); it != state->environment.cend(); ++it) environment.insert(it.key(), it.value());
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // Its own process group, without a controlling terminal (a tool that opens /dev/tty finds
    // none), but not a session of its own: a new session is also a new scheduling group, and on a
    // busy machine the scheduler can leave a new group waiting for many seconds before it runs at
    // all, so a tool that answers at once would still run into its deadline.
    // And the guard gets a signal when this program goes away, however it goes, and then ends the
    // tree itself; this program gone already (the signal would never come), it ends at once.
    const pid_t parent = ::getpid();
    process->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, kParentGoneSignal, 0, 0, 0);
        if (::getppid() != parent) ::_exit(1);
        ::setpgid(0, 0);
        const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal >= 0) {
            ::ioctl(terminal, TIOCNOTTY);
            ::close(terminal);
        }
    });

    std::weak_ptr<Impl> weak = state;
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [weak] {
        if (auto s = weak.lock()) s->take(s->output, s->process->readAllStandardOutput());
    });
    QObject::connect(process, &QProcess::readyReadStandardError, process, [weak] {
        if (auto s = weak.lock()) s->take(s->errors, s->process->readAllStandardError());
    });
    QObject::connect(process, &QProcess::started, process, [weak] {
        if (auto s = weak.lock()) {
            s->started = true;
            s->pid = s->process->processId();
            if (s->killWhenStarted) s->signalGroup(SIGKILL);
            else if (s->termWhenStarted) s->signalGroup(SIGTERM);
        }
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [weak](QProcess::ProcessError error) {
        auto s = weak.lock();
        if (!s || error != QProcess::FailedToStart || s->started) return;
        s->startError = s->process->errorString();
        s->complete();
    });
    QObject::connect(process, &QProcess::finished, process, [weak](int exitCode, QProcess::ExitStatus) {
        auto s = weak.lock();
        if (!s) return;
        s->drain();
        s->status = static_cast<std::int32_t>(exitCode);
        // The guard has already ended whatever the tool left behind.
        s->killTimer.cancel();
        s->complete();
    });

    process->start(QIODevice::ReadWrite);
    if (!state->finished) {
        if (standardInput) {
            const QByteArray bytes = standardInput->toUtf8();
            if (!bytes.isEmpty()) process->write(bytes);
        }
        // Written as the pipe takes it; closed once everything is written.
        process->closeWriteChannel();

        const auto wholeSeconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
        state->deadline = state->clock->schedule(wholeSeconds, [weak] {
            auto s = weak.lock();
            if (!s || s->finished) return;
            {
                std::lock_guard guard(s->lock);
                s->timedOut = true;
            }
            s->terminateThenKill();
        });
    }

    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (stop.stop_possible()) {
        onStop.emplace(stop, std::function<void()>([weak] {
            runOnMain([weak] {
                if (auto s = weak.lock()) s->stop();
            });
        }));
    }

    struct Awaiter {
        std::shared_ptr<Impl> state;
        bool await_ready() const noexcept { return state->finished; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiting = handle; }
        void await_resume() const noexcept {}
    };
    Awaiter awaiter{state};
    co_await awaiter;
    onStop.reset();

    if (!state->startError.isEmpty() && !state->started) throw ProcessStartError(startFailureText(state->executable, state->startError));
    if (const std::optional<int> error = execFailure(state->status, state->errors))
        throw ProcessStartError(startFailureText(state->executable, systemErrorText(*error)));
    // Whatever the ended child reports, a stopped run was asked to end.
    if (state->stopped) throw Cancelled();
    bool timedOut;
    {
        std::lock_guard guard(state->lock);
        timedOut = state->timedOut;
    }
    if (timedOut) throw SummaryEngineError::timedOut();
    if (state->overflowed) throw ProcessOutputTooLarge(state->outputLimit);
    CLIProcessResult result;
    result.status = state->status;
    result.standardOutput = QString::fromUtf8(state->output);
    result.standardError = QString::fromUtf8(state->errors);
    co_return result;
}

}  // namespace velunt
