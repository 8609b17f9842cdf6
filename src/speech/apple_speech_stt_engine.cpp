/*
 * Recognizes speech on a worker created for each `start`: one child thread converts audio and
 * feeds a single analyzer, while one reader thread per configured locale turns that locale's
 * results into events. With one locale the readers' results become events directly; with more, the
 * readers share a gate that picks the locale. The worker joins its children before it closes the
 * event stream, either plainly or with the first error. `stop` only requests cancellation, and the
 * destructor waits for the workers.
 */
#include "speech/apple_speech_stt_engine.h"

#include "audio/audio_format_converter.h"
#include "core/text.h"
#include "speech/automatic_speech_locale_selection_gate.h"

#include <QCoreApplication>

#include <atomic>
#include <thread>

namespace velunt {

// Errors compare equal by kind alone, so the translated text plays no part in comparisons.
AppleSpeechSTTEngine::EngineError AppleSpeechSTTEngine::EngineError::localeUnsupported() {
    return EngineError(Kind::localeUnsupported,
                       QCoreApplication::translate("AppleSpeechSTTEngine", "Apple 음성 인식이 이 언어를 지원하지 않습니다."));
}

AppleSpeechSTTEngine::EngineError AppleSpeechSTTEngine::EngineError::formatUnavailable() {
    return EngineError(Kind::formatUnavailable,
                       QCoreApplication::translate("AppleSpeechSTTEngine", "SpeechAnalyzer 입력 포맷을 결정할 수 없습니다."));
}

// ---------------------------------------------------------------------------------------------

class AppleSpeechSTTEngine::Worker {
public:
    // The recognizer is held by reference and must outlive the worker; the framework is kept alive
    // by shared ownership.
    Worker(QStringList localeIdentifiers, std::shared_ptr<apple::SpeechFramework> framework,
           const LanguageRecognizer& recognizer, AudioStream audio, Sender<STTEvent> events)
        : m_localeIdentifiers(std::move(localeIdentifiers)), m_framework(std::move(framework)),
          m_recognizer(recognizer), m_audio(std::move(audio)), m_events(std::move(events)) {}

    // The thread works on this object's members through `this`, so it has to end before they are
    // destroyed.
    ~Worker() { join(); }

    void start() {
        m_thread = std::thread([this] { run(); });
    }
    void cancel() { m_stop.request_stop(); }
    // A thread cannot join itself, so a call from the worker's own thread returns without waiting.
    void join() {
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
    }

private:
    // Closes the event stream on the failure paths. Any error that arrives after a stop request
    // counts as cancellation and ends the stream plainly; otherwise the consumer receives the
    // exception.
    void run() {
        const std::stop_token stop = m_stop.get_token();
        try {
            runWorker(stop);
        } catch (const Cancelled&) {
            m_events.finish();
        } catch (...) {
            if (stop.stop_requested()) m_events.finish();
            else m_events.finish(std::current_exception());
        }
    }

    void runWorker(const std::stop_token& stop) {
        const auto transcribers = prepareTranscribers(m_localeIdentifiers, *m_framework);
        std::vector<apple::SpeechTranscriberConfiguration> modules;
        for (const auto& t : transcribers) modules.push_back(t.transcriber);

        // Assets are installed before the format is asked for. When no installation request is
        // offered, the work goes on, and a missing format then raises the error below.
        if (m_framework->assetStatus(modules) != apple::AssetInventoryStatus::installed) {
            if (auto request = m_framework->assetInstallationRequest(modules)) request->downloadAndInstall(stop);
        }
        const auto format = m_framework->bestAvailableAudioFormat(modules);
        if (!format) throw EngineError::formatUnavailable();

        auto analyzer = m_framework->makeAnalyzer(modules);
        auto [inputSink, inputStream] = makeChannel<PcmBufferPtr>();
        analyzer->start(std::move(inputStream));

        std::unique_ptr<AutomaticSpeechLocaleSelectionGate> gate;
        // A null gate is the sign for `readResults` that there is only one locale and nothing to
        // choose between.
        if (transcribers.size() >= 2) gate = std::make_unique<AutomaticSpeechLocaleSelectionGate>();

        // The children: the feed and one reader per transcriber. The first error stops the others.
        std::stop_source group;
        // The children get a stop source of their own. If a failing child stopped `m_stop`
        // instead, `run` would take the failure for a cancellation and swallow the error.
        std::stop_callback forward(stop, [&group] { group.request_stop(); });
        std::mutex errorMutex;
        std::exception_ptr firstError;
        // An exception leaving a thread function would terminate the process, so it is stored
        // here. The error is recorded before the group is stopped, so the `Cancelled` that the
        // stopped readers throw cannot take its place. The threads refer to locals of this method
        // and must be joined before it returns.
        auto runChild = [&](auto body) {
            return std::thread([&, body] {
                try {
                    body();
                } catch (...) {
                    std::lock_guard lock(errorMutex);
                    if (!firstError) firstError = std::current_exception();
                    group.request_stop();
                }
            });
        };

        std::vector<std::thread> children;
        children.push_back(runChild([&] { feedAudio(*analyzer, inputSink, *format, group.get_token()); }));
        // Index `i` fits both lists because `modules` was built in the order of `transcribers`.
        for (std::size_t i = 0; i < transcribers.size(); ++i) {
            auto results = std::make_shared<Receiver<apple::SpeechTranscriptionResult>>(analyzer->takeResults(i));
            const QString locale = transcribers[i].localeIdentifier;
            // `runChild` copies its body, so the receiver is shared by pointer; `locale` is
            // captured by value because it dies with this loop pass.
            children.push_back(runChild([&, results, locale] { readResults(*results, locale, gate.get(), group.get_token()); }));
        }
        for (auto& child : children) child.join();

        if (firstError) std::rethrow_exception(firstError);
        if (stop.stop_requested()) throw Cancelled();
        // The chosen locale's last partial may never have been finalized. It is sent as final now
        // that no reader can add to it, so its text is not left open.
        if (gate) {
            if (auto pending = gate->takePending()) {
                m_events.send(STTFinal{pending->selection.segmentID, pending->text, pending->start, pending->end,
                                       pending->selection.localeIdentifier});
            }
        }
        m_events.finish();
    }

    // Feeds until the audio ends or a stop is requested. Both ways lead through the closing calls
    // at the end.
    void feedAudio(apple::SpeechAnalyzer& analyzer, const Sender<PcmBufferPtr>& input, const AudioFormat& format,
                   std::stop_token stop) {
        std::unique_ptr<AudioFormatConverter> converter;
        bool handedOn = false;
        while (!stop.stop_requested()) {
            auto chunk = receiveChunk(stop);
            // The stop is checked again because it may have come while `receiveChunk` was waiting.
            if (!chunk || stop.stop_requested()) break;
            if (!chunk->buffer) continue;
            // The first usable chunk's format fixes the converter for the whole run. If none can
            // be created, that chunk is dropped and the next one tries again.
            if (!converter) {
                converter = AudioFormatConverter::create(chunk->buffer->format(), format);
                if (!converter) continue;
            }
            auto converted = converter->convert(*chunk->buffer);
            if (!converted) continue;
            // Ready is announced once, just before the first converted buffer goes in; audio that
            // never converts produces no ready event.
            if (!handedOn) {
                handedOn = true;
                m_events.send(STTReady{});
            }
            input.send(std::move(converted));
        }
        // The input is closed first, since the analyzer is then told to finalize through its end.
        input.finish();
        analyzer.finalizeAndFinishThroughEndOfInput();
    }

    std::optional<AudioChunk> receiveChunk(const std::stop_token& stop) {
        try {
            return m_audio.receive(stop);
        } catch (...) {
            return std::nullopt;  // a failed audio stream ends like a finished one
        }
    }

    void readResults(Receiver<apple::SpeechTranscriptionResult>& results, const QString& localeIdentifier,
                     AutomaticSpeechLocaleSelectionGate* gate, std::stop_token stop) {
        // Without a gate, partials share this id until their final arrives, then a new one is
        // drawn: partial A, partial A, final A, partial B.
        QUuid utteranceID = QUuid::createUuid();
        while (auto result = results.receive(stop)) {
            const QString textValue = text::trimmed(result->plainText());
            if (textValue.isEmpty()) continue;
            const double start = result->rangeStart;
            const double end = result->rangeStart + result->rangeDuration;
            if (!gate) {
                if (result->isFinal) {
                    m_events.send(STTFinal{utteranceID, textValue, start, end, localeIdentifier});
                    utteranceID = QUuid::createUuid();
                } else {
                    m_events.send(STTPartial{utteranceID, textValue, start, localeIdentifier});
                }
                continue;
            }
            // Readers compete through the gate, so each result needs a confidence that takes its
            // text and locale into account. A result without a gate skips this.
            const double confidence = SpeechLocaleCandidate::languageAdjustedConfidence(
                SpeechLocaleCandidate::weightedConfidence(result->runs), textValue, localeIdentifier, m_recognizer);
            const SpeechLocaleCandidate candidate{localeIdentifier, start, end, confidence, result->isFinal};
            // One candidate can yield two emissions, the closing final of the previous segment and
            // then its own; they are sent in that order.
            for (const auto& emission : gate->process(candidate, textValue)) {
                const auto& selection = emission.selection;
                if (emission.isFinal)
                    m_events.send(STTFinal{selection.segmentID, emission.text, emission.start, emission.end,
                                           selection.localeIdentifier});
                else
                    m_events.send(STTPartial{selection.segmentID, emission.text, emission.start, selection.localeIdentifier});
            }
        }
        // The loop ends for a finished stream and for a stop alike; the token tells them apart.
        if (stop.stop_requested()) throw Cancelled();
    }

    QStringList m_localeIdentifiers;
    std::shared_ptr<apple::SpeechFramework> m_framework;
    const LanguageRecognizer& m_recognizer;
    AudioStream m_audio;
    Sender<STTEvent> m_events;
    std::stop_source m_stop;
    std::thread m_thread;
};

// ---------------------------------------------------------------------------------------------

AppleSpeechSTTEngine::AppleSpeechSTTEngine(const QStringList& localeIdentifiers, QString diagnosticLabel,
                                           std::shared_ptr<apple::SpeechFramework> framework,
                                           const LanguageRecognizer& recognizer)
    : m_diagnosticLabel(std::move(diagnosticLabel)), m_framework(std::move(framework)), m_recognizer(recognizer) {
    // Repeats are dropped and the first occurrence keeps its place. A locale listed twice would
    // otherwise count as two transcribers and switch the gate on.
    for (const QString& identifier : localeIdentifiers)
        if (!m_localeIdentifiers.contains(identifier)) m_localeIdentifiers.append(identifier);
}

AppleSpeechSTTEngine::~AppleSpeechSTTEngine() {
    m_workers.cancelAndJoinAll();
}

std::vector<AppleSpeechSTTEngine::ConfiguredTranscriber> AppleSpeechSTTEngine::prepareTranscribers(
    const QStringList& localeIdentifiers, apple::SpeechFramework& framework) {
    std::vector<ConfiguredTranscriber> transcribers;
    for (const QString& identifier : localeIdentifiers) {
        const auto locale = framework.supportedLocale(identifier);
        if (!locale) throw EngineError::localeUnsupported();
        apple::SpeechTranscriberConfiguration module;
        module.locale = *locale;
        transcribers.push_back(ConfiguredTranscriber{identifier, module});
    }
    return transcribers;
}

STTEventStream AppleSpeechSTTEngine::start(AudioStream audio) {
    auto [events, stream] = makeChannel<STTEvent>();
    // The worker gets its own copy of the sender, as `events` is still needed for the launch.
    auto worker = std::make_shared<Worker>(m_localeIdentifiers, m_framework, m_recognizer, std::move(audio), events);
    m_workers.launch(worker, events);
    // A structured binding is not moved implicitly on return, so the move is spelled out.
    return std::move(stream);
}

QCoro::Task<> AppleSpeechSTTEngine::stop() {
    // Does not wait for the thread: the worker notices the request and closes its stream from
    // `run`. Without a current worker nothing happens.
    const auto worker = m_workers.takeCurrent();
    if (worker) worker->cancel();
    co_return;
}

}  // namespace velunt
