#include "platform/llm/compute_pool.h"


#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELUNT_CPU_RELAX() _mm_pause()
#else
#define VELUNT_CPU_RELAX() std::this_thread::yield()
#endif

namespace velunt::llm {

namespace {

std::atomic<int> g_threads{0};

// How long an idle worker keeps looking for the next loop before it sleeps: long enough to
// bridge the gaps between the loops of one token, short enough not to burn a core for nothing.
// After the first part it yields between looks, so that on a busy machine a preempted team member
// (holding a task the loop waits for) gets the core back sooner.
constexpr auto kSpin = std::chrono::microseconds(300);
constexpr auto kSpinBeforeYield = std::chrono::microseconds(30);

// Waits a little: a pause instruction while `since` is recent, then a yield.
inline void relax(int& count, std::chrono::steady_clock::time_point since) {
    if ((++count & 63) == 0 && std::chrono::steady_clock::now() - since > kSpinBeforeYield) std::this_thread::yield();
    else VELUNT_CPU_RELAX();
}

thread_local bool t_inTask = false;

class Team {
public:
    explicit Team(int workers) {
        m_threads.reserve(std::size_t(workers));
        for (int i = 0; i < workers; ++i) m_threads.emplace_back([this] { workerLoop(); });
    }

    ~Team() {
        m_stop.store(true);
        m_wake.fetch_add(1);
        m_wake.notify_all();
        for (auto& t : m_threads) t.join();
    }

    int workers() const { return int(m_threads.size()); }

    void run(int tasks, void (*call)(void*, int), void* context) {
        m_call = call;
        m_context = context;
        m_done.store(0, std::memory_order_relaxed);
        const std::uint64_t generation = (m_state.load(std::memory_order_relaxed) >> 32) + 1;
        m_state.store((generation << 32) | std::uint32_t(tasks));
        if (m_sleepers.load() > 0) {
            m_wake.fetch_add(1);
            m_wake.notify_all();
        }
        work(std::uint32_t(generation));
        const auto since = std::chrono::steady_clock::now();
        int count = 0;
        while (m_done.load(std::memory_order_acquire) != tasks) relax(count, since);
    }

private:
    // Takes tasks of loop `generation` until none is left. The state holds the generation and the
    // number of tasks not yet taken; a task is taken by counting that down, so a worker that
    // arrives late never takes a task of a later loop. A loop's fields are read only after one of
    // its tasks is taken: the loop cannot end (and be replaced) before that task is done.
    void work(std::uint32_t generation) {
        std::uint64_t s = m_state.load(std::memory_order_acquire);
        for (;;) {
            if (std::uint32_t(s >> 32) != generation || std::uint32_t(s) == 0) return;
            if (!m_state.compare_exchange_weak(s, s - 1, std::memory_order_acquire, std::memory_order_acquire)) continue;
            const int task = int(std::uint32_t(s) - 1);
            t_inTask = true;
            m_call(m_context, task);
            t_inTask = false;
            m_done.fetch_add(1, std::memory_order_release);
            s = m_state.load(std::memory_order_acquire);
        }
    }

    void workerLoop() {
        std::uint32_t seen = 0;
        for (;;) {
            const auto generation = std::uint32_t(m_state.load(std::memory_order_acquire) >> 32);
            if (generation != seen) {
                seen = generation;
                work(generation);
                continue;
            }
            if (m_stop.load()) return;
            // Spin a little for the next loop, then sleep until one is started.
            const auto since = std::chrono::steady_clock::now();
            bool changed = false;
            for (int i = 0; !changed;) {
                relax(i, since);
                changed = std::uint32_t(m_state.load(std::memory_order_relaxed) >> 32) != seen || m_stop.load(std::memory_order_relaxed);
                if ((i & 63) == 0 && std::chrono::steady_clock::now() - since > kSpin) break;
            }
            if (changed) continue;
            m_sleepers.fetch_add(1);
            const std::uint32_t wake = m_wake.load();
            if (std::uint32_t(m_state.load() >> 32) == seen && !m_stop.load()) m_wake.wait(wake);
            m_sleepers.fetch_sub(1);
        }
    }

    std::vector<std::thread> m_threads;
    std::atomic<std::uint64_t> m_state{0};  // generation << 32 | tasks not yet taken
    std::atomic<int> m_done{0};
    void (*m_call)(void*, int) = nullptr;
    void* m_context = nullptr;
    std::atomic<int> m_sleepers{0};
    std::atomic<std::uint32_t> m_wake{0};
    std::atomic<bool> m_stop{false};
};

std::mutex g_teamMutex;
std::unique_ptr<Team> g_team;

}  // namespace

void setComputeThreads(int threads) { g_threads = std::max(0, threads); }

int computeThreads() {
    const int n = g_threads.load();
    if (n > 0) return n;
    return std::max(1, int(std::thread::hardware_concurrency()));
}

namespace detail {

void runParallel(int tasks, void (*call)(void*, int), void* context) {
    const int threads = computeThreads();
    if (tasks == 1 || threads == 1 || t_inTask) {
        for (int t = 0; t < tasks; ++t) call(context, t);
        return;
    }
    std::lock_guard lock(g_teamMutex);
    if (!g_team || g_team->workers() != threads - 1) {
        g_team.reset();
        g_team = std::make_unique<Team>(threads - 1);
    }
    g_team->run(tasks, call, context);
}

}  // namespace detail

}  // namespace velunt::llm
