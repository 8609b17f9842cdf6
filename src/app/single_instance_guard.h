#pragma once

// One Velunt per user: the first launch listens on a local socket; a later launch tells it to
// bring its window back and then ends. The socket lives in the user's runtime folder and only the
// user may connect to it.

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace velunt {

class SingleInstanceGuard : public QObject {
    Q_OBJECT
public:
    explicit SingleInstanceGuard(QString socketName = defaultSocketName(), QObject* parent = nullptr);

    // $XDG_RUNTIME_DIR/velunt.sock, or a per-user name in the temporary folder without one.
    static QString defaultSocketName();

    // True when this process is the first one (it now listens); false when another instance
    // answered, which has been asked to reopen its window.
    bool claim();

signals:
    void reopenRequested();

private:
    QString m_socketName;
    QLocalServer m_server;
};

}  // namespace velunt
