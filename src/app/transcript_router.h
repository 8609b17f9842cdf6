#pragma once

// The transcript router: takes every recognition event of the current engine generation and
// sends it, in a fixed order, through the lane's boundary coalescer, the segment assembler and
// the echo stabilizer into the subtitle store (the overlay), the open meeting and the translation
// scheduler of the segment's language; applies the translations that come back.
//
// Owns the assembler, the boundary coalescers with their 1.5-second flush timers, the echo
// stabilizer, the translation engines of the current generation and their schedulers. AppState
// creates one for its whole life, hands it the events that its lane capture admitted, flushes it
// at a stop or pause and installs and releases the translation engines at set-up and teardown.
// Main thread only.

#include "app/app_services.h"
#include "audio/meeting_audio_lane.h"
#include "core/clock.h"
#include "pipeline/segment_assembler.h"
#include "pipeline/speaker_transcript_stabilizer.h"
#include "pipeline/stt_event.h"
#include "pipeline/transcript_boundary_coalescer.h"
#include "pipeline/translation_scheduler.h"
#include "settings/shared_enums.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velunt {

class AppSettings;
class OverlayTranscriptionControls;
class SubtitleStore;

class TranscriptRouter : public QObject {
    Q_OBJECT
public:
    static constexpr Clock::Duration boundaryFlushDelay = std::chrono::milliseconds(1500);

    // What the router asks of the session around it. Every hook may be left empty.
    struct Hooks {
        // The session's speaker mode: separated lanes give their segments a speaker.
        std::function<std::optional<SpeakerMode>()> speakerMode;
        // Seconds by which the recorded meeting's timeline starts later than the session's.
        std::function<double()> recordingTimelineOffset;
        // A notice of an engine, shown over the captions for a moment.
        std::function<void(const QString&)> showMessage;
        // A translation arrived (called before it is applied), or a translation request failed.
        std::function<void()> translationArrived;
        std::function<void(const QUuid& id, std::exception_ptr error)> translationFailed;
    };

    TranscriptRouter(AppSettings& settings, SubtitleStore& store, OverlayTranscriptionControls& controls,
                     std::shared_ptr<Clock> clock, Hooks hooks, QObject* parent = nullptr);
    ~TranscriptRouter() override;

    // The meeting writer (none while the history store is unavailable).
    void setHistoryWriter(SessionMeetingWriter* writer) { m_historyWriter = writer; }

    // One recognition event of a lane, its times on the engine's clock; `timelineOffset` moves
    // them onto the session's timeline.
    void route(const STTEvent& event, MeetingAudioLane lane, double timelineOffset);
    // Commits every final the coalescers hold back (a stop, a pause, a rebuild).
    void flushBoundaries(bool forTeardown = false);
    // Drops the coalescers and their timers (held finals that were not flushed are lost).
    void resetBoundaries();
    // A fresh session: no segments, no echo history.
    void resetTranscript();
    // Removes a segment from every place that holds it.
    void removeSegment(const QUuid& id);

    const SegmentAssembler& assembler() const { return m_assembler; }
    // The latest end (or start) of the session's segments: where a rebuilt pipeline's times go on.
    double latestTranscriptTime() const;
    bool hasPendingFlush(MeetingAudioLane lane) const { return m_flushTimers.count(lane) > 0; }

    // Translation engines and schedulers of the current generation.
    std::unique_ptr<TranslationScheduler> makeScheduler(std::shared_ptr<TranslationEngine> engine);
    void setTranslationEngine(std::shared_ptr<TranslationEngine> engine) { m_translationEngine = std::move(engine); }
    void setMicrophoneTranslationEngine(std::shared_ptr<TranslationEngine> engine) {
        m_microphoneTranslationEngine = std::move(engine);
    }
    void setTranslationScheduler(std::unique_ptr<TranslationScheduler> scheduler) {
        m_translationScheduler = std::move(scheduler);
    }
    void setMicrophoneTranslationScheduler(std::unique_ptr<TranslationScheduler> scheduler) {
        m_microphoneTranslationScheduler = std::move(scheduler);
    }
    std::shared_ptr<TranslationEngine> translationEngine() const { return m_translationEngine; }
    std::shared_ptr<TranslationEngine> microphoneTranslationEngine() const { return m_microphoneTranslationEngine; }
    TranslationScheduler* translationScheduler() const { return m_translationScheduler.get(); }
    TranslationScheduler* microphoneTranslationScheduler() const { return m_microphoneTranslationScheduler.get(); }
    // Stops and drops both schedulers; no translation callback fires afterwards.
    void stopSchedulers();
    // Drops both engines and shuts them down in the background.
    void shutdownTranslationEngines();

    // The scheduler for a lane and a language, or none (the segment is not translated).
    TranslationScheduler* selectScheduler(MeetingAudioLane lane, const QString& languageCode) const;
    // A translated text for a segment: into the assembler, the store and the open meeting.
    void applyTranslation(const QUuid& id, const QString& text);

private:
    void commitSegment(const STTEvent& event, MeetingAudioLane lane);
    void recordToHistory(const SubtitleSegment& segment);
    void scheduleBoundaryFlush(MeetingAudioLane lane);
    void flushBoundary(MeetingAudioLane lane);
    QString eventLanguage(const STTEvent& event, MeetingAudioLane lane) const;

    AppSettings& m_settings;
    SubtitleStore& m_store;
    OverlayTranscriptionControls& m_controls;
    std::shared_ptr<Clock> m_clock;
    Hooks m_hooks;
    SessionMeetingWriter* m_historyWriter = nullptr;

    SegmentAssembler m_assembler;
    std::map<MeetingAudioLane, TranscriptBoundaryCoalescer> m_coalescers;
    std::map<MeetingAudioLane, TimerHandle> m_flushTimers;
    SpeakerTranscriptStabilizer m_stabilizer;
    std::shared_ptr<TranslationEngine> m_translationEngine;
    std::shared_ptr<TranslationEngine> m_microphoneTranslationEngine;
    std::unique_ptr<TranslationScheduler> m_translationScheduler;
    std::unique_ptr<TranslationScheduler> m_microphoneTranslationScheduler;
};

}  // namespace velunt
