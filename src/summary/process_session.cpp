#include "summary/process_session.h"

#include "core/main_thread.h"
#include "summary/summary_engine.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <coroutine>
#include <functional>
#include <mutex>

#include <signal.h>
#include <unistd.h>

namespace velunt {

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
    // A stop, deadline or kill that came before the start was confirmed is carried out once it is.
    bool termWhenStarted = false;
    bool killWhenStarted = false;

    TimerHandle deadline;
    TimerHandle killTimer;
    std::coroutine_handle<> waiting;

    void signalGroup(int signal) {
        if (pid <= 0) return;
        if (::kill(-static_cast<pid_t>(pid), signal) != 0) ::kill(static_cast<pid_t>(pid), signal);
    }
    bool running() const { return started && !finished; }
    // Sends `signal` now, or once the start is confirmed.
    void signalOrDefer(int signal) {
        if (running()) signalGroup(signal);
        else if (!finished) (signal == SIGKILL ? killWhenStarted : termWhenStarted) = true;
    }

    void drain() {
        if (!process) return;
        output += process->readAllStandardOutput();
        errors += process->readAllStandardError();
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
        if (d->process) d->process->waitForFinished(1000);
    }
    d->killTimer.cancel();
    if (d->process) d->process->disconnect();
}

void ProcessSession::terminate() {
    if (d->running()) d->signalGroup(SIGTERM);
}

QCoro::Task<CLIProcessResult> ProcessSession::run(std::optional<QString> standardInput, std::chrono::milliseconds timeout,
                                                  std::stop_token stop) {
    std::shared_ptr<Impl> state = d;
    if (state->used) throw ProcessStartError(QStringLiteral("process session already used"));
    state->used = true;

    state->process = std::make_unique<QProcess>();
    QProcess* process = state->process.get();
    process->setProgram(state->executable);
    process->setArguments(state->arguments);
    process->setWorkingDirectory(state->workingDirectory);
    QProcessEnvironment environment;
    for (auto it = state->environment.cbegin(); it != state->environment.cend(); ++it) environment.insert(it.key(), it.value());
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // Its own session: no controlling terminal, and one process group for the deadline to end.
    process->setChildProcessModifier([] { ::setsid(); });

    std::weak_ptr<Impl> weak = state;
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [weak] {
        if (auto s = weak.lock()) s->output += s->process->readAllStandardOutput();
    });
    QObject::connect(process, &QProcess::readyReadStandardError, process, [weak] {
        if (auto s = weak.lock()) s->errors += s->process->readAllStandardError();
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
        bool timedOut;
        {
            std::lock_guard guard(s->lock);
            timedOut = s->timedOut;
        }
        // What a timed-out run left behind (a helper that ignored SIGTERM) goes at once.
        if (timedOut) s->signalGroup(SIGKILL);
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
            s->signalOrDefer(SIGTERM);
            s->killTimer = s->clock->schedule(killGrace, [weak] {
                if (auto s2 = weak.lock()) s2->signalOrDefer(SIGKILL);
            });
        });
    }

    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (stop.stop_possible()) {
        onStop.emplace(stop, std::function<void()>([weak] {
            runOnMain([weak] {
                if (auto s = weak.lock()) {
                    s->signalOrDefer(SIGTERM);
                }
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

    if (!state->startError.isEmpty() && !state->started)
        throw ProcessStartError(QCoreApplication::translate("ProcessSession", "%1을(를) 실행하지 못했습니다: %2")
                                    .arg(state->executable, state->startError));
    bool timedOut;
    {
        std::lock_guard guard(state->lock);
        timedOut = state->timedOut;
    }
    if (timedOut) throw SummaryEngineError::timedOut();
    CLIProcessResult result;
    result.status = state->status;
    result.standardOutput = QString::fromUtf8(state->output);
    result.standardError = QString::fromUtf8(state->errors);
    co_return result;
}

}  // namespace velunt
