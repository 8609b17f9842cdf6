#pragma once

// Notices when the default input (source) starts or stops being used by any program. The sound
// server's source events are followed; a change of the running state is confirmed by reading it
// again one second later, so short blips go unreported; a change of the default source, and the
// state at start, are reported as soon as the server has answered. The monitor's state lives on
// the main thread, which never waits for the sound server: connecting and every look-up run on a
// worker thread of the monitor's own (each bounded by the connection's deadline), and their
// results come back to the main thread in the order they were asked for.
// When there is no sound server, or the connection to it breaks (the server is restarted), the
// monitor connects again once the server is back: it tries after one second, then after twice
// the previous wait each time, at most every 30 seconds, and starts over at one second once
// connected.

#include "core/clock.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velunt {

class PulseConnection;
struct PulseDeviceInfo;
class MicMonitorWorker;

class MicActivityMonitor : public QObject {
    Q_OBJECT
public:
    explicit MicActivityMonitor(std::shared_ptr<Clock> clock = Clock::system(), QObject* parent = nullptr);
    ~MicActivityMonitor() override;

    // Receives every confirmed change; set before start().
    std::function<void(bool)> onChange;
    // Begins monitoring and returns at once; a second call does nothing.
    void start();

    bool isMicActive() const { return m_isMicActive; }
    bool isStarted() const { return m_started; }
    // The watched source; empty when none.
    QString watchedSource() const { return QString::fromStdString(m_deviceName); }
    std::chrono::milliseconds debounceInterval() const { return m_debounceInterval; }
    // How many confirmations were scheduled so far (each flag change schedules one).
    int confirmationsScheduled() const { return m_confirmationsScheduled; }
    // Whether the sound server is connected now.
    bool isConnected() const { return m_connection != nullptr; }
    // How many times it tried to connect again so far (after the first try at start).
    int reconnectAttempts() const { return m_reconnectAttempts; }
    // Work asked of the sound server whose answer has not been taken in yet.
    int pendingRequests() const { return m_pendingRequests; }

private:
    void connectToServer();
    void connected(int generation, std::shared_ptr<PulseConnection> connection);
    void connectionLost(int generation);
    void scheduleReconnect();
    void onServerEvent(int generation, unsigned facility, unsigned type, uint32_t index);
    void attach();
    void applyAttach(const std::optional<PulseDeviceInfo>& device, bool running);
    void onSourceEvent(uint32_t index);
    void scheduleConfirmation();
    void refresh();
    // Runs `job` on the worker with the current connection; `apply` takes its result on the main
    // thread, unless the connection was replaced meanwhile.
    template <class Result>
    void ask(std::function<Result(PulseConnection&)> job, std::function<void(Result)> apply);

    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<MicMonitorWorker> m_worker;
    std::shared_ptr<PulseConnection> m_connection;
    bool m_connecting = false;
    int m_connectionGeneration = 0;  // counts connections, so a late report of an old one is ignored
    TimerHandle m_reconnectTask;
    std::chrono::milliseconds m_reconnectDelay{1000};
    int m_reconnectAttempts = 0;
    int m_pendingRequests = 0;
    bool m_started = false;
    bool m_isMicActive = false;
    std::string m_deviceName;
    std::optional<uint32_t> m_deviceIndex;
    bool m_lastSeenRunning = false;
    TimerHandle m_debounceTask;
    std::chrono::milliseconds m_debounceInterval{1000};
    int m_confirmationsScheduled = 0;
};

}  // namespace velunt
