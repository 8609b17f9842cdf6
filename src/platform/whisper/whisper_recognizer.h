#pragma once

// On-device Whisper speech recognizer: loads a ggml Whisper model from its folder and turns
// 16 kHz mono samples into text, timed segments and a language code. Matrix work runs on
// OpenBLAS.

#include "core/errors.h"

#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace velunt {

// Sample rate every recognizer input must have.
inline constexpr int kWhisperSampleRate = 16000;

// A model that cannot be loaded (missing, unreadable or malformed file) or a transcription that
// cannot run. `description()` is the text shown to people.
class WhisperError : public Error {
public:
    using Error::Error;
};

enum class WhisperTask {
    transcribe,  // text in the spoken language
    translate,   // English text
};

// The settings of one transcription. The defaults are the recognizer's own; callers set what
// they need.
struct WhisperDecodingSettings {
    WhisperTask task = WhisperTask::transcribe;
    // Language code to decode in ("en", "ko", ...). Without one, or with one the model does not
    // know, the language is detected when `detectLanguage` is true (a code the model does not
    // know is always detected) and English is assumed otherwise. English-only models ignore it.
    std::optional<QString> language;
    bool detectLanguage = true;

    // Sampling: greedy at temperature 0, else sampling among the `topK` most likely tokens.
    // A window whose result fails a threshold below is decoded again at
    // temperature + k × `temperatureIncrementOnFallback`, k = 1 … `temperatureFallbackCount`.
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    int topK = 5;

    // Start every window with the start-of-transcript, language and task tokens.
    bool usePrefillPrompt = true;
    // Leave special and timestamp tokens out of the texts.
    bool skipSpecialTokens = true;
    // Decode without timestamp tokens: each window gives one segment spanning the window.
    bool withoutTimestamps = false;

    // Seconds from the first sample: a list of start, end, start, end, ... A missing last end
    // means the end of the samples. Empty: all of the samples.
    std::vector<float> clipTimestamps;
    // Stop seeking once less than this many seconds of a clip are left after a window (the
    // first window of a clip is always decoded).
    float windowClipTime = 1.0f;

    // Suppress a blank (space) or end of text as the first sampled token.
    bool suppressBlank = true;
    // Token ids never sampled, besides the special tokens that are always suppressed.
    std::vector<int> suppressTokens;

    // Fallback thresholds (none = not checked).
    std::optional<float> compressionRatioThreshold = 2.4f;    // text bytes / zlib bytes above it fails
    std::optional<float> logProbThreshold = -1.0f;            // average log-probability below it fails
    std::optional<float> firstTokenLogProbThreshold = -1.5f;  // first sampled token below it fails
    // A window whose no-speech probability is above it and whose average log-probability is below
    // `logProbThreshold` is taken as silence and gives no segment.
    std::optional<float> noSpeechThreshold = 0.6f;

    // Largest timestamp allowed as the first token, in seconds (none = any).
    std::optional<float> maxInitialTimestamp;
    // Token ids of earlier text given as context (after <|startofprev|>), and token ids forced
    // after the start sequence.
    std::vector<int> promptTokens;
    std::vector<int> prefixTokens;

    // Most tokens sampled per window.
    int sampleLength = 224;
};

struct WhisperSegment {
    float start = 0;  // seconds from the first sample passed in
    float end = 0;
    QString text;
    std::vector<int> tokens;  // sampled tokens, timestamps included
    float temperature = 0;    // temperature of the accepted decode
    float avgLogProb = 0;
    float compressionRatio = 0;
    float noSpeechProb = 0;
};

struct WhisperTranscriptionResult {
    QString text;  // the segments' texts joined
    std::vector<WhisperSegment> segments;
    QString language;  // the language decoded in ("en", "ko", ...)
};

struct WhisperRecognizerConfig {
    QString modelName;    // the model's name (its folder's name)
    QString modelFolder;  // folder holding the model's ggml file
    // Threads for matrix work; 0 = as many as the machine has, at most 4.
    int threadCount = 0;
    // Encoder positions per window (at most the model's 1500 for 30 s); 0 = the model's full
    // context. A shorter context encodes faster but only sees 2 × audioContext × 10 ms of audio.
    int audioContext = 0;
};

class WhisperModel;
namespace whisper {
class Scratch;
}

class WhisperRecognizer {
public:
    // Loads the model from `config.modelFolder`: the folder's ggml model file (the only
    // non-hidden *.bin file, or the one named like the model). Throws WhisperError when there is
    // no model file or it cannot be read or is malformed.
    static std::unique_ptr<WhisperRecognizer> create(const WhisperRecognizerConfig& config);
    ~WhisperRecognizer();

    WhisperRecognizer(const WhisperRecognizer&) = delete;
    WhisperRecognizer& operator=(const WhisperRecognizer&) = delete;

    // Transcribes 16 kHz mono samples. Blocking and CPU-heavy: call it off the main thread, one
    // call at a time per recognizer. Gives one result for the samples (none when there are no
    // samples). Throws Cancelled when `stop` is requested (looked at between the layers of the
    // encoder and the decoder and between decoded tokens), WhisperError on a failure.
    std::vector<WhisperTranscriptionResult> transcribe(std::span<const float> samples,
                                                       const WhisperDecodingSettings& settings,
                                                       std::stop_token stop = {}) const;

    const QString& modelName() const;
    QString modelFilePath() const;
    bool isMultilingual() const;
    // Language codes the model can detect, in its token order (empty for English-only models).
    std::vector<QString> supportedLanguages() const;

    const WhisperModel& model() const { return *m_model; }

private:
    explicit WhisperRecognizer(const WhisperRecognizerConfig& config, std::unique_ptr<WhisperModel> model);

    WhisperRecognizerConfig m_config;
    std::unique_ptr<WhisperModel> m_model;
    // The encoder's buffers, kept from one window to the next (transcriptions take turns).
    std::unique_ptr<whisper::Scratch> m_scratch;
};

}  // namespace velunt
