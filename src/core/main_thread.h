#pragma once

// Getting work onto and off the main (GUI) thread.

#include "core/detached_work.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

namespace velunt {

bool isMainThread();

// Queues `fn` to run on the main thread (always later, never inline).
void runOnMain(std::function<void()> fn);

// Queues `fn` to run on `context`'s thread (always later, never inline); dropped when `context`
// is destroyed before its turn.
void runOn(QObject* context, std::function<void()> fn);

// co_await resumeOnMain(): continues on the main thread (at once when already there).
struct ResumeOnMain {
    bool await_ready() const noexcept { return isMainThread(); }
    void await_suspend(std::coroutine_handle<> handle) const {
        runOnMain([handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};
inline ResumeOnMain resumeOnMain() { return {}; }

namespace core_detail {
template <class R>
struct WorkerResult {
    std::optional<R> value;
    std::exception_ptr error;
};
template <>
struct WorkerResult<void> {
    std::exception_ptr error;
};
}  // namespace core_detail

// Runs `fn` on a thread of its own and resumes the awaiting coroutine on the main thread with
// its result (or its exception). For blocking work that must not stall the main thread. Nobody
// joins that thread: it counts as detached work (DetachedWork) from before it is made until it
// has let go of everything, so a quit that finds it still running leaves the process without
// destroying anything under it.
template <class F, class R = std::invoke_result_t<F>>
QCoro::Task<R> runOffMain(F fn) {
    struct Awaiter {
        F fn;
        std::shared_ptr<core_detail::WorkerResult<R>> result = std::make_shared<core_detail::WorkerResult<R>>();
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            std::thread([counted = DetachedWork(), work = std::optional<F>(std::move(fn)), result = result, handle]() mutable {
                // A local, so that it ends after everything else the thread holds.
                const DetachedWork running = std::move(counted);
                try {
                    if constexpr (std::is_void_v<R>) (*work)();
                    else result->value.emplace((*work)());
                } catch (...) {
                    result->error = std::current_exception();
                }
                // Whatever the work captured is released before the awaiting side goes on.
                work.reset();
                runOnMain([handle] { handle.resume(); });
                result.reset();
            }).detach();
        }
        R await_resume() {
            if (result->error) std::rethrow_exception(result->error);
            if constexpr (!std::is_void_v<R>) return std::move(*result->value);
        }
    };
    // A named awaiter: GCC 12 destroys a braced temporary inside a co_await expression twice,
    // which released the shared result early.
    Awaiter awaiter{std::move(fn)};
    co_return co_await awaiter;
}

}  // namespace velunt
