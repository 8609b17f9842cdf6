/*
 * Checks the stages that handle samples before recognition: the queue that collects them, the
 * loudness gate and the voice detector. Most inputs are built by hand so that they fall just on
 * one side of a limit. The last test instead synthesizes real speech, converts it to 16 kHz mono
 * and runs the detector on it; it is skipped where the speech program is not installed.
 */
#include "speech/sample_accumulator.h"
#include "speech/whisper_voice_activity_detector.h"
#include "speech/window_loudness.h"

#include "audio/audio_format_converter.h"
#include "stt_test_helpers.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velunt;

// Going over the cap discards what was queued along with the new samples, rather than trimming to
// the cap. The finished flag is separate from the samples: it survives a drain, and samples
// appended afterwards are still delivered.
TEST(SampleAccumulator, CapAndDrain) {
    SampleAccumulator accumulator;
    accumulator.append(std::vector<float>(SampleAccumulator::kMaximumSamples, 0.5f));
    auto full = accumulator.drain();
    EXPECT_EQ(full.samples.size(), SampleAccumulator::kMaximumSamples);  // exactly at the cap stays
    // This fills the queue to the cap again, which works only because the drain above emptied it.
    accumulator.append(std::vector<float>(SampleAccumulator::kMaximumSamples, 0.5f));
    accumulator.append(std::vector<float>(1, 0.5f));
    EXPECT_TRUE(accumulator.drain().samples.empty());  // one more drops the whole queue

    accumulator.append(std::vector<float>(3, 1.f));
    accumulator.finishInput();
    auto first = accumulator.drain();
    EXPECT_EQ(first.samples.size(), 3u);
    EXPECT_TRUE(first.inputFinished);
    accumulator.append(std::vector<float>(2, 1.f));
    auto second = accumulator.drain();
    EXPECT_EQ(second.samples.size(), 2u);
    EXPECT_TRUE(second.inputFinished);
}

// A window is quiet only if its peak and its loudest 20 ms frame both stay low, so a short sound
// in a long silence still passes the gate.
TEST(WindowLoudness, QuietGate) {
    EXPECT_TRUE(WindowLoudness::measure(std::vector<float>(16000, 0.f), 16000).isQuiet());
    EXPECT_TRUE(WindowLoudness::measure({}, 16000).isQuiet());
    std::vector<float> click(16000, 0.f);
    // One sample of 0.1 gives its 320-sample frame an rms of about 0.0056, below 0.006, so only
    // the peak can open the gate here.
    click[8000] = 0.1f;
    EXPECT_FALSE(WindowLoudness::measure(click, 16000).isQuiet());  // peak
    // Overall rms far below 0.006, but one 20 ms frame reaches it.
    std::vector<float> frame(16000, 0.f);
    // Samples 320 to 639 are exactly the second frame. Over the whole second the rms is only about
    // 0.0009.
    for (int i = 320; i < 640; ++i) frame[std::size_t(i)] = 0.0061f;
    const auto loudness = WindowLoudness::measure(frame, 16000);
    EXPECT_LT(loudness.rms, 0.006f);
    EXPECT_FALSE(loudness.isQuiet());
    // 1,000 samples: frames of 320, 320, 320 and 40.
    std::vector<float> tail(1000, 0.f);
    for (int i = 960; i < 1000; ++i) tail[std::size_t(i)] = 0.05f;
    const auto t = WindowLoudness::measure(tail, 16000);
    // The short last frame is averaged over its own 40 samples; dividing by 320 would give about
    // 0.018. It is one active frame of four, hence the ratio of 0.25.
    EXPECT_FLOAT_EQ(t.maxFrameRMS, 0.05f);
    EXPECT_FLOAT_EQ(t.activeFrameRatio, 0.25f);
    // Comparisons with NaN are false, so the way the gate's conditions are written decides this
    // case. Unmeasurable audio must count as not quiet.
    std::vector<float> nan(100, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(WindowLoudness::measure(nan, 16000).isQuiet());
}

// Five sub-frames of 320 samples make one mask frame of 1,600. A voiced run counts from 5
// sub-frames (100 ms) on, and then marks each mask frame it touches.
TEST(WhisperVoiceActivityDetector, SubFrameRuns) {
    const WhisperVoiceActivityDetector vad;
    // Builds one voiced run over the half-open range from, to.
    auto runs = [&](int from, int to, int total) {
        std::vector<int> sub(std::size_t(total), 0);
        for (int i = from; i < to; ++i) sub[std::size_t(i)] = 1;
        return vad.maskFromSubFrames(sub, std::size_t(total) * 320);
    };
    EXPECT_EQ(runs(0, 4, 10), (std::vector<bool>{false, false}));  // 80 ms: nothing
    EXPECT_EQ(runs(0, 5, 10), (std::vector<bool>{true, false}));
    // The run covers sub-frames 3 to 7, so it touches both mask frames without filling either.
    EXPECT_EQ(runs(3, 8, 10), (std::vector<bool>{true, true}));
    EXPECT_EQ(runs(7, 20, 20), (std::vector<bool>{false, true, true, true}));  // a run at the end closes
    EXPECT_TRUE(vad.voiceMask({}).empty());
    // 1,000 samples give one mask frame; non-finite samples are read as 0.
    std::vector<float> odd(1000, std::numeric_limits<float>::infinity());
    odd[1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(vad.voiceMask(odd).size(), 1u);
}

// The WebRTC detector marks synthesized speech as voiced and silence as not.
TEST(WhisperVoiceActivityDetector, SpeechAndSilence) {
    // The test needs an external program, so a machine without it skips the test instead of
    // failing.
    const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    if (espeak.isEmpty()) GTEST_SKIP() << "espeak-ng is not installed";
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_EQ(QProcess::execute(espeak, {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-w"), wav,
                                         QStringLiteral("The quarterly budget meeting starts in five minutes.")}),
              0);
    QFile file(wav);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_GT(bytes.size(), 44);
    quint32 rate = 0;
    // A plain WAV header holds the sample rate at byte 24 as a little-endian number; memcpy reads
    // it without needing an aligned address.
    memcpy(&rate, bytes.constData() + 24, 4);
    // Find the "data" chunk.
    qsizetype dataAt = bytes.indexOf("data");
    ASSERT_GT(dataAt, 0);
    // The samples follow the 4-byte tag and its 4-byte size field.
    const int16_t* pcm = reinterpret_cast<const int16_t*>(bytes.constData() + dataAt + 8);
    const int frames = int((bytes.size() - dataAt - 8) / 2);
    auto input = std::make_shared<PcmBuffer>(AudioFormat{SampleFormat::int16, double(rate), 1, true}, frames);
    input->setFrameLength(frames);
    std::copy(pcm, pcm + frames, input->int16Plane(0).begin());
    auto converter = AudioFormatConverter::create(input->format(), AudioFormat::floatMono(16000));
    ASSERT_TRUE(converter);
    const auto converted = converter->convert(*input);
    ASSERT_TRUE(converted);
    // This is a view into the converted buffer, which has to stay alive while samples is used.
    const auto samples = converted->floatPlane(0).first(std::size_t(converted->frameLength()));

    const WhisperVoiceActivityDetector vad;
    const auto speechMask = vad.voiceMask(samples);
    const auto voiced = std::count(speechMask.begin(), speechMask.end(), true);
    // Speech has gaps between words, so the test asks for more than half of the frames and not for
    // all.
    EXPECT_GT(voiced, long(speechMask.size()) / 2) << "voiced " << voiced << " of " << speechMask.size();
    const auto silenceMask = vad.voiceMask(std::vector<float>(32000, 0.f));
    EXPECT_EQ(std::count(silenceMask.begin(), silenceMask.end(), true), 0);
    EXPECT_EQ(silenceMask.size(), 20u);
}
