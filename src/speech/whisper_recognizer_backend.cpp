// The runtime's backend over the on-device recognizer of platform/whisper.

#include "speech/whisper_runtime.h"

#include "core/main_thread.h"
#include "platform/whisper/whisper_model_hub.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <future>

namespace velunt {

namespace {

// Adapts a recognizer to the runtime's transcriber interface and is its sole owner; arguments,
// results and exceptions pass through unchanged.
class RecognizerTranscriber final : public WhisperTranscriber {
public:
    explicit RecognizerTranscriber(std::unique_ptr<WhisperRecognizer> recognizer) : m_recognizer(std::move(recognizer)) {}
    std::vector<WhisperTranscriptionResult> transcribe(std::span<const float> samples,
                                                       const WhisperDecodingSettings& settings,
                                                       std::stop_token stop) override {
        return m_recognizer->transcribe(samples, settings, std::move(stop));
    }

private:
    std::unique_ptr<WhisperRecognizer> m_recognizer;
};

class SystemRecognizerBackend final : public WhisperRecognizerBackend {
public:
    std::shared_ptr<WhisperTranscriber> makeRecognizer(const QString& model, const QString& modelFolder) override {
        WhisperRecognizerConfig config;
        config.modelName = model;
        config.modelFolder = modelFolder;
        return std::make_shared<RecognizerTranscriber>(WhisperRecognizer::create(config));
    }

    // Blocks the calling thread until the download ends, so it must not run on the main thread:
    // the wait would hold up the event loop that the transfer needs.
    QString downloadModel(const QString& model, const QString& downloadBase, std::stop_token stop) override {
        // The hub client's transfers live on the main thread's event loop.
        auto promise = std::make_shared<std::promise<QString>>();
        auto future = promise->get_future();
        runOnMain([promise, model, downloadBase, stop]() mutable {
            // Captures nothing and takes its values as parameters, because a coroutine frame keeps
            // copies of its parameters, while captures would be gone with the lambda object after
            // the first suspension.
            auto task = [](std::shared_ptr<std::promise<QString>> promise, QString model, QString base,
                           std::stop_token stop) -> QCoro::Task<> {
                try {
                    WhisperDownloadProgress noProgress;  // named: no temporary inside the co_await (GCC 12)
                    auto download = downloadWhisperModel(model, base, std::move(noProgress), stop);
                    promise->set_value(co_await std::move(download));
                } catch (...) {
                    // Carries the failure across threads: the get() below rethrows it to the
                    // waiting caller.
                    promise->set_exception(std::current_exception());
                }
            };
            // The result travels through the promise, so the continuation has nothing to do.
            QCoro::connect(task(promise, model, downloadBase, stop), QCoreApplication::instance(), [] {});
        });
        return future.get();
    }
};

}  // namespace

// The static local is made once, on first use, even with concurrent callers, and is then shared.
std::shared_ptr<WhisperRecognizerBackend> WhisperRecognizerBackend::system() {
    static const auto backend = std::make_shared<SystemRecognizerBackend>();
    return backend;
}

}  // namespace velunt
