#pragma once

// A lock-protected optional shared object: written on the main thread, read by worker loops.
// The lock guards only the pointer; callers use the object after releasing it.

#include <memory>
#include <mutex>
#include <utility>

namespace velunt {

template <class T>
class LockedSlot {
public:
    std::shared_ptr<T> get() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void set(std::shared_ptr<T> value) {
        std::shared_ptr<T> old;
        {
            std::lock_guard lock(m_mutex);
            old = std::exchange(m_value, std::move(value));
        }
    }
    std::shared_ptr<T> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_value, nullptr);
    }
    void clear() { set(nullptr); }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<T> m_value;
};

}  // namespace velunt
