// The session controller's helpers, the start paths with their refusals, the language-pair check,
// the capture task's failures and the routing of recognition events through the real pipeline.

#include "app_state_fixture.h"

#include "core/language.h"
#include "translation/apple_translation_engine.h"

using namespace velunt;
using namespace velunt::test;
using namespace std::chrono_literals;

namespace {

using Lane = MeetingAudioLane;
using EngineError = AppleTranslationEngine::EngineError;

// MARK: - Helpers

TEST(AppStateHelpers, RecognitionLanguageCandidates) {
    struct Row {
        Lane lane;
        const char* source;
        const char* microphone;
        const char* target;
        QStringList expected;
    };
    const Row rows[] = {
        {Lane::microphone, "ko", "auto", "en", {"ko", "en"}},
        {Lane::microphone, "en-US", "auto", "en", {"en-US"}},
        {Lane::microphone, "ko", "source", "en", {"ko"}},
        {Lane::microphone, "ko", "ja", "en", {"ja"}},
        {Lane::system, "ko", "ja", "en", {"ko"}},
        {Lane::mixed, "auto", "ja", "en", {"auto"}},
        {Lane::microphone, "en", "auto", "en-US", {"en"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(recognitionLanguageCandidates(row.lane, q(row.source), q(row.microphone), q(row.target)), row.expected)
            << row.source << " " << row.microphone;
}

TEST(AppStateHelpers, MinimalIdentifierAndBaseCode) {
    EXPECT_EQ(minimalLanguageIdentifier(q("en-US")), q("en"));
    EXPECT_EQ(minimalLanguageIdentifier(q("zh-Hans")), q("zh"));
    EXPECT_EQ(minimalLanguageIdentifier(q("ko")), q("ko"));
    EXPECT_EQ(baseLanguageCode(q("zh-Hans")), q("zh"));
    EXPECT_EQ(baseLanguageCode(QString()), QString());
}

class AppStateTest : public AppStateFixture {};

TEST_F(AppStateTest, LanguageLabelsAndKeyLookup) {
    makeApp();
    EXPECT_EQ(app->languageLabel(q("auto")), q("자동"));
    EXPECT_EQ(app->languageLabel(q("source")), q("원문과 같음"));
    EXPECT_EQ(app->languageLabel(q("ja-JP")), q("日本語"));
    EXPECT_EQ(app->languageLabel(q("pt")), q("pt"));

    // The stored key as the request header gets it.
    EXPECT_FALSE(SessionEngineSetup::headerKey(std::nullopt));
    EXPECT_FALSE(SessionEngineSetup::headerKey(q("  \n ")));
    EXPECT_EQ(SessionEngineSetup::headerKey(q("  sk-test \n")), q("sk-test"));
    EXPECT_FALSE(SessionEngineSetup::headerKey(q("sk-te\rst"))) << "a key with control characters never reaches a header";

    EXPECT_EQ(app->foundationModelsUnavailableReason(), q("Apple Intelligence 번역은 macOS 26 이상이 필요합니다."));
}

TEST_F(AppStateTest, StatusHookDerivesOverlayControls) {
    makeApp(false);
    auto& c = app->overlayControls();
    EXPECT_FALSE(c.recordingAvailable());
    settings->setSttEngine(STTEngineKind::openAI);
    EXPECT_FALSE(c.canManageMicrophoneLanguage());
    settings->setSttEngine(STTEngineKind::whisper);
    EXPECT_TRUE(c.canManageMicrophoneLanguage()) << "a setting change re-derives the controls at once";
    settings->setCaptureMicrophoneAudio(false);
    EXPECT_FALSE(c.canManageMicrophoneLanguage());
    settings->setCaptureMicrophoneAudio(true);

    int changes = 0;
    QObject::connect(app.get(), &AppState::statusChanged, [&] { ++changes; });
    app->startSession(TranslationSessionMode::captionsOnly, SpeakerMode::off);
    settle();
    EXPECT_EQ(app->status().kind(), K::translating);
    EXPECT_TRUE(c.canPauseTranscription());
    EXPECT_TRUE(c.canToggleRecording());
    EXPECT_FALSE(c.isRecording());
    EXPECT_EQ(changes, 2) << "starting, then translating";
}

// MARK: - Start paths and refusals

TEST_F(AppStateTest, StartWalksStartingToTranslating) {
    makeApp();
    std::vector<K> seen;
    QObject::connect(app.get(), &AppState::statusChanged, [&] { seen.push_back(app->status().kind()); });
    app->startSession(TranslationSessionMode::captionsOnly, SpeakerMode::sourceSeparated);
    settle();
    EXPECT_EQ(seen, (std::vector<K>{K::starting, K::translating}));
    EXPECT_EQ(capture->startCount, 1);
    EXPECT_TRUE(capture->lastSeparateSources);
    EXPECT_TRUE(capture->lastIncludeMicrophone);
    EXPECT_EQ(app->sttEngines().size(), 2u);
    EXPECT_EQ(engine(Lane::system)->request.languages, QStringList{q("en")});
    EXPECT_EQ(engine(Lane::microphone)->request.languages, (QStringList{q("en"), q("ko")}));
    EXPECT_EQ(engine(Lane::system)->request.sessionID, *app->activeSTTSessionID());
    EXPECT_TRUE(app->isOverlayShown());
    EXPECT_FALSE(overlay->ignoresMouseEvents);
    EXPECT_EQ(settings->lastUsedSpeakerMode(), SpeakerMode::sourceSeparated);
    EXPECT_EQ(app->subtitleStore().phase(), PipelinePhase::preparing());
    send(Lane::system, STTReady{});
    EXPECT_EQ(app->subtitleStore().phase(), PipelinePhase::listening());

    // A second start while running changes nothing.
    app->startSession(TranslationSessionMode::recording, SpeakerMode::off);
    EXPECT_EQ(capture->startCount, 1);
    EXPECT_EQ(app->activeSessionMode(), TranslationSessionMode::captionsOnly);
}

TEST_F(AppStateTest, RefusalsShowTheirMessages) {
    struct Row {
        TranslationSessionMode mode;
        SpeakerMode speaker;
        bool withStore;
        bool foundationModels;
        const char* title;
    };
    const Row rows[] = {
        {TranslationSessionMode::recording, SpeakerMode::detailed, false, false, "참석자별 분석은 준비 중입니다"},
        {TranslationSessionMode::recording, SpeakerMode::off, false, false, "회의 기록을 사용할 수 없습니다"},
        {TranslationSessionMode::captionsOnly, SpeakerMode::off, true, true, "Apple Intelligence를 사용할 수 없습니다"},
    };
    for (const auto& row : rows) {
        makeApp(row.withStore);
        settings->setTranslationEngine(row.foundationModels ? TranslationEngineKind::foundationModels
                                                            : TranslationEngineKind::mlx);
        overlay->compact = true;
        app->startSession(row.mode, row.speaker);
        settle();
        const auto& p = app->subtitleStore().phase();
        EXPECT_EQ(p.kind, PipelinePhase::Kind::blocked) << row.title;
        EXPECT_EQ(p.title, q(row.title));
        EXPECT_FALSE(app->activeSessionMode());
        EXPECT_FALSE(app->activeSpeakerMode());
        EXPECT_TRUE(app->isOverlayShown());
        EXPECT_FALSE(overlay->compact) << "refusals are never shown in the compact bar";
        EXPECT_FALSE(overlay->ignoresMouseEvents);
        EXPECT_EQ(app->status().kind(), K::idle) << row.title;
        if (row.foundationModels) {
            EXPECT_EQ(p.message, q("Apple Intelligence 번역은 macOS 26 이상이 필요합니다.\n설정 → 번역에서 다른 번역 엔진을 "
                                   "선택할 수도 있습니다."));
        }
        if (row.mode == TranslationSessionMode::recording && row.speaker == SpeakerMode::off) {
            EXPECT_EQ(p.message, q("기록 데이터베이스 초기화에 실패했습니다. 앱을 다시 시작해 보세요."));
            // A hot-key start that reaches past the greyed-out record button: when what is wrong
            // with the store is known, the card says it.
            const QString problem = q("회의 기록 저장소 파일이 손상되어 열 수 없습니다: /tmp/x/history.store");
            app->overlayControls().setRecordingUnavailableReason(problem);
            app->startSession(row.mode, row.speaker);
            settle();
            EXPECT_EQ(app->subtitleStore().phase().message, problem);
            EXPECT_EQ(app->subtitleStore().phase().title, q(row.title));
        }
        app.reset();
        settle();
        *overlay = FakeOverlayHost();
    }
}

TEST_F(AppStateTest, RefusalKeepsAFailedStatus) {
    makeApp();
    capture->failStartWith = q("시스템 오디오를 캡처할 수 없습니다.");
    app->startSession(TranslationSessionMode::captionsOnly, SpeakerMode::off);
    settle();
    EXPECT_EQ(app->status(), AppState::TranslationStatus::failed(q("시스템 오디오를 캡처할 수 없습니다.")));
    app->startSession(TranslationSessionMode::captionsOnly, SpeakerMode::detailed);
    EXPECT_EQ(app->status().kind(), K::failed);
    app->handleOverlayClose();
    EXPECT_EQ(app->status().kind(), K::failed) << "closing the overlay keeps a failed status";
}

TEST_F(AppStateTest, CaptureErrorFailsWithoutStartingAnEngine) {
    makeApp();
    capture->failStartWith = q("시스템 오디오 탭을 만들 수 없습니다.");
    app->startSession(TranslationSessionMode::recording, SpeakerMode::off);
    settle();
    EXPECT_EQ(app->status(), AppState::TranslationStatus::failed(q("시스템 오디오 탭을 만들 수 없습니다.")));
    ASSERT_EQ(sttEngines.size(), 1u) << "only the prepared engine was made";
    EXPECT_FALSE(sttEngines[0]->started());
    EXPECT_FALSE(app->activeSTTSessionID());
    EXPECT_TRUE(writer.meetings.empty()) << "no meeting was opened";
    // The failure is shown where the session was started.
    EXPECT_TRUE(app->isOverlayShown());
    EXPECT_EQ(app->subtitleStore().phase(),
              PipelinePhase::blocked(q("세션을 시작할 수 없습니다"), q("시스템 오디오 탭을 만들 수 없습니다.")));
}

TEST_F(AppStateTest, MissingKeysFailTheSetUp) {
    makeApp();
    settings->setSttEngine(STTEngineKind::openAI);
    app->startSession(TranslationSessionMode::captionsOnly, SpeakerMode::off);
    settle();
    const QString missingKey = q("OpenAI API 키가 없습니다. 설정 → API 키에서 OpenAI 키를 입력하세요.");
    EXPECT_EQ(app->status(), AppState::TranslationStatus::failed(missingKey));
    EXPECT_EQ(capture->startCount, 0);
    EXPECT_EQ(app->subtitleStore().phase(), PipelinePhase::blocked(q("세션을 시작할 수 없습니다"), missingKey));

    settings->setSttEngine(STTEngineKind::appleSpeech);
    app->stopSession();
    app->startSession(TranslationSessionMode::captionsOnly, SpeakerMode::off);
    settle();
    EXPECT_EQ(app->status(), AppState::TranslationStatus::failed(q("Apple 음성 인식은 macOS 26 이상이 필요합니다.")));

    settings->setSttEngine(STTEngineKind::whisper);
    settings->setTranslationEngine(TranslationEngineKind::openAI);
    app->startSession(TranslationSessionMode::captionsOnly, SpeakerMode::off);
    settle();
    EXPECT_EQ(app->status(), AppState::TranslationStatus::failed(missingKey));
    EXPECT_TRUE(translationEngines.empty());

    keychainValue = q(" sk-live ");
    app->startSession(TranslationSessionMode::captionsOnly, SpeakerMode::off);
    settle();
    EXPECT_EQ(app->status().kind(), K::translating);
    ASSERT_EQ(translationEngines.size(), 1u);
    EXPECT_EQ(translationEngines[0].request.apiKey, q("sk-live"));
    EXPECT_EQ(translationEngines[0].request.model, q("gpt-4o-mini"));
}

TEST_F(AppStateTest, OnlineRecognizerGetsOneMixedLaneUnlessSpeakersAreSeparated) {
    keychainValue = q("sk");
    settings->setSttEngine(STTEngineKind::openAI);
    makeApp();
    startRunning(TranslationSessionMode::captionsOnly, SpeakerMode::off);
    EXPECT_FALSE(capture->lastSeparateSources);
    EXPECT_TRUE(engine(Lane::mixed));
    stopAndSettle();
    startRunning(TranslationSessionMode::captionsOnly, SpeakerMode::sourceSeparated);
    EXPECT_TRUE(capture->lastSeparateSources);
}

// MARK: - Language-pair check

TEST_F(AppStateTest, LanguagePairCheckTable) {
    settings->setTranslationEngine(TranslationEngineKind::appleTranslation);
    struct Row {
        const char* source;
        const char* target;
        const char* microphone;
        QStringList checks;
        bool hasSourceScheduler;
        bool hasMicScheduler;
        std::optional<QString> micEngineSource;
    };
    const Row rows[] = {
        {"en", "ko", "auto", {"en"}, true, false, std::nullopt},
        {"en", "ko", "ja", {"en", "ja"}, true, true, q("ja")},
        {"en-US", "en", "ja", {"ja"}, false, true, q("ja")},
    };
    for (const auto& row : rows) {
        settings->setSourceLanguage(q(row.source));
        settings->setTargetLanguage(q(row.target));
        settings->setMicrophoneLanguage(q(row.microphone));
        pairChecks.clear();
        translationEngines.clear();
        makeApp();
        startRunning();
        EXPECT_EQ(pairChecks, row.checks) << row.source << row.microphone;
        EXPECT_EQ(app->translationScheduler() != nullptr, row.hasSourceScheduler) << row.source;
        EXPECT_EQ(app->microphoneTranslationScheduler() != nullptr, row.hasMicScheduler) << row.source;
        if (row.micEngineSource) {
            ASSERT_TRUE(app->microphoneTranslationEngine());
            EXPECT_EQ(translationEngines.back().request.kind, R::Kind::apple);
            EXPECT_EQ(translationEngines.back().request.source, row.micEngineSource);
        }
        stopAndSettle();
        app.reset();
    }
}

TEST_F(AppStateTest, UnsupportedPairsFallBackToTheLocalModelAndShareOneEngine) {
    settings->setTranslationEngine(TranslationEngineKind::appleTranslation);
    settings->setSourceLanguage(q("ko"));
    settings->setTargetLanguage(q("en"));
    settings->setMicrophoneLanguage(q("ja"));
    pairOutcome[q("ko")] = [] { throw EngineError::languagePairUnsupported(q("en")); };
    pairOutcome[q("ja")] = [] { throw EngineError::languagePairUnsupported(q("en")); };
    makeApp();
    startRunning();
    EXPECT_EQ(notifications->posts, QStringList{q("fallback:ja, ko")});
    ASSERT_EQ(translationEngines.size(), 1u);
    EXPECT_EQ(translationEngines[0].request.kind, R::Kind::mlx);
    EXPECT_TRUE(app->translationScheduler());
    EXPECT_TRUE(app->microphoneTranslationScheduler());
    EXPECT_FALSE(app->microphoneTranslationEngine()) << "the one fall-back engine serves both lanes";
}

TEST_F(AppStateTest, MissingLanguagePackStopsTheChecksAndOffersTheDownload) {
    settings->setTranslationEngine(TranslationEngineKind::appleTranslation);
    settings->setMicrophoneLanguage(q("ja"));
    pairOutcome[q("en")] = [] { throw EngineError::languagePackNotReady(q("en → ko")); };
    alertAnswer = 0;
    prepareWaits = true;
    makeApp();
    app->startSession(TranslationSessionMode::captionsOnly, SpeakerMode::sourceSeparated);
    settle();
    EXPECT_EQ(pairChecks, QStringList{q("en")});
    EXPECT_EQ(app->status().kind(), K::idle);
    EXPECT_EQ(app->subtitleStore().phase(), PipelinePhase::idle());
    EXPECT_FALSE(app->activeSessionMode());
    EXPECT_EQ(app->translationIssue(), EngineError::languagePackNotReady(q("en → ko")).description());
    EXPECT_EQ(capture->startCount, 0);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, q("Apple 번역 언어팩 다운로드 필요"));
    EXPECT_EQ(alerts[0].informativeText, q("en → ko 번역을 위해 Apple 언어팩을 다운로드해야 합니다. 지금 다운로드할까요?"));
    EXPECT_TRUE(app->isDownloadingLanguagePack());
    advance(1s);
    EXPECT_EQ(prepared, QStringList{q("en>ko")});
    EXPECT_FALSE(app->translationIssue()) << "a finished download clears the issue";
    EXPECT_EQ(notifications->posts, (QStringList{q("packStarted:en → ko"), q("packDone:en → ko")}));
    EXPECT_FALSE(app->isDownloadingLanguagePack());
}

TEST_F(AppStateTest, StopWhileThePairCheckWaitsDoesNothingLater) {
    settings->setTranslationEngine(TranslationEngineKind::appleTranslation);
    pairCheckWaits = true;
    makeApp();
    app->startSession(TranslationSessionMode::captionsOnly, SpeakerMode::off);
    EXPECT_EQ(app->status().kind(), K::starting);
    app->stopSession();
    EXPECT_EQ(app->status().kind(), K::idle);
    advance(1s);
    EXPECT_EQ(app->status().kind(), K::idle);
    EXPECT_EQ(capture->startCount, 0);
    EXPECT_TRUE(translationEngines.empty());
}

// MARK: - Capture task failures and stale events

TEST_F(AppStateTest, LaneErrorIsReportedOnlyAfterTheOtherLaneEnds) {
    makeApp();
    startRunning();
    engine(Lane::microphone)->fail(q("마이크 인식이 중단되었습니다."));
    settle();
    EXPECT_EQ(app->status().kind(), K::translating) << "the system lane still runs";
    const QUuid id = QUuid::createUuid();
    send(Lane::system, partial(id, "still here", 0));
    EXPECT_TRUE(shown(q("still here")));
    engine(Lane::system)->finish();
    settle();
    EXPECT_EQ(app->status(), AppState::TranslationStatus::failed(q("마이크 인식이 중단되었습니다.")));
    EXPECT_TRUE(app->isOverlayShown());
    EXPECT_EQ(app->subtitleStore().phase(),
              PipelinePhase::blocked(q("세션이 중단되었습니다"), q("마이크 인식이 중단되었습니다.")));
}

TEST_F(AppStateTest, LaneErrorIsDroppedWhenTheTaskWasCancelled) {
    makeApp();
    startRunning();
    auto mic = engine(Lane::microphone);
    auto sys = engine(Lane::system);
    mic->endsWhenAudioEnds = false;
    sys->endsWhenAudioEnds = false;
    app->pauseSession();
    // The engines do not finish on their own: the bounded wait runs out, then the readers are cancelled.
    advance(std::chrono::duration_cast<std::chrono::milliseconds>(AppState::engineDrainTimeout));
    EXPECT_EQ(app->status().kind(), K::paused);
    mic->fail(q("late failure"));
    settle();
    EXPECT_EQ(app->status().kind(), K::paused);
}

TEST_F(AppStateTest, StaleEventsAreDropped) {
    makeApp();
    startRunning();
    const QUuid sessionID = *app->activeSTTSessionID();
    app->handleSTTEvent(partial(QUuid::createUuid(), "stale", 0), Lane::system, QUuid::createUuid(), 0);
    EXPECT_FALSE(shown(q("stale")));
    app->handleSTTEvent(partial(QUuid::createUuid(), "current", 0), Lane::system, sessionID, 0);
    EXPECT_TRUE(shown(q("current")));
}

// MARK: - Event routing with the real pipeline

TEST_F(AppStateTest, TwoLaneScriptThroughThePipeline) {
    makeApp();
    startRunning(TranslationSessionMode::recording, SpeakerMode::sourceSeparated);
    ASSERT_TRUE(writer.current);
    auto& engineCalls = *translationEngines.at(0).engine;

    // A final is held back and shown as a draft until its lane stays quiet for 1.5 s.
    const QUuid first = QUuid::createUuid();
    send(Lane::system, final(first, "Let us review the quarterly numbers together.", 0, 2.5));
    const QString text = q("Let us review the quarterly numbers together.");
    ASSERT_TRUE(shown(text));
    EXPECT_FALSE(shown(text)->isFinal);
    advance(1499ms);
    EXPECT_FALSE(shown(text)->isFinal) << "nothing is committed at 1,499 ms";
    advance(1ms);
    ASSERT_TRUE(shown(text)->isFinal) << "committed at 1,500 ms";
    ASSERT_TRUE(waitUntil([&] { return shown(text)->translatedText.has_value(); }));
    EXPECT_EQ(shown(text)->translatedText, FakeTranslationEngine::echo(text, q("ko")));
    const auto* stored = writer.current->segment(shown(text)->id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isFinal);
    EXPECT_EQ(stored->translatedText, FakeTranslationEngine::echo(text, q("ko")));
    EXPECT_EQ(stored->speakerRole, TranscriptSpeakerRole::remote);

    // The microphone hears the same sentence from the speakers: removed everywhere.
    const QUuid echoID = QUuid::createUuid();
    send(Lane::microphone, final(echoID, "Let us review the quarterly numbers together.", 0.3, 2.6));
    advance(1500ms);
    int copies = 0;
    for (const auto& s : app->subtitleStore().recent()) copies += s.originalText == text;
    EXPECT_EQ(copies, 1);
    for (const auto& s : writer.current->segments) EXPECT_NE(s.audioSource, TranscriptAudioSource::microphone);
    for (const auto& s : app->assembler().segments()) EXPECT_NE(s.audioSource, TranscriptAudioSource::microphone);

    // Text already in the target language is shown and recorded, never translated.
    const int callsBefore = engineCalls.callCount();
    const QUuid korean = QUuid::createUuid();
    send(Lane::system, final(korean, "안녕하세요 여러분", 5, 6, q("ko-KR")));
    advance(1500ms);
    ASSERT_TRUE(shown(q("안녕하세요 여러분")));
    EXPECT_TRUE(shown(q("안녕하세요 여러분"))->isFinal);
    EXPECT_EQ(engineCalls.callCount(), callsBefore);
    EXPECT_TRUE(writer.current->segment(shown(q("안녕하세요 여러분"))->id));
    EXPECT_EQ(app->overlayControls().detectedMicrophoneLanguage(), q("en")) << "set by the first microphone event";
}

TEST_F(AppStateTest, RetractRemovesEverywhere) {
    makeApp();
    startRunning(TranslationSessionMode::recording);
    const QUuid id = QUuid::createUuid();
    send(Lane::system, partial(id, "Draft words here", 0));
    ASSERT_TRUE(shown(q("Draft words here")));
    send(Lane::system, STTRetract{id});
    EXPECT_FALSE(shown(q("Draft words here")));
    EXPECT_TRUE(writer.removedIDs.contains(id));
}

// MARK: - Translation errors and the language-pack alert

// "Not translated: …" is about the session that runs: a pause keeps it, and it goes when the
// session ends, by a stop or a failure.
TEST_F(AppStateTest, ATranslationProblemGoesWhenItsSessionEnds) {
    struct Case {
        const char* name;
        std::function<void()> then;
        K status;
        bool kept;
    };
    const auto pause = [&] {
        app->pauseSession();
        ASSERT_TRUE(waitUntil([&] { settle(); return app->status().kind() == K::paused && !app->isTearingDown(); }, 30s));
    };
    const auto fail = [&] {
        engine(Lane::microphone)->fail(q("마이크 인식이 중단되었습니다."));
        engine(Lane::system)->finish();
        ASSERT_TRUE(waitUntil([&] { settle(); return app->status().kind() == K::failed; }, 30s));
    };
    const Case cases[] = {
        {"stopped", [&] { stopAndSettle(); }, K::idle, false},
        {"paused", pause, K::paused, true},
        {"paused, then stopped", [&] { pause(); stopAndSettle(); }, K::idle, false},
        {"ended by a failure", fail, K::failed, false},
    };
    const QString problem = q("OpenAI API 오류 (HTTP 401): Incorrect API key provided.");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeApp();
        startRunning();
        app->handleTranslationError(QUuid(), std::make_exception_ptr(Error(problem)));
        ASSERT_EQ(app->translationIssue(), problem);
        c.then();
        EXPECT_EQ(app->status().kind(), c.status);
        EXPECT_EQ(app->translationIssue(), c.kept ? std::optional<QString>(problem) : std::nullopt);
        app.reset();
        capture->endStreams();
        settle();
    }
}

TEST_F(AppStateTest, LanguagePackAlertOncePerPairAndOnlyForTheAppleEngine) {
    makeApp();
    const auto packError = std::make_exception_ptr(EngineError::languagePackNotReady(q("en → ko")));
    app->handleTranslationError(QUuid(), packError);
    EXPECT_EQ(app->translationIssue(), EngineError::languagePackNotReady(q("en → ko")).description());
    EXPECT_TRUE(alerts.empty()) << "not the Apple engine: only the issue line";

    settings->setTranslationEngine(TranslationEngineKind::appleTranslation);
    app->handleTranslationError(QUuid(), packError);
    settle();
    app->handleTranslationError(QUuid(), packError);
    settle();
    EXPECT_EQ(alerts.size(), 1u) << "declined once, not asked again for the pair";

    app->applyTranslation(QUuid::createUuid(), q("번역"));
    EXPECT_FALSE(app->translationIssue());
    app->handleTranslationError(QUuid(), packError);
    settle();
    EXPECT_EQ(alerts.size(), 2u) << "a successful translation forgets the pair";

    app->handleTranslationError(QUuid(), std::make_exception_ptr(EngineError::availabilityCheckFailed()));
    EXPECT_EQ(app->translationIssue(), q("번역 가능 여부를 확인하지 못했습니다."));
    EXPECT_EQ(alerts.size(), 2u);
}

}  // namespace
