#include "audio/meeting_audio_capture_engine.h"

#include "audio/audio_format_converter.h"
#include "audio/audio_signal_statistics.h"
#include "core/main_thread.h"

#include <QCoreApplication>
#include <QPointer>

namespace velunt {

MeetingAudioCaptureError::MeetingAudioCaptureError(Kind kind)
    : Error(QCoreApplication::translate("MeetingAudioCaptureError", "오디오 캡처가 이미 실행 중입니다.")), m_kind(kind) {}

MeetingAudioCaptureEngine::MeetingAudioCaptureEngine(std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), m_clock(clock ? std::move(clock) : Clock::system()), m_microphone(new MicrophoneCaptureEngine(this)) {
    m_systemTap.onInterrupted = [this](const QString& reason, const QDateTime& since) {
        soundLost(MeetingAudioSource::system, reason, since);
    };
    m_systemTap.onRestored = [this](const QDateTime& at) { soundBack(MeetingAudioSource::system, at); };
    m_microphone->onInterrupted = [this](const QString& reason, const QDateTime& since) {
        soundLost(MeetingAudioSource::microphone, reason, since);
    };
    m_microphone->onRestored = [this](const QDateTime& at) { soundBack(MeetingAudioSource::microphone, at); };
}

void MeetingAudioCaptureEngine::soundLost(MeetingAudioSource source, const QString& reason, const QDateTime& since) {
    if (!m_activeSessionID) return;
    if (source == MeetingAudioSource::microphone) {
        if (!m_microphoneGeneration) return;
        m_microphoneAwaited = true;
    }
    if (!m_lostSources.insert(source).second) return;
    if (onSoundInterrupted) onSoundInterrupted(source, reason, since);
}

void MeetingAudioCaptureEngine::soundBack(MeetingAudioSource source, const QDateTime& at) {
    if (!m_activeSessionID || m_lostSources.erase(source) == 0) return;
    if (source == MeetingAudioSource::microphone) m_microphoneAwaited = false;
    if (onSoundRestored) onSoundRestored(source, at);
}

MeetingAudioCaptureEngine::~MeetingAudioCaptureEngine() { stop(); }

bool MeetingAudioCaptureEngine::isCapturing() const {
    return m_systemTap.isRunning() || m_microphone->isRunning() || m_systemTask.joinable() || m_farEndTask.joinable() ||
           m_microphoneTask.joinable() || m_mixTask.joinable();
}

void MeetingAudioCaptureEngine::joinThread(std::jthread& thread) {
    if (!thread.joinable()) return;
    thread.request_stop();
    thread.join();
    thread = std::jthread();
}

namespace {

double monotonicSeconds(const std::shared_ptr<Clock>& clock) {
    return std::chrono::duration<double>(clock->now().time_since_epoch()).count();
}

}  // namespace

QCoro::Task<std::map<MeetingAudioLane, AudioStream>> MeetingAudioCaptureEngine::start(bool includeMicrophone, bool separateSources,
                                                                                        QUuid sessionID, std::stop_token stop) {
    if (isCapturing()) throw MeetingAudioCaptureError();
    m_activeSessionID = sessionID;
    const AudioFormat format = AudioFormat::meeting();

    // The echo canceller's far end hears the system audio fragment by fragment as it arrives
    // (about 10 ms), in step with the microphone. Fed from the tap's 100 ms chunks it would come
    // up to 100 ms after it was played, when its echo has already reached the microphone, and
    // that echo would stay. The server connection's thread only copies each fragment into a
    // queue; a thread of its own converts it and hands it to the canceller, which may wait for
    // the microphone's processing.
    auto [farEndSender, farEndStream] = makeChannel<AudioChunk>(64);
    SystemAudioTapEngine::FragmentHandler farEnd = [farEndSender](AudioChunk fragment) { farEndSender.send(std::move(fragment)); };

    // The tap connects off the main thread; stop() meanwhile ends the start with Cancelled.
    QPointer<MeetingAudioCaptureEngine> self(this);
    AudioStream systemStream;
    try {
        if (stop.stop_requested()) throw Cancelled();
        // Made outside the co_await expression: GCC 12 destroys its temporaries twice.
        auto starting = m_systemTap.start(farEnd);
        systemStream = co_await std::move(starting);
        if (!self) throw Cancelled();
        if (stop.stop_requested() || m_activeSessionID != sessionID) throw Cancelled();
    } catch (...) {
        if (self && m_activeSessionID == sessionID) this->stop();
        throw;
    }

    // The system lane leaves our own playback out (a meeting's recording played meanwhile); the
    // far end is the whole output, so that the microphone's lane does not caption it either.
    m_farEndTask = std::jthread([stream = std::move(farEndStream), processorSlot = m_microphoneProcessor,
                                 format](std::stop_token token) mutable {
        std::unique_ptr<AudioFormatConverter> converter;
        while (auto chunk = stream.receive(token)) {
            if (token.stop_requested()) break;
            const auto processor = processorSlot->get();
            if (!processor || !chunk->buffer) continue;
            if (!converter) converter = AudioFormatConverter::create(chunk->buffer->format(), format);
            if (!converter) continue;
            if (const auto converted = converter->convert(*chunk->buffer)) processor->processRender(*converted, chunk->capturedAt);
        }
    });

    std::map<MeetingAudioLane, AudioStream> lanes;
    const std::vector<MeetingAudioLane> laneKeys = separateSources
                                                       ? std::vector<MeetingAudioLane>{MeetingAudioLane::system, MeetingAudioLane::microphone}
                                                       : std::vector<MeetingAudioLane>{MeetingAudioLane::mixed};
    for (auto lane : laneKeys) {
        auto channel = makeChannel<AudioChunk>(64);
        m_continuations.emplace(lane, channel.first);
        lanes.emplace(lane, std::move(channel.second));
    }

    const float microphoneGain = separateSources ? 1.0f : 1.15f;
    m_microphoneSamples = std::make_shared<SourceSampleBuffer>();
    auto mixer = std::make_shared<RealtimeAudioMixer>(format, m_microphoneSamples, microphoneGain);
    auto sideBuffer = std::make_shared<SourceSampleBuffer>();

    std::optional<AudioSink> systemContinuation;
    if (separateSources) systemContinuation = m_continuations.at(MeetingAudioLane::system);
    const AudioSink mixContinuation = m_continuations.at(separateSources ? MeetingAudioLane::microphone : MeetingAudioLane::mixed);

    const auto recordingSink = m_recordingSink;
    const auto meter = m_levelMeter;
    const auto clock = m_clock;
    const auto systemLaneLock = std::make_shared<std::mutex>();

    // The system-source loop: convert, meter, route, report.
    m_systemTask = std::jthread([stream = std::move(systemStream), systemContinuation, sessionID, format, meter,
                                 separateSources, recordingSink, sideBuffer, mixer, self, clock,
                                 systemLaneLock](std::stop_token token) mutable {
        std::unique_ptr<AudioFormatConverter> converter;
        AudioLevelUpdateThrottler throttler;
        while (auto chunk = stream.receive(token)) {
            if (token.stop_requested()) break;
            if (!chunk->buffer) continue;
            if (!converter) converter = AudioFormatConverter::create(chunk->buffer->format(), format);
            if (!converter) continue;
            auto converted = converter->convert(*chunk->buffer);
            if (!converted) continue;
            const auto stats = AudioSignalStatistics::measure(*converted);
            meter->raiseWithPeak(MeetingAudioSource::system, stats.peak);
            if (separateSources) {
                // One step for both, so that the mix loop's silence for late samples lands on the
                // lane where it lands in the recording.
                const std::lock_guard lock(*systemLaneLock);
                if (recordingSink->get()) sideBuffer->append(*converted);
                if (systemContinuation) systemContinuation->send(AudioChunk{converted, chunk->capturedAt});
            } else {
                mixer->system()->append(*converted);
            }
            if (stats.peak >= 0.001f && throttler.shouldReportAt(monotonicSeconds(clock))) {
                const float peak = stats.peak;
                runOnMain([self, sessionID, peak] {
                    if (self && self->m_activeSessionID == sessionID && self->onLevel) self->onLevel(MeetingAudioSource::system, peak);
                });
            }
        }
    });

    MixLoopContext mixContext;
    mixContext.mixer = mixer;
    mixContext.recordingSink = recordingSink;
    mixContext.separateSources = separateSources;
    mixContext.sideBuffer = sideBuffer;
    mixContext.systemLane = systemContinuation;
    mixContext.systemLaneLock = systemLaneLock;
    mixContext.lane = mixContinuation;
    mixContext.clock = m_clock;
    m_mixTask = std::jthread([mixContext](std::stop_token token) { runMixLoop(mixContext, token); });

    // A consumer that drops or stops reading any lane ends the whole session; the finishing by
    // stop() itself finds the session already cleared.
    for (auto& [lane, continuation] : m_continuations) {
        continuation.onTermination([self, sessionID](ChannelTermination) {
            runOnMain([self, sessionID] {
                if (self && self->m_activeSessionID == sessionID) self->stop();
            });
        });
    }

    setMicrophoneEnabled(includeMicrophone);
    co_return lanes;
}

void MeetingAudioCaptureEngine::cancelMicrophoneStart() {
    if (m_microphoneStartTask) m_microphoneStartTask->request_stop();
    m_microphoneStartTask.reset();
}

void MeetingAudioCaptureEngine::setMicrophoneEnabled(bool enabled) {
    if (!m_activeSessionID || !m_microphoneSamples) return;
    const bool waitForInput = enabled && m_microphoneAwaited;
    // The run that ends takes its lost sound with it; the new one reports it again.
    soundBack(MeetingAudioSource::microphone, m_clock->currentDateTime());
    m_microphoneAwaited = waitForInput;
    cancelMicrophoneStart();
    joinThread(m_microphoneTask);
    m_microphone->stop();
    m_microphoneGeneration = enabled ? std::optional<QUuid>(QUuid::createUuid()) : std::nullopt;
    m_microphoneSamples->reset(m_microphoneGeneration);
    m_microphoneProcessor->clear();
    if (!enabled) return;

    std::shared_ptr<WebRTCAudioProcessor> processor = WebRTCAudioProcessor::create(AudioFormat::meeting().sampleRate, true);
    if (processor) m_microphoneProcessor->set(processor);
    std::stop_source startStop;
    m_microphoneStartTask = startStop;
    runMicrophoneStart(*m_activeSessionID, *m_microphoneGeneration, processor, m_microphoneSamples, waitForInput,
                       startStop.get_token());
}

QCoro::Task<> MeetingAudioCaptureEngine::runMicrophoneStart(QUuid sessionID, QUuid generation,
                                                            std::shared_ptr<WebRTCAudioProcessor> processor,
                                                            std::shared_ptr<SourceSampleBuffer> samples, bool waitForInput,
                                                            std::stop_token stop) {
    QPointer<MeetingAudioCaptureEngine> self(this);
    try {
        // Made outside the co_await expression: GCC 12 destroys its temporaries twice.
        auto starting = m_microphone->start(AudioFormat::meeting(), processor, stop, waitForInput);
        AudioStream stream = co_await std::move(starting);
        if (!self) co_return;
        if (!stop.stop_requested() && self->m_activeSessionID == sessionID && self->m_microphoneGeneration == generation) {
            // A microphone found at once ends the wait; one still missing was reported lost.
            if (!m_lostSources.count(MeetingAudioSource::microphone)) m_microphoneAwaited = false;
            const auto meter = m_levelMeter;
            const auto clock = m_clock;
            m_microphoneTask = std::jthread([stream = std::move(stream), samples, generation, sessionID, meter, self,
                                             clock](std::stop_token token) mutable {
                AudioLevelUpdateThrottler throttler;
                while (auto chunk = stream.receive(token)) {
                    if (token.stop_requested()) break;
                    if (!chunk->buffer) continue;
                    samples->append(*chunk->buffer, generation);
                    const auto stats = AudioSignalStatistics::measure(*chunk->buffer);
                    meter->raiseWithPeak(MeetingAudioSource::microphone, stats.peak);
                    if (stats.peak >= 0.001f && throttler.shouldReportAt(monotonicSeconds(clock))) {
                        const float peak = stats.peak;
                        runOnMain([self, sessionID, generation, peak] {
                            if (self && self->m_activeSessionID == sessionID && self->m_microphoneGeneration == generation &&
                                self->onLevel)
                                self->onLevel(MeetingAudioSource::microphone, peak);
                        });
                    }
                }
            });
        }
        // Otherwise the stream is dropped unused (which stops that capture).
    } catch (const Cancelled&) {
    } catch (const std::exception& e) {
        if (self && self->m_activeSessionID == sessionID && self->m_microphoneGeneration == generation) {
            const QString text = describeException(e);
            self->setMicrophoneEnabled(false);
            if (self->onMicrophoneFailure) self->onMicrophoneFailure(text);
        }
    }
    if (self && self->m_microphoneGeneration == generation) self->m_microphoneStartTask.reset();
}

void MeetingAudioCaptureEngine::stop() {
    m_activeSessionID.reset();
    m_lostSources.clear();
    // Tasks of the ending session keep the old slot and never see a recorder attached later.
    m_recordingSink->clear();
    m_recordingSink = std::make_shared<RecorderSlot>();
    if (m_systemTask.joinable()) m_systemTask.request_stop();
    if (m_farEndTask.joinable()) m_farEndTask.request_stop();
    cancelMicrophoneStart();
    m_microphoneGeneration.reset();
    if (m_microphoneSamples) m_microphoneSamples->reset();
    m_microphoneSamples.reset();
    m_microphoneProcessor->clear();
    joinThread(m_microphoneTask);
    joinThread(m_mixTask);
    joinThread(m_systemTask);
    joinThread(m_farEndTask);
    m_systemTap.stop();
    m_microphone->stop();
    auto continuations = std::exchange(m_continuations, {});
    for (auto& [lane, continuation] : continuations) continuation.finish();
}

}  // namespace velunt
