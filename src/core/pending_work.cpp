#include "core/pending_work.h"

#include "core/main_thread.h"

#include <QPointer>

#include <utility>
#include <vector>

namespace velunt {

namespace {

struct Waiter {
    QPointer<QObject> context;
    std::function<void()> fn;
};

int g_count = 0;
std::vector<Waiter>& waiters() {
    static std::vector<Waiter> list;
    return list;
}

}  // namespace

PendingWork::PendingWork() { ++g_count; }

PendingWork::~PendingWork() {
    if (--g_count > 0) return;
    // Called from the frame of the coroutine that ends: the waiters go on a turn later, after
    // whatever that coroutine queued on its way out.
    for (Waiter& waiter : std::exchange(waiters(), {}))
        if (waiter.context) runOn(waiter.context, std::move(waiter.fn));
}

int PendingWork::count() { return g_count; }

void PendingWork::whenNoneLeft(QObject* context, std::function<void()> fn) {
    if (!context || !fn) return;
    if (g_count == 0) {
        fn();
        return;
    }
    waiters().push_back({context, std::move(fn)});
}

}  // namespace velunt
