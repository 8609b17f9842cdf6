/*
 * Runs streaming recognition of one lane on two threads. start() makes an event channel and a
 * Worker, whose thread runs the decoder loop while a feeder thread beside it receives and converts
 * audio; a SampleAccumulator local to run() is where the two meet. A stop request reaches both
 * through an inner stop source, which a failing decoder triggers too. The feeder is joined before
 * the event stream ends, and the finished signal comes after that, so stop() can wait for it once
 * the audio is over.
 */
#include "speech/whisper_stt_engine.h"

#include "audio/audio_format_converter.h"
#include "core/main_thread.h"
#include "speech/rolling_window_decoder.h"
#include "speech/sample_accumulator.h"

#include <atomic>
#include <thread>

namespace velunt {

// An idle step is retried soon, while a shown partial is followed by a long pause. Empty partials
// back off: the second in a row gives 250 ms, the third 750 ms.
std::chrono::milliseconds whisperDecoderSleep(const DecoderStepOutcome& outcome) {
    switch (outcome.kind) {
    case DecoderStepOutcome::Kind::idle: return std::chrono::milliseconds(150);
    case DecoderStepOutcome::Kind::partialShown: return std::chrono::milliseconds(750);
    case DecoderStepOutcome::Kind::emptyPartial:
        return outcome.consecutive >= 3 ? std::chrono::milliseconds(750) : std::chrono::milliseconds(250);
    }
    return std::chrono::milliseconds(150);
}

class WhisperSTTEngine::Worker {
public:
    Worker(QString modelName, WhisperLanguageConfiguration languageConfiguration, const Environment& environment,
           AudioStream audio, Sender<STTEvent> events)
        : m_modelName(std::move(modelName)), m_languageConfiguration(std::move(languageConfiguration)),
          m_pool(environment.pool ? *environment.pool : WhisperRuntimePool::shared()),
          m_clock(environment.clock ? environment.clock : Clock::system()), m_voiceMask(environment.voiceMask),
          m_audio(std::move(audio)), m_events(std::move(events)) {}

    // Joins without requesting a stop, so without an earlier cancel() it blocks until run() ends
    // by itself.
    ~Worker() { join(); }

    void start() {
        m_thread = std::thread([this] { run(); });
    }
    void cancel() { m_stop.request_stop(); }
    void join() {
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
    }
    // The lane's audio has ended: its producer finished the stream, or the feeder saw its end.
    bool audioEnded() const { return m_audioEnded.load() || m_audio.isTerminated(); }
    // Blocks until the worker has ended its event stream, at most `limit`.
    void waitFinished(std::chrono::nanoseconds limit) {
        // run() requests a stop on m_finished as its done signal, which cuts this sleep short.
        m_clock->sleepFor(limit, m_finished.get_token());
    }

private:
    void run() {
        const std::stop_token stop = m_stop.get_token();
        SampleAccumulator accumulator;
        // A source of its own, so that a decoder error can stop the feeder without m_stop looking
        // requested; the check at the end of run() would otherwise drop the error as a
        // cancellation.
        std::stop_source group;
        std::stop_callback forward(stop, [&group] { group.request_stop(); });

        std::thread feeder([&] { feed(accumulator, group.get_token()); });
        std::exception_ptr error;
        try {
            decodeLoop(accumulator, group.get_token());
        } catch (...) {
            error = std::current_exception();
            group.request_stop();  // a failing decoder stops the feeder first
        }
        // The feeder uses accumulator and group by reference, so it must be gone before run()
        // returns.
        feeder.join();

        bool cancelled = false;
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const Cancelled&) {
                cancelled = true;
            } catch (...) {
            }
        }
        // An error that surfaces after a stop request ends the stream like a normal finish.
        if (!error || cancelled || stop.stop_requested()) m_events.finish();
        else m_events.finish(error);
        // Comes after finish(), so a waiter woken by this signal finds the event stream already
        // ended.
        m_finished.request_stop();
    }

    void feed(SampleAccumulator& accumulator, std::stop_token stop) {
        const AudioFormat target = AudioFormat::floatMono(RollingWindowDecoder::kSampleRate);
        std::unique_ptr<AudioFormatConverter> converter;
        while (!stop.stop_requested()) {
            std::optional<AudioChunk> chunk;
            try {
                chunk = m_audio.receive(stop);
            } catch (...) {
                chunk.reset();  // a failed audio stream ends like a finished one
            }
            if (!chunk) {
                // An empty result during a stop is not the end of the audio; counting it as such
                // would make stop() wait for a flush.
                if (!stop.stop_requested()) m_audioEnded = true;
                break;
            }
            if (!chunk->buffer) continue;
            // The converter follows the chunks' format: a chunk in another format rebuilds it.
            if (!converter || converter->inputFormat() != chunk->buffer->format()) {
                converter = AudioFormatConverter::create(chunk->buffer->format(), target);
                if (!converter) continue;
            }
            const auto converted = converter->convert(*chunk->buffer);
            if (!converted || converted->format().sampleFormat != SampleFormat::float32 || converted->frameLength() <= 0)
                continue;
            const auto samples = converted->floatPlane(0).first(std::size_t(converted->frameLength()));
            accumulator.append(samples);
        }
        if (stop.stop_requested()) m_audio.cancel();  // the lane learns that nobody reads it any more
        // decodeLoop() returns normally only after it has seen this mark.
        accumulator.finishInput();
    }

    void decodeLoop(SampleAccumulator& accumulator, std::stop_token stop) {
        auto runtime = m_pool.runtime(m_modelName);
        // Blocks until the model is loaded; the feeder is already queuing, so audio from that time
        // arrives with the first drain.
        runtime->prepare(stop);
        RollingWindowDecoder decoder(runtime, m_languageConfiguration, WhisperVoiceActivityDetector{1600},
                                     [this](STTEvent event) { m_events.send(std::move(event)); }, m_voiceMask);
        bool readySent = false;
        for (;;) {
            if (stop.stop_requested()) throw Cancelled();
            auto taken = accumulator.drain();
            if (!readySent && !taken.samples.empty()) {
                readySent = true;
                m_events.send(STTReady{});
            }
            const DecoderStepOutcome outcome = decoder.step(taken.samples, stop);
            // The flag came with the samples just stepped, so the last ones are in the decoder
            // before the flush.
            if (taken.inputFinished) {
                decoder.flushAtEndOfInput(stop);
                return;
            }
            // A sleep cut short by a stop returns false; run() turns Cancelled into a normal
            // finish.
            if (!m_clock->sleepFor(whisperDecoderSleep(outcome), stop)) throw Cancelled();
        }
    }

    QString m_modelName;
    WhisperLanguageConfiguration m_languageConfiguration;
    WhisperRuntimePool& m_pool;
    std::shared_ptr<Clock> m_clock;
    RollingWindowDecoder::VoiceMaskFunction m_voiceMask;
    AudioStream m_audio;
    Sender<STTEvent> m_events;
    std::stop_source m_stop;
    std::stop_source m_finished;
    std::atomic<bool> m_audioEnded{false};
    std::thread m_thread;
};

WhisperSTTEngine::WhisperSTTEngine(QString modelName, WhisperLanguageConfiguration languageConfiguration,
                                   WhisperDiagnosticsContext diagnosticsContext, Environment environment)
    : m_modelName(std::move(modelName)), m_languageConfiguration(std::move(languageConfiguration)),
      m_diagnosticsContext(std::move(diagnosticsContext)), m_environment(std::move(environment)) {}

WhisperSTTEngine::~WhisperSTTEngine() {
    m_workers.cancelAndJoinAll();
}

STTEventStream WhisperSTTEngine::start(AudioStream audio) {
    auto [events, stream] = makeChannel<STTEvent>();
    auto worker = std::make_shared<Worker>(m_modelName, m_languageConfiguration, m_environment, std::move(audio), events);
    m_workers.launch(worker, events);
    return std::move(stream);
}

QCoro::Task<> WhisperSTTEngine::stop() {
    const auto worker = m_workers.takeCurrent();
    if (!worker) co_return;
    if (worker->audioEnded()) {
        // The audio is over: let the worker finish the last utterance first, for a while.
        // Named, not temporaries inside the co_await: GCC 12 destroys those twice.
        auto waitForFlush = [worker] { worker->waitFinished(kFlushWait); };
        // The wait may take up to kFlushWait, so it runs away from the main thread.
        auto waiting = runOffMain(std::move(waitForFlush));
        co_await waiting;
    }
    // After a completed flush this changes nothing; after a timeout it ends the worker.
    worker->cancel();
}

}  // namespace velunt
