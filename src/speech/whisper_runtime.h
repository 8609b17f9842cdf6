#pragma once

// One on-device Whisper model, loaded on first use (downloaded when its folder is empty or its
// model cannot be loaded) and used for one transcription at a time, callers served in the order
// in which they asked.

#include "core/errors.h"
#include "platform/whisper/whisper_recognizer.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace velunt {

struct WhisperTimedTextSegment {
    double startSeconds = 0;  // from the first sample passed to the transcription
    double endSeconds = 0;
    QString text;
    bool operator==(const WhisperTimedTextSegment&) const = default;
};

struct WhisperDecodeOutput {
    QString text;  // cleaned
    std::vector<WhisperTimedTextSegment> timedSegments;
    std::optional<QString> detectedLanguage;
};

// A loaded recognizer, as the runtime uses it.
class WhisperTranscriber {
public:
    virtual ~WhisperTranscriber() = default;
    // Blocking; throws Cancelled when `stop` is requested, the recognizer's error otherwise.
    virtual std::vector<WhisperTranscriptionResult> transcribe(std::span<const float> samples,
                                                               const WhisperDecodingSettings& settings,
                                                               std::stop_token stop) = 0;
};

// What the runtime needs of the recognizer's kit: loading a model from its folder and
// downloading a model.
class WhisperRecognizerBackend {
public:
    virtual ~WhisperRecognizerBackend() = default;
    // Loads the model from the folder; throws when it cannot be loaded.
    virtual std::shared_ptr<WhisperTranscriber> makeRecognizer(const QString& model, const QString& modelFolder) = 0;
    // Downloads the model variant below `downloadBase` and returns the model's folder; blocking.
    virtual QString downloadModel(const QString& model, const QString& downloadBase, std::stop_token stop) = 0;

    // The on-device recognizer of platform/whisper.
    static std::shared_ptr<WhisperRecognizerBackend> system();
};

class WhisperRuntime : public std::enable_shared_from_this<WhisperRuntime> {
public:
    class RuntimeError : public Error {
    public:
        enum class Kind {
            notPrepared,       // a transcription was asked of a runtime whose model is not loaded
            invalidModelName,  // the model name cannot serve as a folder name
        };
        explicit RuntimeError(Kind kind);
        Kind kind() const { return m_kind; }
        bool operator==(const RuntimeError& other) const { return m_kind == other.m_kind; }

    private:
        Kind m_kind;
    };

    explicit WhisperRuntime(QString modelName,
                            std::shared_ptr<WhisperRecognizerBackend> backend = WhisperRecognizerBackend::system());

    const QString& modelName() const { return m_modelName; }
    bool isPrepared() const;

    // Returns once the model is loaded; callers that come while a load runs share it and its
    // error. A failed preparation leaves the runtime unloaded, so the next call starts over.
    // Throws Cancelled when `stop` is requested while waiting (the load itself goes on).
    void prepare(std::stop_token stop = {});

    // Transcribes 16 kHz mono samples. Throws Cancelled, RuntimeError::notPrepared or the
    // recognizer's error.
    WhisperDecodeOutput transcribe(std::span<const float> samples, const WhisperDecodingSettings& options,
                                   std::stop_token stop = {});

    void acquireTranscriptionSlot();
    void releaseTranscriptionSlot();

    // The model from its folder below the Whisper model folder, downloaded when the folder is
    // empty or its model cannot be loaded.
    std::shared_ptr<WhisperTranscriber> load();

    static std::shared_ptr<WhisperTranscriber> makeRecognizer(const QString& model, const QString& modelFolder,
                                                              WhisperRecognizerBackend& backend);

private:
    const QString m_modelName;
    const std::shared_ptr<WhisperRecognizerBackend> m_backend;

    mutable std::mutex m_mutex;
    std::condition_variable m_slotChanged;
    std::shared_ptr<WhisperTranscriber> m_whisper;
    std::optional<std::shared_future<void>> m_preparationTask;
    bool m_isTranscribing = false;
    std::deque<std::shared_ptr<bool>> m_transcriptionWaiters;
};

}  // namespace velunt
