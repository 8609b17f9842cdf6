/*
 * Feeds synthetic audio to RollingWindowDecoder and checks where it closes utterances, which
 * events it emits and which settings reach the backend. Patterns of 'V' and '.' become samples,
 * and loudFrames turns those samples back into a voice mask, so pause lengths are exact to the
 * frame. Harness joins the decoder to a fake backend with scripted texts and gathers the emitted
 * events. The tests compare event times, ids and texts with values worked out from frame counts.
 * Steps on one Harness continue the same stream, so their order matters.
 */
#include "speech/rolling_window_decoder.h"

#include "fake_whisper_backend.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velunt;
using namespace velunt::test;

namespace {

// At 16 kHz this is 0.1 s, so a pattern's length divided by ten is its duration in seconds.
constexpr int kFrame = 1600;

// Audio from a pattern of 0.1 s frames: 'V' voiced (a loud tone), '.' silence.
std::vector<float> frames(const std::string& pattern) {
    std::vector<float> out;
    for (char c : pattern) {
        // The added 0.2 keeps the tone between 0 and 0.4. The sine restarts in each frame, so
        // sample 0 of a voiced frame is 0.2, already above the 0.1 limit in loudFrames.
        for (int i = 0; i < kFrame; ++i) out.push_back(c == 'V' ? 0.2f * float(std::sin(i * 0.3)) + 0.2f : 0.f);
    }
    return out;
}
std::string repeat(char c, int n) { return std::string(std::size_t(n), c); }

// Voice masks read straight from the audio: a frame is voiced when it is loud.
std::vector<bool> loudFrames(std::span<const float> samples) {
    // Rounds up, so a partial frame at the end gets its own entry: 1,601 samples give 2 entries,
    // and no samples give an empty mask.
    std::vector<bool> mask((samples.size() + kFrame - 1) / kFrame, false);
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > 0.1f) mask[i / kFrame] = true;
    return mask;
}

// Both callbacks set up in the constructor capture this, so a Harness must stay at the address
// where it was built. The event list is declared before the decoder and therefore outlives it on
// destruction.
struct Harness {
    std::shared_ptr<FakeWhisperBackend> backend = std::make_shared<FakeWhisperBackend>();
    std::shared_ptr<WhisperRuntime> runtime;
    std::vector<STTEvent> events;
    std::unique_ptr<RollingWindowDecoder> decoder;
    QString partialText = QStringLiteral("partial text");
    QString finalText = QStringLiteral("final text");

    explicit Harness(WhisperLanguageConfiguration configuration = WhisperLanguageConfiguration::fixed(QStringLiteral("en"))) {
        static int counter = 0;
        // The counter gives each Harness its own model name, so two harnesses in one process do
        // not use the same one.
        runtime = std::make_shared<WhisperRuntime>(QStringLiteral("decoder-model-%1").arg(++counter), backend);
        runtime->prepare();
        // Final decodes are told apart by withoutTimestamps, which the decoder sets for finals and
        // leaves off for partials. The texts are read at call time, so a test can change
        // partialText or finalText between steps.
        backend->respond = [this](std::span<const float>, const WhisperDecodingSettings& settings) {
            const QString text = settings.withoutTimestamps ? finalText : partialText;
            return std::vector<WhisperTranscriptionResult>{whisperResult(text)};
        };
        decoder = std::make_unique<RollingWindowDecoder>(runtime, configuration, WhisperVoiceActivityDetector{},
                                                         [this](STTEvent e) { events.push_back(std::move(e)); },
                                                         loudFrames);
    }
    // Passes the whole pattern as one step. Splitting a pattern over several calls gives the
    // decoder a chance to show a partial in between, which some tests depend on.
    DecoderStepOutcome step(const std::string& pattern) { return decoder->step(frames(pattern)); }
    // Copies the events of one type in the order they were emitted. The order between different
    // types is visible only in events itself.
    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& e : events)
            if (const auto* v = std::get_if<T>(&e)) out.push_back(*v);
        return out;
    }
};

}  // namespace

// A silence with voice after it closes the utterance from 8 frames (0.8 s) on, while a silence
// that reaches the end of the window needs 9. Each case sits right at one of these limits.
TEST(RollingWindowDecoder, PauseBoundaries) {
    struct Case {
        std::string pattern;
        int finals;
    };
    const Case cases[] = {
        {repeat('V', 10) + repeat('.', 8) + "VV", 1},   // inner pause of 8 frames closes
        {repeat('V', 10) + repeat('.', 7) + "VV", 0},   // 7 do not
        {repeat('V', 10) + repeat('.', 8), 0},          // at the end of the window 8 are not enough
        {repeat('V', 10) + repeat('.', 9), 1},          // 9 are
    };
    for (const auto& c : cases) {
        Harness h;
        h.step(c.pattern);
        EXPECT_EQ(int(h.all<STTFinal>().size()), c.finals) << c.pattern;
        if (c.finals == 1) {
            const auto f = h.all<STTFinal>()[0];
            EXPECT_DOUBLE_EQ(f.start, 0.0);
            // Ten voiced frames end at 1.0 s; the pause that closed the utterance is not part of
            // its time range.
            EXPECT_NEAR(f.end, 1.0, 1e-9);
            EXPECT_EQ(f.text, QStringLiteral("final text"));
            EXPECT_EQ(f.languageCode, QStringLiteral("en"));
        }
    }
    // The rest after an inner pause goes on as a partial of a new utterance.
    Harness h;
    h.step(repeat('V', 10) + repeat('.', 8) + "VV");
    // One step can emit both events, the final first and then the partial of the remaining voice.
    ASSERT_EQ(h.events.size(), 2u);
    const auto f = std::get<STTFinal>(h.events[0]);
    const auto p = std::get<STTPartial>(h.events[1]);
    EXPECT_NE(p.id, f.id);
    EXPECT_NEAR(p.start, 1.8, 1e-9);  // stream time of its first voiced frame
}

// A pause of 4 frames is enough once the utterance spans 6.0 s and the shown partial ends a
// sentence; otherwise the 8-frame rule holds. The second and fourth cases each miss just one of
// these two conditions.
TEST(RollingWindowDecoder, ShorterPauseAfterALongSentence) {
    struct Case {
        int voiced;            // frames of speech before the pause
        const char* partial;   // the shown partial
        int finals;
    };
    const Case cases[] = {
        {55, "That is all.", 1},           // span 55 + 4 + 1 = 6.0 s: a 4-frame pause closes
        {54, "That is all.", 0},           // 5.9 s: needs 8 frames
        {55, "He said \"done.\"", 1},      // a closing quote after the full stop
        {55, "That is all", 0},            // no terminator
    };
    for (const auto& c : cases) {
        Harness h;
        h.partialText = QString::fromUtf8(c.partial);
        // This must be a step of its own: the sentence check needs a partial that was shown before
        // the pause arrives.
        h.step(repeat('V', c.voiced));  // shows the partial
        ASSERT_EQ(h.all<STTPartial>().size(), 1u);
        // The trailing voiced frame makes the silence an inner pause and adds the last 0.1 s to
        // the span.
        h.step(repeat('.', 4) + "V");
        EXPECT_EQ(int(h.all<STTFinal>().size()), c.finals) << c.voiced << " " << c.partial;
    }
}

// An utterance longer than 15 s is cut even without a closing pause. The cut is sought in the
// silence after the 12 s mark, and the silence at the cut belongs neither to the final nor to the
// new window.
TEST(RollingWindowDecoder, LongUtterancesAreCut) {
    {
        // 20 s without a pause: the whole window becomes one final.
        Harness h;
        h.step(repeat('V', 200));
        const auto finals = h.all<STTFinal>();
        ASSERT_EQ(finals.size(), 1u);
        EXPECT_DOUBLE_EQ(finals[0].start, 0.0);
        EXPECT_NEAR(finals[0].end, 20.0, 1e-9);
        // With no silence to cut at, nothing is carried over, and the next window begins at 20.0
        // s.
        EXPECT_TRUE(h.decoder->window().empty());
        EXPECT_NEAR(h.decoder->windowStart(), 20.0, 1e-9);
    }
    {
        // Two short pauses after the 12 s mark: the later one is the cut.
        Harness h;
        // The pauses cover frames 125 to 127 and 138 to 140, both too short to close the utterance
        // on their own. The total of 153 frames is 15.3 s, which forces the cut; the rest starts
        // at frame 141.
        h.step(repeat('V', 125) + "..." + repeat('V', 10) + "..." + repeat('V', 12));
        const auto finals = h.all<STTFinal>();
        ASSERT_EQ(finals.size(), 1u);
        EXPECT_NEAR(finals[0].end, 13.8, 1e-9);  // the head ends where the later pause begins
        EXPECT_NEAR(h.decoder->windowStart(), 14.1, 1e-9);
    }
    {
        // A pause that began before the mark is cut from the mark on.
        Harness h;
        // The silence covers frames 118 to 122 and the mark is frame 120, so the cut uses frames
        // 120 to 122 and the rest starts at frame 123. The total is 16.3 s.
        h.step(repeat('V', 118) + "....." + repeat('V', 40));
        const auto finals = h.all<STTFinal>();
        ASSERT_EQ(finals.size(), 1u);
        EXPECT_NEAR(h.decoder->windowStart(), 12.3, 1e-9);
        EXPECT_NEAR(finals[0].end, 11.8, 1e-9);  // last voiced frame of the head
    }
    {
        // Up to 15 s the utterance stays open.
        Harness h;
        // Exactly 15.0 s is still within the limit.
        h.step(repeat('V', 150));
        EXPECT_TRUE(h.all<STTFinal>().empty());
    }
}

// Once a partial has enough segments, all but its last two are frozen as text, and the next
// partial decode starts where they end. The new text is joined to the frozen part, so the shown
// partial still covers the whole utterance.
TEST(RollingWindowDecoder, StablePrefixIsDecodedNoMore) {
    Harness h;
    int call = 0;
    // Replaces the scripted texts of Harness, because the prefix is computed from timed segments
    // and the second call has to answer differently.
    h.backend->respond = [&](std::span<const float>, const WhisperDecodingSettings&) {
        ++call;
        if (call == 1)
            return std::vector<WhisperTranscriptionResult>{whisperResult(
                QStringLiteral("one two three four"), QStringLiteral("en"),
                {whisperSegment(0.0f, 1.0f, QStringLiteral(" one")), whisperSegment(1.0f, 2.0f, QStringLiteral(" two")),
                 whisperSegment(2.0f, 3.0f, QStringLiteral(" three")), whisperSegment(3.0f, 3.5f, QStringLiteral(" four"))})};
        return std::vector<WhisperTranscriptionResult>{whisperResult(QStringLiteral("three four five"))};
    };
    // The window is 4.0 s long, so all four segments lie inside it. Dropping "three" and "four"
    // leaves "one two", which ends at 2.0 s.
    h.step(repeat('V', 40));
    EXPECT_EQ(h.decoder->stablePartialText(), QStringLiteral("one two"));
    EXPECT_DOUBLE_EQ(h.decoder->partialClipStartSeconds(), 2.0);
    h.step("VV");
    const auto partials = h.all<STTPartial>();
    ASSERT_EQ(partials.size(), 2u);
    EXPECT_EQ(partials[0].text, QStringLiteral("one two three four"));
    EXPECT_EQ(partials[1].text, QStringLiteral("one two three four five"));
    EXPECT_EQ(partials[1].id, partials[0].id);
    const auto calls = h.backend->takeCalls();
    ASSERT_EQ(calls.size(), 2u);
    // There is no frozen text before the first decode, so it gets no clip start and covers the
    // whole window.
    EXPECT_TRUE(calls[0].settings.clipTimestamps.empty());
    EXPECT_EQ(calls[1].settings.clipTimestamps, std::vector<float>{2.0f});
    // Partials have to ask for timestamps, since without segment times no prefix could be frozen.
    EXPECT_FALSE(calls[1].settings.withoutTimestamps);
    EXPECT_EQ(calls[1].settings.temperatureFallbackCount, 0);
}

// An empty final decode emits no STTFinal. What happens to the shown partial depends on whether
// voice follows the pause: it is retracted without voice and kept under the same id with it.
TEST(RollingWindowDecoder, EmptyFinalsAndPartials) {
    {
        // A shown partial whose final decode is empty, with no voice after it: retracted.
        Harness h;
        h.finalText.clear();
        h.step(repeat('V', 10));
        const QUuid shown = h.all<STTPartial>().at(0).id;
        // Nine silent frames at the end of the window trigger the final decode, which returns the
        // cleared text.
        h.step(repeat('.', 9));
        ASSERT_EQ(h.all<STTRetract>().size(), 1u);
        EXPECT_EQ(h.all<STTRetract>()[0].id, shown);
        // The id is replaced after a retraction, so later speech cannot revive the retracted
        // utterance.
        EXPECT_NE(h.decoder->segmentID(), shown);
        EXPECT_FALSE(h.decoder->latestPartialText());
    }
    {
        // ... with voice after it: no event, the same utterance goes on.
        Harness h;
        h.finalText.clear();
        h.step(repeat('V', 10));
        const QUuid shown = h.all<STTPartial>().at(0).id;
        // Eight silent frames are enough here because voice follows them.
        h.step(repeat('.', 8) + "VV");
        EXPECT_TRUE(h.all<STTRetract>().empty());
        EXPECT_TRUE(h.all<STTFinal>().empty());
        EXPECT_EQ(h.decoder->segmentID(), shown);
        EXPECT_EQ(h.all<STTPartial>().back().id, shown);
    }
    {
        // Empty partial decodes: a shown partial stays; without one, they are counted.
        Harness h;
        h.partialText.clear();
        EXPECT_EQ(h.step("VVV"), DecoderStepOutcome::emptyPartial(1));
        EXPECT_EQ(h.step("V"), DecoderStepOutcome::emptyPartial(2));
        EXPECT_EQ(h.step("V"), DecoderStepOutcome::emptyPartial(3));
        h.partialText = QStringLiteral("now");
        EXPECT_EQ(h.step("V"), DecoderStepOutcome::partialShown());
        h.partialText.clear();
        // The outcome still reports a shown partial, but the single STTPartial counted below
        // proves that the empty decode emitted nothing.
        EXPECT_EQ(h.step("V"), DecoderStepOutcome::partialShown());
        EXPECT_EQ(h.all<STTPartial>().size(), 1u);
    }
}

// Event times are stream times. They must stay right after silent audio has been dropped from the
// front of the window, which windowStart accounts for.
TEST(RollingWindowDecoder, TimesAfterQuietStretches) {
    Harness h;
    // Of the 2.0 s of silence, 1.2 s is dropped without any decode being shown.
    EXPECT_EQ(h.step(repeat('.', 20)), DecoderStepOutcome::idle());
    EXPECT_NEAR(h.decoder->windowStart(), 1.2, 1e-9);  // only the last 0.8 s is kept
    EXPECT_EQ(h.decoder->window().size(), std::size_t(0.8 * 16000));
    h.step(repeat('V', 10));
    // The voice begins 0.8 s into a window that starts at 1.2 s, hence 2.0 s.
    EXPECT_NEAR(h.all<STTPartial>().at(0).start, 2.0, 1e-9);
    h.step(repeat('.', 9));
    const auto f = h.all<STTFinal>().at(0);
    EXPECT_NEAR(f.start, 2.0, 1e-9);
    EXPECT_NEAR(f.end, 3.0, 1e-9);
    // End of input: what is left becomes a final.
    h.step(repeat('V', 5));
    // Five voiced frames without a pause would stay open, so only the flush turns them into a
    // final.
    h.decoder->flushAtEndOfInput();
    ASSERT_EQ(h.all<STTFinal>().size(), 2u);
    EXPECT_TRUE(h.decoder->window().empty());
}

// In automatic mode a detected language is locked once the third argument of decode reaches 2.0;
// at 1.5 it is reported but not locked. Later decodes then request the locked language instead of
// detecting one. Fixed mode reports its own language and locks nothing.
TEST(RollingWindowDecoder, LanguageLock) {
    auto detect = [](Harness& h, QString language) {
        // Captures language by value, since the callback is called after detect has returned.
        h.backend->respond = [language](std::span<const float>, const WhisperDecodingSettings&) {
            return std::vector<WhisperTranscriptionResult>{whisperResult(QStringLiteral("x"), language)};
        };
    };
    const std::vector<float> samples(16000, 0.2f);
    {
        Harness h(WhisperLanguageConfiguration::automatic({QStringLiteral("en"), QStringLiteral("ko")}));
        // The region is dropped before the comparison with the allowed languages, so "en-US"
        // matches "en".
        detect(h, QStringLiteral("en-US"));
        EXPECT_EQ(h.decoder->decode(samples, true, 1.5, 0).languageCode, QStringLiteral("en"));
        EXPECT_FALSE(h.decoder->lockedAutomaticLanguage());
        EXPECT_EQ(h.decoder->decode(samples, true, 2.0, 0).languageCode, QStringLiteral("en"));
        EXPECT_EQ(h.decoder->lockedAutomaticLanguage(), QStringLiteral("en"));
        detect(h, QStringLiteral("ko"));
        // The backend now answers "ko" and this is a partial decode, yet the locked "en" is
        // reported.
        EXPECT_EQ(h.decoder->decode(samples, false, 3.0, 0).languageCode, QStringLiteral("en"));
        const auto calls = h.backend->takeCalls();
        EXPECT_TRUE(calls[0].settings.detectLanguage);
        EXPECT_FALSE(calls[0].settings.language);
        EXPECT_EQ(calls[2].settings.language, QStringLiteral("en"));
        EXPECT_FALSE(calls[2].settings.detectLanguage);
    }
    {
        Harness h(WhisperLanguageConfiguration::automatic({QStringLiteral("en"), QStringLiteral("ko")}));
        detect(h, QStringLiteral("ja"));
        // "ja" is not among the allowed languages, so it is neither reported nor locked, although
        // 5.0 is well past the limit.
        EXPECT_FALSE(h.decoder->decode(samples, true, 5.0, 0).languageCode);
        EXPECT_FALSE(h.decoder->lockedAutomaticLanguage());
    }
    {
        // An empty list puts no restriction on the detected language.
        Harness h(WhisperLanguageConfiguration::automatic({}));
        detect(h, QStringLiteral("ja"));
        EXPECT_EQ(h.decoder->decode(samples, true, 2.5, 0).languageCode, QStringLiteral("ja"));
        EXPECT_EQ(h.decoder->lockedAutomaticLanguage(), QStringLiteral("ja"));
    }
    {
        Harness h(WhisperLanguageConfiguration::fixed(QStringLiteral("ko")));
        detect(h, QStringLiteral("en"));
        EXPECT_EQ(h.decoder->decode(samples, true, 5.0, 0).languageCode, QStringLiteral("ko"));
        EXPECT_FALSE(h.decoder->lockedAutomaticLanguage());
    }
}

TEST(RollingWindowDecoder, DecodingSettings) {
    Harness h;
    // The word final is reserved only in certain positions in C++, so it is a valid variable name
    // here.
    const auto final = h.decoder->decodingSettings(true, 0);
    EXPECT_EQ(final.temperatureFallbackCount, 5);
    EXPECT_TRUE(final.withoutTimestamps);
    EXPECT_TRUE(final.clipTimestamps.empty());
    EXPECT_FALSE(final.suppressBlank);
    EXPECT_EQ(final.topK, 5);
    EXPECT_FLOAT_EQ(*final.noSpeechThreshold, 0.6f);
    EXPECT_FLOAT_EQ(*final.firstTokenLogProbThreshold, -1.5f);
    EXPECT_EQ(final.task, WhisperTask::transcribe);
    const auto partial = h.decoder->decodingSettings(false, 0);
    // A clip start of 0 gives an empty list, not a list holding 0.
    EXPECT_TRUE(partial.clipTimestamps.empty());
    EXPECT_EQ(partial.temperatureFallbackCount, 0);
    EXPECT_EQ(h.decoder->decodingSettings(false, 3.2).clipTimestamps, std::vector<float>{3.2f});
}

TEST(RollingWindowDecoder, Helpers) {
    auto mask = [](const std::string& p) {
        std::vector<bool> m;
        for (char c : p) m.push_back(c == 'V');
        return m;
    };
    // The pair is a half-open frame range: silence from frame 2 up to, but not including, frame 6.
    // With 0.4 s asked for, an inner silence needs 4 frames and one at the end of the mask needs
    // 5, the same extra frame as in PauseBoundaries.
    EXPECT_EQ(RollingWindowDecoder::firstSilence(mask("VV....VV"), 0, 0.4), (std::pair{2, 6}));
    EXPECT_FALSE(RollingWindowDecoder::firstSilence(mask("VV...VV"), 0, 0.4));
    EXPECT_FALSE(RollingWindowDecoder::firstSilence(mask("VV...."), 0, 0.4));
    EXPECT_EQ(RollingWindowDecoder::firstSilence(mask("VV....."), 0, 0.4), (std::pair{2, 7}));

    // Closing quotes and trailing spaces are skipped before the last character is judged.
    EXPECT_TRUE(RollingWindowDecoder::endsWithSentenceTerminator(QStringLiteral("Done.\u201D ")));
    EXPECT_TRUE(RollingWindowDecoder::endsWithSentenceTerminator(QStringLiteral("그래서\u2026")));
    EXPECT_TRUE(RollingWindowDecoder::endsWithSentenceTerminator(QStringLiteral("끝났어요。」")));
    EXPECT_FALSE(RollingWindowDecoder::endsWithSentenceTerminator(QStringLiteral("Done")));
    EXPECT_FALSE(RollingWindowDecoder::endsWithSentenceTerminator(QStringLiteral("   ")));
    EXPECT_FALSE(RollingWindowDecoder::endsWithSentenceTerminator(QString()));

    // The bracketed tag is removed and the spacing reduced to a single space between the parts.
    EXPECT_EQ(joinTranscriptParts(QStringLiteral("one"), QStringLiteral(" two  [music]")), QStringLiteral("one two"));
    EXPECT_EQ(joinTranscriptParts(QString(), QStringLiteral("two")), QStringLiteral("two"));

    // A stable prefix needs three segments, ending after the clip start and inside the window.
    const std::vector<WhisperTimedTextSegment> segments{{0, 1, QStringLiteral("a")}, {1, 2, QStringLiteral("b")},
                                                        {2, 3, QStringLiteral("c")}};
    const auto prefix = RollingWindowDecoder::stablePrefix(segments, 0, 3.0);
    ASSERT_TRUE(prefix);
    EXPECT_EQ(prefix->text, QStringLiteral("a"));
    EXPECT_DOUBLE_EQ(prefix->clipStartSeconds, 1.0);
    // The prefix would end at 1.0, where the clip already starts, so freezing it would gain
    // nothing.
    EXPECT_FALSE(RollingWindowDecoder::stablePrefix(segments, 1.0, 3.0));  // not past the clip start
    // Leaving out the last two segments would leave no text to freeze.
    EXPECT_FALSE(RollingWindowDecoder::stablePrefix({segments[0], segments[1]}, 0, 3.0));
    EXPECT_FALSE(RollingWindowDecoder::stablePrefix(segments, 0, 0.8));  // beyond the window
}

// Identifiers are reduced to their language: one distinct language gives a fixed configuration,
// several give automatic detection among them, and none gives automatic detection without a
// restriction.
TEST(WhisperLanguageConfiguration, FromLocaleIdentifiers) {
    EXPECT_EQ(WhisperLanguageConfiguration::from({QStringLiteral("en-US"), QStringLiteral("en-GB")}),
              WhisperLanguageConfiguration::fixed(QStringLiteral("en")));
    EXPECT_EQ(WhisperLanguageConfiguration::from({QStringLiteral("ko-KR"), QStringLiteral("en-US")}),
              WhisperLanguageConfiguration::automatic({QStringLiteral("ko"), QStringLiteral("en")}));
    EXPECT_EQ(WhisperLanguageConfiguration::from({}), WhisperLanguageConfiguration::automatic({}));
}
