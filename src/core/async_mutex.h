#pragma once

// A lock for coroutines on one thread (the main thread): waiting suspends instead of blocking,
// and waiters get the lock in arrival order.
//
//   auto guard = co_await mutex.lock();   // released when `guard` goes away

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

namespace velunt {

class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* mutex) : m_mutex(mutex) {}
        Guard(Guard&& other) noexcept : m_mutex(std::exchange(other.m_mutex, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                m_mutex = std::exchange(other.m_mutex, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }
        void release() {
            if (m_mutex) std::exchange(m_mutex, nullptr)->unlock();
        }

    private:
        AsyncMutex* m_mutex = nullptr;
    };

    struct Awaiter {
        AsyncMutex* mutex;
        bool await_ready() {
            if (mutex->m_locked) return false;
            mutex->m_locked = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { mutex->m_waiters.push_back(handle); }
        Guard await_resume() { return Guard(mutex); }
    };

    Awaiter lock() { return Awaiter{this}; }
    bool isLocked() const { return m_locked; }

private:
    void unlock() {
        if (m_waiters.empty()) {
            m_locked = false;
            return;
        }
        // Hand the lock straight to the next waiter (it stays locked).
        auto next = m_waiters.front();
        m_waiters.pop_front();
        next.resume();
    }

    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

}  // namespace velunt
