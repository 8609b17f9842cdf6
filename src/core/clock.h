#pragma once

// Time for everything that sleeps, debounces or runs periodically. Production code uses
// Clock::system() (steady clock, precise Qt timers); tests use ManualClock and move virtual time
// forward, so no test waits on the wall clock.

#include <QDateTime>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace velunt {

using namespace std::chrono_literals;

class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled) : m_cancelled(std::move(cancelled)) {}
    // The scheduled function will not run (when it has not run yet).
    void cancel() const {
        if (m_cancelled) m_cancelled->store(true);
    }
    bool isActive() const { return m_cancelled && !m_cancelled->load(); }

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    // Monotonic time.
    virtual TimePoint now() const = 0;
    // Wall-clock time (UTC), for time stamps that are stored or shown.
    virtual QDateTime currentDateTime() const = 0;

    // Worker threads: blocks until `deadline`; false when `stop` was requested first.
    virtual bool sleepUntil(TimePoint deadline, std::stop_token stop = {}) = 0;
    bool sleepFor(Duration duration, std::stop_token stop = {}) { return sleepUntil(now() + duration, std::move(stop)); }

    // Main thread: runs `fn` on the main thread once `delay` has passed, unless cancelled first.
    virtual TimerHandle schedule(Duration delay, std::function<void()> fn) = 0;

    // Main thread, in a coroutine: co_await clock.sleep(1.5s, token). Throws Cancelled when
    // `stop` is requested before the time is up.
    QCoro::Task<> sleep(Duration duration, std::stop_token stop = {});

    // The process-wide production clock.
    static std::shared_ptr<Clock> system();
};

// Virtual time for tests. `advance` runs, on the calling thread and in deadline order, every
// scheduled function that falls due, resumes due coroutine sleeps and wakes blocked sleepers.
class ManualClock : public Clock {
public:
    ManualClock();

    TimePoint now() const override;
    QDateTime currentDateTime() const override;
    bool sleepUntil(TimePoint deadline, std::stop_token stop = {}) override;
    TimerHandle schedule(Duration delay, std::function<void()> fn) override;

    void advance(Duration duration);
    void setCurrentDateTime(const QDateTime& dateTime);
    // Scheduled functions not yet run or cancelled.
    std::size_t pendingCount() const;
    // Threads currently blocked in sleepUntil.
    int blockedSleepers() const;

private:
    struct Entry {
        std::function<void()> fn;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    mutable std::mutex m_mutex;
    std::condition_variable_any m_cv;
    TimePoint m_now;
    QDateTime m_wallStart;
    TimePoint m_wallAnchor;
    std::multimap<TimePoint, Entry> m_entries;
    int m_blocked = 0;
};

}  // namespace velunt
