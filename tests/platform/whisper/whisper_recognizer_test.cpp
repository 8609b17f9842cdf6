// The recognizer as the runtime uses it: creation from a model folder and transcription with
// the decoding settings (windows, clips, timestamps, language, fallback, silence, cancelling).

#include "platform/whisper/whisper_fixtures.h"
#include "platform/whisper/whisper_recognizer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace velunt {
namespace {

// Settings that never discard a decode, so a random-weight model always gives text.
WhisperDecodingSettings keepEverything() {
    WhisperDecodingSettings s;
    s.suppressBlank = false;
    // An empty threshold switches its check off, so no decode is rejected for its quality.
    s.compressionRatioThreshold.reset();
    s.logProbThreshold.reset();
    s.firstTokenLogProbThreshold.reset();
    s.noSpeechThreshold.reset();
    s.temperatureFallbackCount = 0;
    // Random weights may never produce an end token, so the low limit keeps each window short.
    s.sampleLength = 24;
    return s;
}

class WhisperRecognizerTest : public ::testing::Test {
protected:
    // One recognizer serves the whole suite, so its tests must not depend on state left by an
    // earlier transcription. The README beside the model checks that creation picks the model file
    // and passes over other files in the folder.
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        s_folder = s_dir->filePath(QStringLiteral("openai_whisper-test"));
        // The folder has to exist before the model file can be written into it.
        QDir().mkpath(s_folder);
        ASSERT_TRUE(test::makeWhisperModel(s_folder + QStringLiteral("/ggml-test.bin"), QStringLiteral("f16")));
        QFile readme(s_folder + QStringLiteral("/README.md"));
        ASSERT_TRUE(readme.open(QIODevice::WriteOnly));
        readme.write("not a model");
        readme.close();
        WhisperRecognizerConfig config;
        config.modelName = QStringLiteral("openai_whisper-test");
        config.modelFolder = s_folder;
        config.threadCount = 2;
        // The static raw pointer takes over ownership here and TearDownTestSuite deletes it,
        // before the directory that holds its model file.
        s_recognizer = WhisperRecognizer::create(config).release();
    }
    static void TearDownTestSuite() {
        delete s_recognizer;
        delete s_dir;
    }
    static inline QTemporaryDir* s_dir = nullptr;
    static inline QString s_folder;
    static inline WhisperRecognizer* s_recognizer = nullptr;

    // Any non-empty audio must give exactly one result, even if it has no segments. EXPECT is used
    // because ASSERT cannot return from a function with a value; an empty list then gives a
    // default result instead of a read of a missing first element.
    WhisperTranscriptionResult transcribeOne(const std::vector<float>& audio, const WhisperDecodingSettings& s) {
        auto results = s_recognizer->transcribe(audio, s);
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? WhisperTranscriptionResult{} : results.front();
    }
};

TEST_F(WhisperRecognizerTest, CreatesFromTheModelFolder) {
    ASSERT_NE(s_recognizer, nullptr);
    EXPECT_EQ(s_recognizer->modelName(), QStringLiteral("openai_whisper-test"));
    EXPECT_TRUE(s_recognizer->modelFilePath().endsWith(QStringLiteral("ggml-test.bin")));
    EXPECT_TRUE(s_recognizer->isMultilingual());
    EXPECT_EQ(s_recognizer->supportedLanguages().size(), 99u);
    // The position matters as well as the code: the list keeps the model's language order, in
    // which "ko" is the sixth.
    EXPECT_EQ(s_recognizer->supportedLanguages()[5], QStringLiteral("ko"));
}

TEST_F(WhisperRecognizerTest, FoldersWithoutALoadableModelGiveAnError) {
    QTemporaryDir dir;
    // Gives the error's description, or an empty string when creation succeeds. An error without a
    // description would thus look like a success and fail the checks below that expect a message.
    auto attempt = [](const QString& folder, const QString& name = QStringLiteral("openai_whisper-tiny")) {
        WhisperRecognizerConfig config;
        config.modelName = name;
        config.modelFolder = folder;
        try {
            WhisperRecognizer::create(config);
        } catch (const WhisperError& e) {
            return e.description();
        }
        return QString();
    };
    EXPECT_FALSE(attempt(dir.filePath(QStringLiteral("missing"))).isEmpty());
    EXPECT_FALSE(attempt(dir.path()).isEmpty());  // empty folder

    QFile junk(dir.filePath(QStringLiteral("ggml-tiny.bin")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The text starts with the bytes of the ggml magic, so the refusal has to come from what
    // follows it.
    junk.write("lmgg and then nothing useful");
    junk.close();
    EXPECT_FALSE(attempt(dir.path()).isEmpty());

    // The variant's own file is preferred over other model files in the folder.
    ASSERT_TRUE(QFile::copy(s_folder + QStringLiteral("/ggml-test.bin"), dir.filePath(QStringLiteral("other.bin"))));
    // The folder now holds a good model too, but creation takes the broken ggml-tiny.bin and fails
    // without trying the other file.
    EXPECT_FALSE(attempt(dir.path()).isEmpty());
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("ggml-tiny.bin"))));
    // With that file gone, other.bin is used although its name does not match the variant.
    EXPECT_TRUE(attempt(dir.path()).isEmpty());
}

TEST_F(WhisperRecognizerTest, NoSamplesGiveNoResult) {
    // No samples give an empty list, unlike silence or a clip past the end, which give one result
    // without segments.
    EXPECT_TRUE(s_recognizer->transcribe({}, keepEverything()).empty());
}

TEST_F(WhisperRecognizerTest, TimedSegmentsOfOneWindow) {
    const auto audio = test::testAudio(16000 * 3);
    const auto result = transcribeOne(audio, keepEverything());
    ASSERT_FALSE(result.segments.empty());
    const auto langs = s_recognizer->supportedLanguages();
    EXPECT_NE(std::find(langs.begin(), langs.end(), result.language), langs.end()) << result.language.toStdString();
    QString joined;
    float previousStart = 0;
    for (const auto& seg : result.segments) {
        EXPECT_GE(seg.start, previousStart);
        EXPECT_GE(seg.end, seg.start);
        // The limit is the 30 s window and not the 3 s of audio, since random weights can choose
        // any timestamp of the window.
        EXPECT_LE(seg.end, 30.0f);
        previousStart = seg.start;
        joined += seg.text;
    }
    // The text is the plain concatenation of the segments, so spaces have to be part of the
    // segment texts.
    EXPECT_EQ(result.text, joined);

    // The same samples decode the same way on one thread.
    WhisperRecognizerConfig config;
    config.modelName = QStringLiteral("openai_whisper-test");
    config.modelFolder = s_folder;
    config.threadCount = 1;
    // The shared recognizer runs on two threads, so equal text and tokens show that splitting the
    // work does not change the numbers enough to alter a choice.
    const auto single = WhisperRecognizer::create(config)->transcribe(audio, keepEverything());
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single.front().text, result.text);
    ASSERT_EQ(single.front().segments.size(), result.segments.size());
    EXPECT_EQ(single.front().segments.front().tokens, result.segments.front().tokens);
}

TEST_F(WhisperRecognizerTest, WindowsWithoutTimestampsAndTheClippedTail) {
    auto settings = keepEverything();
    // Without timestamps a window cannot be divided, so each one gives a single segment that spans
    // its audio.
    settings.withoutTimestamps = true;
    // 65 s: windows of 30, 30 and 5 s.
    auto result = transcribeOne(test::testAudio(16000 * 65), settings);
    ASSERT_EQ(result.segments.size(), 3u);
    const float bounds[3][2] = {{0, 30}, {30, 60}, {60, 65}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(result.segments[size_t(i)].start, bounds[i][0], 1e-3);
        EXPECT_NEAR(result.segments[size_t(i)].end, bounds[i][1], 1e-3);
    }
    // 60.5 s: the last half second is within the window clip time and is not decoded.
    result = transcribeOne(test::testAudio(16000 * 60 + 8000), settings);
    EXPECT_EQ(result.segments.size(), 2u);
    // A clip shorter than the window clip time still gets its first window.
    result = transcribeOne(test::testAudio(8000), settings);
    ASSERT_EQ(result.segments.size(), 1u);
    // The segment ends with the audio at 0.5 s and not with the 30 s window.
    EXPECT_NEAR(result.segments[0].end, 0.5, 1e-3);
}

TEST_F(WhisperRecognizerTest, ClipStartSkipsTheStableAudio) {
    auto settings = keepEverything();
    // A single value opens a clip that runs to the end of the samples. Segment times still count
    // from the first sample and not from the clip start, hence the bound below, with a small
    // allowance for rounding.
    settings.clipTimestamps = {1.5f};
    const auto result = transcribeOne(test::testAudio(16000 * 4), settings);
    ASSERT_FALSE(result.segments.empty());
    for (const auto& seg : result.segments)
        EXPECT_GE(seg.start, 1.5f - 1e-4f);

    settings.withoutTimestamps = true;
    settings.clipTimestamps = {1.0f, 2.5f};  // a closed clip: 1.0 … 2.5 s
    const auto closed = transcribeOne(test::testAudio(16000 * 4), settings);
    ASSERT_EQ(closed.segments.size(), 1u);
    EXPECT_NEAR(closed.segments[0].start, 1.0, 1e-3);
    EXPECT_NEAR(closed.segments[0].end, 2.5, 1e-3);

    settings.clipTimestamps = {9.0f};  // beyond the samples: nothing to decode
    // The start at 9 s lies past the 4 s of audio. There is still one result, as transcribeOne
    // expects, but no segment in it.
    EXPECT_TRUE(transcribeOne(test::testAudio(16000 * 4), settings).segments.empty());
}

TEST_F(WhisperRecognizerTest, LanguageGivenDetectedOrUnknown) {
    const auto audio = test::testAudio(16000 * 2);
    auto settings = keepEverything();
    // The language detected with none given is the reference for the unknown code below.
    const QString detected = transcribeOne(audio, settings).language;

    settings.language = QStringLiteral("ko");
    EXPECT_EQ(transcribeOne(audio, settings).language, QStringLiteral("ko"));
    // A code the model does not know is detected instead.
    settings.language = QStringLiteral("xx");
    EXPECT_EQ(transcribeOne(audio, settings).language, detected);
    // Without a language and without detection, English.
    settings.language.reset();
    // Both changes are needed: with only the language removed, it would be detected again.
    settings.detectLanguage = false;
    EXPECT_EQ(transcribeOne(audio, settings).language, QStringLiteral("en"));
}

TEST_F(WhisperRecognizerTest, TemperatureFallbackAndSilence) {
    const auto audio = test::testAudio(16000 * 2);
    auto settings = keepEverything();
    settings.logProbThreshold = 1.0f;  // no decode can reach it
    // Five fallbacks after the first attempt make six decodes. All of them fail the threshold, and
    // the last is kept instead of leaving the window without text.
    settings.temperatureFallbackCount = 5;
    auto result = transcribeOne(audio, settings);
    ASSERT_FALSE(result.segments.empty());
    EXPECT_NEAR(result.segments[0].temperature, 1.0f, 1e-5);  // 0, 0.2, …, 1.0: the last one is kept

    // With no fallback left, the first decode at temperature 0 is kept even though it misses the
    // threshold.
    settings.temperatureFallbackCount = 0;
    result = transcribeOne(audio, settings);
    ASSERT_FALSE(result.segments.empty());
    EXPECT_EQ(result.segments[0].temperature, 0.0f);

    // A no-speech probability above the threshold with a poor average: silence, no segment.
    settings.noSpeechThreshold = -1.0f;
    EXPECT_TRUE(transcribeOne(audio, settings).segments.empty());
    // With a good enough average it is speech after all.
    settings.logProbThreshold = -1e9f;
    EXPECT_FALSE(transcribeOne(audio, settings).segments.empty());
}

TEST_F(WhisperRecognizerTest, SamplingAmongOneCandidateIsGreedy) {
    const auto audio = test::testAudio(16000 * 2);
    auto settings = keepEverything();
    const auto greedy = transcribeOne(audio, settings);
    settings.temperature = 1.0f;
    // With one candidate left, the draw can only return the most probable token, whatever the
    // temperature and the random numbers.
    settings.topK = 1;
    const auto sampled = transcribeOne(audio, settings);
    EXPECT_EQ(sampled.text, greedy.text);
}

TEST_F(WhisperRecognizerTest, NonFiniteSamplesCountAsSilence) {
    auto audio = test::testAudio(16000 * 2);
    auto broken = audio;
    // The two inputs differ only in these 400 samples: zeros in one, NaN at odd and −infinity at
    // even positions in the other. Equal tokens then show that each bad sample was treated as zero
    // and did not spread through the spectrum.
    for (size_t i = 1000; i < 1400; ++i) {
        audio[i] = 0.0f;
        broken[i] = (i % 2) ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
    }
    auto settings = keepEverything();
    // The settings are not finite either, and transcription has to cope with them. Both runs share
    // them, so they cannot cause a difference between the results.
    settings.clipTimestamps = {std::numeric_limits<float>::quiet_NaN()};
    settings.windowClipTime = std::numeric_limits<float>::infinity();
    const auto clean = transcribeOne(audio, settings);
    const auto dirty = transcribeOne(broken, settings);
    EXPECT_EQ(dirty.text, clean.text);
    ASSERT_EQ(dirty.segments.size(), clean.segments.size());
    for (size_t i = 0; i < clean.segments.size(); ++i)
        EXPECT_EQ(dirty.segments[i].tokens, clean.segments[i].tokens);
}

TEST_F(WhisperRecognizerTest, StopRequestCancels) {
    std::stop_source stop;
    stop.request_stop();
    // The token is already stopped when the call begins, so it must throw Cancelled and not return
    // a partial or empty result.
    EXPECT_THROW(s_recognizer->transcribe(test::testAudio(16000), keepEverything(), stop.get_token()), Cancelled);
}

}  // namespace
}  // namespace velunt
