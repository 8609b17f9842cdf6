/*
 * Loads one Whisper model on demand and runs transcriptions on it one at a time. Preparation is
 * shared: the first caller starts a detached thread that loads from disk or downloads, and later
 * callers wait on the same future. A transcription needs a finished preparation, takes the single
 * slot in arrival order, and turns the recognizer's results into cleaned text, timed segments and
 * a language. One mutex guards the model pointer, the pending preparation and the slot queue, but
 * is not held during loading or decoding.
 */
#include "speech/whisper_runtime.h"

#include "core/detached_work.h"
#include "core/text.h"
#include "speech/whisper_model_folder.h"
#include "speech/whisper_transcript_cleanup.h"

#include <QCoreApplication>
#include <QDir>

#include <chrono>
#include <optional>
#include <thread>

namespace velunt {

WhisperRuntime::RuntimeError::RuntimeError(Kind kind)
    : Error(kind == Kind::notPrepared
                ? QCoreApplication::translate("WhisperRuntime", "Whisper 모델이 준비되지 않았습니다.")
                : QCoreApplication::translate("WhisperRuntime", "Whisper 모델 이름이 올바르지 않습니다.")),
      m_kind(kind) {}

WhisperRuntime::WhisperRuntime(QString modelName, std::shared_ptr<WhisperRecognizerBackend> backend)
    : m_modelName(std::move(modelName)), m_backend(std::move(backend)) {}

bool WhisperRuntime::isPrepared() const {
    std::lock_guard lock(m_mutex);
    return m_whisper != nullptr;
}

void WhisperRuntime::prepare(std::stop_token stop) {
    std::shared_future<void> preparation;
    {
        std::lock_guard lock(m_mutex);
        if (m_whisper) return;
        // A preparation already under way is joined, so concurrent callers cause one load, not
        // several.
        if (m_preparationTask) {
            preparation = *m_preparationTask;
        } else {
            auto promise = std::make_shared<std::promise<void>>();
            preparation = promise->get_future().share();
            m_preparationTask = preparation;
            // The load runs on its own, shared by every caller; a caller that stops waiting
            // leaves it running for the others, and a quit leaves it running too (it counts as
            // detached work from before its thread is made until it no longer holds anything).
            std::thread([counted = DetachedWork(), self = shared_from_this(), promise]() mutable {
                const DetachedWork running = std::move(counted);
                std::shared_ptr<WhisperTranscriber> whisper;
                std::exception_ptr error;
                try {
                    whisper = self->load();
                } catch (...) {
                    error = std::current_exception();
                }
                {
                    std::lock_guard lock(self->m_mutex);
                    if (whisper) self->m_whisper = whisper;
                    // Cleared on failure too, so the next prepare() starts a new load. This comes
                    // before the promise is fulfilled: a woken caller already sees the final
                    // state.
                    self->m_preparationTask.reset();
                }
                if (error) promise->set_exception(error);
                else promise->set_value();
                // Captures would outlive the body's locals, so both are released here, before
                // `running` is destroyed and the work stops being counted.
                promise.reset();
                self.reset();
            }).detach();
        }
    }
    // A future cannot be woken by a stop token, so the wait is cut into 20 ms slices, which bounds
    // how late a stop is noticed.
    while (preparation.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (stop.stop_requested()) throw Cancelled();
    }
    // Rethrows the load's exception, to each caller that waited for it.
    preparation.get();
}

std::shared_ptr<WhisperTranscriber> WhisperRuntime::load() {
    // Must come first, because the name becomes part of a path below.
    if (!isSafeModelFolderName(m_modelName)) throw RuntimeError(RuntimeError::Kind::invalidModelName);
    const QString modelFolder = whisperModelRepositoryURL() + QLatin1Char('/') + m_modelName;
    const QStringList entries = QDir(modelFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);  // hidden skipped
    // Why the files in the folder could not be loaded (a cut-off or damaged model).
    std::optional<QString> damaged;
    // A missing folder lists as empty too, so both cases go straight to the download.
    if (!entries.isEmpty()) {
        try {
            return makeRecognizer(m_modelName, modelFolder, *m_backend);
        } catch (const std::exception& e) {
            damaged = describeException(e);  // fetched again below
        }
    }
    QString downloaded;
    try {
        // The empty stop token means no single caller can cancel a download that others may be
        // waiting for.
        downloaded = m_backend->downloadModel(m_modelName, applicationSupportFolderURL(), {});
    } catch (const Cancelled&) {
        // Caught ahead of the general handler so that a cancellation is not reported as a damaged
        // model.
        throw;
    } catch (const std::exception& e) {
        if (!damaged) throw;
        // The model is there but damaged: that is what the user must hear, not only that the
        // fresh copy could not be fetched.
        throw Error(QCoreApplication::translate("WhisperRuntime",
                                                "Whisper 모델 파일이 손상되어 불러올 수 없습니다: %1 (%2). "
                                                "다시 내려받지도 못했습니다: %3")
                        .arg(QDir::toNativeSeparators(modelFolder), *damaged, describeException(e)));
    }
    return makeRecognizer(m_modelName, downloaded, *m_backend);
}

std::shared_ptr<WhisperTranscriber> WhisperRuntime::makeRecognizer(const QString& model, const QString& modelFolder,
                                                                   WhisperRecognizerBackend& backend) {
    return backend.makeRecognizer(model, modelFolder);
}

void WhisperRuntime::acquireTranscriptionSlot() {
    std::unique_lock lock(m_mutex);
    if (!m_isTranscribing) {
        m_isTranscribing = true;
        return;
    }
    // Each waiter has its own flag, which tells it apart from the others on the shared condition
    // variable and makes spurious wakeups harmless.
    auto turn = std::make_shared<bool>(false);
    m_transcriptionWaiters.push_back(turn);
    m_slotChanged.wait(lock, [&] { return *turn; });  // not ended by cancellation
}

void WhisperRuntime::releaseTranscriptionSlot() {
    std::lock_guard lock(m_mutex);
    if (!m_transcriptionWaiters.empty()) {
        *m_transcriptionWaiters.front() = true;  // the slot passes to the oldest waiter
        // m_isTranscribing stays true during the handover, so a newcomer cannot slip in before the
        // chosen waiter wakes.
        m_transcriptionWaiters.pop_front();
        // Wakes all of them, since notify_one could pick a waiter whose flag is still false and
        // leave the chosen one asleep.
        m_slotChanged.notify_all();
    } else {
        m_isTranscribing = false;
    }
}

WhisperDecodeOutput WhisperRuntime::transcribe(std::span<const float> samples, const WhisperDecodingSettings& options,
                                               std::stop_token stop) {
    acquireTranscriptionSlot();
    // Declared right after the slot is taken, so that every exit below, exceptions included,
    // passes it on.
    struct SlotGuard {
        WhisperRuntime* runtime;
        ~SlotGuard() { runtime->releaseTranscriptionSlot(); }
    } guard{this};

    // Checked only now because waiting for the slot cannot be interrupted; a stop requested
    // meanwhile takes effect here.
    if (stop.stop_requested()) throw Cancelled();
    std::shared_ptr<WhisperTranscriber> whisper;
    {
        std::lock_guard lock(m_mutex);
        // The copied pointer keeps the model alive while it decodes without the mutex.
        whisper = m_whisper;
    }
    if (!whisper) throw RuntimeError(RuntimeError::Kind::notPrepared);

    const auto results = whisper->transcribe(samples, options, stop);

    WhisperDecodeOutput output;
    QStringList texts;
    for (const auto& result : results) texts.append(result.text);
    output.text = cleanTranscript(text::trimmed(texts.join(QLatin1Char(' '))));
    for (const auto& result : results)
        for (const auto& segment : result.segments)
            output.timedSegments.push_back(
                WhisperTimedTextSegment{double(segment.start), double(segment.end), cleanTranscript(segment.text)});
    // The language comes from the first result with text: for results "", "hello", the second one
    // decides. If all are empty, the first is used.
    const WhisperTranscriptionResult* languageSource = nullptr;
    for (const auto& result : results) {
        if (!result.text.isEmpty()) {
            languageSource = &result;
            break;
        }
    }
    if (!languageSource && !results.empty()) languageSource = &results.front();
    if (languageSource && !languageSource->language.isEmpty()) output.detectedLanguage = languageSource->language;
    return output;
}

}  // namespace velunt
