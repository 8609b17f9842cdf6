#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>
#include <functional>

namespace velunt::test {

// True for test executables built with X11 (velunt_add_test(... X11)).
bool wantsX11();

// Path below the source tree ("tests/fixtures/x.wav").
QString sourcePath(const QString& relative);
// A folder for screenshots and other artefacts a person may want to look at: build/test-screens.
QString screenshotDir();

// Services started by scripts/with-test-services.sh; tests that need one skip without it.
// A sound server that was started but has died since is a fatal failure of the calling test, not
// a skip: asked in a fixture's SetUp(), it keeps the test's body from running.
bool hasPulseAudio();
bool hasKeyring();
bool hasDisplay();

// The process has ended (gone, or a zombie waiting for its parent).
bool processGone(qint64 pid);
// Live processes of anyone whose command line holds `argument` as one of its words.
int processesWithArgument(const QByteArray& argument);

// Runs the event loop until `done` is true or `timeout` passes; returns `done()`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs the event loop until `task` finishes and returns its result (rethrows its exception).
// (QCoro::waitFor alone never returns when the awaited task throws.)
template <class T>
T await(QCoro::Task<T>&& task) {
    std::exception_ptr error;
    auto guarded = [](QCoro::Task<T> inner, std::exception_ptr& failure) -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await std::move(inner);
        } catch (...) {
            failure = std::current_exception();
        }
        co_return std::nullopt;
    };
    std::optional<T> result = QCoro::waitFor(guarded(std::move(task), error));
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}
inline void await(QCoro::Task<>&& task) {
    std::exception_ptr error;
    auto guarded = [](QCoro::Task<> inner, std::exception_ptr& failure) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    QCoro::waitFor(guarded(std::move(task), error));
    if (error) std::rethrow_exception(error);
}

// Processes pending events (queued calls, posted resumptions) a few times over.
void drainEvents(int rounds = 3);

}  // namespace velunt::test
