#pragma once

// Turns the 16 kHz samples of one Whisper engine start into recognition events: a rolling window
// of audio not yet transcribed for good is closed into a final at a long enough pause (or cut
// beyond 15 s) and otherwise decoded again as a partial, re-decoding only what follows a stable
// prefix. Owned by the engine's decoder loop alone.

#include "pipeline/stt_event.h"
#include "speech/whisper_language_configuration.h"
#include "speech/whisper_runtime.h"
#include "speech/whisper_voice_activity_detector.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace velunt {

struct DecoderStepOutcome {
    enum class Kind { idle, partialShown, emptyPartial };
    Kind kind = Kind::idle;
    int consecutive = 0;  // emptyPartial: the empty partial decodes in a row

    static DecoderStepOutcome idle() { return {Kind::idle, 0}; }
    static DecoderStepOutcome partialShown() { return {Kind::partialShown, 0}; }
    static DecoderStepOutcome emptyPartial(int consecutive) { return {Kind::emptyPartial, consecutive}; }
    bool operator==(const DecoderStepOutcome&) const = default;
};

struct DecodedWindow {
    QString text;
    std::vector<WhisperTimedTextSegment> timedSegments;
    std::optional<QString> languageCode;
};

class RollingWindowDecoder {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kFrameSamples = 1600;        // 0.1 s mask frames
    static constexpr std::size_t kCutSamples = 240'000;  // 15 s
    static constexpr double kQuietKeepSeconds = 0.8;
    static constexpr double kLockVoicedSeconds = 2.0;

    using EventSink = std::function<void(STTEvent)>;
    using VoiceMaskFunction = std::function<std::vector<bool>(std::span<const float>)>;

    // `voiceMask` replaces the detector's masks when given (for tests and tools).
    RollingWindowDecoder(std::shared_ptr<WhisperRuntime> runtime, WhisperLanguageConfiguration languageConfiguration,
                         WhisperVoiceActivityDetector vad, EventSink sink, VoiceMaskFunction voiceMask = {});

    DecoderStepOutcome step(std::span<const float> samples, std::stop_token stop = {});
    void flushAtEndOfInput(std::stop_token stop = {});

    // Decoding with the settings and the language lock (one transcription of the runtime).
    DecodedWindow decode(std::span<const float> samples, bool isFinal, double voicedSeconds, double clipStartSeconds,
                         std::stop_token stop = {});
    WhisperDecodingSettings decodingSettings(bool isFinal, double clipStartSeconds) const;

    // Helpers, public for their tests.
    static std::optional<std::pair<int, int>> firstSilence(const std::vector<bool>& mask, int after, double minimumSeconds);
    static std::optional<std::pair<int, int>> cutRange(const std::vector<bool>& mask, int speechStartFrame,
                                                       double frameSeconds);
    static double voicedSeconds(const std::vector<bool>& mask);
    struct StablePrefix {
        QString text;
        double clipStartSeconds = 0;
    };
    static std::optional<StablePrefix> stablePrefix(const std::vector<WhisperTimedTextSegment>& segments,
                                                    double clipStartSeconds, double windowSeconds);
    static bool endsWithSentenceTerminator(const QString& text);

    // State, for tests and diagnostics.
    const std::vector<float>& window() const { return m_window; }
    double windowStart() const { return m_windowStart; }
    const QUuid& segmentID() const { return m_segmentID; }
    const std::optional<QString>& latestPartialText() const { return m_latestPartialText; }
    const QString& stablePartialText() const { return m_stablePartialText; }
    double partialClipStartSeconds() const { return m_partialClipStartSeconds; }
    int consecutiveEmptyPartialDecodes() const { return m_consecutiveEmptyPartialDecodes; }
    const std::optional<QString>& lockedAutomaticLanguage() const { return m_lockedAutomaticLanguage; }

private:
    void finalize(int decodeThroughFrame, int dropThroughFrame, const std::stop_token& stop);
    DecoderStepOutcome emitPartial(const std::stop_token& stop);
    void keepLast(double seconds);
    void dropFront(std::size_t count);
    std::vector<bool> maskOf(std::span<const float> samples) const;

    std::shared_ptr<WhisperRuntime> m_runtime;
    WhisperLanguageConfiguration m_languageConfiguration;
    WhisperVoiceActivityDetector m_vad;
    EventSink m_emit;
    VoiceMaskFunction m_voiceMask;

    std::vector<float> m_window;
    double m_windowStart = 0;
    QUuid m_segmentID = QUuid::createUuid();
    std::optional<QString> m_latestPartialText;
    QString m_stablePartialText;
    double m_partialClipStartSeconds = 0;
    int m_consecutiveEmptyPartialDecodes = 0;
    std::optional<QString> m_lockedAutomaticLanguage;
};

// The non-empty of the two texts joined by one space, cleaned.
QString joinTranscriptParts(const QString& first, const QString& second);

}  // namespace velunt
