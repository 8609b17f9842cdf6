/*
 * Checks when unfinished speech is ready for translation and how one translation request is
 * carried out. The gate receives successive partial texts and hands out a candidate only after
 * consecutive partials agree on it, under one of two policies: whole finished sentences, or a
 * draft cut at a word end. The request tests drive a coroutine-like task against a fake engine
 * that records calls, and look at batching, result checks, the single retry and cancellation.
 * Gates and engines keep state between calls, so steps within a test depend on the ones before.
 */
#include "pipeline/stable_partial_translation_gate.h"
#include "pipeline/translation_request.h"
#include "pipeline/translation_scheduler_error.h"

#include "support/fake_translation_engine.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

using namespace velunt;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

// One partial and what the gate must hand out for it. A null candidate means that nothing may be
// handed out at this step.
struct Feed {
    const char* partial;
    std::optional<const char*> candidate;
};

// Steps must run in order on the same gate, since each partial is judged against the one before
// and against the text accepted so far. Tests may call this repeatedly to continue the same
// history.
void feed(StablePartialTranslationGate& gate, const std::vector<Feed>& steps) {
    for (const auto& step : steps) {
        const auto got = gate.evaluate(q(step.partial));
        const std::optional<QString> want = step.candidate ? std::optional<QString>(q(*step.candidate)) : std::nullopt;
        EXPECT_EQ(got, want) << step.partial;
    }
}

}  // namespace

TEST(StablePartialTranslationGate, CompletedSentencesNeedTwoPartialsToAgree) {
    StablePartialTranslationGate gate(PartialTranslationPolicy::completedSentences);
    // The first partial offers "Hello there." but nothing confirms it yet; the second offers it
    // again and it is handed out. The third repeats an already accepted text and yields nothing.
    // "How are you?" then goes through the same two steps, and the whole prefix is handed out, not
    // just the new sentence.
    feed(gate, {
                   {"Hello there. How a", std::nullopt},
                   {"Hello there. How are", "Hello there."},
                   {"Hello there. How are you", std::nullopt},
                   {"Hello there. How are you? I", std::nullopt},
                   {"Hello there. How are you? I think", "Hello there. How are you?"},
                   {"   ", std::nullopt},
                   // A shorter finished prefix is a regression and is not handed out.
                   {"Hello there. Who", std::nullopt},
               });
    EXPECT_EQ(gate.acceptedText, q("Hello there. How are you?"));
    // A second partial agrees on "Hello there.", which has 12 characters against the 25 already
    // accepted. The gate refuses it and records both lengths, new one first, while acceptedText
    // keeps the longer text.
    feed(gate, {{"Hello there. Who is it", std::nullopt}});
    EXPECT_EQ(gate.lastRejectedRegression,
              (StablePartialTranslationGate::Regression{12, 25}));
    // The next evaluation clears it.
    gate.evaluate(q("  "));
    EXPECT_FALSE(gate.lastRejectedRegression.has_value());
}

TEST(StablePartialTranslationGate, CompletedSentencesInKoreanAndJapanese) {
    StablePartialTranslationGate ko(PartialTranslationPolicy::completedSentences);
    feed(ko, {
                 {"오늘 회의를 시작하겠습니다. 먼저", std::nullopt},
                 {"오늘 회의를 시작하겠습니다. 먼저 지난주", "오늘 회의를 시작하겠습니다."},
             });
    // The accepted text is built from the split sentences, so "はい。" and "そうです！" come out with a
    // blank between them that the partial does not have.
    StablePartialTranslationGate ja(PartialTranslationPolicy::completedSentences);
    feed(ja, {
                 {"はい。そう", std::nullopt},
                 {"はい。そうです", "はい。"},
                 {"はい。そうです！で", std::nullopt},
                 {"はい。そうです！では", "はい。 そうです！"},
             });
}

TEST(StablePartialTranslationGate, StableDraftCutsAtWordEnds) {
    StablePartialTranslationGate gate(PartialTranslationPolicy::stableDraft);
    // The first two partials share "we should move the meet". That stops inside "meeting", so it
    // is cut back to "we should move the", 18 characters. The later candidates have 26, 29 and 29
    // characters and stay below 30. The last step yields 38 characters and passes, because "after"
    // shows that "thursday" was complete.
    feed(gate, {
                   {"we should move the meet", std::nullopt},
                   {"we should move the meeting", "we should move the"},
                   // Later candidates need 12 more characters than the accepted 18: at least 30.
                   {"we should move the meeting to", std::nullopt},                  // candidate "we should move the meeting" (26)
                   {"we should move the meeting to thurs", std::nullopt},            // 29
                   {"we should move the meeting to thursday", std::nullopt},         // "...to" 29
                   {"we should move the meeting to thursday after", "we should move the meeting to thursday"},
               });
}

TEST(StablePartialTranslationGate, StableDraftCandidateSteps) {
    struct Case {
        const char* previous;
        const char* current;
        const char* candidate;
    };
    const Case cases[] = {
        {"  ", "  ", ""},
        {"one two ", "one two three", "one two"},                    // common prefix ends with a blank
        {"one two", "one two, three", "one two"},                    // current continues at a word end
        {"one two", "one twothree", "one"},                          // ... but not inside a word
        {"one two, three", "one two", "one two"},                    // previous continues at a word end
        {"same words here", "same words here", "same words here"},   // identical
        {"growingword", "growingwords", ""},                         // no blank to cut at
        {"회의를 시작하", "회의를 시작합니다", "회의를"},
    };
    for (const auto& c : cases) {
        const QString p = q(c.previous), t = q(c.current);
        // The common prefix alone cannot tell a finished word from a cut one. Both texts are
        // passed along so that the character following the prefix in each can be checked: "one
        // two" stands before a comma but is cut to "one" before "three" in "twothree". In the
        // Korean row 하 and 합 differ as whole syllables, which leaves "회의를 시작" and, after the cut,
        // "회의를".
        const QString common = StablePartialTranslationGate::commonPrefix(p, t);
        EXPECT_EQ(StablePartialTranslationGate::stableDraftCandidate(common, p, t), q(c.candidate))
            << c.previous << " | " << c.current;
    }
    // Punctuation and symbols end a word; digits and letters do not. A letter with a combining
    // accent must count as one letter, or a draft could be cut between the two.
    EXPECT_TRUE(StablePartialTranslationGate::isWordBoundary(q(",")));
    EXPECT_TRUE(StablePartialTranslationGate::isWordBoundary(q("$")));
    EXPECT_FALSE(StablePartialTranslationGate::isWordBoundary(q("7")));
    EXPECT_FALSE(StablePartialTranslationGate::isWordBoundary(q("e\u0301")));
    EXPECT_FALSE(StablePartialTranslationGate::isWordBoundary(q("한")));
}

TEST(StablePartialTranslationGate, ShortDraftsAndRegressions) {
    // Repeating the text makes the partials agree, so only its length can hold it back. The third
    // partial is 12 characters long, but what it shares with the second is still 11.
    StablePartialTranslationGate gate(PartialTranslationPolicy::stableDraft);
    // 11 characters never qualify.
    feed(gate, {{"hello world", std::nullopt}, {"hello world", std::nullopt}, {"hello world!", std::nullopt}});
    // 12 characters do.
    StablePartialTranslationGate twelve(PartialTranslationPolicy::stableDraft);
    // The same 12 characters are refused the first time because there is no earlier partial to
    // agree with.
    feed(twelve, {{"hello world!", std::nullopt}, {"hello world!", "hello world!"}});

    StablePartialTranslationGate g(PartialTranslationPolicy::stableDraft);
    // The last partial shares "this is a long " with the one before, which trims to 14 characters.
    // That is shorter than the 27 accepted, so it is recorded as a regression and the accepted
    // draft stays.
    feed(g, {
                {"this is a long enough draft", std::nullopt},
                {"this is a long enough draft", "this is a long enough draft"},
                {"this is a long one", std::nullopt},
            });
    EXPECT_EQ(g.lastRejectedRegression, (StablePartialTranslationGate::Regression{14, 27}));
    EXPECT_EQ(g.acceptedText, q("this is a long enough draft"));
}

// Pins the policy for each listed engine kind. Only Apple speech gets word-level drafts; the other
// two wait for finished sentences.
TEST(StablePartialTranslationGate, PolicyFollowsRecognitionEngine) {
    EXPECT_EQ(partialTranslationPolicy(STTEngineKind::appleSpeech), PartialTranslationPolicy::stableDraft);
    EXPECT_EQ(partialTranslationPolicy(STTEngineKind::whisper), PartialTranslationPolicy::completedSentences);
    EXPECT_EQ(partialTranslationPolicy(STTEngineKind::openAI), PartialTranslationPolicy::completedSentences);
}

TEST(TranslationRequest, BatchesAlignAndJoinSentences) {
    auto engine = std::make_shared<test::FakeTranslationEngine>();
    // Surrounds each answer with blanks and a newline, so the expected text below also proves that
    // answers are trimmed before they are joined by an empty line.
    engine->setResponder([](const QStringList& texts, const QString& target) -> std::optional<QStringList> {
        QStringList out;
        for (const auto& t : texts) out << QStringLiteral("  ") + test::FakeTranslationEngine::echo(t, target) + u'\n';
        return out;
    });
    // With true the text goes out as one call holding a list of sentences, the unfinished "Three"
    // included. With false, further down, the whole text is a single item.
    const QString aligned = test::await(runTranslationRequest(q("One. Two? Three"), true, engine, q("ko")));
    EXPECT_EQ(aligned, q("ko:One.\n\nko:Two?\n\nko:Three"));
    EXPECT_EQ(engine->call(0).texts, (QStringList{q("One."), q("Two?"), q("Three")}));
    EXPECT_EQ(engine->call(0).target, q("ko"));

    const QString single = test::await(runTranslationRequest(q("Just one sentence."), false, engine, q("ja")));
    EXPECT_EQ(single, q("ja:Just one sentence."));
    // The engine is shared by both requests, so its call numbers run on and the second request is
    // call 1.
    EXPECT_EQ(engine->call(1).texts, QStringList{q("Just one sentence.")});
}

TEST(TranslationRequest, BadAnswersFailAfterOneRetry) {
    struct Case {
        const char* what;
        QStringList answer;
        TranslationSchedulerError::Kind kind;
        qsizetype expected;
        qsizetype actual;
    };
    // The count check expects one answer per sentence, here three. For a blank answer the two
    // counts have no meaning and are 0; "  \\n" is blank only after trimming, and one such answer
    // fails the whole batch.
    const Case cases[] = {
        {"two answers for three sentences", {q("a"), q("b")}, TranslationSchedulerError::Kind::resultCountMismatch, 3, 2},
        {"blank answer", {q("a"), q("  \n"), q("c")}, TranslationSchedulerError::Kind::emptyResult, 0, 0},
    };
    for (const auto& c : cases) {
        auto engine = std::make_shared<test::FakeTranslationEngine>();
        engine->setResponder([&](const QStringList&, const QString&) { return std::optional<QStringList>(c.answer); });
        try {
            test::await(runTranslationRequest(q("One. Two. Three."), true, engine, q("ko")));
            ADD_FAILURE() << c.what << ": no error";
        } catch (const TranslationSchedulerError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.what;
            EXPECT_EQ(e.expected(), c.expected) << c.what;
            EXPECT_EQ(e.actual(), c.actual) << c.what;
            EXPECT_FALSE(e.description().isEmpty());
        }
        // Two calls mean that a malformed answer was tried once more, and that the second bad
        // answer ended the request.
        EXPECT_EQ(engine->callCount(), 2) << c.what;
    }
}

TEST(TranslationRequest, EngineErrorRetriedOnceThenPassedThrough) {
    // This engine has no responder, so calls stay open until the test settles them by number with
    // fail or answer. Numbers start at 0 and count over the whole life of the engine.
    auto engine = std::make_shared<test::FakeTranslationEngine>();
    auto task = runTranslationRequest(q("Hello."), false, engine, q("ko"));
    test::drainEvents();
    // The call must be waiting before it can be failed; the events are drained first so that the
    // request has reached the engine. Right after the failure, the retry waits as call 1.
    ASSERT_EQ(engine->waitingCalls(), std::vector<int>{0});
    engine->fail(0, Error(q("연결 실패")));
    ASSERT_EQ(engine->waitingCalls(), std::vector<int>{1});
    engine->fail(1, Error(q("두 번째 실패")));
    try {
        test::await(std::move(task));
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // The caller sees the error of the second attempt. The first one is replaced, not combined
        // with it.
        EXPECT_EQ(e.description(), q("두 번째 실패"));
    }
    EXPECT_EQ(engine->callCount(), 2);

    // A retry that succeeds is the outcome.
    auto second = runTranslationRequest(q("Hello."), false, engine, q("ko"));
    // The two calls above used up 0 and 1, so this request is call 2 and its retry call 3.
    engine->fail(2, Error(q("잠깐 실패")));
    engine->answer(3, {q("안녕하세요.")});
    EXPECT_EQ(test::await(std::move(second)), q("안녕하세요."));
}

TEST(TranslationRequest, CancellationIsNeverRetried) {
    auto engine = std::make_shared<test::FakeTranslationEngine>();
    std::stop_source stop;
    auto task = runTranslationRequest(q("Hello."), false, engine, q("ko"), stop.get_token());
    // The stop arrives while the call is open. The total of one call shows that a cancelled
    // request does not use its retry.
    stop.request_stop();
    EXPECT_THROW(test::await(std::move(task)), Cancelled);
    EXPECT_EQ(engine->callCount(), 1);

    // An engine that answers a stop with an error of its own is cancelled too, not retried.
    engine->setEndsCallsOnStop(false);
    std::stop_source stop2;
    auto task2 = runTranslationRequest(q("Hello."), false, engine, q("ko"), stop2.get_token());
    stop2.request_stop();
    test::drainEvents();
    ASSERT_TRUE(engine->call(1).stopRequested);
    engine->fail(1, Error(q("요청이 취소되었습니다")));
    EXPECT_THROW(test::await(std::move(task2)), Cancelled);
    // One call from the first request and one from this one, so no retry was made.
    EXPECT_EQ(engine->callCount(), 2);
}
