#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace velunt::test {

// True for test executables built with X11 (velunt_add_test(... X11)).
bool wantsX11();

// Path below the source tree ("tests/fixtures/x.wav").
QString sourcePath(const QString& relative);
// A folder for screenshots and other artefacts a person may want to look at: build/test-screens.
QString screenshotDir();

// Services started by scripts/with-test-services.sh; tests that need one skip without it.
bool hasPulseAudio();
bool hasKeyring();
bool hasDisplay();

// Runs the event loop until `done` is true or `timeout` passes; returns `done()`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs the event loop until `task` finishes and returns its result (rethrows its exception).
template <class T>
T await(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}
inline void await(QCoro::Task<>&& task) { QCoro::waitFor(std::move(task)); }

// Processes pending events (queued calls, posted resumptions) a few times over.
void drainEvents(int rounds = 3);

}  // namespace velunt::test
