#include "core/main_thread.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <memory>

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
