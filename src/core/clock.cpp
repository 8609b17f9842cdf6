/*
 * Provides time, blocking sleeps, timers and awaitable sleeps, on the real clock or on one that
 * moves only when told to. Clock::sleep is built on schedule(), so it works the same way with both
 * clocks. A timer and its TimerHandle share one atomic flag; whoever sets it first decides whether
 * the function runs.
 */
#include "core/clock.h"

#include "core/errors.h"
#include "core/main_thread.h"

#include <QCoreApplication>
#include <QTimer>

#include <thread>

namespace velunt {

namespace {

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    QDateTime currentDateTime() const override { return QDateTime::currentDateTimeUtc(); }

    bool sleepUntil(TimePoint deadline, std::stop_token stop) override {
        std::mutex mutex;
        std::condition_variable_any cv;
        std::unique_lock lock(mutex);
        // The predicate is never true, so spurious wake-ups are ignored and only the deadline or a
        // stop request ends the wait.
        cv.wait_until(lock, stop, deadline, [] { return false; });
        return !stop.stop_requested();
    }

    TimerHandle schedule(Duration delay, std::function<void()> fn) override {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        // Rounded up so that the timer is not asked to fire early: 1.2 ms becomes 2 ms. Negative
        // delays become 0 below.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
        runOnMain([cancelled, fn = std::move(fn), ms]() mutable {
            QTimer::singleShot(std::max<qint64>(0, ms), Qt::PreciseTimer, QCoreApplication::instance(),
                               [cancelled, fn = std::move(fn)] {
                                   if (!cancelled->exchange(true)) fn();
                               });
        });
        return TimerHandle(cancelled);
    }
};

// Shared by the awaiter, the timer and the stop callback, so a late callback still finds valid
// memory after the coroutine has gone on. `done` lets only the first of them resume the handle; a
// second resume would be undefined behaviour.
struct SleepState {
    std::coroutine_handle<> handle;
    bool done = false;
    bool cancelled = false;
    TimerHandle timer;
};

class SleepAwaiter {
public:
    SleepAwaiter(Clock& clock, Clock::Duration duration, std::stop_token stop)
        : m_clock(clock), m_duration(duration), m_stop(std::move(stop)), m_state(std::make_shared<SleepState>()) {}

    // An already stopped token skips the suspension, and await_resume then throws at once.
    bool await_ready() const { return m_stop.stop_requested(); }

    void await_suspend(std::coroutine_handle<> handle) {
        m_state->handle = handle;
        auto state = m_state;
        m_state->timer = m_clock.schedule(m_duration, [state] {
            if (state->done) return;
            state->done = true;
            state->handle.resume();
        });
        if (m_stop.stop_possible()) {
            m_callback = std::make_shared<std::stop_callback<std::function<void()>>>(m_stop, [state] {
                // A stop callback runs on the thread that requests the stop; the coroutine must be
                // resumed on the main thread instead.
                runOnMain([state] {
                    if (state->done) return;
                    state->done = true;
                    state->cancelled = true;
                    state->timer.cancel();
                    state->handle.resume();
                });
            });
        }
    }

    void await_resume() {
        m_callback.reset();
        // A stop requested after the timer fired but before this point also counts as
        // cancellation.
        if (m_state->cancelled || m_stop.stop_requested()) throw Cancelled();
    }

private:
    Clock& m_clock;
    Clock::Duration m_duration;
    std::stop_token m_stop;
    std::shared_ptr<SleepState> m_state;
    std::shared_ptr<std::stop_callback<std::function<void()>>> m_callback;
};

}  // namespace

// The clock is held by reference and has to outlive the sleep.
QCoro::Task<> Clock::sleep(Duration duration, std::stop_token stop) {
    SleepAwaiter awaiter(*this, duration, std::move(stop));
    co_await awaiter;
}

std::shared_ptr<Clock> Clock::system() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

ManualClock::ManualClock()
    : m_now(TimePoint{} + std::chrono::hours(1)),
      m_wallStart(QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC)),
      m_wallAnchor(m_now) {}

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

QDateTime ManualClock::currentDateTime() const {
    std::lock_guard lock(m_mutex);
    // Wall time follows the manual clock from an anchor: 90 s after the 9:00 start it reads
    // 9:01:30. Setting the date moves the anchor to the present.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_now - m_wallAnchor).count();
    return m_wallStart.addMSecs(ms);
}

void ManualClock::setCurrentDateTime(const QDateTime& dateTime) {
    std::lock_guard lock(m_mutex);
    m_wallStart = dateTime.toUTC();
    m_wallAnchor = m_now;
}

bool ManualClock::sleepUntil(TimePoint deadline, std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    // Counted while waiting and announced through m_cv, so that another thread can see that a
    // sleeper has arrived before it advances the time.
    ++m_blocked;
    m_cv.notify_all();
    const bool reached = m_cv.wait(lock, stop, [&] { return m_now >= deadline; });
    --m_blocked;
    m_cv.notify_all();
    return reached && !stop.stop_requested();
}

// Even a zero delay runs nothing here; the function waits for the next advance() and runs on the
// thread that calls it.
TimerHandle ManualClock::schedule(Duration delay, std::function<void()> fn) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_mutex);
    m_entries.emplace(m_now + std::max(delay, Duration::zero()), Entry{std::move(fn), cancelled});
    return TimerHandle(cancelled);
}

// Steps through the due entries one at a time, setting the time to each one's due moment before
// running it. The lock is released around the function, so it may read the clock or schedule more,
// and what it adds within the target runs in the same call: when advancing 10 ms, a timer at 3 ms
// that schedules another 5 ms later fires at 3 and 8, and the clock ends at 10.
void ManualClock::advance(Duration duration) {
    TimePoint target;
    {
        std::lock_guard lock(m_mutex);
        target = m_now + duration;
    }
    for (;;) {
        Entry entry;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_entries.begin();
            if (it == m_entries.end() || it->first > target) {
                m_now = target;
                break;
            }
            m_now = std::max(m_now, it->first);
            entry = std::move(it->second);
            m_entries.erase(it);
        }
        m_cv.notify_all();
        if (!entry.cancelled->exchange(true)) entry.fn();
    }
    m_cv.notify_all();
}

// Cancelled entries stay in the container until advance() passes them, so they have to be left out
// of the count.
std::size_t ManualClock::pendingCount() const {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& [_, entry] : m_entries)
        if (!entry.cancelled->load()) ++n;
    return n;
}

int ManualClock::blockedSleepers() const {
    std::lock_guard lock(m_mutex);
    return m_blocked;
}

}  // namespace velunt
