/*
 * Moves recognition events through the per-lane coalescers into segments, and translations back
 * onto them. route() shifts an event's times, lets the coalescer yield or hold it, and commits
 * what was yielded. A held final is committed later, by the lane's timer or by flushBoundaries(),
 * along the same commitSegment() path. There the segment passes the echo check before it reaches
 * the store, the open meeting and a translation scheduler. removeSegment() undoes this in every
 * one of those places.
 */
#include "app/transcript_router.h"

#include "app/session_languages.h"
#include "app/session_types.h"
#include "core/language.h"
#include "core/pending_work.h"
#include "overlay/overlay_transcription_controls.h"
#include "pipeline/subtitle_store.h"
#include "settings/app_settings.h"

#include <QPointer>

#include <algorithm>

namespace velunt {

namespace {

TranscriptAudioSource audioSourceOf(MeetingAudioLane lane) {
    switch (lane) {
    case MeetingAudioLane::mixed: return TranscriptAudioSource::mixed;
    case MeetingAudioLane::system: return TranscriptAudioSource::system;
    case MeetingAudioLane::microphone: return TranscriptAudioSource::microphone;
    }
    return TranscriptAudioSource::mixed;
}

// Moves a partial's start and a final's start and end: with an offset of 60, a final from 2.0 to
// 3.5 becomes 62.0 to 63.5. Other events, and offsets of zero or less, pass unchanged.
STTEvent shifted(const STTEvent& event, double offset) {
    if (offset <= 0) return event;
    if (const auto* p = std::get_if<STTPartial>(&event)) {
        STTPartial copy = *p;
        copy.start += offset;
        return copy;
    }
    if (const auto* f = std::get_if<STTFinal>(&event)) {
        STTFinal copy = *f;
        copy.start += offset;
        copy.end += offset;
        return copy;
    }
    return event;
}

// Takes the engine by value, so the coroutine keeps it alive until its shutdown is done although
// the router has let go of it. The callers drop the task, so an exception has nobody to reach and
// ends here.
QCoro::Task<> shutdownEngineLater(std::shared_ptr<TranslationEngine> engine) {
    const PendingWork pending;
    try {
        co_await engine->shutdown();
    } catch (...) {
    }
}

}  // namespace

TranscriptRouter::TranscriptRouter(AppSettings& settings, SubtitleStore& store, OverlayTranscriptionControls& controls,
                                   std::shared_ptr<Clock> clock, Hooks hooks, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_store(store),
      m_controls(controls),
      m_clock(clock ? std::move(clock) : Clock::system()),
      m_hooks(std::move(hooks)) {}

TranscriptRouter::~TranscriptRouter() {
    for (auto& [lane, timer] : m_flushTimers) timer.cancel();
}

// MARK: - Routing

QString TranscriptRouter::eventLanguage(const STTEvent& event, MeetingAudioLane lane) const {
    // The event's own language wins, then the lane's first recognition candidate, then the source
    // language setting.
    if (auto code = languageCode(event)) return *code;
    const QStringList languages = recognitionLanguageCandidates(
        lane, m_settings.sourceLanguage(), m_settings.microphoneLanguage(), m_settings.targetLocaleLanguage());
    if (!languages.isEmpty()) return languages.first();
    return m_settings.sourceLanguage();
}

void TranscriptRouter::route(const STTEvent& raw, MeetingAudioLane lane, double timelineOffset) {
    const STTEvent event = shifted(raw, timelineOffset);
    auto& coalescer = m_coalescers[lane];
    const QList<STTEvent> yielded = coalescer.ingest(event);
    const std::optional<QUuid> pendingID = coalescer.pendingID();
    // Must follow ingest(), which may have changed what the lane holds. Each event cancels the
    // running wait and starts it anew if a flush is still needed, so steady speech keeps
    // postponing the flush.
    scheduleBoundaryFlush(lane);
    TranslationScheduler* scheduler = selectScheduler(lane, eventLanguage(event, lane));
    // Pending marks are set or cleared before the yielded events are committed, because
    // commitSegment() may submit to this same scheduler.
    if (scheduler) {
        if (std::holds_alternative<STTFinal>(event)) {
            if (pendingID) scheduler->markFinalPending(*pendingID);
        } else if (std::holds_alternative<STTPartial>(event)) {
            for (const auto& e : yielded)
                if (const auto* p = std::get_if<STTPartial>(&e)) scheduler->clearFinalPending(p->id);
        }
    }
    for (const auto& e : yielded) commitSegment(e, lane);
}

// With target German and source English, German speech gets no scheduler and English speech the
// main one. French gets the microphone's scheduler on the microphone lane, but the main one on the
// other lanes. The result is also null while the chosen scheduler is not installed.
TranslationScheduler* TranscriptRouter::selectScheduler(MeetingAudioLane lane, const QString& languageCode) const {
    const QString base = baseLanguageCode(languageCode);
    if (base == baseLanguageCode(m_settings.targetLocaleLanguage())) return nullptr;
    if (lane == MeetingAudioLane::microphone && base != baseLanguageCode(m_settings.sourceLanguage()))
        return m_microphoneTranslationScheduler.get();
    return m_translationScheduler.get();
}

void TranscriptRouter::commitSegment(const STTEvent& event, MeetingAudioLane lane) {
    if (std::holds_alternative<STTReady>(event)) {
        m_store.setPhase(PipelinePhase::listening());
        return;
    }
    if (const auto* retract = std::get_if<STTRetract>(&event)) {
        removeSegment(retract->id);
        return;
    }
    if (const auto* notice = std::get_if<STTNotice>(&event)) {
        if (m_hooks.showMessage) m_hooks.showMessage(notice->text);
        return;
    }
    // Only a lane of its own proves who speaks. Mixed audio, or speaker mode off or unset, leaves
    // the role unknown and without a confidence.
    const std::optional<SpeakerMode> speakerMode = m_hooks.speakerMode ? m_hooks.speakerMode() : std::nullopt;
    const bool separated = speakerMode && *speakerMode != SpeakerMode::off;
    TranscriptSpeakerRole role = TranscriptSpeakerRole::unknown;
    std::optional<double> confidence;
    if (separated && lane == MeetingAudioLane::system) role = TranscriptSpeakerRole::remote, confidence = 1.0;
    if (separated && lane == MeetingAudioLane::microphone) role = TranscriptSpeakerRole::me, confidence = 1.0;
    const QString language = eventLanguage(event, lane);
    // The first microphone language seen under "auto" is kept; later events do not replace it
    // while one is set.
    if (lane == MeetingAudioLane::microphone && m_settings.microphoneLanguage() == QLatin1String("auto") &&
        !m_controls.detectedMicrophoneLanguage())
        m_controls.setDetectedMicrophoneLanguage(language);
    const auto segment = m_assembler.apply(event, audioSourceOf(lane), role, language, confidence);
    if (!segment) return;
    // No value means the new segment itself is the echo; a list names other segments to drop in
    // its favour. The assembler already holds the new segment at this point, so rejecting it takes
    // a full removeSegment(), not just skipping the store.
    const auto echoes = m_stabilizer.observe(*segment);
    if (!echoes) {
        removeSegment(segment->id);
        return;
    }
    for (const QUuid& id : *echoes) removeSegment(id);
    m_store.upsert(*segment);
    recordToHistory(*segment);
    if (auto* scheduler = selectScheduler(lane, language))
        scheduler->submit(segment->id, segment->originalText, segment->isFinal);
}

void TranscriptRouter::recordToHistory(const SubtitleSegment& segment) {
    if (!m_historyWriter || !m_historyWriter->currentMeeting()) return;
    // Moves the times onto the recording's timeline without letting them go negative or end before
    // they start. With an offset of 30, a segment from 42 to 45 is recorded as 12 to 15, and one
    // from 28 to 31 as 0 to 1.
    const double offset = m_hooks.recordingTimelineOffset ? m_hooks.recordingTimelineOffset() : 0.0;
    SubtitleSegment copy = segment;
    copy.start = std::max(0.0, segment.start - offset);
    if (segment.end) copy.end = std::max(copy.start, *segment.end - offset);
    m_historyWriter->record(copy);
}

void TranscriptRouter::removeSegment(const QUuid& id) {
    for (auto& [lane, coalescer] : m_coalescers) {
        // A lane whose coalescer held this segment loses its flush timer too, as the timer was
        // waiting to release it.
        if (!coalescer.discard(id)) continue;
        auto timer = m_flushTimers.find(lane);
        if (timer != m_flushTimers.end()) {
            timer->second.cancel();
            m_flushTimers.erase(timer);
        }
    }
    m_assembler.remove(id);
    m_store.remove(id);
    m_stabilizer.remove(id);
    if (m_translationScheduler) m_translationScheduler->remove(id);
    if (m_microphoneTranslationScheduler) m_microphoneTranslationScheduler->remove(id);
    if (m_historyWriter) m_historyWriter->removeSegment(id);
}

void TranscriptRouter::scheduleBoundaryFlush(MeetingAudioLane lane) {
    auto timer = m_flushTimers.find(lane);
    if (timer != m_flushTimers.end()) {
        timer->second.cancel();
        m_flushTimers.erase(timer);
    }
    auto coalescer = m_coalescers.find(lane);
    if (coalescer == m_coalescers.end() || !coalescer->second.needsFlush()) return;
    QPointer<TranscriptRouter> self(this);
    // The timer may outlive the router, hence the QPointer; the lane is captured by value.
    m_flushTimers[lane] = m_clock->schedule(boundaryFlushDelay, [self, lane] {
        if (self) self->flushBoundary(lane);
    });
}

void TranscriptRouter::flushBoundary(MeetingAudioLane lane) {
    // The fired timer's entry goes first, so hasPendingFlush() is false even when nothing is left
    // to commit.
    m_flushTimers.erase(lane);
    auto coalescer = m_coalescers.find(lane);
    if (coalescer == m_coalescers.end()) return;
    auto event = coalescer->second.flush();
    if (!event) return;
    commitSegment(*event, lane);
}

void TranscriptRouter::flushBoundaries(bool forTeardown) {
    // All waits end before the lanes are flushed, so no timer fires afterwards for a final
    // committed here. The lanes then commit in the fixed session order, not in the order their
    // events came.
    for (auto& [lane, timer] : m_flushTimers) timer.cancel();
    m_flushTimers.clear();
    for (MeetingAudioLane lane : sessionLaneOrder) {
        auto coalescer = m_coalescers.find(lane);
        if (coalescer == m_coalescers.end()) continue;
        auto event = forTeardown ? coalescer->second.flushForTeardown() : coalescer->second.flush();
        if (event) commitSegment(*event, lane);
    }
}

void TranscriptRouter::resetBoundaries() {
    for (auto& [lane, timer] : m_flushTimers) timer.cancel();
    m_flushTimers.clear();
    // route() creates a fresh coalescer for a lane at its next event.
    m_coalescers.clear();
}

void TranscriptRouter::resetTranscript() {
    m_assembler = SegmentAssembler();
    resetBoundaries();
    m_stabilizer = SpeakerTranscriptStabilizer();
}

double TranscriptRouter::latestTranscriptTime() const {
    // Starts from the assembler's own mark, so the result does not rest on the listed segments
    // alone. A segment without an end counts with its start: with one from 10 to 14 and an open
    // one at 16, the result is at least 16.
    double latest = m_assembler.latestTimeLetGo();
    for (const auto& segment : m_assembler.segments()) latest = std::max(latest, segment.end.value_or(segment.start));
    return latest;
}

// MARK: - Translation

std::unique_ptr<TranslationScheduler> TranscriptRouter::makeScheduler(std::shared_ptr<TranslationEngine> engine) {
    QPointer<TranscriptRouter> self(this);
    // Chosen once per scheduler: a later change of the recognition engine setting needs a new
    // scheduler to take effect.
    const auto policy = m_settings.sttEngine() == STTEngineKind::appleSpeech ? PartialTranslationPolicy::stableDraft
                                                                             : PartialTranslationPolicy::completedSentences;
    return std::make_unique<TranslationScheduler>(
        std::move(engine), m_settings.targetLocaleLanguage(), policy,
        [self](const QUuid& id, const QString& text) {
            if (self) self->applyTranslation(id, text);
        },
        [self](const QUuid& id, std::exception_ptr error) {
            if (self && self->m_hooks.translationFailed) self->m_hooks.translationFailed(id, error);
        },
        m_clock);
}

// Pointers obtained earlier from selectScheduler() or the scheduler getters are invalid after this
// call.
void TranscriptRouter::stopSchedulers() {
    if (m_translationScheduler) m_translationScheduler->stop();
    m_translationScheduler.reset();
    if (m_microphoneTranslationScheduler) m_microphoneTranslationScheduler->stop();
    m_microphoneTranslationScheduler.reset();
}

void TranscriptRouter::shutdownTranslationEngines() {
    // The exchange empties the member before the shutdown begins, so a second call finds no engine
    // and does not shut it down twice.
    if (auto engine = std::exchange(m_translationEngine, nullptr)) shutdownEngineLater(engine);
    if (auto engine = std::exchange(m_microphoneTranslationEngine, nullptr)) shutdownEngineLater(engine);
}

void TranscriptRouter::applyTranslation(const QUuid& id, const QString& text) {
    if (m_hooks.translationArrived) m_hooks.translationArrived();
    m_assembler.setTranslation(text, id);
    m_store.setTranslation(text, id);
    // A translation that arrives with no meeting open still reaches the assembler and the store.
    if (m_historyWriter && m_historyWriter->currentMeeting()) m_historyWriter->updateTranslation(id, text);
}

}  // namespace velunt
