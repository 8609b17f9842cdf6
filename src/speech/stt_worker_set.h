#pragma once

// The recognition workers an engine started: the current one (what `stop()` ends) and every one
// ever started (what the engine's destructor cancels and joins). A worker whose event stream is
// cancelled by its reader is cancelled too. `Worker` has start(), cancel() and join().

#include "core/channel.h"
#include "pipeline/stt_event.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velunt {

template <class Worker>
class STTWorkerSet {
public:
    // Registers the worker as the current one and starts it.
    void launch(const std::shared_ptr<Worker>& worker, Sender<STTEvent>& events) {
        std::weak_ptr<Worker> weak = worker;
        events.onTermination([weak](ChannelTermination termination) {
            if (termination != ChannelTermination::cancelled) return;
            if (auto running = weak.lock()) running->cancel();
        });
        {
            std::lock_guard lock(m_mutex);
            m_current = worker;
            m_all.push_back(worker);
        }
        worker->start();
    }

    // The current worker, which is no longer current afterwards (none when there is none).
    std::shared_ptr<Worker> takeCurrent() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_current, nullptr);
    }

    // Cancels every worker ever started and waits for their threads.
    void cancelAndJoinAll() {
        std::vector<std::shared_ptr<Worker>> workers;
        {
            std::lock_guard lock(m_mutex);
            workers.swap(m_all);
            m_current.reset();
        }
        for (const auto& worker : workers) worker->cancel();
        for (const auto& worker : workers) worker->join();
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<Worker> m_current;
    std::vector<std::shared_ptr<Worker>> m_all;
};

}  // namespace velunt
