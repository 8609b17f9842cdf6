#pragma once

// Fakes of everything the session controller takes through its services: capture with one chunk
// stream per lane, scriptable recognition engines, a meeting writer over plain memory, the overlay
// host, notifications and alerts. Main thread only. A library of their own (app_fakes.cmake) that
// the session benchmark links too.

#include "app/app_services.h"
#include "core/clock.h"
#include "core/channel.h"
#include "core/errors.h"
#include "overlay/overlay_frame_store.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velunt {
class OverlaySessionHost;
}

namespace velunt::test {

// A recognition engine whose events the test sends. When its audio ends it sends `lastEvents`
// and, unless told otherwise, ends its event stream (what a real engine does on a flush).
class FakeSTTEngine : public STTEngine {
public:
    explicit FakeSTTEngine(STTEngineRequest request) : request(std::move(request)) {}
    STTEventStream start(AudioStream audio) override;
    QCoro::Task<> stop() override {
        ++stopCount;
        if (m_events) m_events->finish();
        co_return;
    }

    void send(const STTEvent& event) {
        if (m_events) m_events->send(event);
    }
    void fail(const QString& text) {
        if (m_events) m_events->finish(std::make_exception_ptr(Error(text)));
    }
    void finish() {
        if (m_events) m_events->finish();
    }
    bool started() const { return m_events.has_value(); }

    STTEngineRequest request;
    QList<STTEvent> lastEvents;
    bool endsWhenAudioEnds = true;
    int stopCount = 0;
    bool audioEnded = false;

private:
    QCoro::Task<> watchAudio(AudioStream audio);
    std::optional<Sender<STTEvent>> m_events;
};

class FakeCapture : public SessionCapture {
public:
    QCoro::Task<std::map<MeetingAudioLane, AudioStream>> start(bool includeMicrophone, bool separateSources,
                                                               QUuid sessionID) override;
    void stop() override {
        ++stopCount;
        endStreams();
    }
    // Ends every chunk stream handed out, as the capture would when it goes away, so that no
    // consumer stays suspended on a stream nobody feeds any more.
    void endStreams() {
        for (auto& [lane, sender] : m_senders) sender.finish();
        m_senders.clear();
    }
    void setMicrophoneEnabled(bool enabled) override { microphoneSwitches.push_back(enabled); }
    void setRecordingSink(MeetingAudioRecorderPtr recorder) override { sink = std::move(recorder); }
    void forgetLostMicrophone() override { ++forgottenMicrophones; }

    // The capture engine lost a source's sound and reconnects it; it is back. The times are the
    // clock's now unless given (a report that reaches the main thread late).
    void interruptSound(const QString& reason, MeetingAudioSource source = MeetingAudioSource::system,
                        std::optional<QDateTime> since = std::nullopt) {
        if (onSoundInterrupted) onSoundInterrupted(source, reason, since.value_or(now()));
    }
    void restoreSound(MeetingAudioSource source = MeetingAudioSource::system, std::optional<QDateTime> at = std::nullopt) {
        if (onSoundRestored) onSoundRestored(source, at.value_or(now()));
    }
    QDateTime now() const { return clock ? clock->currentDateTime() : QDateTime::currentDateTime(); }

    std::shared_ptr<Clock> clock;

    // How long a start takes on the clock before it hands out its streams; the recorder attached
    // before it takes the blocks the test writes meanwhile, as it takes the mix loop's.
    std::chrono::milliseconds startTakes{0};
    std::optional<QString> failStartWith;
    // Thrown by the next starts instead (an error type of the capture's own).
    std::exception_ptr failStartWithError;
    int startCount = 0;
    int stopCount = 0;
    bool lastIncludeMicrophone = false;
    bool lastSeparateSources = false;
    QUuid lastSessionID;
    std::vector<bool> microphoneSwitches;
    int forgottenMicrophones = 0;  // new sessions told to the capture
    MeetingAudioRecorderPtr sink;
    MeetingAudioRecorderPtr sinkAtStart;  // the recorder attached when the last start began

private:
    std::map<MeetingAudioLane, Sender<AudioChunk>> m_senders;
};

class FakeMeetingObject : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

// A meeting writer over memory, with the store's keep-or-drop rule at finish.
class FakeMeetingWriter : public SessionMeetingWriter {
public:
    struct Meeting {
        QString sttEngine;
        QString translationEngine;
        SpeakerMode speakerMode = SpeakerMode::off;
        QDateTime startedAt;
        std::vector<SubtitleSegment> segments;  // insertion order, upserted by id
        std::optional<QString> recordingFileName;
        std::optional<QString> recordingError;
        bool finished = false;
        std::optional<QDateTime> endedAt;  // as the session gave it
        std::optional<double> pausedSeconds;
        bool kept = false;
        const SubtitleSegment* segment(const QUuid& id) const;
        bool hasFinal() const;
    };

    std::optional<OpenMeeting> currentMeeting() const override;
    void start(const QString& sttEngine, const QString& translationEngine, SpeakerMode speakerMode,
               std::optional<QDateTime> startedAt = std::nullopt) override;
    void setPausedSeconds(double seconds) override {
        if (current) current->pausedSeconds = seconds;
    }
    void record(const SubtitleSegment& segment) override;
    void updateTranslation(const QUuid& id, const QString& text) override;
    void removeSegment(const QUuid& id) override;
    void attachRecording(const std::optional<QString>& fileName, const std::optional<QString>& error) override;
    QObject* finish(std::optional<QDateTime> endedAt = std::nullopt) override;

    std::vector<std::shared_ptr<Meeting>> meetings;
    std::shared_ptr<Meeting> current;
    QList<QUuid> removedIDs;
    FakeMeetingObject keptObject;
};

// An overlay frame store that remembers no position: the panel takes its default place.
class NoFrames : public OverlayFrameStore {
public:
    std::optional<QRect> load(const QString&) const override { return std::nullopt; }
    void save(const QString&, const QRect&) override {}
};

// The real overlay host over a panel that is never put on screen and remembers no position.
std::shared_ptr<OverlaySessionHost> makeOffscreenOverlayHost(std::shared_ptr<Clock> clock);

class FakeOverlayHost : public SessionOverlayHost {
public:
    bool hasPanel() const override { return built; }
    void buildPanel(SubtitleStore&, AppSettings&, OverlayTranscriptionControls&, Actions a) override {
        built = true;
        ++buildCount;
        actions = std::move(a);
    }
    void attach(AppSettings&, OverlayTranscriptionControls&) override { ++attachCount; }
    bool isVisible() const override { return visible; }
    bool isCompact() const override { return compact; }
    void setCompact(bool value) override { compact = value; }
    void orderFront(bool ignoresMouse) override {
        visible = true;
        ignoresMouseEvents = ignoresMouse;
    }
    void orderOut() override { visible = false; }
    void installHeaderMonitors() override { headerMonitors = true; }
    void removeHeaderMonitors() override { headerMonitors = false; }
    void setClickThrough(bool enabled) override { clickThroughCalls.push_back(enabled); }

    bool built = false;
    int buildCount = 0;
    int attachCount = 0;
    bool visible = false;
    bool compact = false;
    bool ignoresMouseEvents = false;
    bool headerMonitors = false;
    std::vector<bool> clickThroughCalls;
    Actions actions;
};

class FakeNotifications : public SessionNotifications {
public:
    void postMicActivity() override { posts << QStringLiteral("mic"); }
    void postTranslationFallback(const QString& languages) override { posts << QStringLiteral("fallback:") + languages; }
    void postLanguagePackStarted(const QString& pair) override { posts << QStringLiteral("packStarted:") + pair; }
    void postLanguagePackCompleted(const QString& pair) override { posts << QStringLiteral("packDone:") + pair; }
    void postLanguagePackFailed(const QString& message) override { posts << QStringLiteral("packFailed:") + message; }
    void postRecordingInterrupted(bool resumes, const QString& message) override {
        posts << (resumes ? QStringLiteral("recordingHeld:") : QStringLiteral("recordingStopped:")) + message;
    }
    void postRecordingNotStarted(const QString& reason) override { posts << QStringLiteral("recordingNotStarted:") + reason; }
    void withdrawRecordingInterrupted() override { posts << QStringLiteral("recordingWithdrawn"); }
    void postSoundInterrupted(bool reconnecting, const QString& reason) override {
        posts << (reconnecting ? QStringLiteral("soundReconnecting:") : QStringLiteral("soundGivenUp:")) + reason;
    }
    void postMicrophoneInterrupted(const QString& reason) override { posts << QStringLiteral("microphoneReconnecting:") + reason; }
    void withdrawSoundInterrupted() override { posts << QStringLiteral("soundWithdrawn"); }
    QStringList posts;
};

}  // namespace velunt::test
