#pragma once

// The system speech framework's analyzer and transcriber, as the Speech framework engine uses
// them. Linux has no such framework: systemSpeechFramework() reports the transcriber unavailable,
// knows no locale and makes no analyzer. Tests drive the engine through scripted fakes of these
// interfaces.

#include "core/channel.h"
#include "core/pcm_buffer.h"

#include <QString>

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace velunt::apple {

// One run of a transcription's attributed text: a piece of text and, when the transcriber
// attached one, its confidence (0 … 1).
struct TranscriptionRun {
    QString text;
    std::optional<double> confidence;
};

// A result of one transcriber: its text as runs, its time range on the analyzer's timeline
// (seconds from the first buffer handed in) and whether it is final.
struct SpeechTranscriptionResult {
    std::vector<TranscriptionRun> runs;
    double rangeStart = 0;
    double rangeDuration = 0;
    bool isFinal = false;

    // The plain characters of the text (the runs joined).
    QString plainText() const;
};

// A transcription module for one locale with its options.
struct SpeechTranscriberConfiguration {
    QString locale;                        // the framework's supported locale
    bool volatileResults = true;           // non-final results are reported
    bool fastResults = true;               // ... and early
    bool audioTimeRange = true;            // results carry their time range
    bool transcriptionConfidence = true;   // runs carry confidences
};

enum class AssetInventoryStatus { unsupported, supported, downloading, installed };

class AssetInstallationRequest {
public:
    virtual ~AssetInstallationRequest() = default;
    // Downloads and installs the assets; blocks until done. Throws on failure, Cancelled when
    // `stop` is requested.
    virtual void downloadAndInstall(std::stop_token stop) = 0;
};

// One analyzer over a fixed list of transcription modules.
class SpeechAnalyzer {
public:
    virtual ~SpeechAnalyzer() = default;
    // Starts the analysis of `input`: buffers in the analyzer's format, one continuous recording
    // whose timeline begins at 0 with the first buffer; the end of the stream ends the input.
    // Throws when the analysis cannot start.
    virtual void start(Receiver<PcmBufferPtr> input) = 0;
    // The result sequence of the module at `index` (taken once). It ends once the analyzer has
    // delivered its last result, or with the analyzer's error.
    virtual Receiver<SpeechTranscriptionResult> takeResults(std::size_t index) = 0;
    // Finalizes and finishes through the end of the input; blocks until the analyzer is done.
    // Throws the analyzer's error.
    virtual void finalizeAndFinishThroughEndOfInput() = 0;
};

class SpeechFramework {
public:
    virtual ~SpeechFramework() = default;
    // Whether the transcriber exists at all on this system.
    virtual bool isTranscriberAvailable() const = 0;
    // The supported transcriber locale equivalent to the identifier, none when there is none.
    virtual std::optional<QString> supportedLocale(const QString& identifier) = 0;
    virtual AssetInventoryStatus assetStatus(const std::vector<SpeechTranscriberConfiguration>& modules) = 0;
    // A request that installs what the modules need, none when nothing can be installed.
    virtual std::shared_ptr<AssetInstallationRequest> assetInstallationRequest(
        const std::vector<SpeechTranscriberConfiguration>& modules) = 0;
    // The best audio format that every module accepts, none when there is none.
    virtual std::optional<AudioFormat> bestAvailableAudioFormat(
        const std::vector<SpeechTranscriberConfiguration>& modules) = 0;
    // An analyzer over the modules, in order. Throws when it cannot be made.
    virtual std::unique_ptr<SpeechAnalyzer> makeAnalyzer(const std::vector<SpeechTranscriberConfiguration>& modules) = 0;
};

// The system's framework: on Linux, one that reports the transcriber unavailable.
std::shared_ptr<SpeechFramework> systemSpeechFramework();

}  // namespace velunt::apple
