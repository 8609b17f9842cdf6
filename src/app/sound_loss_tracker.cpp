#include "app/sound_loss_tracker.h"

#include <QPointer>

#include <algorithm>
#include <cstdlib>

namespace velunt {

SoundLossTracker::SoundLossTracker(std::shared_ptr<Clock> clock, std::shared_ptr<SessionNotifications> notifications,
                                   Hooks hooks, QObject* parent)
    : QObject(parent),
      m_clock(clock ? std::move(clock) : Clock::system()),
      m_notifications(std::move(notifications)),
      m_hooks(std::move(hooks)) {}

SoundLossTracker::~SoundLossTracker() {
    for (const auto& [source, loss] : m_lost) loss.giveUp.cancel();
    m_noticeWait.cancel();
}

std::optional<QString> SoundLossTracker::soundIssue() const {
    const auto system = m_lost.find(MeetingAudioSource::system);
    if (system == m_lost.end()) return std::nullopt;
    return system->second.reason;
}

std::optional<QString> SoundLossTracker::microphoneSoundIssue() const {
    const auto microphone = m_lost.find(MeetingAudioSource::microphone);
    if (microphone == m_lost.end() || m_lost.count(MeetingAudioSource::system)) return std::nullopt;
    return microphone->second.reason;
}

void SoundLossTracker::interrupted(MeetingAudioSource source, const QString& reason, const QDateTime& since) {
    auto lost = m_lost.find(source);
    if (lost == m_lost.end() && source == MeetingAudioSource::microphone && m_heldMicrophone) {
        // The same loss as before capture stopped: its note is open again, from its first time
        // and with the reason it was first told with.
        lost = m_lost.emplace(source, *std::exchange(m_heldMicrophone, std::nullopt)).first;
        if (m_hooks.note) m_hooks.note(source, lost->second.since, std::nullopt, lost->second.reason, false);
        update();
        return;
    }
    if (lost == m_lost.end()) {
        lost = m_lost.emplace(source, Loss{since, reason, {}}).first;
        // Only the system audio's loss ends the session, a minute after the break; without the
        // microphone the session goes on with the system audio.
        if (source == MeetingAudioSource::system) {
            const auto waited = std::chrono::milliseconds(std::max<qint64>(0, since.msecsTo(m_clock->currentDateTime())));
            const Clock::Duration left = std::max<Clock::Duration>(Clock::Duration::zero(), restoreTimeout - waited);
            QPointer<SoundLossTracker> self(this);
            lost->second.giveUp = m_clock->schedule(left, [self] {
                if (self) self->giveUp();
            });
        }
    } else if (lost->second.reason == reason) {
        return;
    }
    lost->second.reason = reason;
    if (m_hooks.note) m_hooks.note(source, lost->second.since, std::nullopt, reason, false);
    update();
}

void SoundLossTracker::restored(MeetingAudioSource source, const QDateTime& at) {
    const auto lost = m_lost.find(source);
    if (lost == m_lost.end()) return;
    const Loss ended = lost->second;
    m_lost.erase(lost);
    ended.giveUp.cancel();
    if (m_hooks.note) m_hooks.note(source, ended.since, at, ended.reason, false);
    update();
    // A sound server that restarted gives both sources back, and the last return said is the one
    // read: the microphone's return then says that the sound is back.
    MeetingAudioSource said = source;
    if (source == MeetingAudioSource::system) {
        m_lastSystemLoss = std::make_pair(ended.since, at);
    } else if (m_lastSystemLoss && m_lastSystemLoss->first < at && m_lastSystemLoss->second > ended.since &&
               std::abs(m_lastSystemLoss->second.msecsTo(at)) <=
                   std::chrono::duration_cast<std::chrono::milliseconds>(returnsTogetherWithin).count()) {
        said = MeetingAudioSource::system;
    }
    if (m_hooks.cameBack) m_hooks.cameBack(said);
}

void SoundLossTracker::endAll() {
    m_heldMicrophone.reset();
    if (m_lost.empty()) return;
    noteEnded(std::exchange(m_lost, {}), m_clock->currentDateTime(), false);
    update();
}

void SoundLossTracker::captureStopsForAWhile() {
    const auto microphone = m_lost.find(MeetingAudioSource::microphone);
    std::optional<Loss> held;
    if (microphone != m_lost.end()) held = microphone->second;
    endAll();
    if (held) held->toldBeforeAPause = held->told;
    m_heldMicrophone = std::move(held);
}

void SoundLossTracker::endMicrophone() {
    m_heldMicrophone.reset();
    const auto lost = m_lost.find(MeetingAudioSource::microphone);
    if (lost == m_lost.end()) return;
    std::map<MeetingAudioSource, Loss> ended;
    ended.insert(m_lost.extract(lost));
    noteEnded(ended, m_clock->currentDateTime(), false);
    update();
}

void SoundLossTracker::sessionStarts() {
    m_heldMicrophone.reset();
    if (std::exchange(m_endPosted, false) && m_notifications) m_notifications->withdrawSoundInterrupted();
}

void SoundLossTracker::giveUp() {
    const auto system = m_lost.find(MeetingAudioSource::system);
    if (system == m_lost.end()) return;
    const QString reason = system->second.reason;
    // The meeting keeps what it has, with every loss noted up to the end; the notice now tells
    // the end instead of a reconnect, at once.
    noteEnded(std::exchange(m_lost, {}), m_clock->currentDateTime(), true);
    m_noticeWait.cancel();
    m_posted.reset();
    if (m_notifications) m_notifications->postSoundInterrupted(false, reason);
    m_endPosted = true;
    update();
    if (m_hooks.gaveUp) m_hooks.gaveUp(reason);
}

void SoundLossTracker::noteEnded(const std::map<MeetingAudioSource, Loss>& ended, const QDateTime& until, bool gaveUp) {
    for (const auto& [source, loss] : ended) {
        loss.giveUp.cancel();
        if (m_hooks.note) m_hooks.note(source, loss.since, until, loss.reason, gaveUp);
    }
}

void SoundLossTracker::update() {
    updateNotice();
    emit changed();
}

// The desktop notice tells lost sound once it has been lost for `noticeDelay`, then follows what
// is lost, and goes when nothing is. The wait counts from the report, not from the break: a report
// that reached the main thread late has its return often right behind it, and a blip must not
// flash a notice either way. For the same reason the system audio's return takes its notice back
// while the microphone is still lost: the microphone's own return is often a moment behind, and
// its loss is told only once it has lasted on its own.
void SoundLossTracker::updateNotice(bool due) {
    std::optional<Notice> wanted;
    for (const auto source : {MeetingAudioSource::system, MeetingAudioSource::microphone}) {
        const auto lost = m_lost.find(source);
        if (lost == m_lost.end()) continue;
        // Told before capture stopped for a while: one loss, one notice.
        if (lost->second.toldBeforeAPause) continue;
        wanted = std::make_pair(source, lost->second.reason);
        break;
    }
    const auto toldBefore = std::exchange(m_noticeFor, wanted ? std::optional(wanted->first) : std::nullopt);
    const bool systemCameBack = toldBefore == MeetingAudioSource::system && m_noticeFor == MeetingAudioSource::microphone;
    if (!wanted || systemCameBack) {
        m_noticeWait.cancel();
        if (std::exchange(m_posted, std::nullopt) && m_notifications) m_notifications->withdrawSoundInterrupted();
        if (!wanted) return;
    }
    if (!m_posted && !due) {
        if (m_noticeWait.isActive()) return;
        QPointer<SoundLossTracker> self(this);
        m_noticeWait = m_clock->schedule(noticeDelay, [self] {
            if (self) self->updateNotice(true);
        });
        return;
    }
    m_noticeWait.cancel();
    if (m_posted == wanted) return;
    m_posted = wanted;
    m_lost[wanted->first].told = true;
    // In the place of an earlier session's end, if that is still up.
    m_endPosted = false;
    if (!m_notifications) return;
    if (wanted->first == MeetingAudioSource::system) m_notifications->postSoundInterrupted(true, wanted->second);
    else m_notifications->postMicrophoneInterrupted(wanted->second);
}

}  // namespace velunt
