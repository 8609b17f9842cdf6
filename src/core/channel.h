#pragma once

// A closable, thread-safe stream of values between one producer side and one consumer.
//
//   auto [tx, rx] = makeChannel<AudioChunk>(64);   // keep the newest 64 when the consumer lags
//   tx.send(chunk);  tx.finish();                  // or tx.finish(std::make_exception_ptr(...))
//   while (auto v = rx.receive(stopToken)) ...     // worker threads: blocking
//   while (auto v = co_await rx.next()) ...        // main thread: awaitable
//
// The termination callback runs once: when the producer finishes the stream or when the consumer
// goes away (its Receiver is destroyed or cancelled). After that, send() drops values.

#include "core/errors.h"
#include "core/main_thread.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QCoreApplication>

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace velunt {

enum class ChannelTermination { finished, cancelled };

namespace core_detail {

template <class T>
class ChannelState {
public:
    explicit ChannelState(std::size_t keepNewest) : m_keepNewest(keepNewest) {}

    bool send(T value) {
        Waiter waiter;
        {
            std::lock_guard lock(m_mutex);
            if (m_terminated) return false;
            m_buffer.push_back(std::move(value));
            if (m_keepNewest > 0) {
                while (m_buffer.size() > m_keepNewest) {
                    m_buffer.pop_front();
                    ++m_dropped;
                }
            }
            waiter = std::exchange(m_waiter, {});
        }
        m_cv.notify_all();
        resume(waiter);
        return true;
    }

    void finish(std::exception_ptr error) {
        std::function<void(ChannelTermination)> callback;
        Waiter waiter;
        {
            std::lock_guard lock(m_mutex);
            if (m_terminated) return;
            m_terminated = true;
            m_error = std::move(error);
            callback = std::exchange(m_onTermination, {});
            waiter = std::exchange(m_waiter, {});
        }
        m_cv.notify_all();
        if (callback) callback(ChannelTermination::finished);
        resume(waiter);
    }

    void cancel() {
        std::function<void(ChannelTermination)> callback;
        Waiter waiter;
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
            m_buffer.clear();
            if (!m_terminated) {
                m_terminated = true;
                callback = std::exchange(m_onTermination, {});
            }
            waiter = std::exchange(m_waiter, {});
        }
        m_cv.notify_all();
        if (callback) callback(ChannelTermination::cancelled);
        resume(waiter);
    }

    void setOnTermination(std::function<void(ChannelTermination)> callback) {
        bool alreadyEnded = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_terminated) alreadyEnded = true;
            else m_onTermination = std::move(callback);
        }
        if (alreadyEnded && callback) callback(m_cancelled ? ChannelTermination::cancelled : ChannelTermination::finished);
    }

    std::optional<T> receive(std::stop_token stop) {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, stop, [this] { return !m_buffer.empty() || m_terminated; });
        if (stop.stop_requested() && m_buffer.empty()) return std::nullopt;
        return takeLocked();
    }

    std::optional<T> tryReceive(bool* ended) {
        std::unique_lock lock(m_mutex);
        if (m_buffer.empty() && !m_terminated) {
            if (ended) *ended = false;
            return std::nullopt;
        }
        if (ended) *ended = m_buffer.empty();
        return takeLocked();
    }

    // Awaiting from a thread with a Qt event loop.
    bool readyLocked() const { return !m_buffer.empty() || m_terminated; }
    bool ready() {
        std::lock_guard lock(m_mutex);
        return readyLocked();
    }
    bool suspend(std::coroutine_handle<> handle, QObject* context) {
        std::lock_guard lock(m_mutex);
        if (readyLocked()) return false;
        m_waiter = Waiter{handle, QPointer<QObject>(context)};
        return true;
    }
    std::optional<T> resumeValue() {
        std::unique_lock lock(m_mutex);
        return takeLocked();
    }

    bool isTerminated() const {
        std::lock_guard lock(m_mutex);
        return m_terminated;
    }
    std::size_t droppedCount() const {
        std::lock_guard lock(m_mutex);
        return m_dropped;
    }
    std::size_t bufferedCount() const {
        std::lock_guard lock(m_mutex);
        return m_buffer.size();
    }

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        QPointer<QObject> context;
    };

    // Takes the next value; at the end of a stream that failed, throws its error (once).
    std::optional<T> takeLocked() {
        if (!m_buffer.empty()) {
            T value = std::move(m_buffer.front());
            m_buffer.pop_front();
            return value;
        }
        if (m_error && !m_cancelled) {
            auto error = std::exchange(m_error, {});
            std::rethrow_exception(error);
        }
        return std::nullopt;
    }

    static void resume(const Waiter& waiter) {
        if (!waiter.handle) return;
        QObject* context = waiter.context ? waiter.context.data() : nullptr;
        if (!context) return;  // the awaiting side's thread is gone
        auto handle = waiter.handle;
        runOn(context, [handle] { handle.resume(); });
    }

    mutable std::mutex m_mutex;
    std::condition_variable_any m_cv;
    std::deque<T> m_buffer;
    std::size_t m_keepNewest;
    std::size_t m_dropped = 0;
    bool m_terminated = false;
    bool m_cancelled = false;
    std::exception_ptr m_error;
    std::function<void(ChannelTermination)> m_onTermination;
    Waiter m_waiter;
};

}  // namespace core_detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<core_detail::ChannelState<T>> state) : m_state(std::move(state)) {}

    // Hands a value on; false when the stream has ended (the value is dropped).
    bool send(T value) const { return m_state && m_state->send(std::move(value)); }
    // Ends the stream: normally, or with an error the consumer sees after the buffered values.
    void finish(std::exception_ptr error = {}) const {
        if (m_state) m_state->finish(std::move(error));
    }
    bool isTerminated() const { return !m_state || m_state->isTerminated(); }
    void onTermination(std::function<void(ChannelTermination)> callback) const {
        if (m_state) m_state->setOnTermination(std::move(callback));
    }
    explicit operator bool() const { return static_cast<bool>(m_state); }

private:
    std::shared_ptr<core_detail::ChannelState<T>> m_state;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<core_detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            cancel();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    // The consumer going away ends the stream for the producer.
    ~Receiver() { cancel(); }

    // Blocks until a value arrives (returned), the stream ends (nullopt, or its error is thrown)
    // or `stop` is requested (nullopt).
    std::optional<T> receive(std::stop_token stop = {}) {
        return m_state ? m_state->receive(std::move(stop)) : std::nullopt;
    }
    // Never blocks. `ended` (when given) tells an ended stream from a momentarily empty one.
    std::optional<T> tryReceive(bool* ended = nullptr) {
        if (!m_state) {
            if (ended) *ended = true;
            return std::nullopt;
        }
        return m_state->tryReceive(ended);
    }

    struct Awaiter {
        core_detail::ChannelState<T>* state;
        QObject* context;
        bool await_ready() const { return !state || state->ready(); }
        bool await_suspend(std::coroutine_handle<> handle) { return state->suspend(handle, context); }
        std::optional<T> await_resume() { return state ? state->resumeValue() : std::nullopt; }
    };
    // co_await rx.next(): the next value, nullopt at the end; rethrows the stream's error.
    // The coroutine resumes on `context`'s thread (the application object: the main thread).
    Awaiter next(QObject* context = QCoreApplication::instance()) { return Awaiter{m_state.get(), context}; }

    void cancel() {
        if (m_state) m_state->cancel();
    }
    bool isTerminated() const { return !m_state || m_state->isTerminated(); }
    std::size_t droppedCount() const { return m_state ? m_state->droppedCount() : 0; }
    std::size_t bufferedCount() const { return m_state ? m_state->bufferedCount() : 0; }
    explicit operator bool() const { return static_cast<bool>(m_state); }

private:
    std::shared_ptr<core_detail::ChannelState<T>> m_state;
};

// keepNewest == 0: unbounded; otherwise only the newest `keepNewest` values wait for the consumer.
template <class T>
std::pair<Sender<T>, Receiver<T>> makeChannel(std::size_t keepNewest = 0) {
    auto state = std::make_shared<core_detail::ChannelState<T>>(keepNewest);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace velunt
