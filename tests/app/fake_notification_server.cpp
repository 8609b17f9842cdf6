#include "fake_notification_server.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QUuid>

namespace velunt::test {

namespace {
const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
}  // namespace

FakeNotificationServer::FakeNotificationServer(QStringList capabilities)
    : m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                 QStringLiteral("fake-notifications-") + QUuid::createUuid().toString())),
      m_capabilities(std::move(capabilities)) {
    if (!m_connection.isConnected()) return;
    if (!m_connection.registerObject(objectPath, this, QDBusConnection::ExportAllSlots)) return;
    m_registered = m_connection.registerService(serviceName);
}

FakeNotificationServer::~FakeNotificationServer() {
    if (m_registered) m_connection.unregisterService(serviceName);
    m_connection.unregisterObject(objectPath);
    // Registering made the connection watch this object's destruction from the bus thread (it
    // would look into the dying object there to drop its own links). Unregistered, the object is
    // nothing to the connection any more: cut that link here, so the object dies on this thread
    // alone, before the connection is closed.
    disconnect(this, &QObject::destroyed, nullptr, nullptr);
    QDBusConnection::disconnectFromBus(m_connection.name());
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                    const QString& summary, const QString& body, const QStringList& actions,
                                    const QVariantMap& hints, int expireTimeout) {
    const bool replaces = replacesId != 0 && m_shown.contains(replacesId) && !m_newIdsForReplaces;
    Call call{appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout,
              replaces ? replacesId : m_nextId++};
    m_calls.append(call);
    if (!replaces) m_shown.append(call.id);
    return call.id;
}

QStringList FakeNotificationServer::GetCapabilities() { return m_capabilities; }

void FakeNotificationServer::CloseNotification(uint id) {
    m_closeRequests.append(id);
    close(id, 3);
}

void FakeNotificationServer::invokeAction(uint id, const QString& actionKey) {
    QDBusMessage signal = QDBusMessage::createSignal(objectPath, serviceName, QStringLiteral("ActionInvoked"));
    signal << id << actionKey;
    m_connection.send(signal);
}

void FakeNotificationServer::close(uint id, uint reason) {
    m_shown.removeAll(id);
    QDBusMessage signal = QDBusMessage::createSignal(objectPath, serviceName, QStringLiteral("NotificationClosed"));
    signal << id << reason;
    m_connection.send(signal);
}

}  // namespace velunt::test
