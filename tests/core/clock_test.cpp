/*
 * Drives ManualClock through virtual time and checks Clock::system against the real event loop. On
 * a ManualClock, advance runs due callbacks, resumes sleeping coroutines and wakes threads blocked
 * in sleepFor, while a stop request ends a sleep without any time passing. A test has to get its
 * sleeper waiting before it advances, because a sleep counts from the virtual time at which it
 * starts.
 */
#include "core/clock.h"

#include "core/errors.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QThread>

#include <thread>

using namespace velunt;

TEST(ManualClock, ScheduledWorkRunsInDeadlineOrderWhenTimeAdvances) {
    ManualClock clock;
    std::vector<int> order;
    clock.schedule(300ms, [&] { order.push_back(3); });
    clock.schedule(100ms, [&] { order.push_back(1); });
    auto cancelled = clock.schedule(200ms, [&] { order.push_back(2); });
    cancelled.cancel();
    clock.advance(150ms);
    EXPECT_EQ(order, std::vector<int>{1});
    clock.advance(1s);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    // Cancelled work must leave the queue as well as work that ran.
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(ManualClock, WorkScheduledWhileAdvancingRunsWhenDue) {
    ManualClock clock;
    std::vector<double> at;
    const auto t0 = clock.now();
    std::function<void()> tick = [&] {
        // Inside a callback now() is that callback's own deadline, not the end of the advance, so
        // one step of 1 s records 0.1, 0.2 and 0.3.
        at.push_back(std::chrono::duration<double>(clock.now() - t0).count());
        if (at.size() < 3) clock.schedule(100ms, tick);
    };
    clock.schedule(100ms, tick);
    clock.advance(1s);
    EXPECT_EQ(at, (std::vector<double>{0.1, 0.2, 0.3}));
}

TEST(ManualClock, CoroutineSleepResumesOnlyWhenVirtualTimePasses) {
    ManualClock clock;
    bool woke = false;
    auto sleeper = [&]() -> QCoro::Task<> {
        co_await clock.sleep(1500ms);
        woke = true;
    };
    // A QCoro task starts running when called, so the sleep is already registered before the first
    // advance.
    auto task = sleeper();
    clock.advance(1499ms);
    EXPECT_FALSE(woke);
    clock.advance(1ms);
    EXPECT_TRUE(woke);
    test::await(std::move(task));
}

TEST(ManualClock, CoroutineSleepThrowsCancelledOnStop) {
    ManualClock clock;
    std::stop_source stop;
    bool cancelled = false;
    auto sleeper = [&]() -> QCoro::Task<> {
        try {
            co_await clock.sleep(10s, stop.get_token());
        } catch (const Cancelled&) {
            cancelled = true;
        }
    };
    auto task = sleeper();
    // Virtual time never moves here, so only the stop can end the 10 s sleep.
    stop.request_stop();
    test::await(std::move(task));
    EXPECT_TRUE(cancelled);
}

TEST(ManualClock, BlockedWorkerWakesOnAdvanceOrStop) {
    ManualClock clock;
    std::atomic<int> result{-1};
    std::thread worker([&] { result = clock.sleepFor(2s) ? 1 : 0; });
    // Without this wait the first advance could come before sleepFor; the deadline would then be 3
    // s, the clock would stop at 2 s and join would hang.
    ASSERT_TRUE(test::waitUntil([&] { return clock.blockedSleepers() == 1; }));
    clock.advance(1s);
    // Real time for a wrongly woken worker to store its result; -1 means it is still blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(result.load(), -1);
    clock.advance(1s);
    worker.join();
    EXPECT_EQ(result.load(), 1);

    std::stop_source stop;
    std::thread stopped([&] { result = clock.sleepFor(1h, stop.get_token()) ? 1 : 0; });
    ASSERT_TRUE(test::waitUntil([&] { return clock.blockedSleepers() == 1; }));
    stop.request_stop();
    stopped.join();
    // The first worker left 1 here, so 0 can only come from the stopped sleep.
    EXPECT_EQ(result.load(), 0);
}

TEST(SystemClock, ScheduleRunsOnTheMainThread) {
    auto clock = Clock::system();
    bool ran = false;
    // The flag stays false if the callback runs on another thread, so the wait below fails in that
    // case too.
    clock->schedule(1ms, [&] { ran = QThread::currentThread() == QCoreApplication::instance()->thread(); });
    EXPECT_TRUE(test::waitUntil([&] { return ran; }));
}
