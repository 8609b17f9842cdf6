#include "audio/webrtc_audio_processor.h"

#include "audio/bridge/apm_bridge.h"
#include "audio/speech_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <thread>

using namespace velunt;

namespace {

std::vector<float> sine(std::size_t count, double rate, double hz, float amplitude) {
    std::vector<float> v(count);
    for (std::size_t i = 0; i < count; ++i) v[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return v;
}

std::shared_ptr<PcmBuffer> buffer(std::span<const float> samples, double rate = 48000) { return PcmBuffer::fromFloats(samples, rate); }

QDateTime at(int ms) { return QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC).addMSecs(ms); }

double energy(std::span<const float> s) {
    double e = 0;
    for (float x : s) e += static_cast<double>(x) * x;
    return e;
}

}  // namespace

TEST(WebRTCAudioProcessor, ConstructionAcceptsOnlyBridgeRates) {
    struct Case {
        double rate;
        int frameSize;  // 0: no processor
    };
    for (const Case c : {Case{44100, 0}, Case{48000.2, 480}, Case{47999.6, 480}, Case{16000, 160}, Case{32000, 320},
                         Case{48000.7, 0}, Case{std::nan(""), 0}}) {
        auto p = WebRTCAudioProcessor::create(c.rate, true);
        EXPECT_EQ(p != nullptr, c.frameSize != 0) << c.rate;
        if (p) {
            EXPECT_EQ(p->frameSize(), c.frameSize);
            EXPECT_EQ(p->sampleRate(), c.frameSize * 100);
        }
    }
}

TEST(WebRTCAudioProcessor, WritesBackOneFrameLate) {
    auto p = WebRTCAudioProcessor::create(48000, false);
    ASSERT_TRUE(p);
    const auto first = sine(480, 48000, 440, 0.3f);
    auto b = buffer(first);
    ASSERT_TRUE(p->processCapture(*b, std::nullopt));
    for (float x : b->floatPlane(0)) ASSERT_EQ(x, 0.0f);  // the priming
    EXPECT_EQ(p->queuedCaptureSamples(), 0u);
}

TEST(WebRTCAudioProcessor, OddLengthsCarryRemaindersAcrossCalls) {
    // A reference bridge fed the same frames shows what the processed samples must be.
    auto p = WebRTCAudioProcessor::create(48000, false);
    ASSERT_TRUE(p);
    std::unique_ptr<apm_bridge, void (*)(apm_bridge*)> reference(apm_bridge_create(48000, false), apm_bridge_destroy);
    const auto signal = sine(1100, 48000, 300, 0.2f);

    auto a = buffer(std::span(signal).first(100));
    ASSERT_TRUE(p->processCapture(*a, std::nullopt));
    for (float x : a->floatPlane(0)) ASSERT_EQ(x, 0.0f);
    EXPECT_EQ(p->queuedCaptureSamples(), 100u);

    auto b = buffer(std::span(signal).subspan(100, 1000));
    ASSERT_TRUE(p->processCapture(*b, std::nullopt));
    EXPECT_EQ(p->queuedCaptureSamples(), 140u);
    std::vector<float> expected(signal.begin(), signal.begin() + 960);
    ASSERT_EQ(apm_bridge_process_capture(reference.get(), expected.data(), 480), 0);
    ASSERT_EQ(apm_bridge_process_capture(reference.get(), expected.data() + 480, 480), 0);
    auto out = b->floatPlane(0);
    for (int i = 0; i < 380; ++i) ASSERT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << i;
    for (int i = 0; i < 620; ++i) ASSERT_EQ(out[static_cast<std::size_t>(380 + i)], expected[static_cast<std::size_t>(i)]) << i;
}

TEST(WebRTCAudioProcessor, RefusesForeignFormatsWithoutTouchingQueues) {
    auto p = WebRTCAudioProcessor::create(48000, true);
    ASSERT_TRUE(p);
    const AudioFormat formats[] = {
        {SampleFormat::float32, 48000, 2, false},
        {SampleFormat::float32, 48000, 2, true},
        {SampleFormat::int16, 48000, 1, false},
        {SampleFormat::float32, 44100, 1, false},
    };
    for (const auto& f : formats) {
        PcmBuffer b(f, 480);
        b.setFrameLength(480);
        EXPECT_FALSE(p->processCapture(b, at(0), at(0)));
        EXPECT_FALSE(p->processRender(b, at(0), at(0)));
    }
    EXPECT_EQ(p->queuedCaptureSamples(), 0u);
    EXPECT_EQ(p->queuedRenderSamples(), 0u);
    EXPECT_FALSE(p->renderLeadMilliseconds());
    PcmBuffer empty(AudioFormat::meeting(), 16);
    EXPECT_TRUE(p->processCapture(empty, std::nullopt));
    EXPECT_EQ(p->queuedCaptureSamples(), 0u);
}

TEST(WebRTCAudioProcessor, WithoutEchoCancellationRenderIsRefusedAndDelayIsZero) {
    auto p = WebRTCAudioProcessor::create(48000, false);
    ASSERT_TRUE(p);
    const auto s = sine(480, 48000, 440, 0.1f);
    EXPECT_FALSE(p->processRender(*buffer(s), at(0), at(5)));
    EXPECT_EQ(p->queuedRenderSamples(), 0u);
    EXPECT_FALSE(p->renderLeadMilliseconds());
    EXPECT_EQ(p->streamDelayMilliseconds(*buffer(s), at(0), at(300)), 0);
}

TEST(WebRTCAudioProcessor, StreamDelayFromCaptureAndRenderTimes) {
    auto p = WebRTCAudioProcessor::create(48000, true);
    ASSERT_TRUE(p);
    const auto capture = sine(2048, 48000, 440, 0.1f);
    // No render lead yet: 0.
    EXPECT_EQ(p->streamDelayMilliseconds(*buffer(capture), at(0), at(10)), 0);
    // Render of 100 ms, 5 ms old: lead -105; a 42.67 ms capture 10 ms old: 53 - 105, clamped to 0.
    const auto render = sine(4800, 48000, 440, 0.1f);
    EXPECT_TRUE(p->processRender(*buffer(render), at(0), at(5)));
    EXPECT_EQ(p->renderLeadMilliseconds(), -105);
    EXPECT_EQ(p->streamDelayMilliseconds(*buffer(capture), at(100), at(110)), 0);
    // A render of 10 ms with no age: lead -10; a capture 700 ms old: clamped to 500.
    EXPECT_TRUE(p->processRender(*buffer(std::span(render).first(480)), at(200), at(200)));
    EXPECT_EQ(p->renderLeadMilliseconds(), -10);
    EXPECT_EQ(p->streamDelayMilliseconds(*buffer(capture), at(0), at(700)), 500);
    EXPECT_EQ(p->streamDelayMilliseconds(*buffer(capture), at(0), at(100)), 133);
    // A render without a capture time keeps the lead.
    EXPECT_TRUE(p->processRender(*buffer(std::span(render).first(480)), std::nullopt, at(900)));
    EXPECT_EQ(p->renderLeadMilliseconds(), -10);
    // A capture without a capture time reports 0.
    EXPECT_EQ(p->streamDelayMilliseconds(*buffer(capture), std::nullopt, at(100)), 0);
}

TEST(WebRTCAudioProcessor, RenderBurstIsProcessedInOneCall) {
    auto p = WebRTCAudioProcessor::create(48000, true);
    ASSERT_TRUE(p);
    const auto burst = sine(480 * 40, 48000, 440, 0.1f);
    EXPECT_TRUE(p->processRender(*buffer(burst), at(0), at(0)));
    EXPECT_EQ(p->queuedRenderSamples(), 0u);
    EXPECT_GE(p->renderQueueCapacity(), 480u * 40);
}

TEST(WebRTCAudioProcessor, TwoThreadsFeedBothSidesAtOnce) {
    auto p = WebRTCAudioProcessor::create(48000, true);
    ASSERT_TRUE(p);
    const auto far = sine(4800, 48000, 300, 0.2f);
    std::atomic<int> renderOk = 0;
    std::thread render([&] {
        for (int i = 0; i < 100; ++i) renderOk += p->processRender(*buffer(far), at(i * 100), at(i * 100 + 3));
    });
    int captureOk = 0;
    for (int i = 0; i < 230; ++i) {
        auto b = buffer(std::span(far).first(2048));
        captureOk += p->processCapture(*b, at(i * 43), at(i * 43 + 5));
    }
    render.join();
    EXPECT_EQ(renderOk, 100);
    EXPECT_EQ(captureOk, 230);
}

namespace {

// How the two sides reach the processor: the far end in pieces of `renderFrames`, the microphone
// in pieces of `captureFrames` (48 kHz), each piece handed over when its last sample has been
// captured (the far end first when both end at once).
struct EchoCadence {
    const char* name;
    std::size_t renderFrames;
    std::size_t captureFrames;
};

// Runs the mixed signals through a processor at a cadence; the processed microphone.
std::vector<float> runAtCadence(const std::vector<float>& far, const std::vector<float>& mic, bool echoCancellation,
                                const EchoCadence& cadence) {
    const std::size_t total = mic.size();
    std::vector<float> out(total, 0.0f);
    auto p = WebRTCAudioProcessor::create(48000, echoCancellation);
    if (!p) return out;
    const std::size_t renderPiece = cadence.renderFrames;
    const std::size_t capturePiece = cadence.captureFrames;
    std::size_t renderStart = 0, captureStart = 0;
    while (captureStart + capturePiece <= total) {
        const std::size_t captureEnd = captureStart + capturePiece;
        while (renderStart + renderPiece <= captureEnd) {
            const int end = static_cast<int>((renderStart + renderPiece) / 48);
            p->processRender(*buffer(std::span(far).subspan(renderStart, renderPiece)), at(end), at(end + 2));
            renderStart += renderPiece;
        }
        const int end = static_cast<int>(captureEnd / 48);
        auto b = buffer(std::span(mic).subspan(captureStart, capturePiece));
        EXPECT_TRUE(p->processCapture(*b, at(end), at(end + 2)));
        std::copy(b->floatPlane(0).begin(), b->floatPlane(0).end(), out.begin() + static_cast<std::ptrdiff_t>(captureStart));
        captureStart = captureEnd;
    }
    return out;
}

}  // namespace

// Far end: English speech from the loudspeaker. Microphone: that speech 80 ms later through a
// small room (three taps, about -7 dB), plus the user's own (other) speech from 8 s on. The echo
// is cancelled as well when the far end comes in the sound server's uneven fragments beside the
// microphone's 10 ms frames as at an even 10/10, and the user's own speech is kept. (The far end
// must come as it is captured: handed over in 100 ms chunks, it arrives after its own echo and
// only about 20 dB of it is taken off; the capture engine feeds it fragment by fragment.)
TEST(WebRTCAudioProcessor, CancelsTheLoudspeakerEchoOfSpeechAtEveryCadence) {
    if (!test::haveSpeechTools()) GTEST_SKIP() << "espeak-ng and sox are needed";
    auto far = test::speechSamples(QStringLiteral("Good morning everyone. Let us look at the numbers for the third quarter. "
                                                  "Sales went up in every region, and the new product did better than we hoped. "
                                                  "Next we talk about hiring plans for the spring."),
                                   QStringLiteral("en-us"), 48000);
    auto near = test::speechSamples(QStringLiteral("I have a question about the budget for the marketing team."),
                                    QStringLiteral("en-gb"), 48000);
    ASSERT_GT(far.size(), 48000u * 10);
    ASSERT_GT(near.size(), 48000u);
    const std::size_t total = 48000 * 10;
    far.resize(total);
    std::vector<float> echo(total, 0.0f), mic(total, 0.0f);
    const std::size_t delay = 48 * 80;
    for (std::size_t i = delay + 480; i < total; ++i)
        echo[i] = 0.35f * far[i - delay] + 0.15f * far[i - delay - 240] + 0.08f * far[i - delay - 480];
    const std::size_t nearStart = 48000 * 8;
    for (std::size_t i = 0; i < total; ++i) mic[i] = echo[i] + (i >= nearStart && i - nearStart < near.size() ? near[i - nearStart] : 0.0f);

    // Echo alone from 5 s to 8 s (the output is one 10 ms frame late).
    const std::size_t from = 48000 * 5, to = nearStart;
    const double in = energy(std::span(mic).subspan(from, to - from));
    auto reductionDb = [&](const std::vector<float>& out) {
        return 10 * std::log10(in / std::max(energy(std::span(out).subspan(from + 480, to - from)), 1e-12));
    };
    const std::size_t nearEnd = std::min(total, nearStart + near.size());

    // The same chain without the canceller (noise suppression and gain only) takes off a few dB.
    const double controlDb = reductionDb(runAtCadence(far, mic, false, {"10/10", 480, 480}));
    EXPECT_LT(controlDb, 15.0) << "without echo cancellation " << controlDb << " dB";

    const EchoCadence cadences[] = {
        {"far end and microphone in 10 ms pieces", 480, 480},
        {"both in 20 ms pieces", 960, 960},
        {"far end in 441-frame fragments, microphone in 10 ms pieces", 441, 480},
        {"far end in 1024-frame fragments, microphone in 10 ms pieces", 1024, 480},
    };
    std::optional<double> evenDb;
    for (const auto& cadence : cadences) {
        SCOPED_TRACE(cadence.name);
        const auto out = runAtCadence(far, mic, true, cadence);
        const double db = reductionDb(out);
        if (!evenDb) evenDb = db;
        // Measured here: about 55 dB at 10/10. Asserted with a wide margin, and within a few dB of
        // what the even 10 ms cadence reaches.
        EXPECT_GT(db, 35.0) << "echo reduction " << db << " dB";
        EXPECT_GT(db, *evenDb - 6.0) << "echo reduction " << db << " dB against " << *evenDb << " dB at 10/10";

        // The user's own speech is not cancelled with it.
        const double left = energy(std::span(out).subspan(from + 480, to - from));
        const double nearOut = energy(std::span(out).subspan(nearStart + 480, nearEnd - nearStart - 480));
        const double echoOut = left / static_cast<double>(to - from) * static_cast<double>(nearEnd - nearStart);
        EXPECT_GT(nearOut, 10 * echoOut);
        std::printf("%s: echo reduction %.1f dB (%.1f dB without the canceller), near/echo after %.1f dB\n", cadence.name, db,
                    controlDb, 10 * std::log10(nearOut / echoOut));
    }
}
