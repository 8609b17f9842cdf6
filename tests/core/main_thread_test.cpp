#include "core/main_thread.h"

#include "core/detached_work.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace velunt;

namespace {

QCoro::Task<int> offMainSum(std::shared_ptr<int> value) {
    auto work = [value] { return *value + 1; };
    auto task = runOffMain(std::move(work));
    co_return co_await task;
}

}  // namespace

// The awaiting coroutine resumes on the main thread with the result, and everything the work
// captured is released exactly once.
TEST(RunOffMain, ResultAndCapturesAreReleasedOnce) {
    auto value = std::make_shared<int>(41);
    std::weak_ptr<int> watch = value;
    for (int round = 0; round < 50; ++round) EXPECT_EQ(test::await(offMainSum(value)), 42);
    EXPECT_TRUE(test::waitUntil([&] { return value.use_count() == 1; }));
    value.reset();
    EXPECT_TRUE(watch.expired());
}

// Everything the work captured is gone by the time the awaiting coroutine resumes (a model or an
// engine held only by the work is released when the caller goes on).
TEST(RunOffMain, CapturesAreReleasedBeforeTheAwaiterResumes) {
    auto body = [](std::shared_ptr<int> value) -> QCoro::Task<long> {
        std::weak_ptr<int> watch = value;
        auto work = [value = std::move(value)] { return *value; };
        auto task = runOffMain(std::move(work));
        co_await task;
        co_return watch.use_count();
    };
    for (int round = 0; round < 20; ++round) EXPECT_EQ(test::await(body(std::make_shared<int>(round))), 0);
}

// The thread of a piece of off-main work is known to a quit for its whole life: counted as
// detached work as soon as the work is handed over (before the thread runs anything) and until
// the thread has let go of it, also when the work throws.
TEST(RunOffMain, CountsAsDetachedWorkForTheWholeLifeOfItsThread) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "work that throws" : "work that returns");
        // The threads of earlier work may still be letting go of it.
        ASSERT_TRUE(test::waitUntil([] { return DetachedWork::count() == 0; }, std::chrono::seconds(60)));
        const int before = DetachedWork::count();
        std::atomic<bool> started{false}, release{false};
        auto body = [&]() -> QCoro::Task<int> {
            auto work = [&] {
                started = true;
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (throws) throw std::runtime_error("failed");
                return 7;
            };
            auto task = runOffMain(std::move(work));
            co_return co_await task;
        };
        QCoro::Task<int> running = body();  // runs up to its first suspension: the thread is made
        EXPECT_EQ(DetachedWork::count(), before + 1);
        ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));
        EXPECT_EQ(DetachedWork::count(), before + 1);
        release = true;
        if (throws) EXPECT_THROW(test::await(std::move(running)), std::runtime_error);
        else EXPECT_EQ(test::await(std::move(running)), 7);
        EXPECT_TRUE(test::waitUntil([&] { return DetachedWork::count() == before; }, std::chrono::seconds(60)));
    }
}

// Calls queued from worker threads run on the context's thread, in the order each thread queued
// them, with everything the worker wrote before queueing visible; a call whose context is gone by
// its turn is dropped.
TEST(RunOn, RunsOnTheContextsThreadInOrderAndDropsCallsForDestroyedContexts) {
    QObject onMain;
    auto seen = std::make_shared<std::vector<int>>();
    std::atomic<bool> offMain{false};
    std::thread producer([&, seen] {
        for (int i = 0; i < 200; ++i) {
            auto value = std::make_shared<int>(i);  // written here, read on the main thread
            runOn(&onMain, [value, seen, &offMain] {
                if (!isMainThread()) offMain = true;
                seen->push_back(*value);
            });
        }
        runOnMain([seen] { seen->push_back(-1); });
    });
    producer.join();
    ASSERT_TRUE(test::waitUntil([&] { return seen->size() == 201; }));
    for (int i = 0; i < 200; ++i) EXPECT_EQ((*seen)[std::size_t(i)], i);
    EXPECT_EQ(seen->back(), -1);
    EXPECT_FALSE(offMain);

    bool ran = false;
    auto* doomed = new QObject;
    runOn(doomed, [&ran] { ran = true; });
    delete doomed;
    bool marker = false;
    runOnMain([&marker] { marker = true; });
    ASSERT_TRUE(test::waitUntil([&] { return marker; }));
    EXPECT_FALSE(ran);

    QThread worker;
    worker.start();
    auto* onWorker = new QObject;
    onWorker->moveToThread(&worker);
    std::atomic<QThread*> ranOn{nullptr};
    runOn(onWorker, [&ranOn] { ranOn = QThread::currentThread(); });
    EXPECT_TRUE(test::waitUntil([&] { return ranOn.load() != nullptr; }));
    EXPECT_EQ(ranOn.load(), &worker);
    worker.quit();
    worker.wait();
    delete onWorker;  // its thread has ended
}
