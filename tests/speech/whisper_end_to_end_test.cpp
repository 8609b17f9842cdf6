// The Whisper engine over the real on-device recognizer, on a tiny random-weight model.

#include "speech/whisper_model_folder.h"
#include "speech/whisper_stt_engine.h"

#include "platform/whisper/whisper_fixtures.h"
#include "stt_test_helpers.h"

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace velunt;
using namespace velunt::test;

namespace {

// The recognizer's own backend, counting final and partial decodes.
class CountingBackend : public WhisperRecognizerBackend {
public:
    // Passes each call on to the real transcriber and counts it in the owner. It holds the owner
    // by reference, so the backend must outlive the transcribers it made.
    class Counting : public WhisperTranscriber {
    public:
        Counting(std::shared_ptr<WhisperTranscriber> inner, CountingBackend& owner) : m_inner(std::move(inner)), m_owner(owner) {}
        std::vector<WhisperTranscriptionResult> transcribe(std::span<const float> samples,
                                                           const WhisperDecodingSettings& settings,
                                                           std::stop_token stop) override {
            // The count follows the call, so a decode that throws is not counted.
            // withoutTimestamps marks a final decode.
            auto results = m_inner->transcribe(samples, settings, stop);
            (settings.withoutTimestamps ? m_owner.finalDecodes : m_owner.partialDecodes)++;
            return results;
        }

    private:
        std::shared_ptr<WhisperTranscriber> m_inner;
        CountingBackend& m_owner;
    };

    std::shared_ptr<WhisperTranscriber> makeRecognizer(const QString& model, const QString& folder) override {
        return std::make_shared<Counting>(WhisperRecognizerBackend::system()->makeRecognizer(model, folder), *this);
    }
    QString downloadModel(const QString&, const QString&, std::stop_token) override {
        // The model has to be on disk already; any attempt to fetch one fails the run with this
        // error.
        throw Error(QStringLiteral("no downloads in tests"));
    }

    // Atomic because decodes may run on a different thread from the one that reads the counts.
    std::atomic<int> finalDecodes{0};
    std::atomic<int> partialDecodes{0};
};

}  // namespace

// Sends 2 s of audio through the engine and closes the input, then reads events until the stream
// ends. With random weights the recognized text cannot be predicted, so the checks cover times,
// language and counts only.
TEST(WhisperEndToEnd, ChunksInEventsOutAndTheLastWindowFlushed) {
    const QString model = QStringLiteral("e2e-tiny");
    // The model goes into the repository folder under its own name, so the engine can find it by
    // that name without a download.
    const QString folder = whisperModelRepositoryURL() + QLatin1Char('/') + model;
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(makeWhisperModel(folder + QStringLiteral("/ggml-tiny.bin"), QStringLiteral("f16")));

    auto backend = std::make_shared<CountingBackend>();
    // Declared before the engine because the environment holds a plain pointer to the pool, which
    // must stay valid while the engine lives.
    WhisperRuntimePool pool(backend);
    auto clock = std::make_shared<ManualClock>();
    WhisperSTTEngine::Environment environment;
    environment.pool = &pool;
    environment.clock = clock;
    // The tone is loud throughout: every frame counts as voice.
    environment.voiceMask = [](std::span<const float> samples) {
        // Rounds up to whole 0.1 s frames, so 1,601 samples give 2 entries.
        return std::vector<bool>((samples.size() + 1599) / 1600, true);
    };
    WhisperSTTEngine engine(model, WhisperLanguageConfiguration::fixed(QStringLiteral("en")),
                            WhisperDiagnosticsContext{QUuid::createUuid(), model, QStringLiteral("mixed")}, environment);
    auto [sink, audio] = makeChannel<AudioChunk>(64);
    auto stream = engine.start(std::move(audio));

    // 2 s of 48 kHz audio in 100 ms chunks, as the mix loop delivers them.
    std::vector<float> tone(96000);
    // The phase runs over the whole buffer, so the 20 chunks of 4,800 samples cut from it join
    // without clicks.
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * float(std::sin(2 * M_PI * 220 * double(i) / 48000));
    for (std::size_t offset = 0; offset < tone.size(); offset += 4800)
        sink.send(floatChunk(std::vector<float>(tone.begin() + std::ptrdiff_t(offset),
                                                tone.begin() + std::ptrdiff_t(offset + 4800)), 48000));
    // Closing the channel after the last chunk is what leads to the final flush; without it the
    // stream would have no end to wait for.
    sink.finish();

    CollectedEvents collected;
    ASSERT_TRUE(waitUntil([&] {
        // Time moves only when something is sleeping on the clock, in steps of 150 ms, so it
        // cannot run ahead of the engine. Pumping in the same loop takes events as they arrive.
        if (clock->blockedSleepers() > 0) clock->advance(std::chrono::milliseconds(150));
        pump(stream, collected);
        return collected.ended;
    }, std::chrono::seconds(240)));
    EXPECT_FALSE(collected.error) << collected.errorText().toStdString();
    EXPECT_EQ(collected.readyCount(), 1);
    EXPECT_GE(backend->finalDecodes.load(), 1);  // the end-of-audio flush decoded the window
    // The loop may run zero times, since a random model can decode to empty text; any final that
    // does appear must lie within the 2 s sent, with a small allowance for rounding.
    for (const auto& f : collected.all<STTFinal>()) {
        EXPECT_GE(f.end, f.start);
        EXPECT_LE(f.end, 2.0 + 1e-6);
        EXPECT_EQ(f.languageCode, QStringLiteral("en"));
    }
}
