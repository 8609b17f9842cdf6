// The transcript router on its own: recognition events fed in as an engine would deliver them,
// the real pipeline objects and translation schedulers, a meeting writer over memory and a manual
// clock for the boundary flush.

#include "app/transcript_router.h"
#include "app_fakes.h"
#include "overlay/overlay_transcription_controls.h"
#include "pipeline/subtitle_store.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"

#include "support/fake_translation_engine.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velunt;
using namespace velunt::test;
using namespace std::chrono_literals;

namespace {

using Lane = MeetingAudioLane;

// Decodes the literal as UTF-8, which the Korean messages compared below depend on.
QString q(const char* s) { return QString::fromUtf8(s); }

// Builds a router over objects the test can inspect. The hooks capture the fixture and read
// speakerMode and recordingOffset when they are called, so a test can change either between two
// routed events without building a new router.
class TranscriptRouterTest : public ::testing::Test {
protected:
    // Declared before settings, so the directory outlives the object whose file lies in it.
    QTemporaryDir dir;
    std::unique_ptr<AppSettings> settings;
    // Time stands still until a test calls advance, so a held final cannot be committed by a slow
    // test run.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    SubtitleStore store;
    OverlayTranscriptionControls controls;
    FakeMeetingWriter writer;
    std::optional<SpeakerMode> speakerMode = SpeakerMode::sourceSeparated;
    double recordingOffset = 0;
    QStringList messages;
    int translationsArrived = 0;
    QStringList failures;
    // Keeps each engine reachable after the router is gone, so TearDown can cancel requests still
    // waiting in it.
    std::vector<std::shared_ptr<FakeTranslationEngine>> engines;
    // Declared last, after everything it is handed, so it is also destroyed first if TearDown has
    // not already reset it.
    std::unique_ptr<TranscriptRouter> router;

    void SetUp() override {
        settings = std::make_unique<AppSettings>(openDefaults(dir.filePath(QStringLiteral("settings.json"))));
        settings->setSttEngine(STTEngineKind::whisper);
        settings->setSourceLanguage(QStringLiteral("en"));
        settings->setTargetLanguage(QStringLiteral("ko"));
        settings->setMicrophoneLanguage(QStringLiteral("auto"));
        TranscriptRouter::Hooks hooks;
        hooks.speakerMode = [this] { return speakerMode; };
        hooks.recordingTimelineOffset = [this] { return recordingOffset; };
        hooks.showMessage = [this](const QString& text) { messages << text; };
        hooks.translationArrived = [this] { ++translationsArrived; };
        // The exception is turned into its text at once, so tests compare plain strings and ignore
        // the segment id.
        hooks.translationFailed = [this](const QUuid&, std::exception_ptr error) { failures << describeException(error); };
        router = std::make_unique<TranscriptRouter>(*settings, store, controls, clock, std::move(hooks));
        router->setHistoryWriter(&writer);
    }

    // The order matters: the router goes first, while the writer, store and clock it was given
    // still exist. Then requests still waiting in the engines are cancelled, and settle lets
    // whatever that posted run before the fixture's members are destroyed.
    void TearDown() override {
        router.reset();
        for (auto& engine : engines) engine->cancelAllWaiting();
        settle();
    }

    // Handling one event may post another, so a single pass is not enough to carry a translation
    // from engine to store. The rounds are fixed and do not wait for time to pass, so work that
    // needs the manual clock still needs an advance.
    static void settle() {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    // Answers each request with one output per input text, in the same order. The output comes
    // from FakeTranslationEngine::echo, which the tests also call to work out the expected
    // translation.
    std::shared_ptr<FakeTranslationEngine> echoEngine() {
        auto engine = std::make_shared<FakeTranslationEngine>();
        engine->setResponder([](const QStringList& texts, const QString& target) {
            QStringList out;
            for (const auto& t : texts) out << FakeTranslationEngine::echo(t, target);
            return std::optional<QStringList>(out);
        });
        engines.push_back(engine);
        return engine;
    }

    // Both schedulers over echoing engines; returns them (source, microphone).
    std::pair<TranslationScheduler*, TranslationScheduler*> installSchedulers() {
        // Each scheduler gets an engine of its own, so the two returned pointers differ and a test
        // can tell by address which one was selected.
        auto engine = echoEngine();
        router->setTranslationEngine(engine);
        router->setTranslationScheduler(router->makeScheduler(engine));
        auto microphoneEngine = echoEngine();
        router->setMicrophoneTranslationEngine(microphoneEngine);
        router->setMicrophoneTranslationScheduler(router->makeScheduler(microphoneEngine));
        return {router->translationScheduler(), router->microphoneTranslationScheduler()};
    }

    // Returns null when the id is not among the recent segments, which is how the tests see a
    // removal. The pointer leads into the store's list, so look the segment up again after each
    // event instead of keeping it.
    const SubtitleSegment* shown(const QUuid& id) const {
        for (const auto& s : store.recent())
            if (s.id == id) return &s;
        return nullptr;
    }

    // The language is left out unless a test depends on it; the translation tests pass "en"
    // explicitly.
    static STTFinal final(QUuid id, const char* text, double start, double end, std::optional<QString> lang = {}) {
        return STTFinal{id, q(text), start, end, std::move(lang)};
    }
};

// Follows one final through its two stages: shown as a partial while held, then committed by the
// lane's timer. A second final is committed by an explicit flush instead, to reach the clamping of
// times before the recording's origin.
TEST_F(TranscriptRouterTest, HeldFinalIsCommittedAfterAQuietLaneOnTheMeetingTimeline) {
    writer.start(q("whisper"), q("mlx"), SpeakerMode::sourceSeparated);
    // With this origin the final at 12 to 14 is stored at 2 to 4, because 12 - 10 = 2 and 14 - 10
    // = 4.
    recordingOffset = 10;
    const QUuid id = QUuid::createUuid();
    router->route(final(id, "Good morning everyone.", 12, 14), Lane::system, 0);
    ASSERT_TRUE(shown(id));
    EXPECT_FALSE(shown(id)->isFinal) << "the newest final is held back and shown as a partial";
    EXPECT_TRUE(router->hasPendingFlush(Lane::system));

    // Stopping 1 ms short and then adding the last one pins the delay from both sides: neither an
    // earlier nor a later commit passes.
    clock->advance(TranscriptRouter::boundaryFlushDelay - 1ms);
    EXPECT_FALSE(shown(id)->isFinal);
    clock->advance(1ms);
    ASSERT_TRUE(shown(id)->isFinal);
    EXPECT_EQ(shown(id)->speakerRole, TranscriptSpeakerRole::remote);
    EXPECT_FALSE(router->hasPendingFlush(Lane::system));

    // Stored on the meeting's timeline: the recording's origin subtracted, never below 0, and an
    // end never before its start.
    const auto* stored = writer.current->segment(id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isFinal);
    EXPECT_DOUBLE_EQ(stored->start, 2);
    EXPECT_DOUBLE_EQ(*stored->end, 4);

    // The offset 30 moves the final from 1 to 3 onto 31 to 33. Subtracting 100 gives -69 and -67,
    // so both stored times are clamped to 0.
    recordingOffset = 100;
    const QUuid late = QUuid::createUuid();
    router->route(final(late, "Second topic.", 1, 3), Lane::microphone, 30);
    // Commits the held final at once, without moving the clock.
    router->flushBoundaries();
    const auto* clamped = writer.current->segment(late);
    ASSERT_TRUE(clamped);
    EXPECT_DOUBLE_EQ(clamped->start, 0);
    EXPECT_DOUBLE_EQ(*clamped->end, 0);
    // This time is taken before the recording's origin is subtracted: 3 + 30 = 33, although the
    // stored end is 0.
    EXPECT_DOUBLE_EQ(router->latestTranscriptTime(), 33) << "the engine's times moved by the timeline offset";
}

// No meeting is started here, so the test also shows which effects do not depend on one.
TEST_F(TranscriptRouterTest, EventsOfEveryKindReachTheirPlace) {
    // Starts from another phase, so that listening can only be the result of the ready event.
    store.setPhase(PipelinePhase::preparing());
    router->route(STTReady{}, Lane::system, 0);
    EXPECT_EQ(store.phase().kind, PipelinePhase::Kind::listening);

    router->route(STTNotice{q("발화를 인식하지 못했습니다")}, Lane::system, 0);
    EXPECT_EQ(messages, QStringList{q("발화를 인식하지 못했습니다")});

    const QUuid id = QUuid::createUuid();
    router->route(STTPartial{id, q("hello"), 0, std::nullopt}, Lane::microphone, 0);
    ASSERT_TRUE(shown(id));
    EXPECT_EQ(shown(id)->speakerRole, TranscriptSpeakerRole::me);
    EXPECT_EQ(controls.detectedMicrophoneLanguage(), q("en")) << "the first microphone language is shown";
    router->route(STTRetract{id}, Lane::microphone, 0);
    EXPECT_FALSE(shown(id));
    EXPECT_TRUE(writer.removedIDs.contains(id)) << "a removal reaches the writer even without an open meeting";

    // Without separated speakers nobody is named.
    speakerMode = SpeakerMode::off;
    const QUuid plain = QUuid::createUuid();
    router->route(STTPartial{plain, q("hi"), 1, std::nullopt}, Lane::system, 0);
    // The system lane gave the remote role in the test above, so the role depends on the speaker
    // mode as well as on the lane.
    EXPECT_EQ(shown(plain)->speakerRole, TranscriptSpeakerRole::unknown);
    EXPECT_FALSE(writer.current) << "nothing is written without an open meeting";
}

TEST_F(TranscriptRouterTest, SchedulerFollowsLaneAndLanguage) {
    settings->setSourceLanguage(QStringLiteral("en"));
    settings->setTargetLanguage(QStringLiteral("ko"));
    auto [source, microphone] = installSchedulers();
    struct Row {
        Lane lane;
        const char* language;
        TranslationScheduler* expected;
    };
    // Regions do not count: "en-GB" is handled like "en", and "ko-KR" like the target "ko". Null
    // means the speech is already in the target language. The microphone uses the source scheduler
    // for the source language and its own for another one, while the system lane stays with the
    // source scheduler even for "ja".
    const Row rows[] = {
        {Lane::system, "en", source},         {Lane::system, "ja", source},
        {Lane::mixed, "en-GB", source},       {Lane::microphone, "en-US", source},
        {Lane::microphone, "ja", microphone}, {Lane::microphone, "ko-KR", nullptr},
        {Lane::system, "ko", nullptr},
    };
    for (const auto& row : rows)
        EXPECT_EQ(router->selectScheduler(row.lane, q(row.language)), row.expected)
            << static_cast<int>(row.lane) << " " << row.language;

    // The source scheduler is still installed, so a null result proves there is no fallback to it
    // for Japanese speech on the microphone.
    router->setMicrophoneTranslationScheduler(nullptr);
    EXPECT_EQ(router->selectScheduler(Lane::microphone, q("ja")), nullptr)
        << "another microphone language without its scheduler is not translated";
}

TEST_F(TranscriptRouterTest, TranslationsComeBackIntoStoreAssemblerAndMeeting) {
    installSchedulers();
    writer.start(q("whisper"), q("mlx"), SpeakerMode::sourceSeparated);
    const QUuid id = QUuid::createUuid();
    // Three steps are needed: route leaves the final held, flushBoundaries commits it, and settle
    // runs the event loop that brings the translation back.
    router->route(final(id, "Let us begin.", 0, 2, q("en")), Lane::system, 0);
    router->flushBoundaries();
    settle();
    ASSERT_TRUE(shown(id));
    ASSERT_TRUE(shown(id)->translatedText);
    EXPECT_EQ(*shown(id)->translatedText, FakeTranslationEngine::echo(q("Let us begin."), q("ko")));
    // Only a lower bound, so the test does not fix how many translations are delivered for one
    // utterance.
    EXPECT_GE(translationsArrived, 1);
    EXPECT_EQ(writer.current->segment(id)->translatedText, shown(id)->translatedText);
    EXPECT_EQ(router->assembler().segments().back().translatedText, shown(id)->translatedText);

    // Without an open meeting a translation only reaches the screen.
    writer.finish();
    // Applied directly, without an engine. The new text replaces the echoed one already shown.
    router->applyTranslation(id, q("다시"));
    EXPECT_EQ(shown(id)->translatedText, q("다시"));

    // A failing engine is reported through the hook.
    auto failing = std::make_shared<FakeTranslationEngine>();
    // Registered by hand because it does not come from echoEngine; TearDown cancels only the
    // engines in this list.
    engines.push_back(failing);
    failing->setResponder([](const QStringList&, const QString&) -> std::optional<QStringList> {
        throw Error(QStringLiteral("번역 서버가 응답하지 않습니다"));
    });
    // The echoing schedulers are stopped before the replacement goes in, so the next final on the
    // system lane is answered by the failing engine.
    router->stopSchedulers();
    router->setTranslationScheduler(router->makeScheduler(failing));
    const QUuid other = QUuid::createUuid();
    router->route(final(other, "Next point.", 5, 6, q("en")), Lane::system, 0);
    router->flushBoundaries();
    settle();
    ASSERT_FALSE(failures.isEmpty());
    // The failure may be reported more than once, but each report must carry the engine's own
    // message.
    for (const QString& failure : failures) EXPECT_EQ(failure, q("번역 서버가 응답하지 않습니다"));
}

TEST_F(TranscriptRouterTest, EchoOfTheSystemLaneOnTheMicrophoneIsRemovedEverywhere) {
    writer.start(q("whisper"), q("mlx"), SpeakerMode::sourceSeparated);
    const QUuid remote = QUuid::createUuid();
    const QUuid echo = QUuid::createUuid();
    // The system lane's sentence is committed first, so it is already there when the microphone
    // delivers the same words at nearly the same time, 0.2 to 3.1 against 0 to 3.
    router->route(final(remote, "The quarterly numbers look much better than expected.", 0, 3), Lane::system, 0);
    router->flushBoundaries();
    router->route(final(echo, "The quarterly numbers look much better than expected.", 0.2, 3.1), Lane::microphone, 0);
    router->flushBoundaries();
    EXPECT_TRUE(shown(remote));
    EXPECT_FALSE(shown(echo)) << "the microphone only heard the loudspeaker";
    EXPECT_TRUE(writer.current->segment(remote));
    EXPECT_FALSE(writer.current->segment(echo));
    // The assembler keeps a list of its own, so it is checked apart from the store and the
    // meeting.
    for (const auto& s : router->assembler().segments()) EXPECT_NE(s.id, echo);
}

TEST_F(TranscriptRouterTest, ResetDropsHeldFinalsAndTheirTimers) {
    const QUuid id = QUuid::createUuid();
    router->route(final(id, "Held back.", 0, 1), Lane::system, 0);
    EXPECT_TRUE(router->hasPendingFlush(Lane::system));
    router->resetBoundaries();
    EXPECT_FALSE(router->hasPendingFlush(Lane::system));
    // Twice the delay, so a timer that survived the reset would have fired by now.
    clock->advance(TranscriptRouter::boundaryFlushDelay * 2);
    ASSERT_TRUE(shown(id));
    EXPECT_FALSE(shown(id)->isFinal) << "a held final dropped by a reset is never committed";

    // Resetting the boundaries left the segment on screen. This reset concerns the assembled
    // transcript: its list is empty and the latest time is back at 0.
    router->resetTranscript();
    EXPECT_TRUE(router->assembler().segments().isEmpty());
    EXPECT_DOUBLE_EQ(router->latestTranscriptTime(), 0);
}

}  // namespace
