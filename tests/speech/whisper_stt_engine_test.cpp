/*
 * Runs the Whisper engine on synthetic audio, with a fake backend for the model, a manually
 * advanced clock and a loudness check for voice detection. A test starts the engine on one end of
 * a channel, sends chunks into the other and collects the events that come out: ready, partials,
 * then a final with the partial's id. The decoder loop sleeps on the manual clock between steps,
 * so a test waiting for events has to advance that clock while it drains the stream. The harness
 * must outlive its engines, which are given a raw pointer to its pool.
 */
#include "speech/whisper_stt_engine.h"

#include "fake_whisper_backend.h"
#include "speech/rolling_window_decoder.h"
#include "stt_test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velunt;
using namespace velunt::test;

namespace {

// 0.1 s at 16 kHz, so a pattern of ten characters is one second of audio.
constexpr int kFrame = 1600;

// A 'V' frame is a sine lifted to swing between 0 and 0.4, any other character a frame of zeros.
// The phase restarts with each frame, so all voiced frames are identical.
std::vector<float> frames16k(const std::string& pattern) {
    std::vector<float> out;
    for (char c : pattern)
        for (int i = 0; i < kFrame; ++i) out.push_back(c == 'V' ? 0.2f * float(std::sin(i * 0.3)) + 0.2f : 0.f);
    return out;
}
std::string repeat(char c, int n) { return std::string(std::size_t(n), c); }

// The frame count is rounded up so that a partial last frame gets an entry: 1601 samples give
// (1601 + 1599) / 1600 = 2. No samples give an empty mask. One sample above 0.1 marks its whole
// frame, which a 'V' frame reaches at its first sample (0.2).
std::vector<bool> loudFrames(std::span<const float> samples) {
    std::vector<bool> mask((samples.size() + kFrame - 1) / kFrame, false);
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > 0.1f) mask[i / kFrame] = true;
    return mask;
}

// The backend is declared before the pool because the pool is built from it.
struct EngineHarness {
    std::shared_ptr<FakeWhisperBackend> backend = std::make_shared<FakeWhisperBackend>();
    WhisperRuntimePool pool{backend};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    QString model;

    EngineHarness() {
        static int counter = 0;
        // A name of its own for each harness in the process: a folder downloaded under an earlier
        // name would be loaded without a download and upset the download counts.
        model = QStringLiteral("engine-model-%1").arg(++counter);
        // The reply shows which kind of decoding asked for it: with timestamps switched off the
        // text is the final one, otherwise a partial.
        backend->respond = [](std::span<const float>, const WhisperDecodingSettings& settings) {
            return std::vector<WhisperTranscriptionResult>{
                whisperResult(settings.withoutTimestamps ? QStringLiteral("final text") : QStringLiteral("partial text"))};
        };
    }
    // Engines from one harness share its model name, pool and clock, which is what lets two lanes
    // meet on one runtime.
    std::unique_ptr<WhisperSTTEngine> makeEngine() {
        WhisperSTTEngine::Environment environment;
        environment.pool = &pool;
        environment.clock = clock;
        environment.voiceMask = loudFrames;
        return std::make_unique<WhisperSTTEngine>(model, WhisperLanguageConfiguration::fixed(QStringLiteral("en")),
                                                  WhisperDiagnosticsContext{QUuid::createUuid(), model, QStringLiteral("mixed")},
                                                  environment);
    }
    // Takes what the stream holds, moving the clock on whenever someone sleeps on it.
    void pumpAdvancing(STTEventStream& stream, CollectedEvents& collected) {
        // One step is as long as the idle sleep, so a 750 ms sleep takes five rounds. The clock
        // stays put while nobody sleeps on it.
        if (clock->blockedSleepers() > 0) clock->advance(std::chrono::milliseconds(150));
        pump(stream, collected);
    }
    bool readToEndAdvancing(STTEventStream& stream, CollectedEvents& collected) {
        return waitUntil([&] {
            pumpAdvancing(stream, collected);
            return collected.ended;
        }, std::chrono::seconds(30));
    }
    // Pass the same collected object to the later calls as well: events taken from the stream here
    // are not delivered again.
    bool waitForPartial(STTEventStream& stream, CollectedEvents& collected) {
        return waitUntil([&] {
            pumpAdvancing(stream, collected);
            return !collected.all<STTPartial>().empty();
        }, std::chrono::seconds(30));
    }
    // Waits until the decoder loop sleeps on the clock.
    bool loopSleeping() {
        // Neither pumps nor advances, so on success the loop is still asleep and stays so until
        // the test next moves the clock.
        return waitUntil([&] { return clock->blockedSleepers() > 0; }, std::chrono::seconds(20));
    }
};

}  // namespace

TEST(WhisperSTTEngine, AudioQueuedWhileTheModelLoadsIsDecodedAndFlushedAtTheEnd) {
    EngineHarness h;
    h.backend->holdDownloads = true;
    auto engine = h.makeEngine();
    auto [sink, audio] = makeChannel<AudioChunk>(64);
    auto stream = engine->start(std::move(audio));
    sink.send(floatChunk(frames16k(repeat('V', 10)), 16000));
    sink.send(floatChunk(frames16k(repeat('V', 5)), 16000));
    // The audio ends before the held download is released, so the chunks and the end of the stream
    // are both waiting when the model becomes ready.
    sink.finish();
    h.backend->releaseDownloads();
    CollectedEvents collected;
    ASSERT_TRUE(h.readToEndAdvancing(stream, collected));
    EXPECT_FALSE(collected.error) << collected.errorText().toStdString();
    ASSERT_GE(collected.events.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<STTReady>(collected.events[0]));
    EXPECT_EQ(collected.readyCount(), 1);
    const auto partial = std::get<STTPartial>(collected.events[1]);
    const auto final = std::get<STTFinal>(collected.events.back());
    EXPECT_EQ(collected.all<STTFinal>().size(), 1u);
    // The shared id is what lets a reader replace the partial with the final text.
    EXPECT_EQ(final.id, partial.id);
    EXPECT_EQ(final.text, QStringLiteral("final text"));
    // 15 frames of 1600 samples are 24000 samples, 1.5 s at 16 kHz.
    EXPECT_NEAR(final.end, 1.5, 1e-9);
    EXPECT_EQ(h.backend->downloads, 1);
}

TEST(WhisperSTTEngine, ReadyOnceAndTheLastUtteranceWhenAudioEndsDuringASleep) {
    EngineHarness h;
    auto engine = h.makeEngine();
    auto [sink, audio] = makeChannel<AudioChunk>(64);
    auto stream = engine->start(std::move(audio));
    CollectedEvents collected;
    sink.send(floatChunk(frames16k(repeat('V', 10)), 16000));
    ASSERT_TRUE(h.waitForPartial(stream, collected));
    // The partial alone does not prove that the loop has gone back to sleep. The next chunk and
    // the end of the audio must both arrive during that sleep.
    ASSERT_TRUE(h.loopSleeping());
    // Another format on the same lane: the converter follows it (0.5 s at 48 kHz).
    sink.send(floatChunk(std::vector<float>(24000, 0.3f), 48000));
    sink.finish();
    ASSERT_TRUE(h.readToEndAdvancing(stream, collected));
    EXPECT_FALSE(collected.error);
    EXPECT_EQ(collected.readyCount(), 1);
    const auto finals = collected.all<STTFinal>();
    ASSERT_EQ(finals.size(), 1u);
    // 1.0 s at 16 kHz plus 24000 / 48000 = 0.5 s. The tolerance leaves room for the sample rate
    // conversion.
    EXPECT_NEAR(finals[0].end, 1.5, 0.02);
}

TEST(WhisperSTTEngine, EmptyStreamGivesNoEvents) {
    EngineHarness h;
    auto engine = h.makeEngine();
    auto [sink, audio] = makeChannel<AudioChunk>(64);
    auto stream = engine->start(std::move(audio));
    sink.finish();
    CollectedEvents collected;
    ASSERT_TRUE(h.readToEndAdvancing(stream, collected));
    // Not even ready is reported when no audio came.
    EXPECT_TRUE(collected.events.empty());
    EXPECT_FALSE(collected.error);
    EXPECT_EQ(h.backend->loads.size(), 1);  // the model was still prepared
}

TEST(WhisperSTTEngine, ErrorsEndTheStream) {
    {
        EngineHarness h;
        h.backend->downloadError = QStringLiteral("model download failed");
        auto engine = h.makeEngine();
        auto [sink, audio] = makeChannel<AudioChunk>(64);
        auto stream = engine->start(std::move(audio));
        // The sink is left open here and in the next block, so it is the error that ends the
        // stream and not the end of the audio.
        sink.send(floatChunk(frames16k(repeat('V', 10)), 16000));
        CollectedEvents collected;
        ASSERT_TRUE(h.readToEndAdvancing(stream, collected));
        EXPECT_TRUE(collected.events.empty());
        EXPECT_EQ(collected.errorText(), QStringLiteral("model download failed"));
    }
    {
        EngineHarness h;
        h.backend->respond = [](std::span<const float>, const WhisperDecodingSettings&) -> std::vector<WhisperTranscriptionResult> {
            throw WhisperError(QStringLiteral("decoder failed"));
        };
        auto engine = h.makeEngine();
        auto [sink, audio] = makeChannel<AudioChunk>(64);
        auto stream = engine->start(std::move(audio));
        sink.send(floatChunk(frames16k(repeat('V', 10)), 16000));
        CollectedEvents collected;
        ASSERT_TRUE(h.readToEndAdvancing(stream, collected));
        // The model loaded, so ready went out before the first decoding failed. In the block above
        // the download failed first and there was no ready.
        EXPECT_EQ(collected.readyCount(), 1);
        EXPECT_EQ(collected.errorText(), QStringLiteral("decoder failed"));
        EXPECT_TRUE(waitUntil([&] { return sink.isTerminated(); }));  // the feeder stopped taking audio
    }
}

TEST(WhisperSTTEngine, StopWhileAudioFlowsDiscardsButAfterTheEndWaitsForTheFlush) {
    {
        EngineHarness h;
        auto engine = h.makeEngine();
        auto [sink, audio] = makeChannel<AudioChunk>(64);
        auto stream = engine->start(std::move(audio));
        sink.send(floatChunk(frames16k(repeat('V', 10)), 16000));
        CollectedEvents collected;
        ASSERT_TRUE(h.waitForPartial(stream, collected));
        test::await(engine->stop());
        ASSERT_TRUE(h.readToEndAdvancing(stream, collected));
        EXPECT_FALSE(collected.error);
        // Stopped with the sink still open: the shown partial is neither finished nor retracted.
        EXPECT_TRUE(collected.all<STTFinal>().empty());
        EXPECT_TRUE(collected.all<STTRetract>().empty());
    }
    {
        EngineHarness h;
        auto engine = h.makeEngine();
        auto [sink, audio] = makeChannel<AudioChunk>(64);
        auto stream = engine->start(std::move(audio));
        sink.send(floatChunk(frames16k(repeat('V', 10)), 16000));
        CollectedEvents collected;
        ASSERT_TRUE(h.waitForPartial(stream, collected));
        ASSERT_TRUE(h.loopSleeping());
        sink.finish();  // teardown: the audio ends, then the engine is stopped
        bool stopped = false;
        // Connected instead of awaited: the stop completes after the flush, and the flush needs
        // the clock to move, which the loop below does while it waits.
        QCoro::connect(engine->stop(), QCoreApplication::instance(), [&] { stopped = true; });
        ASSERT_TRUE(waitUntil([&] {
            h.pumpAdvancing(stream, collected);
            return stopped;
        }, std::chrono::seconds(30)));
        ASSERT_TRUE(h.readToEndAdvancing(stream, collected));
        EXPECT_FALSE(collected.error);
        ASSERT_EQ(collected.all<STTFinal>().size(), 1u);
        EXPECT_EQ(collected.all<STTFinal>()[0].id, collected.all<STTPartial>()[0].id);
    }
}

TEST(WhisperSTTEngine, TwoLanesShareOneRuntime) {
    EngineHarness h;
    auto system = h.makeEngine();
    auto microphone = h.makeEngine();
    auto [sinkA, audioA] = makeChannel<AudioChunk>(64);
    auto [sinkB, audioB] = makeChannel<AudioChunk>(64);
    auto streamA = system->start(std::move(audioA));
    auto streamB = microphone->start(std::move(audioB));
    sinkA.send(floatChunk(frames16k(repeat('V', 10)), 16000));
    sinkB.send(floatChunk(frames16k(repeat('V', 12)), 16000));
    sinkA.finish();
    sinkB.finish();
    CollectedEvents a, b;
    // Both lanes sleep on the same clock, so each round advances it once and then drains both
    // streams.
    ASSERT_TRUE(waitUntil([&] {
        if (h.clock->blockedSleepers() > 0) h.clock->advance(std::chrono::milliseconds(150));
        pump(streamA, a);
        pump(streamB, b);
        return a.ended && b.ended;
    }, std::chrono::seconds(30)));
    EXPECT_EQ(a.all<STTFinal>().size(), 1u);
    EXPECT_EQ(b.all<STTFinal>().size(), 1u);
    EXPECT_EQ(h.backend->loads.size(), 1);
    EXPECT_EQ(h.backend->downloads, 1);
}

TEST(WhisperSTTEngine, DecoderSleeps) {
    EXPECT_EQ(whisperDecoderSleep(DecoderStepOutcome::idle()), std::chrono::milliseconds(150));
    EXPECT_EQ(whisperDecoderSleep(DecoderStepOutcome::partialShown()), std::chrono::milliseconds(750));
    // The argument decides the sleep: 2 still gives a short retry, 3 falls back to the 750 ms used
    // after a shown partial.
    EXPECT_EQ(whisperDecoderSleep(DecoderStepOutcome::emptyPartial(2)), std::chrono::milliseconds(250));
    EXPECT_EQ(whisperDecoderSleep(DecoderStepOutcome::emptyPartial(3)), std::chrono::milliseconds(750));
}
