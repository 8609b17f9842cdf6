/*
 * Feeds a session with scripted audio streams and recognition events, and keeps its meetings in
 * memory. The capture hands out one stream per lane and holds on to the senders, and the engine
 * drains such a stream until it ends before it sends its last events. The writer edits one current
 * meeting at a time and decides at finish whether it stays in the list.
 */
#include "app_fakes.h"

#include "app/overlay_session_host.h"
#include "core/main_thread.h"
#include "overlay/overlay_panel.h"
#include "overlay/subtitle_overlay_view.h"

namespace velunt::test {

std::shared_ptr<OverlaySessionHost> makeOffscreenOverlayHost(std::shared_ptr<Clock> clock) {
    return std::make_shared<OverlaySessionHost>(nullptr, [] {
        auto panel = std::make_unique<OverlayPanel>(std::make_shared<NoFrames>());
        panel->setAttribute(Qt::WA_DontShowOnScreen);
        return panel;
    }, std::move(clock));
}

STTEventStream FakeSTTEngine::start(AudioStream audio) {
    auto [tx, rx] = makeChannel<STTEvent>();
    m_events = tx;
    // The sender is stored first because a QCoro task runs at once up to its first suspension:
    // with audio that has already ended, the last events may go out inside this call.
    watchAudio(std::move(audio));
    return std::move(rx);
}

QCoro::Task<> FakeSTTEngine::watchAudio(AudioStream audio) {
    while (true) {
        // Starts empty on every round, so a stream that fails with an exception leaves the loop
        // just like one that ends normally.
        std::optional<AudioChunk> chunk;
        try {
            chunk = co_await audio.next();
        } catch (...) {
        }
        if (!chunk) break;
    }
    audioEnded = true;
    for (const auto& event : lastEvents) send(event);
    if (endsWhenAudioEnds) finish();
}

QCoro::Task<std::map<MeetingAudioLane, AudioStream>> FakeCapture::start(bool includeMicrophone, bool separateSources,
                                                                        QUuid sessionID) {
    ++startCount;
    lastIncludeMicrophone = includeMicrophone;
    lastSeparateSources = separateSources;
    lastSessionID = sessionID;
    sinkAtStart = sink;
    // Failures come before the wait and before any stream is made, but after the count and the
    // arguments are recorded. A prepared exception wins over a failure text.
    if (failStartWithError) std::rethrow_exception(failStartWithError);
    if (failStartWith) throw Error(*failStartWith);
    if (startTakes.count() > 0 && clock) co_await clock->sleep(startTakes);
    std::map<MeetingAudioLane, AudioStream> streams;
    std::vector<MeetingAudioLane> lanes;
    // The lanes depend on separateSources alone; includeMicrophone is only recorded.
    if (separateSources) lanes = {MeetingAudioLane::system, MeetingAudioLane::microphone};
    else lanes = {MeetingAudioLane::mixed};
    for (auto lane : lanes) {
        auto [tx, rx] = makeChannel<AudioChunk>(64);
        // Starting again ends the lane's earlier stream, whose sender would otherwise be kept
        // while the new stream's sender was dropped unfinished.
        if (auto it = m_senders.find(lane); it != m_senders.end()) it->second.finish();
        m_senders.insert_or_assign(lane, tx);
        streams.emplace(lane, std::move(rx));
    }
    co_return streams;
}

// The pointer leads into the segments vector, so it is valid only until a segment is added or
// removed.
const SubtitleSegment* FakeMeetingWriter::Meeting::segment(const QUuid& id) const {
    for (const auto& s : segments)
        if (s.id == id) return &s;
    return nullptr;
}

bool FakeMeetingWriter::Meeting::hasFinal() const {
    for (const auto& s : segments)
        if (s.isFinal) return true;
    return false;
}

std::optional<SessionMeetingWriter::OpenMeeting> FakeMeetingWriter::currentMeeting() const {
    if (!current) return std::nullopt;
    return OpenMeeting{current->startedAt, current->recordingError};
}

void FakeMeetingWriter::start(const QString& sttEngine, const QString& translationEngine, SpeakerMode speakerMode,
                              std::optional<QDateTime> startedAt) {
    // A meeting still open is finished first and goes through the same keep-or-drop decision.
    finish();
    current = std::make_shared<Meeting>();
    current->sttEngine = sttEngine;
    current->translationEngine = translationEngine;
    current->speakerMode = speakerMode;
    current->startedAt = startedAt.value_or(QDateTime::currentDateTimeUtc());
    // The list and current share one object, so later edits through current show up in the list.
    meetings.push_back(current);
}

void FakeMeetingWriter::record(const SubtitleSegment& segment) {
    if (!current) return;
    for (auto& s : current->segments)
        if (s.id == segment.id) {
            s = segment;
            return;
        }
    current->segments.push_back(segment);
}

void FakeMeetingWriter::updateTranslation(const QUuid& id, const QString& text) {
    if (!current) return;
    for (auto& s : current->segments)
        if (s.id == id) s.translatedText = text;
}

void FakeMeetingWriter::removeSegment(const QUuid& id) {
    // Noted even when no meeting is open, so a test sees every removal that was asked for.
    removedIDs << id;
    if (!current) return;
    std::erase_if(current->segments, [&](const SubtitleSegment& s) { return s.id == id; });
}

void FakeMeetingWriter::attachRecording(const std::optional<QString>& fileName, const std::optional<QString>& error) {
    if (!current) return;
    current->recordingFileName = fileName;
    current->recordingError = error;
}

QObject* FakeMeetingWriter::finish(std::optional<QDateTime> endedAt) {
    if (!current) return nullptr;
    auto meeting = std::exchange(current, nullptr);
    meeting->finished = true;
    meeting->endedAt = endedAt;
    // One final segment, a recording name or a recording error is enough. A meeting with only
    // unfinished segments and no recording is dropped from the list, and the caller gets null.
    meeting->kept = meeting->hasFinal() || meeting->recordingFileName || meeting->recordingError;
    if (!meeting->kept) std::erase(meetings, meeting);
    // Every kept meeting yields the same object, which belongs to the writer, so it tells kept
    // from dropped but not one meeting from another.
    return meeting->kept ? &keptObject : nullptr;
}

}  // namespace velunt::test
