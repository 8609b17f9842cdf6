// The compute threads run every task of a loop exactly once, also with loops started from several
// threads at once, loops inside tasks and a changed thread count.

#include "platform/llm/compute_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace velunt {
namespace {

TEST(ComputePool, RunsEveryTaskOnceAcrossLoopsCallersAndThreadCounts) {
    for (const int threads : {1, 3, 4}) {
        llm::setComputeThreads(threads);
        // Many short loops in a row, as one generated token makes.
        for (const int tasks : {1, 2, 7, 64, 1000}) {
            for (int round = 0; round < 20; ++round) {
                std::vector<std::atomic<int>> hits(static_cast<std::size_t>(tasks));
                llm::parallelFor(tasks, [&](int t) { hits[std::size_t(t)].fetch_add(1); });
                for (int t = 0; t < tasks; ++t) ASSERT_EQ(hits[std::size_t(t)].load(), 1) << threads << " threads, task " << t;
            }
        }
    }

    // Two callers at once take turns; a loop inside a task runs on that task's thread.
    llm::setComputeThreads(4);
    std::atomic<long> total{0};
    auto caller = [&] {
        for (int round = 0; round < 200; ++round)
            llm::parallelFor(16, [&](int) { llm::parallelFor(3, [&](int t) { total.fetch_add(t + 1); }); });
    };
    std::thread a(caller), b(caller);
    a.join();
    b.join();
    EXPECT_EQ(total.load(), 2L * 200 * 16 * 6);
    llm::setComputeThreads(1);
}

}  // namespace
}  // namespace velunt
