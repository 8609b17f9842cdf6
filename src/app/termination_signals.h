#pragma once

// Turns SIGINT, SIGTERM and SIGHUP (Ctrl+C in a terminal, the desktop session ending, `kill`)
// into a call on the main thread, so the application can finish a running meeting before it
// ends instead of dying mid-write. The signal handler only writes one byte into a socket pair;
// everything else happens in the event loop. One instance per process. Main thread.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace velunt {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; `onSignal` runs on the main thread once per signal received.
    explicit TerminationSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    // Restores the default handlers.
    ~TerminationSignals() override;

    bool isInstalled() const { return m_installed; }

private:
    void drain();

    std::function<void(int)> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
};

}  // namespace velunt
