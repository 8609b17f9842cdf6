// Our forward pass and greedy decoding against the independent numpy reference
// (tools/whisper_reference.py), for every tensor type a model file may hold.

#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_decoding.h"
#include "platform/whisper/whisper_fixtures.h"
#include "platform/whisper/whisper_model.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace velunt {
namespace {

using test::makeWhisperModel;
using test::runTool;

// Holds what the reference tool left on disk for one run: mel, encoder and logits are flat float
// arrays, while the language, prompt, tokens and probabilities stay in the JSON object.
struct Reference {
    std::vector<float> mel, encoder, logits;
    QJsonObject result;
};

// A difference in length is recorded as a failure at once, but the comparison goes on over the
// common part. An empty reference therefore returns 0 and passes the caller's bound; the size
// check is what fails the test.
float maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b) {
    EXPECT_EQ(a.size(), b.size());
    float m = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// A missing key or a value that is no array gives an empty list, so it shows up as a mismatch in
// the caller's comparison.
std::vector<int> jsonInts(const QJsonValue& v) {
    std::vector<int> out;
    for (const auto& x : v.toArray())
        out.push_back(x.toInt());
    return out;
}

class WhisperReference : public ::testing::TestWithParam<QString> {
protected:
    QTemporaryDir dir;

    // Runs the numpy tool on the same model and audio files that our code uses and reads back its
    // outputs. False means that the tool failed; a result file that cannot be opened is recorded
    // as a failure, yet the method still returns true.
    bool reference(const QString& model, const QString& audio, const QStringList& extra, Reference& ref) {
        const QString out = dir.filePath(QStringLiteral("ref"));
        if (!runTool(QStringLiteral("whisper_reference.py"),
                     QStringList{QStringLiteral("--model"), model, QStringLiteral("--audio"), audio,
                                 QStringLiteral("--out-dir"), out} +
                         extra))
            return false;
        ref.mel = test::readF32(out + QStringLiteral("/mel.f32"));
        ref.encoder = test::readF32(out + QStringLiteral("/encoder.f32"));
        ref.logits = test::readF32(out + QStringLiteral("/logits.f32"));
        QFile f(out + QStringLiteral("/result.json"));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        ref.result = QJsonDocument::fromJson(f.readAll()).object();
        return true;
    }

    // Compares mel window, encoder output, first logits, no-speech probability and the greedy
    // tokens of the first window.
    void compare(const QStringList& modelArgs, const QStringList& refArgs, int audioContext, int sampleLength,
                 bool withoutTimestamps, int samples = 16000 * 3) {
        const QString modelPath = dir.filePath(QStringLiteral("model.bin"));
        const QString audioPath = dir.filePath(QStringLiteral("audio.f32"));
        ASSERT_TRUE(makeWhisperModel(modelPath, GetParam(), modelArgs));
        const std::vector<float> audio = test::testAudio(samples);
        ASSERT_TRUE(test::writeF32(audioPath, audio));
        Reference ref;
        ASSERT_TRUE(reference(modelPath, audioPath, refArgs, ref));

        whisper::setComputeThreads(2);
        const WhisperModel model = WhisperModel::load(modelPath);
        const auto& hp = model.hparams;
        // Zero selects the model's full audio context. The tests pass either 0 or the same number
        // that they give the reference as --audio-ctx.
        const int ctx = audioContext > 0 ? audioContext : hp.nAudioCtx;
        // Counted in samples: two mel frames belong to each audio context position. With Whisper's
        // usual 1500 positions and a hop of 160 this is 2 * 1500 * 160 = 480000 samples.
        const int padding = 2 * hp.nAudioCtx * whisper::kHopLength;
        const whisper::LogMel mel = whisper::logMelSpectrogram(model, audio, padding);
        // The padding adds a known number of frames, so taking it off leaves the frames that hold
        // real audio.
        const int content = mel.frames - padding / whisper::kHopLength;
        EXPECT_EQ(content, ref.result[QStringLiteral("content_frames")].toInt());
        // The encoder needs exactly 2 * ctx frames. Frames past the audio keep the silence value,
        // and audio past the window is cut off by the copy below.
        std::vector<float> window(size_t(2 * ctx) * size_t(hp.nMels), mel.silence);
        std::copy_n(mel.data.begin(), size_t(std::min(2 * ctx, content)) * size_t(hp.nMels), window.begin());
        EXPECT_LT(maxAbsDiff(window, ref.mel), 2e-3f) << "mel";

        whisper::Scratch scratch;
        const std::vector<float> encoded = whisper::encode(model, window.data(), ctx, scratch);
        // The reference starts from the raw audio too, so differences add up along the way and the
        // bounds widen: 2e-3 for mel, 5e-3 here, 2e-2 for the logits.
        EXPECT_LT(maxAbsDiff(encoded, ref.encoder), 5e-3f) << "encoder";

        whisper::Decoder decoder(model, encoded, ctx);
        WhisperDecodingSettings settings;
        // These settings must agree with the arguments given to the reference, or the two would
        // choose different tokens.
        settings.suppressBlank = false;
        settings.withoutTimestamps = withoutTimestamps;
        settings.sampleLength = sampleLength;
        // An English-only model skips detection and keeps 0, which the reference must report as
        // well.
        int language = 0;
        if (model.special.multilingual)
            language = whisper::detectLanguage(model, decoder);
        EXPECT_EQ(language, ref.result[QStringLiteral("language")].toInt());
        int sotIndex = 0;
        const std::vector<int> prompt = whisper::buildPrompt(model, settings, language, sotIndex);
        EXPECT_EQ(prompt, jsonInts(ref.result[QStringLiteral("prompt")]));

        // Asks for the logits of the last prompt position alone: a prompt of four tokens asks for
        // row 3.
        const int lastRow[1] = {int(prompt.size()) - 1};
        EXPECT_LT(maxAbsDiff(decoder.feed(prompt, lastRow), ref.logits), 2e-2f) << "logits";

        const whisper::WindowDecode decoded =
            whisper::decodeWindow(model, decoder, settings, prompt, sotIndex, 0.0f, 1, {});
        // Tokens must match exactly; the probabilities get a tolerance, wider for the sum because
        // it gathers the error of many tokens.
        EXPECT_EQ(decoded.tokens, jsonInts(ref.result[QStringLiteral("tokens")]));
        EXPECT_NEAR(decoded.noSpeechProb, ref.result[QStringLiteral("no_speech_prob")].toDouble(), 1e-3);
        EXPECT_NEAR(decoded.sumLogProb, ref.result[QStringLiteral("sum_logprob")].toDouble(), 0.05);
    }
};

TEST_P(WhisperReference, MultilingualWithDetectionAndTimestamps) {
    compare({}, {QStringLiteral("--sample-len"), QStringLiteral("40")}, 0, 40, false);
}

// The layouts below do not depend on the tensor type: one quantized and one float type suffice.
class WhisperReferenceLayouts : public WhisperReference {};

TEST_P(WhisperReferenceLayouts, EnglishOnlyWithoutTimestamps) {
    compare({QStringLiteral("--english-only"), QStringLiteral("--seed"), QStringLiteral("2")},
            {QStringLiteral("--sample-len"), QStringLiteral("24"), QStringLiteral("--no-timestamps")}, 0, 24, true);
}

TEST_P(WhisperReferenceLayouts, ShortenedAudioContextAnd128Mels) {
    // At a hop of 160 samples, five seconds give 500 frames, more than the 2 * 200 = 400 of the
    // window, so this case also covers cutting off audio.
    compare({QStringLiteral("--mels"), QStringLiteral("128"), QStringLiteral("--languages"), QStringLiteral("100"),
             QStringLiteral("--seed"), QStringLiteral("3")},
            {QStringLiteral("--sample-len"), QStringLiteral("24"), QStringLiteral("--audio-ctx"), QStringLiteral("200")},
            200, 24, false, 16000 * 5);
}

INSTANTIATE_TEST_SUITE_P(TensorTypes, WhisperReference,
                         ::testing::Values(QStringLiteral("f32"), QStringLiteral("f16"), QStringLiteral("q4_0"),
                                           QStringLiteral("q4_1"), QStringLiteral("q5_0"), QStringLiteral("q5_1"),
                                           QStringLiteral("q8_0")),
                         [](const ::testing::TestParamInfo<QString>& info) { return info.param.toStdString(); });
// The derived fixture needs its own instantiation and does not repeat the base fixture's test. The
// lambda turns the type into the test name, so the types must stay unique and free of characters
// other than letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(TensorTypes, WhisperReferenceLayouts,
                         ::testing::Values(QStringLiteral("f16"), QStringLiteral("q5_0")),
                         [](const ::testing::TestParamInfo<QString>& info) { return info.param.toStdString(); });

}  // namespace
}  // namespace velunt
