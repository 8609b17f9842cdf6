#include "core/main_thread.h"

#include <QEvent>
#include <QPointer>

#include <atomic>
#include <mutex>

namespace velunt {

namespace {

// Every queued call is counted here before Qt's event queue takes it. The queue hands the call
// over under its own lock, inside the Qt libraries; the release on this counter and the acquire
// in the relay state that hand-off in this code too, so the call, everything it captured and the
// event itself are ordered before the receiving thread reads and frees them (also for
// ThreadSanitizer, which does not see into uninstrumented Qt).
std::atomic<unsigned> g_handedOver{0};

void acquireHandedOver() { (void)g_handedOver.load(std::memory_order_acquire); }

// A function queued for another thread's event loop.
class QueuedCall final : public QEvent {
public:
    QueuedCall(QObject* context, std::function<void()> fn)
        : QEvent(kind()), m_context(context), m_guarded(context != nullptr), m_fn(std::move(fn)) {}
    ~QueuedCall() override { acquireHandedOver(); }

    static QEvent::Type kind() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    // Hands the call to `relay`'s thread; the event belongs to Qt from here on.
    void post(QObject* relay) {
        g_handedOver.fetch_add(1, std::memory_order_release);
        QCoreApplication::postEvent(relay, this);
    }

    void run() {
        if (m_guarded && !m_context) return;  // its context is gone
        if (m_fn) m_fn();
    }

private:
    QPointer<QObject> m_context;
    bool m_guarded;
    std::function<void()> m_fn;
};

// Receives queued calls on its thread and runs them.
class CallRelay final : public QObject {
public:
    bool event(QEvent* event) override {
        acquireHandedOver();
        if (event->type() != QueuedCall::kind()) return QObject::event(event);
        static_cast<QueuedCall*>(event)->run();
        if (m_once) deleteLater();
        return true;
    }
    bool m_once = false;
};

// The relay on the main thread, made on first use (on whichever thread that is).
QObject* mainRelay(QCoreApplication* app) {
    static std::mutex mutex;
    static CallRelay* relay = nullptr;
    static QCoreApplication* relayApp = nullptr;
    std::lock_guard lock(mutex);
    if (!relay || relayApp != app) {
        relay = new CallRelay;
        if (relay->thread() != app->thread()) relay->moveToThread(app->thread());
        relayApp = app;
    }
    return relay;
}

}  // namespace

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void runOnMain(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (!app) return;  // shutting down: nothing left to run it
    (new QueuedCall(nullptr, std::move(fn)))->post(mainRelay(app));
}

void runOn(QObject* context, std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (!context || !app) return;
    QThread* thread = context->thread();
    auto* call = new QueuedCall(context, std::move(fn));
    if (thread == app->thread()) {
        call->post(mainRelay(app));
        return;
    }
    // Another thread's event loop (a worker with its own QEventLoop): a relay for this one call.
    auto* relay = new CallRelay;
    relay->m_once = true;
    relay->moveToThread(thread);
    call->post(relay);
}

}  // namespace velunt
