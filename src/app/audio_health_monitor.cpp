/*
 * Keeps two flags telling whether system and microphone sound was heard recently. handleLevel
 * stamps the time and raises a flag at once; check lowers it when the stamp grows too old, then
 * calls start to arm the next check. That loop runs until stop or destruction cancels the timer.
 */
#include "app/audio_health_monitor.h"

#include <QPointer>

namespace velunt {

AudioHealthMonitor::AudioHealthMonitor(std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), m_clock(clock ? std::move(clock) : Clock::system()) {}

AudioHealthMonitor::~AudioHealthMonitor() {
    if (m_timer) m_timer->cancel();
}

void AudioHealthMonitor::start() {
    if (m_timer) m_timer->cancel();
    QPointer<AudioHealthMonitor> self(this);
    // The clock is shared and may outlive this object, so the callback checks the QPointer first.
    m_timer = m_clock->schedule(checkInterval, [self] {
        if (self) self->check();
    });
}

void AudioHealthMonitor::check() {
    const auto threshold = m_clock->now() - quietAfter;
    // A sound exactly quietAfter old still counts as recent; a source never heard gives false.
    setHasRecentSystemAudio(m_lastSystemAudioAt && *m_lastSystemAudioAt >= threshold);
    setHasRecentMicrophoneAudio(m_lastMicrophoneAudioAt && *m_lastMicrophoneAudioAt >= threshold);
    start();
}

void AudioHealthMonitor::stop() {
    if (m_timer) m_timer->cancel();
    m_timer.reset();
    // Stamps left in place could raise the flags again at the first check after a restart.
    m_lastSystemAudioAt.reset();
    m_lastMicrophoneAudioAt.reset();
    setHasRecentSystemAudio(false);
    setHasRecentMicrophoneAudio(false);
}

void AudioHealthMonitor::forgetMicrophone() {
    m_lastMicrophoneAudioAt.reset();
    setHasRecentMicrophoneAudio(false);
}

void AudioHealthMonitor::handleLevel(MeetingAudioSource source, float level) {
    if (level < minimumLevel) return;
    if (source == MeetingAudioSource::microphone) {
        m_lastMicrophoneAudioAt = m_clock->now();
        setHasRecentMicrophoneAudio(true);
    } else {
        m_lastSystemAudioAt = m_clock->now();
        setHasRecentSystemAudio(true);
    }
}

void AudioHealthMonitor::setHasRecentSystemAudio(bool value) {
    if (m_hasRecentSystemAudio == value) return;
    m_hasRecentSystemAudio = value;
    emit hasRecentSystemAudioChanged();
}

void AudioHealthMonitor::setHasRecentMicrophoneAudio(bool value) {
    if (m_hasRecentMicrophoneAudio == value) return;
    m_hasRecentMicrophoneAudio = value;
    emit hasRecentMicrophoneAudioChanged();
}

}  // namespace velunt
