#pragma once

// One run of a command-line tool as a child process: standard input written and closed, both
// outputs collected as they arrive up to a limit, a deadline, and cancellation. The tool runs
// below a small guard process that adopts everything the tool starts (also what leaves its
// session), so the deadline and cancellation reach all of it, and nothing the tool started
// outlives the run: when the tool exits, whatever it left running is killed before the run ends.
// Nor does anything outlive this program: when it goes away, however it goes, the guard ends the
// tree the way the deadline does.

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

// The child wrote more than the output limit to one of its outputs; it was ended there.
class ProcessOutputTooLarge : public Error {
public:
    explicit ProcessOutputTooLarge(qint64 limit);
    qint64 limit() const { return m_limit; }

private:
    qint64 m_limit;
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
    // it to exit. At the deadline (the whole seconds of `timeout`) the child and everything it
    // started get SIGTERM and, `killGrace` later, SIGKILL; the run then throws
    // SummaryEngineError::timedOut. A stop request ends them the same way, and the run then
    // throws Cancelled once they are gone, whatever status the ended child gives. Throws
    // ProcessStartError when the child cannot be started, ProcessOutputTooLarge past the output
    // limit. Main thread.
    QCoro::Task<CLIProcessResult> run(std::optional<QString> standardInput, std::chrono::milliseconds timeout,
                                      std::stop_token stop = {});

    // Stops the run like a stop request: the child and everything it started get SIGTERM and,
    // `killGrace` later, SIGKILL. Main thread.
    void terminate();

    // Most bytes kept of each output; a child that writes more is killed at once and the run
    // throws ProcessOutputTooLarge. Set before run().
    void setOutputLimit(qint64 bytes);
    static constexpr qint64 defaultOutputLimit = 4 * 1024 * 1024;

    static constexpr std::chrono::seconds killGrace{2};

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};

}  // namespace velunt
