// A stop asked of a running computation is seen at its next step (the convolutions, an encoder or
// decoder layer, a decoded token): the work gives up there with Cancelled instead of running the
// window to its end. Steps are counted, not timed.

#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_decoding.h"
#include "platform/whisper/whisper_fixtures.h"
#include "platform/whisper/whisper_model.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <stop_token>

namespace velunt {
namespace {

constexpr int kAudioLayers = 6;
constexpr int kTextLayers = 4;
constexpr int kAudioContext = 48;

class WhisperStop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        const QString path = s_dir->filePath(QStringLiteral("model.bin"));
        ASSERT_TRUE(test::makeWhisperModel(
            path, QStringLiteral("f16"),
            {QStringLiteral("--audio-layers"), QString::number(kAudioLayers), QStringLiteral("--text-layers"),
             QString::number(kTextLayers), QStringLiteral("--audio-ctx"), QString::number(kAudioContext)}));
        s_model = new WhisperModel(WhisperModel::load(path));
        whisper::setComputeThreads(2);
    }
    static void TearDownTestSuite() {
        delete s_model;
        delete s_dir;
    }

    // A check that counts the steps and asks for the stop at step `stopAt` (0: never).
    struct CountingStop {
        std::stop_source source;
        int steps = 0;
        int stopAt = 0;
        whisper::StepCheck check() {
            return whisper::StepCheck(source.get_token(), [this] {
                if (++steps == stopAt) source.request_stop();
            });
        }
    };

    static std::vector<float> mel() {
        std::mt19937 rng(3);
        std::normal_distribution<float> noise(0.f, 1.f);
        std::vector<float> values(size_t(2 * kAudioContext) * size_t(s_model->hparams.nMels));
        for (float& v : values) v = noise(rng);
        return values;
    }

    // Settings that never discard a decode and sample a fixed number of tokens.
    static WhisperDecodingSettings settings() {
        WhisperDecodingSettings s;
        s.language = QStringLiteral("en");
        s.suppressBlank = false;
        s.compressionRatioThreshold.reset();
        s.logProbThreshold.reset();
        s.firstTokenLogProbThreshold.reset();
        s.noSpeechThreshold.reset();
        s.temperatureFallbackCount = 0;
        s.withoutTimestamps = true;
        s.sampleLength = 12;
        return s;
    }

    static inline QTemporaryDir* s_dir = nullptr;
    static inline WhisperModel* s_model = nullptr;
};

TEST_F(WhisperStop, TheEncoderGivesUpAtTheLayerWhereTheStopIsAsked) {
    const std::vector<float> input = mel();
    whisper::Scratch scratch;
    // Undisturbed: one step for the convolutions, one for every layer.
    CountingStop whole;
    EXPECT_FALSE(whisper::encode(*s_model, input.data(), kAudioContext, scratch, whole.check()).empty());
    EXPECT_EQ(whole.steps, 1 + kAudioLayers);

    for (const int stopAt : {1, 2, kAudioLayers}) {
        SCOPED_TRACE(stopAt);
        CountingStop stop;
        stop.stopAt = stopAt;
        EXPECT_THROW(whisper::encode(*s_model, input.data(), kAudioContext, scratch, stop.check()), Cancelled);
        EXPECT_EQ(stop.steps, stopAt) << "layers ran on after the stop";
    }
}

TEST_F(WhisperStop, ATranscriptionGivesUpAtTheStepWhereTheStopIsAsked) {
    const std::vector<float> audio = test::testAudio(16000);
    whisper::Scratch scratch;
    CountingStop whole;
    const auto results = whisper::transcribe(*s_model, audio, settings(), kAudioContext, scratch, whole.check());
    ASSERT_EQ(results.size(), 1u);
    ASSERT_FALSE(results.front().segments.empty());
    const int sampled = int(results.front().segments.front().tokens.size());
    // The encoder, the decoder's cross-attention layer by layer, the prompt layer by layer, then
    // one step before every sampled token (and before the end of the window).
    const int encoderSteps = 1 + kAudioLayers;
    const int decoderSteps = 2 * kTextLayers;
    EXPECT_GE(whole.steps, encoderSteps + decoderSteps + sampled);

    struct Case {
        const char* where;
        int stopAt;
    };
    for (const Case c : {Case{"convolutions", 1}, Case{"encoder layer", encoderSteps - 1},
                         Case{"cross-attention layer", encoderSteps + 1},
                         Case{"prompt layer", encoderSteps + kTextLayers + 1},
                         Case{"sampled token", encoderSteps + decoderSteps + 2}, Case{"last step", whole.steps}}) {
        SCOPED_TRACE(c.where);
        CountingStop stop;
        stop.stopAt = c.stopAt;
        EXPECT_THROW(whisper::transcribe(*s_model, audio, settings(), kAudioContext, scratch, stop.check()), Cancelled);
        EXPECT_EQ(stop.steps, c.stopAt) << "work ran on after the stop";
    }
}

}  // namespace
}  // namespace velunt
