#pragma once

// The threads the numeric kernels run on: a persistent team (computeThreads() - 1 workers, the
// calling thread is the last member) that takes the tasks of one parallel loop at a time. Workers
// spin briefly between loops, so the many short loops of one generated token cost no thread
// wake-ups, and sleep when no work comes.

#include <cstdint>
#include <type_traits>
#include <utility>

namespace velunt::llm {

// Threads the numeric kernels use (0 = all processors).
void setComputeThreads(int threads);
int computeThreads();

namespace detail {
void runParallel(int tasks, void (*call)(void*, int), void* context);
}

// Calls fn(task) for every task in [0, tasks) on the compute threads and returns when all are
// done. Tasks are handed out one by one, so they may differ in cost. Loops from several threads
// take turns; a loop started inside a task runs on the calling thread alone. Tasks must not
// throw.
template <typename F>
void parallelFor(int tasks, F&& fn) {
    if (tasks <= 0) return;
    using Fn = std::remove_reference_t<F>;
    detail::runParallel(
        tasks, [](void* context, int task) { (*static_cast<Fn*>(context))(task); },
        const_cast<void*>(static_cast<const void*>(&fn)));
}

}  // namespace velunt::llm
