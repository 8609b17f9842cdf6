/*
 * Tests how translation sessions are obtained through the broker and how the engine checks,
 * prepares and translates with them, using a fake framework and a clock that moves when told to. A
 * request sets a configuration, the fake delivers a session for it, by itself with autoDeliver or
 * on deliver(), and the broker's waiting request picks it up at a 50 ms poll. Tests that step by
 * hand therefore deliver, settle the event loop and then advance the clock, in that order.
 * Expected values come from the fake's records and the broker's visible state.
 */
#include "translation/apple_translation_engine.h"
#include "translation/translation_session_broker.h"

#include "support/fake_apple_frameworks.h"
#include "support/test_env.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace velunt;
using test::FakeTranslationFramework;
using test::FakeTranslationSession;
using Config = apple::TranslationConfiguration;

namespace {

// Member order matters: the broker is built from the framework and the clock, which must exist by
// then. Its screen callback captures `this`, so the fixture has to stay at its address, and a test
// can change `screen` later and have the broker see it. The framework and clock are shared, so a
// test can keep them beyond the fixture.
struct Fixture {
    std::shared_ptr<FakeTranslationFramework> framework = std::make_shared<FakeTranslationFramework>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::optional<QRectF> screen;
    TranslationSessionBroker broker{framework, clock, [this] { return screen; }};

    AppleTranslationEngine engine(std::optional<QString> source, AppleTranslationEngine::LanguageDetector detect = {}) {
        return AppleTranslationEngine(broker, std::move(source), {framework, clock, std::move(detect)});
    }
    // Lets queued deliveries and resumptions run.
    void settle() { test::drainEvents(5); }
    // Runs a task to its end, moving virtual time on in 50 ms polls while it waits.
    template <class T>
    T run(QCoro::Task<T>&& task) {
        // Settling comes before time moves, so that a delivery already queued is handled without
        // spending virtual time. The limit is 1000 × 50 ms = 50 s of virtual time, well beyond the
        // 10 s session timeouts used here. A task still unfinished then goes to await(), which no
        // longer moves the clock.
        for (int i = 0; i < 1000 && !task.isReady(); ++i) {
            settle();
            if (!task.isReady()) clock->advance(50ms);
        }
        return test::await(std::move(task));
    }
};

template <class T>
struct Running {
    QCoro::Task<T> task;
    bool done = false;
};

}  // namespace

TEST(TranslationSessionBroker, FirstRequestCreatesOneHiddenPanelAndReusesTheBox) {
    Fixture f;
    f.framework->autoDeliver = true;
    EXPECT_EQ(f.broker.window(), nullptr);
    auto box = f.run(f.broker.session("ko", "en", 10s));
    ASSERT_TRUE(box);
    const TranslationPreparePanel* panel = f.broker.window();
    ASSERT_NE(panel, nullptr);
    // The panel exists and is ordered in, yet it stays out of sight: one pixel far off the screen,
    // transparent and deaf to the mouse.
    EXPECT_EQ(panel->frame, QRectF(-10000, -10000, 1, 1));
    EXPECT_EQ(panel->alpha, 0);
    EXPECT_TRUE(panel->ignoresMouseEvents);
    EXPECT_TRUE(panel->orderedIn);
    EXPECT_EQ(panel->title, QStringLiteral("Apple 번역 언어팩 다운로드"));

    // The spy is made after the first request, so that request's own configuration change is not
    // counted.
    QSignalSpy configChanges(&f.broker, &TranslationSessionBroker::configurationChanged);
    auto again = f.run(f.broker.session("ko", "en", 10s));
    EXPECT_EQ(again, box);  // same box, no new configuration, no wait
    EXPECT_EQ(configChanges.count(), 0);
    EXPECT_EQ(f.broker.window(), panel);
    EXPECT_EQ(f.framework->configurations.size(), 1u);
}

// session() takes the target first and the source second, while a Config is written source first:
// a request for "ja" without a source becomes {nullopt, "ja"}.
TEST(TranslationSessionBroker, NewPairReplacesTheConfigurationAndWaitsForItsSession) {
    Fixture f;
    f.framework->autoDeliver = true;
    auto first = f.run(f.broker.session("ko", "en", 10s));
    // Automatic delivery is switched off so that the state between the request and its session can
    // be checked: the old box must be gone as soon as the new pair is asked for.
    f.framework->autoDeliver = false;
    auto task = f.broker.session("ja", std::nullopt, 10s);
    EXPECT_FALSE(f.broker.sessionBox());
    EXPECT_EQ(f.broker.configuration(), (Config{std::nullopt, "ja"}));
    f.framework->deliver();
    f.settle();
    f.clock->advance(50ms);
    auto second = f.run(std::move(task));
    EXPECT_NE(second, first);
    EXPECT_EQ(second->configuration(), (Config{std::nullopt, "ja"}));
}

// The deadline itself still counts as in time. 200 polls of 50 ms reach exactly 10 s without a
// failure, and the poll at 10.05 s raises the error. The failure shows directly after advance(),
// with no event loop run between them.
TEST(TranslationSessionBroker, TimesOutAtTheFirstPollAfterTheDeadline) {
    Fixture f;
    bool failed = false;
    auto body = [&]() -> QCoro::Task<> {
        try {
            co_await f.broker.session("ko", "en", 10s);
        } catch (const TranslationSessionBroker::BrokerError& e) {
            EXPECT_EQ(e.description(), QStringLiteral("Apple 번역 세션을 얻지 못했습니다 (시간 초과)."));
            failed = true;
        }
    };
    auto waiter = body();  // the lambda must outlive its coroutine
    for (int i = 0; i < 200; ++i) f.clock->advance(50ms);  // exactly 10 s: not later than the deadline yet
    EXPECT_FALSE(failed);
    f.clock->advance(50ms);
    EXPECT_TRUE(failed);
    test::await(std::move(waiter));
}

// Two requests share one broker, which has one configuration at a time, so the later request
// replaces the earlier one's. The earlier one must neither accept the session for the wrong pair
// nor be forgotten.
TEST(TranslationSessionBroker, OverlappingRequestsForDifferentPairsEachGetTheirOwnPair) {
    Fixture f;
    auto a = f.broker.session("ko", "en", 10s);
    auto b = f.broker.session("ko", "ja", 10s);
    EXPECT_EQ(f.broker.configuration(), (Config{"ja", "ko"}));
    f.framework->deliver();  // for ja → ko
    f.settle();
    f.clock->advance(50ms);
    // Finishing the second request frees the broker for the first, which takes its turn at the
    // next poll.
    auto boxB = f.run(std::move(b));
    EXPECT_EQ(boxB->configuration(), (Config{"ja", "ko"}));
    f.clock->advance(50ms);
    // The waiting en → ko request asks for its own pair again instead of taking the ja one.
    EXPECT_EQ(f.broker.configuration(), (Config{"en", "ko"}));
    f.framework->deliver();
    f.settle();
    f.clock->advance(50ms);
    auto boxA = f.run(std::move(a));
    EXPECT_EQ(boxA->configuration(), (Config{"en", "ko"}));
}

TEST(TranslationSessionBroker, OnlyTheCurrentActionDropsItsBox) {
    Fixture f;
    f.framework->autoDeliver = true;
    f.run(f.broker.session("ko", "en", 10s));
    f.settle();
    // Taken before the second delivery, to show below that ending the configuration's actions
    // reaches the first one as well.
    const auto firstToken = f.framework->currentToken();
    auto newer = f.framework->deliver();  // a second session for the same configuration
    f.settle();
    auto newerBox = f.broker.sessionBox();
    ASSERT_TRUE(newerBox);
    // The count goes up with each session delivered, even when the configuration stays the same,
    // which is how an older action can tell that its box has been replaced.
    EXPECT_EQ(f.broker.sessionGeneration(), 2);
    // Ending the configuration's actions: the older action finds a newer box and leaves it.
    f.framework->endCurrentAction();
    f.settle();
    EXPECT_TRUE(firstToken.stop_requested());
    // Both actions ended; the newest one held the current box and dropped it.
    EXPECT_FALSE(f.broker.sessionBox());
}

// Replacing the pair ends the old configuration's action after the new box may already be in
// place. That late cleanup must not clear a box it did not set.
TEST(TranslationSessionBroker, OlderActionEndingLeavesANewerBoxAlone) {
    Fixture f;
    f.framework->autoDeliver = true;
    f.run(f.broker.session("ko", "en", 10s));
    f.settle();
    // A newer pair's session arrives; the old configuration's action ends afterwards.
    auto box = f.run(f.broker.session("ja", "en", 10s));
    f.settle();
    EXPECT_EQ(f.broker.sessionBox(), box);
    EXPECT_EQ(f.broker.sessionBox()->configuration(), (Config{"en", "ja"}));
}

TEST(TranslationSessionBroker, BrokerGoingAwayReleasesSessionsWhoseActionNeverEnded) {
    // Held by pointer so that the broker can be destroyed in the middle of the test, while the
    // copies of the framework and clock live on to be examined.
    auto f = std::make_unique<Fixture>();
    const auto framework = f->framework;
    const auto clock = f->clock;
    framework->autoDeliver = true;
    ASSERT_TRUE(f->run(f->broker.session("ko", "en", 10s)));
    f->settle();
    const std::weak_ptr<FakeTranslationSession> session = framework->delivered.back();
    const std::stop_token token = framework->currentToken();
    f.reset();
    // The fake's own list also owns the session. It has to be emptied first, or the weak pointer
    // could not show whether anything else still holds it.
    framework->delivered.clear();
    test::drainEvents(5);
    // Nothing keeps the session, nor waits on the clock for the action's end.
    EXPECT_FALSE(token.stop_requested());
    EXPECT_TRUE(session.expired());
    EXPECT_EQ(clock->pendingCount(), 0u);
    // The framework ending the action afterwards finds no broker and does no harm.
    framework->endCurrentAction();
    test::drainEvents(5);
}

TEST(TranslationSessionBroker, PreparePanelGeometry) {
    Fixture f;
    f.broker.showPreparePanel(QString::fromUtf8("en \u2192 ko"));
    const TranslationPreparePanel* panel = f.broker.window();
    ASSERT_NE(panel, nullptr);
    // Centred on the assumed screen: (1440 − 440) / 2 = 500 and (900 − 170) / 2 = 365.
    EXPECT_EQ(panel->frame, QRectF(500, 365, 440, 170));  // no screen: 1440 × 900 assumed
    EXPECT_EQ(panel->alpha, 1.0);
    EXPECT_EQ(panel->level, 3);
    EXPECT_FALSE(panel->ignoresMouseEvents);
    auto texts = f.broker.hostViewTexts();
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->second, QString::fromUtf8("en \u2192 ko 언어팩 다운로드 동의 창이 곧 표시됩니다.\n동의하면 백그라운드에서 설치되고, 이 창은 자동으로 닫힙니다."));

    f.screen = QRectF(0, 25, 1920, 1055);
    f.broker.showPreparePanel("en → ja");
    // The screen's origin counts too: its centre is 1920 / 2 = 960 across and 25 + 1055 / 2 =
    // 552.5 down, less half the panel's size. The earlier pointer is still used, as the same panel
    // is moved.
    EXPECT_EQ(panel->frame, QRectF(960 - 220, 552.5 - 85, 440, 170));

    QSignalSpy pairChanges(&f.broker, &TranslationSessionBroker::preparePairDescriptionChanged);
    f.broker.hidePreparePanel();
    // Hiding a panel that is already hidden changes nothing, so the two calls give a single
    // signal.
    f.broker.hidePreparePanel();
    EXPECT_EQ(pairChanges.count(), 1);
    EXPECT_EQ(panel->frame, QRectF(-10000, -10000, 1, 1));
    EXPECT_EQ(panel->alpha, 0);
    EXPECT_EQ(panel->level, 0);
    EXPECT_TRUE(panel->ignoresMouseEvents);
    EXPECT_FALSE(f.broker.hostViewTexts());
}

// An empty batch has to return before both the availability check and the session request.
TEST(AppleTranslationEngine, EmptyBatchAsksNothing) {
    Fixture f;
    auto engine = f.engine("en");
    EXPECT_TRUE(f.run(engine.translate({}, "ko")).isEmpty());
    EXPECT_EQ(f.framework->statusQueries, 0);
    EXPECT_TRUE(f.framework->configurations.empty());
}

TEST(AppleTranslationEngine, ResponsesAreMatchedByIndexAndAMissingOneFails) {
    Fixture f;
    f.framework->autoDeliver = true;
    auto engine = f.engine("en");
    EXPECT_EQ(f.run(engine.translate({"a", "b", "c"}, "ko")), (QStringList{"A", "B", "C"}));
    EXPECT_TRUE(engine.verifiedInstalled());

    // The pair does not change, so later translations reuse this session and the answers set on it
    // here take effect.
    auto session = f.framework->delivered.back();
    // Answers come out of order and are placed by their number: "+0" counts as 0. Those with 7 and
    // -1 lie outside the three texts, and a missing identifier or "1x" is no number, so these four
    // are ignored. What remains is zero, one, two.
    session->respond = [](const std::vector<apple::TranslationRequest>&) {
        return std::vector<apple::TranslationResponse>{
            {"two", "2"}, {"zero", "+0"}, {"ignored", "7"}, {"ignored", "-1"}, {"ignored", std::nullopt}, {"ignored", "1x"}, {"one", "1"}};
    };
    EXPECT_EQ(f.run(engine.translate({"a", "b", "c"}, "ko")), (QStringList{"zero", "one", "two"}));

    // Identifiers 2, 0 and 7: the middle text got no answer, which must not pass as a translation.
    session->respond = [](const std::vector<apple::TranslationRequest>&) {
        return std::vector<apple::TranslationResponse>{{"two", "2"}, {"zero", "0"}, {"seven", "7"}};
    };
    // There are three answers for three texts, so comparing the counts would not reveal that index
    // 1 is empty.
    EXPECT_THROW(f.run(engine.translate({"a", "b", "c"}, "ko")), Error);
}

// The availability result is remembered after the first batch, so the second asks nothing.
// shutdown() forgets it, and the next batch makes query number two.
TEST(AppleTranslationEngine, VerifiesThePairOnceUntilShutdown) {
    Fixture f;
    f.framework->autoDeliver = true;
    auto engine = f.engine("en");
    f.run(engine.translate({"a"}, "ko"));
    f.run(engine.translate({"b"}, "ko"));
    EXPECT_EQ(f.framework->statusQueries, 1);
    test::await(engine.shutdown());
    EXPECT_FALSE(engine.verifiedInstalled());
    f.run(engine.translate({"c"}, "ko"));
    EXPECT_EQ(f.framework->statusQueries, 2);
}

TEST(AppleTranslationEngine, PairCheckOutcomes) {
    using S = apple::LanguageAvailabilityStatus;
    using K = AppleTranslationEngine::EngineError::Kind;
    const std::vector<std::tuple<S, K, QString>> cases{
        {S::supported, K::languagePackNotReady, QString::fromUtf8("Apple 번역 언어팩(en \u2192 ko)이 설치되지 않았습니다. 다운로드를 진행하세요.")},
        {S::unsupported, K::languagePairUnsupported, QString::fromUtf8("Apple 번역이 이 언어 조합을 지원하지 않습니다 (→ ko).")},
        {S::unknown, K::availabilityCheckFailed, QStringLiteral("번역 가능 여부를 확인하지 못했습니다.")},
    };
    // Each status gets a fresh fixture, so no remembered check or configuration carries over from
    // the case before.
    for (const auto& [status, kind, text] : cases) {
        Fixture f;
        f.framework->defaultStatus = status;
        auto engine = f.engine("en-US");
        try {
            f.run(engine.translate({"hello"}, "ko"));
            // Reached when translate() returns normally, which would otherwise let the case pass
            // with none of the error checks run.
            ADD_FAILURE() << "no error";
        } catch (const AppleTranslationEngine::EngineError& e) {
            EXPECT_EQ(e.kind(), kind);
            EXPECT_EQ(e.description(), text);
        }
        EXPECT_FALSE(engine.verifiedInstalled());
        // The pair is checked before a session is requested, so a refused pair leaves no
        // configuration behind.
        EXPECT_TRUE(f.framework->configurations.empty());
    }
}

// The detected language is used for the availability query alone. The configuration keeps an empty
// source, so one wrong guess does not fix the language for the session.
TEST(AppleTranslationEngine, WithoutASourceTheRecognisedLanguageDecidesButTheSessionDetects) {
    Fixture f;
    f.framework->autoDeliver = true;
    auto engine = f.engine(std::nullopt, [](const QString&) { return std::optional<QString>("ja"); });
    f.run(engine.translate({"こんにちは"}, "ko"));
    ASSERT_EQ(f.framework->pairQueries.size(), 1u);
    EXPECT_EQ(f.framework->pairQueries[0], (std::pair<QString, QString>{"ja", "ko"}));
    EXPECT_EQ(f.framework->configurations.back(), (Config{std::nullopt, "ko"}));

    Fixture g;
    g.framework->textStatus = apple::LanguageAvailabilityStatus::supported;
    // With no language detected there is no pair to ask about, so the status given for the text
    // itself decides, and the error names the source as "auto".
    auto unknown = g.engine(std::nullopt, [](const QString&) { return std::nullopt; });
    try {
        g.run(unknown.translate({"???"}, "ko"));
        ADD_FAILURE();
    } catch (const AppleTranslationEngine::EngineError& e) {
        EXPECT_EQ(e.kind(), AppleTranslationEngine::EngineError::Kind::languagePackNotReady);
        EXPECT_TRUE(e.payload().startsWith(QString::fromUtf8("auto \u2192 ")));
    }
    // The same engine can be asked again because a failed check is not remembered. A check that
    // throws is reported differently from a language pack that is not ready.
    g.framework->textStatusThrows = true;
    try {
        g.run(unknown.translate({"???"}, "ko"));
        ADD_FAILURE();
    } catch (const AppleTranslationEngine::EngineError& e) {
        EXPECT_EQ(e.kind(), AppleTranslationEngine::EngineError::Kind::availabilityCheckFailed);
    }
}

TEST(AppleTranslationEngine, PreparingAnInstalledPairReturnsAtOnce) {
    Fixture f;
    auto engine = f.engine(std::nullopt);
    f.run(engine.prepareLanguagePack(std::nullopt, "ko"));
    EXPECT_TRUE(engine.verifiedInstalled());
    EXPECT_EQ(f.broker.window(), nullptr);  // never shown
    // With no source given to the engine or to the call, the query falls back to "en".
    EXPECT_EQ(f.framework->pairQueries.back(), (std::pair<QString, QString>{"en", "ko"}));
}

TEST(AppleTranslationEngine, PreparationSucceedsWithThePanelShownMeanwhile) {
    Fixture f;
    f.framework->defaultStatus = apple::LanguageAvailabilityStatus::supported;
    f.framework->autoDeliver = true;
    auto engine = f.engine("en");
    bool shownDuring = false;
    QObject::connect(&f.broker, &TranslationSessionBroker::preparePairDescriptionChanged, [&] {
        // The signal also comes when the panel is hidden and the description is empty, so the
        // description is checked before the panel counts as shown.
        if (f.broker.preparePairDescription()) shownDuring = true;
    });
    f.run(engine.prepareLanguagePack(std::nullopt, "ko"));
    EXPECT_TRUE(shownDuring);
    EXPECT_TRUE(engine.verifiedInstalled());
    EXPECT_EQ(f.broker.window()->alpha, 0);
    EXPECT_EQ(f.framework->delivered.back()->prepareCalls, 1);
}

TEST(AppleTranslationEngine, PreparationLosingTheRaceAgainstThe300SecondTimer) {
    Fixture f;
    f.framework->defaultStatus = apple::LanguageAvailabilityStatus::supported;
    f.framework->autoDeliver = true;
    auto engine = f.engine("en");
    std::optional<AppleTranslationEngine::EngineError> error;
    auto body = [&]() -> QCoro::Task<> {
        try {
            co_await engine.prepareLanguagePack(std::nullopt, "ko");
        } catch (const AppleTranslationEngine::EngineError& e) {
            error = e;
        }
    };
    auto task = body();  // the lambda must outlive its coroutine
    f.settle();
    ASSERT_FALSE(f.framework->delivered.empty());
    // Set after delivery but before the poll below hands the session to the engine; later, the
    // preparation would already have run in its normal mode.
    f.framework->delivered.back()->preparation = FakeTranslationSession::Preparation::hang;
    f.clock->advance(50ms);  // the session request's poll picks the delivered session up
    ASSERT_TRUE(test::waitUntil([&] { return f.framework->delivered.back()->prepareCalls == 1; }));
    // One second short of the limit there is still no error; the further second below completes
    // the 300 and ends the preparation.
    f.clock->advance(299s);
    f.settle();
    EXPECT_FALSE(error);
    f.clock->advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return error.has_value(); }));
    test::await(std::move(task));
    EXPECT_EQ(error->kind(), AppleTranslationEngine::EngineError::Kind::languagePackNotReady);
    EXPECT_EQ(error->payload(), QString::fromUtf8("en \u2192 ko"));
    EXPECT_FALSE(engine.verifiedInstalled());
    EXPECT_FALSE(f.broker.preparePairDescription());
    // The losing preparation must be told to stop as well, and not be left running after the error
    // was reported.
    EXPECT_TRUE(test::waitUntil([&] { return f.framework->delivered.back()->prepareStopped.load(); }));
}

TEST(AppleTranslationEngine, PreparationErrorsOtherThanCancellationPassThrough) {
    Fixture f;
    f.framework->defaultStatus = apple::LanguageAvailabilityStatus::supported;
    f.framework->autoDeliver = true;
    auto engine = f.engine("en");
    // Turns the outcome into text: the exception's message, or an empty string on success, which
    // then fails the comparison below.
    auto task = [&]() -> QCoro::Task<QString> {
        try {
            co_await engine.prepareLanguagePack(std::nullopt, "ko");
        } catch (const std::runtime_error& e) {
            co_return QString::fromUtf8(e.what());
        }
        co_return QString();
    };
    // The first delivered session fails its preparation.
    f.framework->autoDeliver = false;
    auto running = task();
    // The failure is set on the session before the 50 ms poll lets the engine use it.
    f.framework->deliver()->preparation = FakeTranslationSession::Preparation::fail;
    f.settle();
    f.clock->advance(50ms);
    EXPECT_EQ(f.run(std::move(running)), QStringLiteral("preparation failed"));
    // The panel's pair is cleared on failure too, not just after a successful preparation.
    EXPECT_FALSE(f.broker.preparePairDescription());
}
