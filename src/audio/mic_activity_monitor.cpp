#include "audio/mic_activity_monitor.h"

#include "audio/pulse_connection.h"
#include "core/main_thread.h"

#include <QPointer>

#include <algorithm>

#include <pulse/pulseaudio.h>

namespace velunt {

struct MicSubscriptionTarget {
    std::function<void(pa_subscription_event_type_t, uint32_t)> handle;
};

namespace {

constexpr std::chrono::milliseconds kFirstReconnectDelay{1000};
constexpr std::chrono::milliseconds kLongestReconnectDelay{30000};

void subscribeCallback(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
    // Runs on the connection's loop thread: hand on to the main thread only.
    auto* target = static_cast<MicSubscriptionTarget*>(userdata);
    auto handle = target->handle;
    runOnMain([handle, type, index] { handle(type, index); });
}

void successCallback(pa_context*, int, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

}  // namespace

MicActivityMonitor::MicActivityMonitor(std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), m_clock(clock ? std::move(clock) : Clock::system()) {}

MicActivityMonitor::~MicActivityMonitor() {
    m_reconnectTask.cancel();
    m_debounceTask.cancel();
    m_connection.reset();  // before the subscription target it calls
}

void MicActivityMonitor::start() {
    if (m_started) return;
    m_started = true;
    QPointer<MicActivityMonitor> self(this);
    // The target outlives every connection (they are closed before it is freed).
    m_subscriptionTarget = std::make_unique<MicSubscriptionTarget>(MicSubscriptionTarget{
        [self](pa_subscription_event_type_t type, uint32_t index) {
            if (!self || !self->m_connection) return;
            const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            if (facility == PA_SUBSCRIPTION_EVENT_SERVER) self->attach();
            else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
                // A recording that starts or ends while the source keeps
                // running (ours alongside another program's).
                if (self->m_deviceIndex) self->onSourceEvent(*self->m_deviceIndex);
            } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
                // A microphone that comes or goes may change which one is watched.
                const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
                if (kind != PA_SUBSCRIPTION_EVENT_CHANGE) self->attach();
                else self->onSourceEvent(index);
            }
        }});
    if (!connectToServer()) scheduleReconnect();  // no sound server (yet): nothing is watched
}

bool MicActivityMonitor::connectToServer() {
    std::unique_ptr<PulseConnection> connection;
    try {
        connection = std::make_unique<PulseConnection>("Velunt microphone monitor");
    } catch (const PulseAudioError&) {
        return false;
    }
    {
        PulseConnection::Lock lock(*connection);
        pa_context_set_subscribe_callback(connection->context(), subscribeCallback, m_subscriptionTarget.get());
        connection->waitFor(pa_context_subscribe(
            connection->context(),
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE |
                                               PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
            successCallback,
            connection->mainloop()));
    }
    const int generation = ++m_connectionGeneration;
    QPointer<MicActivityMonitor> self(this);
    connection->setOnLost([self, generation] {
        runOnMain([self, generation] {
            if (self) self->connectionLost(generation);
        });
    });
    m_connection = std::move(connection);
    m_reconnectDelay = kFirstReconnectDelay;
    attach();
    return true;
}

void MicActivityMonitor::connectionLost(int generation) {
    if (generation != m_connectionGeneration || !m_connection) return;
    // Nothing is watched until the server is back; the state keeps its value until then.
    m_debounceTask.cancel();
    m_connection.reset();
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
        if (!self || self->m_connection) return;
        ++self->m_reconnectAttempts;
        if (!self->connectToServer()) self->scheduleReconnect();
    });
}

void MicActivityMonitor::attach() {
    m_deviceName.clear();
    m_deviceIndex.reset();
    if (!m_connection) return;
    // Only a microphone is watched: a monitor source records what is played (a screen recorder
    // reading it is no use of the microphone).
    const auto info = m_connection->microphoneSource();
    if (!info) return;  // nothing watched; the state keeps its value
    m_deviceName = info->name;
    m_deviceIndex = info->index;
    m_lastSeenRunning = readRunning();
    refresh();
}

void MicActivityMonitor::onSourceEvent(uint32_t index) {
    if (!m_deviceIndex || index != *m_deviceIndex) return;
    // Any change of the source arrives here; only a change of its running state counts.
    const bool running = readRunning();
    if (running == m_lastSeenRunning) return;
    m_lastSeenRunning = running;
    scheduleConfirmation();
}

void MicActivityMonitor::scheduleConfirmation() {
    m_debounceTask.cancel();
    ++m_confirmationsScheduled;
    QPointer<MicActivityMonitor> self(this);
    m_debounceTask = m_clock->schedule(m_debounceInterval, [self] {
        if (self) self->refresh();
    });
}

bool MicActivityMonitor::readRunning() {
    if (!m_connection || m_deviceName.empty()) return false;
    const auto info = m_connection->sourceInfo(m_deviceName);
    // In use by somebody else: Velunt's own microphone capture does not count.
    return info && info->running && m_connection->foreignRecordingCount(info->index) > 0;
}

void MicActivityMonitor::refresh() {
    const bool running = readRunning();
    if (running == m_isMicActive) return;
    m_isMicActive = running;
    if (onChange) onChange(running);
}

}  // namespace velunt
