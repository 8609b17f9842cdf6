#include "audio/mic_activity_monitor.h"

#include "audio/pulse_connection.h"
#include "core/main_thread.h"

#include <QPointer>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pulse/pulseaudio.h>

namespace velunt {

// One thread that runs the monitor's sound-server work in order. Its stop token ends every wait
// of the connections it made, so it ends promptly whatever the server does.
class MicMonitorWorker {
public:
    MicMonitorWorker() : m_thread([this](std::stop_token stop) { run(stop); }) {}
    ~MicMonitorWorker() {
        m_thread.request_stop();
        m_thread.join();
    }
    void post(std::function<void(std::stop_token)> job) {
        {
            const std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_all();
    }

private:
    void run(std::stop_token stop) {
        for (;;) {
            std::function<void(std::stop_token)> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, stop, [this] { return !m_jobs.empty(); });
                if (stop.stop_requested()) return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job(stop);
        }
    }

    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<std::function<void(std::stop_token)>> m_jobs;
    std::jthread m_thread;  // last: starts when the rest is made
};

namespace {

constexpr std::chrono::milliseconds kFirstReconnectDelay{1000};
constexpr std::chrono::milliseconds kLongestReconnectDelay{30000};

// Somebody else records from the source: Velunt's own microphone capture does not count.
bool readRunning(PulseConnection& connection, const std::string& name) {
    if (name.empty()) return false;
    const auto info = connection.sourceInfo(name);
    return info && info->running && connection.foreignRecordingCount(info->index) > 0;
}

struct AttachResult {
    std::optional<PulseDeviceInfo> device;
    bool running = false;
};

// Only a microphone is watched: a monitor source records what is played (a screen recorder
// reading it is no use of the microphone).
AttachResult readAttach(PulseConnection& connection) {
    AttachResult result;
    result.device = connection.microphoneSource();
    if (result.device) result.running = readRunning(connection, result.device->name);
    return result;
}

}  // namespace

MicActivityMonitor::MicActivityMonitor(std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), m_clock(clock ? std::move(clock) : Clock::system()) {}

MicActivityMonitor::~MicActivityMonitor() {
    m_reconnectTask.cancel();
    m_debounceTask.cancel();
    m_worker.reset();  // ends its work promptly; nothing of it reaches this monitor afterwards
    m_connection.reset();
}

void MicActivityMonitor::start() {
    if (m_started) return;
    m_started = true;
    m_worker = std::make_unique<MicMonitorWorker>();
    connectToServer();
}

template <class Result>
void MicActivityMonitor::ask(std::function<Result(PulseConnection&)> job, std::function<void(Result)> apply) {
    if (!m_connection || !m_worker) return;
    const int generation = m_connectionGeneration;
    ++m_pendingRequests;
    m_worker->post([this, connection = m_connection, generation, job = std::move(job), apply = std::move(apply)](std::stop_token) {
        std::optional<Result> result;
        try {
            result = job(*connection);
        } catch (const std::exception&) {
            // No answer (in time), or the connection broke: the state stays as it was.
        }
        runOn(this, [this, generation, result = std::move(result), apply] {
            --m_pendingRequests;
            if (result && generation == m_connectionGeneration && m_connection) apply(*result);
        });
    });
}

void MicActivityMonitor::connectToServer() {
    if (m_connecting || m_connection) return;
    m_connecting = true;
    const int generation = ++m_connectionGeneration;
    ++m_pendingRequests;
    m_worker->post([this, generation](std::stop_token stop) {
        std::shared_ptr<PulseConnection> connection;
        try {
            connection = std::make_shared<PulseConnection>("Velunt", stop);
            QPointer<MicActivityMonitor> self(this);
            connection->subscribe(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT,
                                  [self, generation](unsigned facility, unsigned type, uint32_t index) {
                                      // On the connection's loop thread: hand on only.
                                      runOnMain([self, generation, facility, type, index] {
                                          if (self) self->onServerEvent(generation, facility, type, index);
                                      });
                                  });
            connection->setOnLost([self, generation] {
                runOnMain([self, generation] {
                    if (self) self->connectionLost(generation);
                });
            });
        } catch (...) {
            connection.reset();  // no server (yet), or it did not answer
        }
        runOn(this, [this, generation, connection] {
            --m_pendingRequests;
            connected(generation, connection);
        });
    });
}

void MicActivityMonitor::connected(int generation, std::shared_ptr<PulseConnection> connection) {
    if (generation != m_connectionGeneration) return;
    m_connecting = false;
    if (!connection) {
        scheduleReconnect();  // nothing is watched meanwhile
        return;
    }
    m_connection = std::move(connection);
    m_reconnectDelay = kFirstReconnectDelay;
    attach();
}

void MicActivityMonitor::connectionLost(int generation) {
    if (generation != m_connectionGeneration || !m_connection) return;
    // Nothing is watched until the server is back; the state keeps its value until then.
    m_debounceTask.cancel();
    m_connection.reset();
    ++m_connectionGeneration;  // answers of the broken connection are dropped
    m_deviceName.clear();
    m_deviceIndex.reset();
    m_lastSeenRunning = false;
    scheduleReconnect();
}

void MicActivityMonitor::scheduleReconnect() {
    m_reconnectTask.cancel();
    const auto delay = m_reconnectDelay;
    m_reconnectDelay = std::min(delay * 2, kLongestReconnectDelay);
    QPointer<MicActivityMonitor> self(this);
    m_reconnectTask = m_clock->schedule(delay, [self] {
        if (!self || self->m_connection || self->m_connecting) return;
        ++self->m_reconnectAttempts;
        self->connectToServer();
    });
}

void MicActivityMonitor::onServerEvent(int generation, unsigned facility, unsigned type, uint32_t index) {
    if (generation != m_connectionGeneration || !m_connection) return;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        attach();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
        // A recording that starts or ends while the source keeps running (ours alongside
        // another program's).
        if (m_deviceIndex) onSourceEvent(*m_deviceIndex);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        // A microphone that comes or goes may change which one is watched.
        if (type != PA_SUBSCRIPTION_EVENT_CHANGE) attach();
        else onSourceEvent(index);
    }
}

void MicActivityMonitor::attach() {
    ask<AttachResult>(readAttach, [this](AttachResult result) { applyAttach(result.device, result.running); });
}

void MicActivityMonitor::applyAttach(const std::optional<PulseDeviceInfo>& device, bool running) {
    m_deviceName.clear();
    m_deviceIndex.reset();
    if (!device) return;  // nothing watched; the state keeps its value
    m_deviceName = device->name;
    m_deviceIndex = device->index;
    m_lastSeenRunning = running;
    // Reported at once: the state at start, or on a new default source.
    if (running == m_isMicActive) return;
    m_isMicActive = running;
    if (onChange) onChange(running);
}

void MicActivityMonitor::onSourceEvent(uint32_t index) {
    if (!m_deviceIndex || index != *m_deviceIndex) return;
    // Any change of the source arrives here; only a change of its running state counts.
    const std::string name = m_deviceName;
    ask<bool>([name](PulseConnection& c) { return readRunning(c, name); },
              [this, name](bool running) {
                  if (name != m_deviceName || running == m_lastSeenRunning) return;
                  m_lastSeenRunning = running;
                  scheduleConfirmation();
              });
}

void MicActivityMonitor::scheduleConfirmation() {
    m_debounceTask.cancel();
    ++m_confirmationsScheduled;
    QPointer<MicActivityMonitor> self(this);
    m_debounceTask = m_clock->schedule(m_debounceInterval, [self] {
        if (self) self->refresh();
    });
}

void MicActivityMonitor::refresh() {
    if (m_deviceName.empty()) {
        if (m_isMicActive) {
            m_isMicActive = false;
            if (onChange) onChange(false);
        }
        return;
    }
    const std::string name = m_deviceName;
    const int confirmation = m_confirmationsScheduled;
    ask<bool>([name](PulseConnection& c) { return readRunning(c, name); },
              [this, name, confirmation](bool running) {
                  // A confirmation that was replaced by a newer change meanwhile reports nothing.
                  if (name != m_deviceName || confirmation != m_confirmationsScheduled || running == m_isMicActive) return;
                  m_isMicActive = running;
                  if (onChange) onChange(running);
              });
}

}  // namespace velunt
