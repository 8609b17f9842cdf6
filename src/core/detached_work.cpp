#include "core/detached_work.h"

#include <atomic>
#include <utility>

namespace velunt {

namespace {

// Constant-initialised and trivially destroyed: still there for a thread that ends during exit.
constinit std::atomic<int> g_running{0};

}  // namespace

DetachedWork::DetachedWork() { g_running.fetch_add(1, std::memory_order_relaxed); }

DetachedWork::DetachedWork(DetachedWork&& other) noexcept : m_counted(std::exchange(other.m_counted, false)) {}

DetachedWork::~DetachedWork() {
    if (m_counted) g_running.fetch_sub(1, std::memory_order_release);
}

int DetachedWork::count() { return g_running.load(std::memory_order_acquire); }

}  // namespace velunt
