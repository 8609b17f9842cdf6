/*
 * Turns a meeting's persistent identifier into JSON text that a notification can carry, and shows
 * an alert whose answer and errors are both dropped.
 */
#include "app/app_services.h"

#include "history/meeting.h"

namespace velunt {

QVariant meetingNotificationID(const Meeting& meeting) {
    const PersistentIdentifier id = meeting.persistentModelID();
    if (!id.isValid()) return {};
    return QString::fromUtf8(id.toJson());
}

QCoro::Task<> presentDetachedAlert(std::function<QCoro::Task<int>(AlertRequest)> present, AlertRequest request) {
    try {
        co_await present(std::move(request));
    } catch (...) {
    }
}

}  // namespace velunt
