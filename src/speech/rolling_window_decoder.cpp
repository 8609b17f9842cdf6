/*
 * Turns incoming audio into transcript events by decoding one window of samples over and over as
 * it grows. step appends audio, finalizes each utterance that a long enough pause has closed, cuts
 * a window that has grown too long, and shows what remains as a partial; flushAtEndOfInput
 * finalizes the rest when the input ends. The partials and the final of one utterance carry the
 * same m_segmentID. Mask frames and clip times count from the front of m_window, while
 * m_windowStart holds the stream time of that front, so dropping samples has to move both.
 */
#include "speech/rolling_window_decoder.h"

#include "core/language.h"
#include "core/text.h"
#include "speech/whisper_transcript_cleanup.h"
#include "speech/window_loudness.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace velunt {

namespace {

std::optional<int> firstVoiced(const std::vector<bool>& mask) {
    const auto it = std::find(mask.begin(), mask.end(), true);
    if (it == mask.end()) return std::nullopt;
    return int(it - mask.begin());
}

std::optional<int> lastVoiced(const std::vector<bool>& mask) {
    // Searching backwards gives a reverse position, turned back into an index here: in a mask of 5
    // frames whose last voiced one is index 3, rend - it is 4, less 1 gives 3.
    const auto it = std::find(mask.rbegin(), mask.rend(), true);
    if (it == mask.rend()) return std::nullopt;
    return int(mask.rend() - it) - 1;
}

bool isQuiet(std::span<const float> samples) {
    return WindowLoudness::measure(samples, RollingWindowDecoder::kSampleRate).isQuiet();
}

// Frames in a duration, for the decoder's 0.1 s frames (0.4 s gives 4, 0.8 s gives 8).
int framesIn(double seconds, double frameSeconds) { return int(std::floor(seconds / frameSeconds + 1e-9)); }

}  // namespace

// Empty parts are left out so that no stray space appears, and the cleanup runs over the joined
// text, which lets it see across the seam.
QString joinTranscriptParts(const QString& first, const QString& second) {
    QStringList parts;
    if (!first.isEmpty()) parts.append(first);
    if (!second.isEmpty()) parts.append(second);
    return cleanTranscript(parts.join(QLatin1Char(' ')));
}

RollingWindowDecoder::RollingWindowDecoder(std::shared_ptr<WhisperRuntime> runtime,
                                           WhisperLanguageConfiguration languageConfiguration,
                                           WhisperVoiceActivityDetector vad, EventSink sink, VoiceMaskFunction voiceMask)
    : m_runtime(std::move(runtime)), m_languageConfiguration(std::move(languageConfiguration)), m_vad(vad),
      m_emit(std::move(sink)), m_voiceMask(std::move(voiceMask)) {}

// A mask function given at construction replaces the detector entirely.
std::vector<bool> RollingWindowDecoder::maskOf(std::span<const float> samples) const {
    return m_voiceMask ? m_voiceMask(samples) : m_vad.voiceMask(samples);
}

// The outcome describes only the partial at the end of the step; finals and retractions leave
// through m_emit on the way.
DecoderStepOutcome RollingWindowDecoder::step(std::span<const float> samples, std::stop_token stop) {
    m_window.insert(m_window.end(), samples.begin(), samples.end());
    if (m_window.empty()) {
        m_consecutiveEmptyPartialDecodes = 0;
        return DecoderStepOutcome::idle();
    }
    // A quiet window is not decoded. Its tail is kept, so that a soft onset is still there when
    // louder audio follows.
    if (isQuiet(m_window)) {
        keepLast(kQuietKeepSeconds);
        m_consecutiveEmptyPartialDecodes = 0;
        return DecoderStepOutcome::idle();
    }
    // One step can close several utterances. Every finalize drops at least the frames through the
    // speech start, so the window shrinks on each round until no voice is left or a partial is
    // due.
    for (;;) {
        const std::vector<bool> mask = maskOf(m_window);
        const auto speechStart = firstVoiced(mask);
        if (!speechStart) {
            keepLast(kQuietKeepSeconds);
            m_consecutiveEmptyPartialDecodes = 0;
            return DecoderStepOutcome::idle();
        }
        const int frames = int(mask.size());
        const int spanFrames = frames - *speechStart;
        // After 6 s (60 frames) from the first voiced frame, a shown partial that ends like a
        // sentence needs a pause of only 0.4 s to close; otherwise 0.8 s is required.
        const bool longSentence = spanFrames >= 60 && m_latestPartialText && endsWithSentenceTerminator(*m_latestPartialText);
        const double closingPause = longSentence ? 0.4 : 0.8;
        if (const auto silence = firstSilence(mask, *speechStart, closingPause)) {
            // Decodes up to where the pause begins but drops through its end, so the next
            // utterance starts at its first voiced frame.
            finalize(silence->first, silence->second, stop);
            continue;
        }
        if (m_window.size() > kCutSamples) {
            // Prefers to cut in a pause; speech without a usable one is cut at the end of the
            // window.
            if (const auto range = cutRange(mask, *speechStart, 0.1)) finalize(range->first, range->second, stop);
            else finalize(frames, frames, stop);
            continue;
        }
        return emitPartial(stop);
    }
}

// Whatever voice is left becomes a final without waiting for a closing pause.
void RollingWindowDecoder::flushAtEndOfInput(std::stop_token stop) {
    if (m_window.empty() || isQuiet(m_window)) return;
    const std::vector<bool> mask = maskOf(m_window);
    if (!firstVoiced(mask)) return;
    finalize(int(mask.size()), int(mask.size()), stop);
}

// Decodes the frames before decodeThroughFrame as a final and removes those before
// dropThroughFrame. Both bounds are exclusive and clamped to the window, since the last frame may
// be incomplete.
void RollingWindowDecoder::finalize(int decodeThroughFrame, int dropThroughFrame, const std::stop_token& stop) {
    const std::size_t headCount = std::min(m_window.size(), std::size_t(decodeThroughFrame) * kFrameSamples);
    const std::span<const float> head(m_window.data(), headCount);
    // The mask is measured again on the head alone, so the times and the voiced length below
    // describe exactly the audio being decoded.
    const std::vector<bool> headMask = maskOf(head);
    const auto first = firstVoiced(headMask);
    QString text;
    if (first && !isQuiet(head)) {
        const int last = *lastVoiced(headMask);
        const DecodedWindow decoded = decode(head, true, voicedSeconds(headMask), 0, stop);
        text = decoded.text;
        if (!text.isEmpty()) {
            // With the window at 10.0 s and voice in frames 3 to 24, the final runs from 10.3 s to
            // 12.5 s; the end never passes the head's own length.
            const double start = m_windowStart + *first * 0.1;
            const double end = m_windowStart + std::min(double(headCount) / kSampleRate, (last + 1) * 0.1);
            m_emit(STTFinal{m_segmentID, text, start, end, decoded.languageCode});
        }
    }
    const std::size_t dropCount = std::min(m_window.size(), std::size_t(dropThroughFrame) * kFrameSamples);
    const std::span<const float> rest(m_window.data() + dropCount, m_window.size() - dropCount);
    const bool restHasVoice = !rest.empty() && firstVoiced(maskOf(rest)).has_value();
    // A shown partial is withdrawn only if the decode gave no text and no voice remains. If voice
    // remains, the same utterance goes on and its next partial can take over.
    if (text.isEmpty() && !restHasVoice && m_latestPartialText) m_emit(STTRetract{m_segmentID});
    // Comes after the events and the checks above: they use the old m_windowStart, and erasing
    // samples invalidates the spans head and rest.
    dropFront(dropCount);
    // A new id starts once this utterance has its text or has nothing left to say; otherwise id
    // and shown partial carry over.
    if (!text.isEmpty() || !restHasVoice) {
        m_segmentID = QUuid::createUuid();
        m_latestPartialText.reset();
    }
    // The stable text and its clip start belong to the window before the drop, so the next partial
    // decodes from the new front.
    m_stablePartialText.clear();
    m_partialClipStartSeconds = 0;
    m_consecutiveEmptyPartialDecodes = 0;
}

DecoderStepOutcome RollingWindowDecoder::emitPartial(const std::stop_token& stop) {
    // step measured loudness before its loop, and a finalize since then may have removed the loud
    // part.
    if (isQuiet(m_window)) return DecoderStepOutcome::idle();
    const std::vector<bool> mask = maskOf(m_window);
    const auto speechStart = firstVoiced(mask);
    if (!speechStart) return DecoderStepOutcome::idle();
    const double windowSeconds = double(m_window.size()) / kSampleRate;
    // A clip start past the end of the window would leave nothing to decode, so the stable text is
    // given up and the whole window is decoded again.
    if (m_partialClipStartSeconds > windowSeconds + 0.1) {
        m_stablePartialText.clear();
        m_partialClipStartSeconds = 0;
    }
    const double clipStart = m_partialClipStartSeconds;
    const DecodedWindow decoded = decode(m_window, false, voicedSeconds(mask), clipStart, stop);
    // Joined before the stable text grows below: decoded.text already holds the new prefix, which
    // would otherwise appear twice.
    const QString shown = joinTranscriptParts(m_stablePartialText, decoded.text);
    if (const auto prefix = stablePrefix(decoded.timedSegments, clipStart, windowSeconds)) {
        m_stablePartialText = joinTranscriptParts(m_stablePartialText, prefix->text);
        m_partialClipStartSeconds = prefix->clipStartSeconds;
    }
    // An empty decode does not replace a partial already shown. Only when there is nothing to show
    // does the count of empty decodes rise.
    if (!decoded.text.isEmpty() || !m_latestPartialText) {
        if (!shown.isEmpty()) {
            m_consecutiveEmptyPartialDecodes = 0;
            m_latestPartialText = shown;
            m_emit(STTPartial{m_segmentID, shown, m_windowStart + *speechStart * 0.1, decoded.languageCode});
            return DecoderStepOutcome::partialShown();
        }
        ++m_consecutiveEmptyPartialDecodes;
        return DecoderStepOutcome::emptyPartial(m_consecutiveEmptyPartialDecodes);
    }
    m_consecutiveEmptyPartialDecodes = 0;  // the shown partial stays
    return DecoderStepOutcome::partialShown();
}

// Unlike finalize, this keeps the stable text, so the clip start shifts with the samples: 5.0 s
// becomes 3.0 s when 2 s are removed, and it stops at 0.
void RollingWindowDecoder::keepLast(double seconds) {
    const auto keep = std::size_t(seconds * kSampleRate);
    if (m_window.size() <= keep) return;
    const std::size_t removed = m_window.size() - keep;
    dropFront(removed);
    m_partialClipStartSeconds = std::max(0.0, m_partialClipStartSeconds - double(removed) / kSampleRate);
}

void RollingWindowDecoder::dropFront(std::size_t count) {
    m_window.erase(m_window.begin(), m_window.begin() + std::ptrdiff_t(count));
    m_windowStart += double(count) / kSampleRate;
}

std::optional<std::pair<int, int>> RollingWindowDecoder::firstSilence(const std::vector<bool>& mask, int after,
                                                                      double minimumSeconds) {
    const int needed = std::max(1, framesIn(minimumSeconds, 0.1));
    const int frames = int(mask.size());
    int i = after + 1;
    while (i < frames) {
        if (mask[std::size_t(i)]) {
            ++i;
            continue;
        }
        const int runStart = i;
        while (i < frames && !mask[std::size_t(i)]) ++i;
        if (i < frames) {
            if (i - runStart >= needed) return std::pair{runStart, i};
        } else if (frames - runStart - 1 >= needed) {
            return std::pair{runStart, frames};  // a trailing pause needs one frame more
        }
    }
    return std::nullopt;
}

// Finds the last pause, however short, at least 12 s after the speech start. With speech from
// frame 5 the earliest cut is 125, so quiet frames 118 to 129 give {125, 130}, and a later pause
// replaces that.
std::optional<std::pair<int, int>> RollingWindowDecoder::cutRange(const std::vector<bool>& mask, int speechStartFrame,
                                                                  double frameSeconds) {
    const int frames = int(mask.size());
    const int earliest = speechStartFrame + int(std::ceil(12.0 / frameSeconds - 1e-9));
    if (earliest >= frames) return std::nullopt;
    std::optional<std::pair<int, int>> candidate;
    int i = speechStartFrame + 1;
    while (i < frames) {
        if (mask[std::size_t(i)]) {
            ++i;
            continue;
        }
        const int runStart = i;
        while (i < frames && !mask[std::size_t(i)]) ++i;
        const int from = std::max(runStart, earliest);
        if (from < i) candidate = std::pair{from, i};
    }
    return candidate;
}

// Counts voiced frames only, so pauses between words add nothing.
double RollingWindowDecoder::voicedSeconds(const std::vector<bool>& mask) {
    const auto voiced = std::count(mask.begin(), mask.end(), true);
    return double(voiced) * kFrameSamples / kSampleRate;
}

std::optional<RollingWindowDecoder::StablePrefix> RollingWindowDecoder::stablePrefix(
    const std::vector<WhisperTimedTextSegment>& segments, double clipStartSeconds, double windowSeconds) {
    if (segments.size() < 3) return std::nullopt;
    const std::size_t stableCount = segments.size() - 2;
    const double stableEnd = segments[stableCount - 1].endSeconds;
    // The prefix must move the clip start forward, or the same text would be added again; 0.1 s of
    // overshoot is tolerated and clamped on return.
    if (!(stableEnd > clipStartSeconds && stableEnd <= windowSeconds + 0.1)) return std::nullopt;
    QStringList texts;
    for (std::size_t i = 0; i < stableCount; ++i) {
        const auto& segment = segments[i];
        if (segment.startSeconds < -0.1 || segment.endSeconds > windowSeconds + 0.1 ||
            segment.endSeconds < segment.startSeconds)
            return std::nullopt;
        texts.append(segment.text);
    }
    return StablePrefix{cleanTranscript(texts.join(QLatin1Char(' '))), std::min(windowSeconds, stableEnd)};
}

bool RollingWindowDecoder::endsWithSentenceTerminator(const QString& value) {
    static const QStringList terminators{QStringLiteral("."),      QStringLiteral("!"),      QStringLiteral("?"),
                                         QStringLiteral("\u3002"), QStringLiteral("\uFF01"), QStringLiteral("\uFF1F"),
                                         QStringLiteral("\u2026")};
    static const QStringList closingMarks{QStringLiteral("\""),     QStringLiteral("'"),      QStringLiteral("\u201D"),
                                          QStringLiteral("\u2019"), QStringLiteral(")"),      QStringLiteral("]"),
                                          QStringLiteral("}"),      QStringLiteral("\u300D"), QStringLiteral("\u300F"),
                                          QStringLiteral("\u3011")};
    // Closing quotes and brackets are peeled off first, so a sentence ending in a full stop and a
    // quotation mark still counts as ended.
    QStringList characters = text::graphemes(text::trimmed(value));
    while (!characters.isEmpty() && closingMarks.contains(characters.last())) characters.removeLast();
    return !characters.isEmpty() && terminators.contains(characters.last());
}

WhisperDecodingSettings RollingWindowDecoder::decodingSettings(bool isFinal, double clipStartSeconds) const {
    std::optional<QString> language;
    // A fixed language wins over one locked earlier; with neither, the runtime is asked to detect
    // it.
    if (const QString* code = m_languageConfiguration.fixedCode()) language = *code;
    else language = m_lockedAutomaticLanguage;

    WhisperDecodingSettings settings;
    settings.task = WhisperTask::transcribe;
    settings.language = language;
    settings.detectLanguage = !language.has_value();
    settings.temperature = 0.0f;
    settings.temperatureIncrementOnFallback = 0.2f;
    // A final may be retried at higher temperatures, from 0.0 in steps of 0.2 up to 1.0; a partial
    // gets a single attempt, as the next step decodes it again.
    settings.temperatureFallbackCount = isFinal ? 5 : 0;
    settings.topK = 5;
    settings.usePrefillPrompt = true;
    settings.skipSpecialTokens = true;
    // Partials need timestamps because stablePrefix works from the segment times; finals do not
    // use them.
    settings.withoutTimestamps = isFinal;
    settings.clipTimestamps.clear();
    if (!isFinal && clipStartSeconds > 0) settings.clipTimestamps.push_back(float(clipStartSeconds));
    settings.windowClipTime = 1.0f;
    settings.suppressBlank = false;
    settings.suppressTokens.clear();
    settings.compressionRatioThreshold = 2.4f;
    settings.logProbThreshold = -1.0f;
    settings.firstTokenLogProbThreshold = -1.5f;
    settings.noSpeechThreshold = 0.6f;
    settings.maxInitialTimestamp.reset();
    settings.promptTokens.clear();
    settings.prefixTokens.clear();
    return settings;
}

DecodedWindow RollingWindowDecoder::decode(std::span<const float> samples, bool isFinal, double voiced,
                                           double clipStartSeconds, std::stop_token stop) {
    const WhisperDecodingSettings settings = decodingSettings(isFinal, clipStartSeconds);
    const WhisperDecodeOutput output = m_runtime->transcribe(samples, settings, stop);

    std::optional<QString> detected;
    if (output.detectedLanguage) detected = baseLanguageCode(*output.detectedLanguage);
    if (detected) {
        // A detected language outside the candidates is discarded, so it is neither reported nor
        // locked; an empty candidate list accepts any.
        if (const QStringList* candidates = m_languageConfiguration.candidates()) {
            if (!candidates->isEmpty() && !candidates->contains(*detected)) detected.reset();
        } else if (const QString* code = m_languageConfiguration.fixedCode()) {
            if (*detected != *code) detected.reset();
        }
    }
    std::optional<QString> languageCode;
    if (settings.language) {
        languageCode = settings.language;
    } else {
        // Enough voiced audio locks the detected language, and later decodes then request it
        // instead of detecting. Until then each decode reports only its own detection, which may
        // differ from the last.
        if (voiced >= kLockVoicedSeconds && detected) m_lockedAutomaticLanguage = detected;
        languageCode = m_lockedAutomaticLanguage ? m_lockedAutomaticLanguage : detected;
    }
    return DecodedWindow{output.text, output.timedSegments, languageCode};
}

}  // namespace velunt
