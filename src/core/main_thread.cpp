#include "core/main_thread.h"

namespace velunt {

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void runOnMain(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (!app) return;  // shutting down: nothing left to run it
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

}  // namespace velunt
