/*
 * Turns audio samples into timed text segments on top of an encoder and a decoder. transcribe
 * moves a seek position through the mel frames: a window is encoded once, decoded at one or more
 * temperatures, and cut into segments whose timestamps decide how far seek advances. decodeWindow
 * alternates applyLogitRules, which edits the logits in place, with feeds of one token, so the
 * decoder's cache must hold the prompt plus the tokens sampled so far. The prompt comes from the
 * settings and the language, not from the text of earlier windows. The rules depend on the order
 * of ids: text below eot, control tokens up to timestampBegin, timestamps from there on.
 */
#include "platform/whisper/whisper_decoding.h"

#include "platform/whisper/whisper_compute.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace velunt::whisper {

namespace {

// Marks a token as impossible: it adds nothing to a sum of exponentials, gets sampling weight 0,
// and is recognised later by std::isfinite.
constexpr float kNegInf = -std::numeric_limits<float>::infinity();
constexpr float kSecondsPerTimestamp = 0.02f;
// Must agree with the two durations around it: at 16 kHz a frame lasts 160 / 16000 = 0.01 s, so
// two frames make one 0.02 s timestamp step.
constexpr int kFramesPerTimestamp = 2;
constexpr float kSecondsPerFrame = float(kHopLength) / float(kWhisperSampleRate);

// log P(token) from logits; −∞ for every token when the logits have no finite maximum.
float logProbability(std::span<const float> logits, int token) {
    const float lse = logSumExp(logits.data(), logits.size());
    return std::isfinite(lse) ? logits[size_t(token)] - lse : kNegInf;
}

// A linear search through the text part of the vocabulary; −1 means that no entry is exactly one
// space.
int spaceToken(const WhisperModel& model) {
    for (size_t i = 0; i < model.vocabulary.size() && int(i) < model.special.eot; ++i)
        if (model.vocabulary[i] == " ")
            return int(i);
    return -1;
}

}  // namespace

QString decodeText(const WhisperModel& model, std::span<const int> tokens, bool skipSpecial) {
    std::string bytes;
    for (int t : tokens) {
        if (skipSpecial && !model.isTextToken(t))
            continue;
        bytes += model.tokenText(t);
    }
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// Repeated phrases compress well, so a high ratio is the sign of a decoder caught in a loop;
// transcribe compares it with a threshold. A text of a few bytes comes out below 1, because the
// zlib framing outweighs it.
float compressionRatio(const QByteArray& utf8) {
    if (utf8.isEmpty())
        return 0;
    // qCompress prefixes the zlib stream with its 4-byte length.
    const QByteArray compressed = qCompress(utf8);
    // The lower bound of 1 keeps the divisor positive even if the compressed result is no longer
    // than its length prefix.
    return float(utf8.size()) / float(std::max<qsizetype>(1, compressed.size() - 4));
}

std::vector<int> buildPrompt(const WhisperModel& model, const WhisperDecodingSettings& settings, int languageIndex,
                             int& sotIndex) {
    const auto& s = model.special;
    std::vector<int> prompt;
    if (!settings.promptTokens.empty()) {
        prompt.push_back(s.startOfPrev);
        // Previous text may fill half of the context including its marker. With nTextCtx 448 that
        // is 223 tokens plus startOfPrev, 224 in all; the newest tokens are kept and older ones
        // dropped.
        const size_t keep = size_t(model.hparams.nTextCtx / 2 - 1);
        const size_t from = settings.promptTokens.size() > keep ? settings.promptTokens.size() - keep : 0;
        prompt.insert(prompt.end(), settings.promptTokens.begin() + qsizetype(from), settings.promptTokens.end());
    }
    // 0 without previous text, 224 after a full one in the example above. decodeWindow reads the
    // no-speech probability at this position.
    sotIndex = int(prompt.size());
    prompt.push_back(s.sot);
    // A negative language index falls back to the first language. English-only models get neither
    // a language nor a task token.
    if (settings.usePrefillPrompt && s.multilingual) {
        prompt.push_back(s.firstLanguage + std::max(0, languageIndex));
        prompt.push_back(settings.task == WhisperTask::translate ? s.translate : s.transcribe);
    }
    if (settings.withoutTimestamps)
        prompt.push_back(s.noTimestamps);
    // Prefix tokens belong to the prompt, so they steer the decoder but do not appear among the
    // sampled tokens or in the segment text.
    prompt.insert(prompt.end(), settings.prefixTokens.begin(), settings.prefixTokens.end());
    // Checks the finished sequence, so that previous text, prefix and language token all pass the
    // same range test before the decoder is fed.
    for (int t : prompt)
        if (t < 0 || t >= model.hparams.nVocab)
            throw WhisperError(QCoreApplication::translate("WhisperRecognizer", "알 수 없는 토큰입니다: %1").arg(t));
    return prompt;
}

// Rules here only ever lower a logit to −∞, so their order matters in one place: the comparison of
// timestamps with text at the end must see the result of every ban before it. `sampled` excludes
// the prompt, so a prefix does not count as the start of the window.
void applyLogitRules(const WhisperModel& model, const WhisperDecodingSettings& settings, std::span<const int> sampled,
                     std::vector<float>& logits) {
    const auto& s = model.special;
    const int vocab = model.hparams.nVocab;
    const int tb = s.timestampBegin;

    if (settings.suppressBlank && sampled.empty()) {
        // The search for the space token covers the whole text vocabulary, so its result is kept
        // per thread for the model used last.
        static thread_local const WhisperModel* cachedModel = nullptr;
        static thread_local int cachedSpace = -1;
        if (cachedModel != &model) {
            cachedModel = &model;
            cachedSpace = spaceToken(model);
        }
        if (cachedSpace >= 0)
            logits[size_t(cachedSpace)] = kNegInf;
        logits[size_t(s.eot)] = kNegInf;
    }
    // Ids outside the vocabulary are ignored here, while buildPrompt throws on them.
    for (int t : settings.suppressTokens)
        if (t >= 0 && t < vocab)
            logits[size_t(t)] = kNegInf;
    // Special tokens are never sampled: start of transcript, languages, tasks, previous-text and
    // language-model markers, no-speech and no-timestamps.
    for (int t = s.eot + 1; t < tb; ++t)
        logits[size_t(t)] = kNegInf;

    // Without timestamps the pairing rules below have no meaning; text and eot stay available.
    if (settings.withoutTimestamps) {
        for (int t = tb; t < vocab; ++t)
            logits[size_t(t)] = kNegInf;
        return;
    }

    const size_t n = sampled.size();
    const bool lastWasTimestamp = n >= 1 && sampled[n - 1] >= tb;
    // A single timestamp at the start counts as a closed pair, so text must follow it. Traced:
    // after {ts} text is next; after {ts, text, ts} only another timestamp or eot is left; after
    // {ts, text, ts, ts} text is next again.
    const bool penultimateWasTimestamp = n < 2 || sampled[n - 2] >= tb;
    if (lastWasTimestamp) {
        if (penultimateWasTimestamp) {
            for (int t = tb; t < vocab; ++t)  // a pair is closed: text comes next
                logits[size_t(t)] = kNegInf;
        } else {
            for (int t = 0; t < s.eot; ++t)  // an open pair: its closing timestamp (or the end)
                logits[size_t(t)] = kNegInf;
        }
    }
    int lastTimestamp = -1;
    for (size_t i = n; i-- > 0;)
        if (sampled[i] >= tb) {
            lastTimestamp = sampled[i];
            break;
        }
    if (lastTimestamp >= 0) {
        // Timestamps never go back, and a segment never has zero length.
        const int from = (lastWasTimestamp && !penultimateWasTimestamp) ? lastTimestamp : lastTimestamp + 1;
        for (int t = tb; t < std::min(from, vocab); ++t)
            logits[size_t(t)] = kNegInf;
    }
    if (n == 0) {
        // This range includes eot, so a window cannot end before its first timestamp.
        for (int t = 0; t < tb; ++t)  // a window starts with a timestamp
            logits[size_t(t)] = kNegInf;
        if (settings.maxInitialTimestamp) {
            // A maximum of 1.0 s gives 1.0 / 0.02 = 50, so tb … tb + 50 stay allowed. The std::max
            // in the loop keeps a negative setting from reaching below tb.
            const int lastAllowed = tb + int(std::round(*settings.maxInitialTimestamp / kSecondsPerTimestamp));
            for (int t = std::max(tb, lastAllowed + 1); t < vocab; ++t)
                logits[size_t(t)] = kNegInf;
        }
    }

    // When the timestamps together are likelier than any single text token, take a timestamp.
    // Both sides share the normalising sum of the log-softmax, so the logits compare directly.
    const float timestampMass = logSumExp(logits.data() + tb, size_t(vocab - tb));
    // After a closed pair all timestamps are banned and the mass is −∞; text must then stay
    // available.
    if (std::isfinite(timestampMass)) {
        // The sum matters, not the best timestamp: two timestamps with logits of 1.0 together
        // reach 1.69 and beat a text token at 1.5 that is likelier than either. The text side
        // includes eot.
        const float maxText = *std::max_element(logits.begin(), logits.begin() + tb);
        if (timestampMass > maxText)
            for (int t = 0; t < tb; ++t)
                logits[size_t(t)] = kNegInf;
    }
}

WindowDecode decodeWindow(const WhisperModel& model, Decoder& decoder, const WhisperDecodingSettings& settings,
                          std::span<const int> prompt, int sotIndex, float temperature, uint32_t seed,
                          const StepCheck& check) {
    const auto& s = model.special;
    const int vocab = model.hparams.nVocab;
    WindowDecode result;
    result.temperature = temperature;

    // Attempts at several temperatures share one decoder, so tokens of the previous attempt must
    // be forgotten; the cross-attention cache of the window is reused.
    decoder.reset();
    // Two rows are requested even if the prompt is only the start token, when both indexes are 0;
    // the code below relies on two rows of logits.
    const int rows[2] = {sotIndex, int(prompt.size()) - 1};
    std::vector<float> logits = decoder.feed(prompt, rows);
    // Read from the untouched logits of the first row, before applyLogitRules bans the no-speech
    // token.
    result.noSpeechProb = std::exp(logProbability(std::span<const float>(logits).first(size_t(vocab)), s.noSpeech));
    std::vector<float> current(logits.begin() + vocab, logits.end());

    std::mt19937 rng(seed);
    // The prompt and the sampled tokens share the context: 448 positions with a prompt of 228
    // leave at most 220. A negative sampleLength becomes 0.
    const int maxTokens = std::max(0, std::min(settings.sampleLength, model.hparams.nTextCtx - int(prompt.size())));
    bool ended = false;
    for (int i = 0; i < maxTokens; ++i) {
        check();
        applyLogitRules(model, settings, result.tokens, current);

        int next;
        if (temperature <= 0) {
            // max_element returns the first maximum, so equal logits resolve to the lowest id.
            next = int(std::max_element(current.begin(), current.end()) - current.begin());
        } else {
            // A topK of 0 or less acts as 1, and one beyond the vocabulary as the whole of it,
            // which keeps the partial sort in range.
            const int k = std::clamp(settings.topK, 1, vocab);
            std::vector<int> order(static_cast<size_t>(vocab));
            std::iota(order.begin(), order.end(), 0);
            std::partial_sort(order.begin(), order.begin() + k, order.end(),
                              [&](int a, int b) { return current[size_t(a)] > current[size_t(b)]; });
            std::vector<double> weights;
            const float top = current[size_t(order[0])];
            for (int j = 0; j < k; ++j) {
                const float v = current[size_t(order[size_t(j)])];
                // Subtracting the top logit makes the largest weight 1, so exp cannot overflow at
                // a small temperature. Logits 5 and 4 at temperature 0.5 give weights 1 and
                // exp(−2) = 0.135, about 88% against 12%.
                weights.push_back(std::isfinite(v) ? std::exp(double(v - top) / double(temperature)) : 0.0);
            }
            std::discrete_distribution<int> pick(weights.begin(), weights.end());
            next = order[size_t(pick(rng))];
        }
        if (!std::isfinite(current[size_t(next)]))
            next = s.eot;  // nothing allowed: end the window

        // `current` has already been through the rules, so this is the probability among the
        // tokens still allowed, not among the whole vocabulary.
        const float nextLogProb = logProbability(current, next);
        // A large finite penalty stands in for −∞, so that the sum and the average stay finite and
        // can still be compared with the thresholds.
        const float lp = std::isfinite(nextLogProb) ? nextLogProb : -1e9f;
        result.sumLogProb += lp;
        if (i == 0)
            result.firstTokenLogProb = lp;
        if (next == s.eot) {
            ended = true;
            break;
        }
        result.tokens.push_back(next);
        // The last permitted token is not fed, since nobody would read the logits that follow it.
        if (i + 1 < maxTokens) {
            const int single[1] = {next};
            const int row[1] = {0};
            current = decoder.feed(single, row);
        }
    }
    Q_UNUSED(ended);
    // The + 1 accounts for eot, whose log probability enters the sum without the token being
    // stored; it also keeps an empty result from dividing by zero.
    result.avgLogProb = result.sumLogProb / float(result.tokens.size() + 1);
    result.compressionRatio = compressionRatio(decodeText(model, result.tokens).toUtf8());
    return result;
}

// Feeds only the start token and compares raw logits of the language range; softmax would not
// change their order. The second reset matters to callers: the prompt must begin at position 0
// again.
int detectLanguage(const WhisperModel& model, Decoder& decoder) {
    const auto& s = model.special;
    decoder.reset();
    const int sot[1] = {s.sot};
    const int row[1] = {0};
    const std::vector<float> logits = decoder.feed(sot, row);
    decoder.reset();
    int best = 0;
    for (int i = 1; i < s.languageCount; ++i)
        if (logits[size_t(s.firstLanguage + i)] > logits[size_t(s.firstLanguage + best)])
            best = i;
    return best;
}

WindowSegments segmentsFromTokens(const WhisperModel& model, const WhisperDecodingSettings& settings,
                                  std::span<const int> tokens, float offsetSeconds, int segmentFrames) {
    const int tb = model.special.timestampBegin;
    const bool skip = settings.skipSpecialTokens;
    WindowSegments out;
    auto makeSegment = [&](std::span<const int> part, float start, float end) {
        WhisperSegment seg;
        seg.start = start;
        seg.end = end;
        seg.tokens.assign(part.begin(), part.end());
        seg.text = decodeText(model, part, skip);
        out.segments.push_back(std::move(seg));
    };

    const size_t n = tokens.size();
    auto isTs = [&](size_t i) { return tokens[i] >= tb; };
    // Text followed by one lone timestamp means the speech ended there and the model opened no
    // further segment.
    const bool singleTimestampEnding = n >= 2 && !isTs(n - 2) && isTs(n - 1);
    std::vector<size_t> slices;
    // A cut lies between two adjacent timestamps. For <0.00> a <2.00> <2.00> b <5.00> <5.00> the
    // cuts are 3 and 6, giving the segments 0–2 s and 2–5 s; the final opening timestamp is left
    // out.
    for (size_t i = 1; i < n; ++i)
        if (isTs(i - 1) && isTs(i))
            slices.push_back(i);

    if (!settings.withoutTimestamps && !slices.empty()) {
        if (singleTimestampEnding)
            slices.push_back(n);
        size_t last = 0;
        for (size_t cut : slices) {
            std::span<const int> part = tokens.subspan(last, cut - last);
            // Each part starts and ends with a timestamp, because cuts separate two of them and
            // the logit rules make a window open with one.
            const float start = offsetSeconds + float(part.front() - tb) * kSecondsPerTimestamp;
            const float end = offsetSeconds + float(part.back() - tb) * kSecondsPerTimestamp;
            makeSegment(part, start, end);
            last = cut;
        }
        if (singleTimestampEnding) {
            out.seekAdvance = segmentFrames;
        } else {
            // Tokens after the last cut are an unfinished segment: they are dropped and their
            // audio is decoded again in the next window. In the example above the last closing
            // timestamp is 250 steps, so seek moves 500 frames.
            const int lastTimestampPosition = tokens[last - 1] - tb;
            out.seekAdvance = lastTimestampPosition * kFramesPerTimestamp;
        }
    } else {
        // Without a pair everything becomes one segment. <0.00> hello <3.40> lasts 3.4 s, yet seek
        // passes the whole window. If the last timestamp is 0.00 the full duration stays, so the
        // segment does not get zero length.
        float duration = float(segmentFrames) * kSecondsPerFrame;
        if (!settings.withoutTimestamps) {
            for (size_t i = n; i-- > 0;)
                if (isTs(i)) {
                    if (tokens[i] != tb)
                        duration = float(tokens[i] - tb) * kSecondsPerTimestamp;
                    break;
                }
        }
        makeSegment(tokens, offsetSeconds, offsetSeconds + duration);
        out.seekAdvance = segmentFrames;
    }
    return out;
}

std::vector<WhisperTranscriptionResult> transcribe(const WhisperModel& model, std::span<const float> samples,
                                                   const WhisperDecodingSettings& settings, int audioContext,
                                                   Scratch& scratch, const StepCheck& check) {
    if (samples.empty())
        return {};
    check.throwIfStopped();
    const auto& hp = model.hparams;
    const auto& sp = model.special;
    const int ctx = audioContext > 0 ? std::min(audioContext, hp.nAudioCtx) : hp.nAudioCtx;
    // The encoder takes two mel frames per position: a context of 1500 covers 3000 frames. A
    // smaller audioContext therefore also shortens the windows.
    const int windowFrames = 2 * ctx;
    const int paddingSamples = 2 * hp.nAudioCtx * kHopLength;

    const LogMel mel = logMelSpectrogram(model, samples, paddingSamples);
    // Removes the frames that come from the zero padding, so seek never enters them.
    const int contentFrames = std::max(0, mel.frames - paddingSamples / kHopLength);

    // The language: given, detected on the first window, or English.
    int languageIndex = 0;
    // Cleared by the first window that runs detection; later windows and clips reuse that
    // language.
    bool needsDetection = false;
    if (sp.multilingual) {
        if (settings.language && !settings.language->isEmpty()) {
            languageIndex = whisperLanguageIndex(*settings.language);
            // A language the model does not know is detected instead of failing the whole
            // transcription.
            if (languageIndex < 0 || languageIndex >= sp.languageCount) {
                languageIndex = 0;
                needsDetection = true;
            }
        } else {
            needsDetection = settings.detectLanguage;
        }
    }

    // Clips as frame ranges.
    std::vector<std::pair<int, int>> clips;
    {
        std::vector<int> points;
        for (float t : settings.clipTimestamps) {
            // A time that is not finite becomes 0, since it could not be rounded to a frame;
            // others are held within the content.
            const double frame = std::isfinite(t) ? std::clamp(double(t) / kSecondsPerFrame, 0.0, double(contentFrames)) : 0.0;
            points.push_back(int(std::lround(frame)));
        }
        // The list reads start, end, start, end. An empty one becomes the whole content, and an
        // odd count lets the last clip run to the end: {5, 10, 20} at 0.01 s per frame gives
        // 500–1000 and 2000–end. Pairs whose start is not before their end are dropped.
        if (points.empty())
            points.push_back(0);
        if (points.size() % 2)
            points.push_back(contentFrames);
        for (size_t i = 0; i + 1 < points.size(); i += 2)
            if (points[i] < points[i + 1])
                clips.emplace_back(points[i], points[i + 1]);
    }

    const double clipTime = std::isfinite(settings.windowClipTime) ? std::clamp(double(settings.windowClipTime), 0.0, 30.0) : 0.0;
    const int clipMargin = int(std::lround(clipTime / kSecondsPerFrame));
    const float temperatureStep = settings.temperatureIncrementOnFallback;
    // Without a positive step, further attempts would not raise the temperature, so there is just
    // one.
    const int fallbacks = temperatureStep > 0 ? std::max(0, settings.temperatureFallbackCount) : 0;

    WhisperTranscriptionResult result;
    std::vector<float> window(size_t(windowFrames) * size_t(hp.nMels));
    // A fixed start makes the random draws repeat from run to run, while the increment gives each
    // attempt draws of its own.
    uint32_t seed = 0x5eed;
    std::vector<int> prompt;
    int sotIndex = 0;

    for (const auto& [clipStart, clipEnd] : clips) {
        int seek = clipStart;
        bool first = true;
        // A rest no longer than the margin is not decoded: with a clip end of 3050 and a margin of
        // 100, a seek of 3000 stops. `first` lets a clip shorter than the margin still get one
        // window.
        while (seek < clipEnd && (first || seek < clipEnd - clipMargin)) {
            first = false;
            check.throwIfStopped();
            const int segmentFrames = std::min({windowFrames, contentFrames - seek, clipEnd - seek});
            // Overwrites what the previous window left. The filler is the normalised value of
            // silence, because 0 is not silence on this scale.
            std::fill(window.begin(), window.end(), mel.silence);
            std::copy_n(mel.data.begin() + qsizetype(size_t(seek) * size_t(hp.nMels)),
                        size_t(segmentFrames) * size_t(hp.nMels), window.begin());
            const std::vector<float> encoded = encode(model, window.data(), ctx, scratch, check);
            Decoder decoder(model, encoded, ctx, check);
            if (needsDetection) {
                languageIndex = detectLanguage(model, decoder);
                needsDetection = false;
            }
            prompt = buildPrompt(model, settings, languageIndex, sotIndex);

            WindowDecode decoded;
            // A step of 0.2 and a count of 5 try 0, 0.2 … 1.0 from a base of 0. If no attempt
            // meets the thresholds, the last one is used.
            for (int attempt = 0; attempt <= fallbacks; ++attempt) {
                const float temperature = settings.temperature + float(attempt) * temperatureStep;
                decoded = decodeWindow(model, decoder, settings, prompt, sotIndex, temperature, seed++, check);
                bool needsFallback = false;
                if (settings.compressionRatioThreshold && decoded.compressionRatio > *settings.compressionRatioThreshold)
                    needsFallback = true;
                if (settings.logProbThreshold && decoded.avgLogProb < *settings.logProbThreshold)
                    needsFallback = true;
                if (settings.firstTokenLogProbThreshold &&
                    decoded.firstTokenLogProb < *settings.firstTokenLogProbThreshold)
                    needsFallback = true;
                if (settings.noSpeechThreshold && decoded.noSpeechProb > *settings.noSpeechThreshold &&
                    settings.logProbThreshold && decoded.avgLogProb < *settings.logProbThreshold)
                    needsFallback = false;  // silence: no temperature will make it speech
                if (!needsFallback)
                    break;
            }

            const float offset = float(seek) * kSecondsPerFrame;
            // A high no-speech probability alone does not discard a window when the text itself is
            // confident: 0.7 against a threshold of 0.6 is overruled by an average of −0.5 against
            // −1.0.
            bool silent = settings.noSpeechThreshold && decoded.noSpeechProb > *settings.noSpeechThreshold;
            if (silent && settings.logProbThreshold && decoded.avgLogProb > *settings.logProbThreshold)
                silent = false;
            if (silent) {
                seek += segmentFrames;
                continue;
            }

            WindowSegments part = segmentsFromTokens(model, settings, decoded.tokens, offset, segmentFrames);
            for (auto& seg : part.segments) {
                seg.temperature = decoded.temperature;
                seg.avgLogProb = decoded.avgLogProb;
                seg.compressionRatio = decoded.compressionRatio;
                seg.noSpeechProb = decoded.noSpeechProb;
                result.text += seg.text;
                result.segments.push_back(std::move(seg));
            }
            // An advance of 0, as when the last closing timestamp is 0.00, would decode the same
            // window forever, so the whole window is passed instead.
            seek += part.seekAdvance > 0 ? part.seekAdvance : segmentFrames;
        }
    }

    result.language = sp.multilingual ? QString::fromLatin1(whisperLanguageCodes()[size_t(languageIndex)])
                                      : QStringLiteral("en");
    return {std::move(result)};
}

}  // namespace velunt::whisper
