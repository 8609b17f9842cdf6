#pragma once

// Notices when the default input (source) starts or stops being used by any program. The sound
// server's source events are followed; a change of the running state is confirmed by reading it
// again one second later, so short blips go unreported; a change of the default source, and the
// state at start, are reported at once. Everything runs on the main thread.

#include "core/clock.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velunt {

class PulseConnection;

class MicActivityMonitor : public QObject {
    Q_OBJECT
public:
    explicit MicActivityMonitor(std::shared_ptr<Clock> clock = Clock::system(), QObject* parent = nullptr);
    ~MicActivityMonitor() override;

    // Receives every confirmed change; set before start().
    std::function<void(bool)> onChange;
    // Begins monitoring; a second call does nothing.
    void start();

    bool isMicActive() const { return m_isMicActive; }
    bool isStarted() const { return m_started; }
    // The watched source; empty when none.
    QString watchedSource() const { return QString::fromStdString(m_deviceName); }
    std::chrono::milliseconds debounceInterval() const { return m_debounceInterval; }
    // How many confirmations were scheduled so far (each flag change schedules one).
    int confirmationsScheduled() const { return m_confirmationsScheduled; }

private:
    void attach();
    void onSourceEvent(uint32_t index);
    void scheduleConfirmation();
    void refresh();
    bool readRunning();

    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<PulseConnection> m_connection;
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
