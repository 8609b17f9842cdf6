#pragma once

// One run of a command-line tool as a child process: standard input written and closed, both
// outputs collected as they arrive, a deadline, and cancellation. The child leads a session (and
// process group) of its own, so the deadline and cancellation reach everything it started.

#include "core/clock.h"
#include "core/errors.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

namespace velunt {

struct CLIProcessResult {
    std::int32_t status = 0;   // exit status, or the signal number for a child ended by a signal
    QString standardOutput;    // UTF-8, invalid sequences replaced
    QString standardError;
    bool operator==(const CLIProcessResult&) const = default;
};

// The child could not be started.
class ProcessStartError : public Error {
public:
    using Error::Error;
};

class ProcessSession {
public:
    using Environment = QMap<QString, QString>;

    // Nothing is started yet.
    ProcessSession(QString executable, QStringList arguments, QString workingDirectory, Environment environment,
                   std::shared_ptr<Clock> clock = Clock::system());
    ~ProcessSession();
    ProcessSession(const ProcessSession&) = delete;
    ProcessSession& operator=(const ProcessSession&) = delete;

    // Starts the child (once), writes `standardInput` (none: end of input at once) and waits for
    // it to exit. At the deadline (the whole seconds of `timeout`) the child's process group gets
    // SIGTERM and, `killGrace` later, SIGKILL; the run then throws SummaryEngineError::timedOut.
    // A stop request terminates the group the same way, and the run ends with the child's status.
    // Throws ProcessStartError when the child cannot be started. Main thread.
    QCoro::Task<CLIProcessResult> run(std::optional<QString> standardInput, std::chrono::milliseconds timeout,
                                      std::stop_token stop = {});

    // Asks a running child (and its process group) to terminate.
    void terminate();

    static constexpr std::chrono::seconds killGrace{2};

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};

}  // namespace velunt
