#pragma once

// A stand-in for the desktop's notification service: owns org.freedesktop.Notifications on the
// test's session bus through a connection of its own, records every Notify and CloseNotification
// call, keeps which notifications are shown (a Notify with the id of a shown one replaces it and
// keeps its id, unless the server is told to answer replaces with new ids) and can send the
// service's signals back.

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace velunt::test {

class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0;
    };

    explicit FakeNotificationServer(QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body")});
    ~FakeNotificationServer() override;

    // False when there is no session bus or the name is taken.
    bool isRegistered() const { return m_registered; }
    const QList<Call>& calls() const { return m_calls; }
    // The ids the client asked to close, in order.
    const QList<uint>& closeRequests() const { return m_closeRequests; }
    // Notifications on the desktop: posted, not replaced away, not closed.
    const QList<uint>& shown() const { return m_shown; }

    // Like some services: a Notify that names a shown notice to replace gets a new id, and the
    // new notice is shown beside the older one.
    void setAnswersReplacesWithNewIds(bool on) { m_newIdsForReplaces = on; }

    void invokeAction(uint id, const QString& actionKey);
    void close(uint id, uint reason = 2);

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);

private:
    QDBusConnection m_connection;
    QStringList m_capabilities;
    QList<Call> m_calls;
    QList<uint> m_closeRequests;
    QList<uint> m_shown;
    uint m_nextId = 1;
    bool m_registered = false;
    bool m_newIdsForReplaces = false;
};

}  // namespace velunt::test
