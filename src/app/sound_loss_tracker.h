#pragma once

// The running session's lost sound: which source's sound is lost, since when and why, while the
// capture engine reconnects it. It notes every loss in the meeting with its stretch of time, ends
// the wait for the system audio after a minute (the session then ends; without the microphone it
// goes on), and keeps the desktop notice that tells the loss once it has lasted a moment.
//
// AppState creates one for its whole life, hands it the capture engine's reports of the running
// capture, ends what is lost when capture stops (for good, or for a pause or a rebuild of the same
// session), and shows soundIssue() and microphoneSoundIssue() as its own observable state. Main
// thread only.

#include "app/app_services.h"
#include "audio/meeting_audio_lane.h"
#include "core/clock.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace velunt {

class SoundLossTracker : public QObject {
    Q_OBJECT
public:
    // How long lost system audio is waited for before the session ends.
    static constexpr Clock::Duration restoreTimeout = std::chrono::minutes(1);
    // How long a loss lasts before the desktop notice tells it (the overlay says it at once): a
    // blip is over before a notice could be read.
    static constexpr Clock::Duration noticeDelay = std::chrono::seconds(2);
    // Returns of both sources this close together are one return of the sound (a sound server
    // that restarted gives both back, one report after the other).
    static constexpr Clock::Duration returnsTogetherWithin = std::chrono::seconds(2);

    struct Hooks {
        // Notes a source's loss in the meeting: from `since`, until its end (none while it lasts),
        // whether the session gave up on it.
        std::function<void(MeetingAudioSource source, const QDateTime& since, const std::optional<QDateTime>& until,
                           const QString& reason, bool gaveUp)>
            note;
        // A lost source came back: `source` is the one to say, the system audio when it was lost
        // too and came back along with the microphone.
        std::function<void(MeetingAudioSource source)> cameBack;
        // The system audio did not come back in time; every loss is already noted as given up and
        // the notice tells the end. The session is to end.
        std::function<void(const QString& reason)> gaveUp;
    };

    SoundLossTracker(std::shared_ptr<Clock> clock, std::shared_ptr<SessionNotifications> notifications, Hooks hooks,
                     QObject* parent = nullptr);
    ~SoundLossTracker() override;

    // Why the system audio is lost; none while it is heard.
    std::optional<QString> soundIssue() const;
    // Why the microphone's sound is lost while the system audio is heard; none otherwise.
    std::optional<QString> microphoneSoundIssue() const;
    bool isEmpty() const { return m_lost.empty(); }

    // The capture engine lost a source's sound at `since` and reconnects it; it is back from `at`.
    void interrupted(MeetingAudioSource source, const QString& reason, const QDateTime& since);
    void restored(MeetingAudioSource source, const QDateTime& at);
    // Capture stops: every loss ends now, without its return, and the notice goes.
    void endAll();
    // Capture stops for a while within the session (a pause, a rebuild): as endAll(), but the
    // capture keeps waiting for a lost microphone and reports it lost again when it runs anew.
    // That report goes on with the same loss: its note keeps its first time (one note, open
    // again), and a loss whose notice was told is not told a second time.
    void captureStopsForAWhile();
    // The microphone was switched: its loss ends now, without its return.
    void endMicrophone();
    // A new session starts: the notice that told an earlier session's end goes.
    void sessionStarts();

signals:
    // What is lost changed.
    void changed();

private:
    struct Loss {
        QDateTime since;
        QString reason;
        TimerHandle giveUp;
        // Its notice went up at some point; and did so before capture last stopped for a while
        // (then it is not told again).
        bool told = false;
        bool toldBeforeAPause = false;
    };
    using Notice = std::pair<MeetingAudioSource, QString>;

    void giveUp();
    // Ends `ended`'s losses at `until`, noted as given up or not.
    void noteEnded(const std::map<MeetingAudioSource, Loss>& ended, const QDateTime& until, bool gaveUp);
    void update();
    void updateNotice(bool due = false);

    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<SessionNotifications> m_notifications;
    Hooks m_hooks;
    std::map<MeetingAudioSource, Loss> m_lost;
    // The microphone's loss while capture stopped for a while: it goes on when the capture that
    // runs anew reports the microphone lost.
    std::optional<Loss> m_heldMicrophone;
    // The system audio's last loss that came back: its break and its return (wall clock, their
    // own times).
    std::optional<std::pair<QDateTime, QDateTime>> m_lastSystemLoss;
    // The desktop notice: the wait before it, the source it tells or waits to tell, what it tells
    // while it is up, and whether it tells a session's end.
    TimerHandle m_noticeWait;
    std::optional<MeetingAudioSource> m_noticeFor;
    std::optional<Notice> m_posted;
    bool m_endPosted = false;
};

}  // namespace velunt
