/*
 * Runs AppleSpeechSTTEngine against a scripted speech framework, so the order, timing and
 * confidence of the results are fixed by each test. Audio chunks go from a test through a channel
 * into the engine, which passes buffers to the fake analyzer; once that input has ended, the
 * analyzer sends the scripted results through one channel per locale and the engine turns them
 * into the events a test collects. Counters on the framework record what the engine asked for. A
 * script has to be filled in before the engine starts, because it is read while the engine runs.
 */
#include "speech/apple_speech_stt_engine.h"

#include "stt_test_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

using namespace velunt;
using namespace velunt::test;
using apple::SpeechTranscriptionResult;

namespace {

// With no dominant language reported, the language check leaves confidences as scripted, so
// choosing between locales rests on the script's numbers alone.
class SilentRecognizer : public LanguageRecognizer {
public:
    std::optional<QString> dominantLanguage(const QString&) const override { return std::nullopt; }
};

SpeechTranscriptionResult result(const char* text, double start, double duration, bool isFinal,
                                 std::optional<double> confidence = 0.9) {
    return SpeechTranscriptionResult{{{QString::fromUtf8(text), confidence}}, start, duration, isFinal};
}

// A scripted speech framework: each locale's transcriber delivers its scripted results once the
// analyzer has taken all of its input.
class FakeSpeechFramework : public apple::SpeechFramework {
public:
    // The module index ties everything together here: m_modules, m_senders and m_receivers run in
    // parallel, one entry per locale. The analyzer keeps a reference to its framework, so the
    // framework must outlive it.
    class Analyzer : public apple::SpeechAnalyzer {
    public:
        Analyzer(FakeSpeechFramework& owner, std::vector<apple::SpeechTranscriberConfiguration> modules)
            : m_owner(owner), m_modules(std::move(modules)) {
            for (std::size_t i = 0; i < m_modules.size(); ++i) {
                auto [tx, rx] = makeChannel<SpeechTranscriptionResult>();
                m_senders.push_back(tx);
                m_receivers.push_back(std::move(rx));
            }
        }
        void start(Receiver<PcmBufferPtr> input) override { m_input = std::move(input); }
        // Moves the receiver out, so each index is good for one call and must be below the number
        // of modules.
        Receiver<SpeechTranscriptionResult> takeResults(std::size_t index) override {
            return std::move(m_receivers[index]);
        }
        // Blocks until the sender of the input closes it. An engine that forgot to end its input
        // would hang here and get no results.
        void finalizeAndFinishThroughEndOfInput() override {
            while (auto buffer = m_input.receive()) {
                ++m_owner.buffersAnalyzed;
                m_owner.framesAnalyzed += (*buffer)->frameLength();
            }
            for (std::size_t i = 0; i < m_modules.size(); ++i) {
                // The script is keyed by the framework's spelling, such as ko_KR. A locale without
                // a script gets an empty list from operator[] and simply finishes.
                for (const auto& r : m_owner.script[m_modules[i].locale]) m_senders[i].send(r);
                // Ends this locale's result channel, so that a reader waiting on it sees the end
                // instead of waiting for more.
                m_senders[i].finish();
            }
            // Set last, after the input is drained and every channel finished, so a test that sees
            // true knows the whole run through the analyzer is over.
            m_owner.finalized = true;
        }

    private:
        FakeSpeechFramework& m_owner;
        std::vector<apple::SpeechTranscriberConfiguration> m_modules;
        std::vector<Sender<SpeechTranscriptionResult>> m_senders;
        std::vector<Receiver<SpeechTranscriptionResult>> m_receivers;
        Receiver<PcmBufferPtr> m_input;
    };

    class Installation : public apple::AssetInstallationRequest {
    public:
        explicit Installation(FakeSpeechFramework& owner) : m_owner(owner) {}
        // Counts the run and returns at once. The framework's status stays as the test set it.
        void downloadAndInstall(std::stop_token) override { ++m_owner.installations; }

    private:
        FakeSpeechFramework& m_owner;
    };

    bool isTranscriberAvailable() const override { return true; }
    // Exact lookup, so an identifier missing from the map, such as fr-FR, counts as unsupported.
    std::optional<QString> supportedLocale(const QString& identifier) override {
        const auto it = supported.find(identifier);
        if (it == supported.end()) return std::nullopt;
        return it->second;
    }
    apple::AssetInventoryStatus assetStatus(const std::vector<apple::SpeechTranscriberConfiguration>&) override {
        return status;
    }
    std::shared_ptr<apple::AssetInstallationRequest> assetInstallationRequest(
        const std::vector<apple::SpeechTranscriberConfiguration>&) override {
        // Asking for an installation and running it are counted apart, so a test can tell a
        // request that was made from one that was carried out.
        ++installationRequests;
        return std::make_shared<Installation>(*this);
    }
    std::optional<AudioFormat> bestAvailableAudioFormat(const std::vector<apple::SpeechTranscriberConfiguration>&) override {
        return format;
    }
    std::unique_ptr<apple::SpeechAnalyzer> makeAnalyzer(const std::vector<apple::SpeechTranscriberConfiguration>& modules) override {
        // Appends in module order, which shows both the order of the locales and whether an
        // analyzer was made at all.
        for (const auto& m : modules) analyzerLocales.append(m.locale);
        return std::make_unique<Analyzer>(*this, modules);
    }

    // Keys and values are spelled differently on purpose of the checks: the framework must be
    // handed en_US while events must carry en-US.
    std::map<QString, QString> supported{{QStringLiteral("en-US"), QStringLiteral("en_US")},
                                         {QStringLiteral("ko-KR"), QStringLiteral("ko_KR")}};
    std::map<QString, std::vector<SpeechTranscriptionResult>> script;
    apple::AssetInventoryStatus status = apple::AssetInventoryStatus::installed;
    std::optional<AudioFormat> format = AudioFormat::floatMono(16000);
    QStringList analyzerLocales;
    // Atomic because a test may read these while the engine's work is still going on, as the
    // polling of finalized does.
    std::atomic<int> installationRequests{0};
    std::atomic<int> installations{0};
    std::atomic<int> buffersAnalyzed{0};
    std::atomic<long> framesAnalyzed{0};
    std::atomic<bool> finalized{false};
};

// Feeds chunks of 4800 samples at 48 kHz, 0.1 s each, and reads the stream to its end. The last
// sine argument moves on by one chunk's length each time. Finishing the sink is what lets the fake
// analyzer deliver its results.
CollectedEvents runEngine(AppleSpeechSTTEngine& engine, int chunks = 2) {
    auto [sink, audio] = makeChannel<AudioChunk>(64);
    auto stream = engine.start(std::move(audio));
    for (int i = 0; i < chunks; ++i) sink.send(floatChunk(sine(4800, 48000, 440, 0.3f, i * 4800), 48000));
    sink.finish();
    CollectedEvents collected;
    EXPECT_TRUE(readToEnd(stream, collected));
    return collected;
}

}  // namespace

// The script's five results give four transcript events, because the blank one is dropped; with
// the leading ready event that makes five.
TEST(AppleSpeechSTTEngine, OneLocaleGivesPartialsAndFinalsWithTheConfiguredIdentifier) {
    auto framework = std::make_shared<FakeSpeechFramework>();
    framework->script[QStringLiteral("ko_KR")] = {
        result("안녕", 12.4, 0.3, false),
        result(" \n ", 12.4, 0.4, false),  // blank: nothing
        result("안녕하세요", 12.4, 0.8, false),
        result("안녕하세요.", 12.4, 1.1, true),
        result("다음", 14.0, 0.5, false),
    };
    AppleSpeechSTTEngine engine({QStringLiteral("ko-KR")}, QStringLiteral("microphone"), framework);
    const auto collected = runEngine(engine);
    EXPECT_FALSE(collected.error) << collected.errorText().toStdString();
    ASSERT_EQ(collected.events.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<STTReady>(collected.events[0]));
    const auto partials = collected.all<STTPartial>();
    const auto finals = collected.all<STTFinal>();
    ASSERT_EQ(partials.size(), 3u);
    ASSERT_EQ(finals.size(), 1u);
    // Partials of one utterance share an id and the final takes it over, so a consumer can replace
    // the text it already shows.
    EXPECT_EQ(partials[0].id, partials[1].id);
    EXPECT_EQ(finals[0].id, partials[0].id);
    EXPECT_NE(partials[2].id, finals[0].id);  // a final starts a new utterance
    EXPECT_EQ(finals[0].text, QStringLiteral("안녕하세요."));
    EXPECT_DOUBLE_EQ(finals[0].start, 12.4);
    EXPECT_NEAR(finals[0].end, 13.5, 1e-9);
    // The script ran under ko_KR, yet the events report the identifier given to the engine.
    for (const auto& p : partials) EXPECT_EQ(p.languageCode, QStringLiteral("ko-KR"));
    EXPECT_EQ(finals[0].languageCode, QStringLiteral("ko-KR"));
    // The trailing partial is not finalized with one locale.
    EXPECT_TRUE(std::holds_alternative<STTPartial>(collected.events.back()));
    EXPECT_EQ(framework->analyzerLocales, QStringList{QStringLiteral("ko_KR")});
    // 0.2 s at 48 kHz went in as 16 kHz buffers.
    EXPECT_EQ(framework->buffersAnalyzed.load(), 2);
    // Two chunks are 9600 samples at 48 kHz, a third of which is 3200 at 16 kHz. The tolerance of
    // 80 frames is 5 ms.
    EXPECT_NEAR(double(framework->framesAnalyzed.load()), 3200, 80);
    EXPECT_EQ(framework->installationRequests.load(), 0);  // already installed
}

// Neither locale's script holds a final, so the one expected here comes from the engine finishing
// its pending partial when the results end.
TEST(AppleSpeechSTTEngine, SeveralLocalesSelectAndFlushTheLastPartialAsFinal) {
    auto framework = std::make_shared<FakeSpeechFramework>();
    framework->script[QStringLiteral("en_US")] = {result("hello there", 0.5, 1.0, false, 0.9)};
    framework->script[QStringLiteral("ko_KR")] = {result("헬로 데어", 0.5, 1.0, false, 0.1)};  // too unsure
    // Supported but not installed, which makes the engine install the assets before it
    // transcribes.
    framework->status = apple::AssetInventoryStatus::supported;
    // Static, so the recognizer outlives the engine whatever the engine keeps of it.
    static const SilentRecognizer recognizer;
    AppleSpeechSTTEngine engine({QStringLiteral("en-US"), QStringLiteral("ko-KR"), QStringLiteral("en-US")},
                                QStringLiteral("microphone"), framework, recognizer);
    // The repeated en-US is dropped and the order of first appearance is kept, so no locale gets
    // two transcribers.
    EXPECT_EQ(engine.localeIdentifiers(), (QStringList{QStringLiteral("en-US"), QStringLiteral("ko-KR")}));
    const auto collected = runEngine(engine);
    EXPECT_FALSE(collected.error) << collected.errorText().toStdString();
    EXPECT_EQ(framework->analyzerLocales, (QStringList{QStringLiteral("en_US"), QStringLiteral("ko_KR")}));
    // One installation covers both locales.
    EXPECT_EQ(framework->installations.load(), 1);
    const auto partials = collected.all<STTPartial>();
    const auto finals = collected.all<STTFinal>();
    ASSERT_EQ(partials.size(), 1u);
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(partials[0].languageCode, QStringLiteral("en-US"));
    EXPECT_EQ(finals[0].id, partials[0].id);
    EXPECT_EQ(finals[0].text, QStringLiteral("hello there"));
    EXPECT_DOUBLE_EQ(finals[0].end, 1.5);
    // Unlike with a single locale, the last event is a final, with the partial's id and the end
    // 0.5 + 1.0 = 1.5.
    EXPECT_TRUE(std::holds_alternative<STTFinal>(collected.events.back()));
}

// A failure during setup must reach the consumer as the stream's error, with no ready event before
// it.
TEST(AppleSpeechSTTEngine, FailuresBeforeReady) {
    {
        auto framework = std::make_shared<FakeSpeechFramework>();
        // One unsupported locale is enough to refuse the whole start, and this is settled before
        // an analyzer is made.
        AppleSpeechSTTEngine engine({QStringLiteral("en-US"), QStringLiteral("fr-FR")}, QStringLiteral("mixed"), framework);
        const auto collected = runEngine(engine);
        EXPECT_TRUE(collected.events.empty());
        EXPECT_EQ(collected.errorText(), QStringLiteral("Apple 음성 인식이 이 언어를 지원하지 않습니다."));
        EXPECT_TRUE(framework->analyzerLocales.isEmpty());
    }
    {
        auto framework = std::make_shared<FakeSpeechFramework>();
        // With no format on offer the engine cannot convert the audio for the analyzer, so it has
        // to give up.
        framework->format.reset();
        AppleSpeechSTTEngine engine({QStringLiteral("en-US")}, QStringLiteral("mixed"), framework);
        const auto collected = runEngine(engine);
        EXPECT_TRUE(collected.events.empty());
        EXPECT_EQ(collected.errorText(), QStringLiteral("SpeechAnalyzer 입력 포맷을 결정할 수 없습니다."));
    }
    {
        // The Linux stand-in knows no locale.
        AppleSpeechSTTEngine engine({QStringLiteral("en-US")}, QStringLiteral("mixed"));
        // This holds only on a platform whose system framework reports no transcriber.
        EXPECT_FALSE(apple::systemSpeechFramework()->isTranscriberAvailable());
        const auto collected = runEngine(engine);
        EXPECT_TRUE(collected.events.empty());
        EXPECT_TRUE(collected.error);
    }
}

// The sink is neither finished nor destroyed before the wait below, so the analyzer's input can
// end only because the engine closes it once the stream is gone.
TEST(AppleSpeechSTTEngine, ConsumerEndingTheStreamStopsTheFeed) {
    auto framework = std::make_shared<FakeSpeechFramework>();
    AppleSpeechSTTEngine engine({QStringLiteral("en-US")}, QStringLiteral("system"), framework);
    auto [sink, audio] = makeChannel<AudioChunk>(64);
    {
        auto stream = engine.start(std::move(audio));
        sink.send(floatChunk(sine(4800, 48000), 48000));
        CollectedEvents collected;
        // Waiting for the ready event makes sure the engine is up before the stream is dropped at
        // the end of this scope.
        ASSERT_TRUE(waitUntil([&] {
            pump(stream, collected);
            return collected.readyCount() == 1;
        }));
    }
    EXPECT_TRUE(waitUntil([&] { return framework->finalized.load(); }));
    // Stopping twice, after the feed has already ended, must complete both times.
    test::await(engine.stop());
    test::await(engine.stop());
}
