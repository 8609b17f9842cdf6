/*
 * Drives a TranslationScheduler with a hand-moved clock and a fake engine, and checks which
 * requests it starts, cancels, retries or throttles and what it hands back. A test submits partial
 * or final text for a segment, answers or fails the engine's numbered calls in the order it wants,
 * then looks at `delivered` and `failures`, which the scheduler's callbacks fill. Started requests
 * reach the engine through the event loop, so events are drained before calls are counted. Call
 * numbers run on across segments and retries, so many checks rest on the exact order of
 * submissions.
 */
#include "pipeline/translation_scheduler.h"
#include "pipeline/translation_scheduler_error.h"

#include "core/clock.h"
#include "support/fake_translation_engine.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

using namespace velunt;
using namespace std::chrono_literals;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }
// Gives the echo the fake engine makes of `s`. It names the same target language that make() gives
// the scheduler, so the result can be compared with delivered text.
QString echo(const char* s) { return test::FakeTranslationEngine::echo(q(s), QStringLiteral("ko")); }

// Members are destroyed in reverse order, so the scheduler goes before the clock, the engine and
// the two lists its callbacks append to. Keep `scheduler` declared below them.
class SchedulerTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<test::FakeTranslationEngine> engine = std::make_shared<test::FakeTranslationEngine>();
    std::vector<std::pair<QUuid, QString>> delivered;
    std::vector<std::pair<QUuid, std::exception_ptr>> failures;
    std::unique_ptr<TranslationScheduler> scheduler;
    const QUuid id = QUuid::createUuid();

    void SetUp() override { make(PartialTranslationPolicy::completedSentences); }

    // Replaces the scheduler from SetUp for a test that wants another policy. Engine, clock and
    // lists are kept, so call it before anything is submitted.
    void make(PartialTranslationPolicy policy) {
        scheduler = std::make_unique<TranslationScheduler>(
            engine, QStringLiteral("ko"), policy,
            [this](const QUuid& segment, const QString& text) { delivered.emplace_back(segment, text); },
            [this](const QUuid& segment, std::exception_ptr error) { failures.emplace_back(segment, error); }, clock);
    }

    // The scheduler stops before the engine ends its open calls, so those endings cannot start
    // retries or reach the lists. The null check serves the test that destroys the scheduler
    // itself.
    void TearDown() override {
        if (scheduler) scheduler->stop();
        test::drainEvents();
        engine->cancelAllWaiting();
        test::drainEvents();
    }

    // Submits and lets the started requests reach the engine.
    void submit(const QString& text, bool isFinal, QUuid segment = {}) {
        scheduler->submit(segment.isNull() ? id : segment, text, isFinal);
        test::drainEvents();
    }
    QString failureText(std::size_t i) const { return describeException(failures.at(i).second); }
};

}  // namespace

TEST_F(SchedulerTest, PartialsEveryTenthOfASecondMakeAtMostOneRequestPerSecond) {
    // The first nine sentences take 18 characters each and the last three 19, so the script has
    // 219. At 4 characters a step all of it is spoken at step 55, and left() returns the whole
    // text from then on.
    QString script;
    for (int n = 1; n <= 12; ++n) script += QStringLiteral("Point %1 is ready. ").arg(n);
    // `starts[i]` is the time at which call i was first seen. The loop adds an entry for each new
    // call before it looks for answers that are due, so the lookup by call number stays in range.
    std::vector<Clock::TimePoint> starts;
    for (int k = 1; k <= 60; ++k) {
        clock->advance(100ms);
        test::drainEvents();
        submit(script.left(4 * k), false);
        while (engine->callCount() > static_cast<int>(starts.size())) starts.push_back(clock->now());
        EXPECT_LE(engine->waitingCount(), 1);
        // The engine takes 300 ms for each answer.
        for (int i : engine->waitingCalls())
            if (clock->now() - starts[static_cast<std::size_t>(i)] >= 300ms) engine->answerWithEcho(i);
        test::drainEvents();
    }
    EXPECT_EQ(engine->mostWaitingAtOnce(), 1);
    ASSERT_GE(starts.size(), 4u);
    for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], 1s) << "request " << i;
    // Every request carried finished sentences only, each longer than the one before.
    for (int i = 0; i < engine->callCount(); ++i) {
        const QString sent = engine->call(i).texts.join(u' ');
        EXPECT_TRUE(sent.endsWith(u'.')) << sent.toStdString();
        if (i > 0) {
            EXPECT_GT(sent.size(), engine->call(i - 1).texts.join(u' ').size());
        }
    }
    EXPECT_FALSE(delivered.empty());
    EXPECT_TRUE(failures.empty());
}

TEST_F(SchedulerTest, FinalCancelsRunningPartialAndStartsAtOnce) {
    submit(q("First sentence. Sec"), false);
    submit(q("First sentence. Second"), false);
    ASSERT_EQ(engine->callCount(), 1);
    EXPECT_EQ(engine->call(0).texts, QStringList{q("First sentence.")});

    submit(q("First sentence. Second one."), true);
    EXPECT_TRUE(engine->call(0).stopRequested);
    ASSERT_EQ(engine->callCount(), 2);
    EXPECT_EQ(engine->call(1).texts, (QStringList{q("First sentence."), q("Second one.")}));
    // With the engine's default setting the cancelled call 0 ends by itself, so answering call 1
    // leaves no request running.
    engine->answerWithEcho(1);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].second, echo("First sentence.") + q("\n\n") + echo("Second one."));
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(scheduler->runningRequestCount(), 0u);
}

TEST_F(SchedulerTest, FinalEqualToDeliveredPartialStartsNoRequest) {
    submit(q("Hello there. How"), false);
    submit(q("Hello there. How are"), false);
    engine->answerWithEcho(0);
    ASSERT_EQ(delivered.size(), 1u);
    // White space around the text does not count: this final equals the partial's `Hello there.`,
    // so the translation already delivered stands and is not delivered twice.
    submit(q("  Hello there.\n"), true);
    EXPECT_EQ(engine->callCount(), 1);
    EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(SchedulerTest, FinalWithSameKeyWaitsForInFlightPartial) {
    engine->setEndsCallsOnStop(false);  // the partial answers even though it was cancelled
    submit(q("Hello there. How"), false);
    submit(q("Hello there. How are"), false);
    ASSERT_EQ(engine->callCount(), 1);
    // This final has the same text as the call in flight, so it starts no second request beside
    // it. The final's own request goes out once the cancelled call has ended.
    submit(q("Hello there."), true);
    EXPECT_EQ(engine->callCount(), 1);
    EXPECT_TRUE(engine->call(0).stopRequested);

    engine->answer(0, {q("partial answer")});
    test::drainEvents();
    EXPECT_TRUE(delivered.empty());
    ASSERT_EQ(engine->callCount(), 2);
    EXPECT_EQ(engine->call(1).texts, QStringList{q("Hello there.")});
    engine->answer(1, {q("final answer")});
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].second, q("final answer"));
}

TEST_F(SchedulerTest, LatePartialAnswerAfterFinalDeliveredIsDropped) {
    engine->setEndsCallsOnStop(false);
    submit(q("One thing. And"), false);
    submit(q("One thing. And another"), false);
    // The final's text differs from the partial's, so it goes out at once as call 1 while the
    // cancelled call 0 is still open. Answering 1 before 0 makes the partial the late one.
    submit(q("One thing. And another thing."), true);
    ASSERT_EQ(engine->callCount(), 2);
    engine->answerWithEcho(1);
    engine->answer(0, {q("late partial")});
    test::drainEvents();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_NE(delivered[0].second, q("late partial"));
    EXPECT_EQ(engine->callCount(), 2);
    EXPECT_TRUE(failures.empty());
}

TEST_F(SchedulerTest, NewerFinalAnswerWinsOverOlderOne) {
    submit(q("One."), true);
    submit(q("One. Two."), true);
    ASSERT_EQ(engine->callCount(), 2);
    EXPECT_FALSE(engine->call(0).stopRequested);  // finals are not cancelled
    // The answers come back in reverse order. Once the second final is delivered, the answer to
    // the first is stale and must not replace it.
    engine->answer(1, {q("하나."), q("둘.")});
    engine->answer(0, {q("하나.")});
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].second, q("하나.\n\n둘."));
}

TEST_F(SchedulerTest, HeldBackFinalBlocksPartials) {
    engine->setEndsCallsOnStop(false);
    submit(q("Good morning. Let"), false);
    submit(q("Good morning. Let us"), false);
    ASSERT_EQ(engine->callCount(), 1);

    // The coalescer holds the final back: the running partial is cancelled, partials ignored.
    scheduler->markFinalPending(id);
    test::drainEvents();
    EXPECT_TRUE(engine->call(0).stopRequested);
    // Two seconds put the one-second throttle out of the way, so only the held-back final can keep
    // the two partials below from making a request.
    clock->advance(2s);
    submit(q("Good morning. Let us begin. Now"), false);
    submit(q("Good morning. Let us begin. Now then"), false);
    clock->advance(2s);
    test::drainEvents();
    EXPECT_EQ(engine->callCount(), 1);

    // A raw partial extends it again. The request cancelled while held back ends with an error of
    // the engine's own: it was cancelled here, so it is neither reported nor retried.
    // The candidate it carried was never delivered, so it goes out once more.
    scheduler->clearFinalPending(id);
    engine->fail(0, Error(q("취소됨")));
    test::drainEvents();
    EXPECT_TRUE(failures.empty());
    ASSERT_EQ(engine->callCount(), 2);
    EXPECT_EQ(engine->call(1).texts, QStringList{q("Good morning.")});
    engine->answerWithEcho(1);

    // The gate starts over: the first partial only seeds it, the second yields a candidate.
    clock->advance(2s);
    submit(q("Good morning. Let us begin. Now then, the"), false);
    EXPECT_EQ(engine->callCount(), 2);
    // The candidate holds the two sentences that both partials have finished. `Now then, the
    // agenda.` is finished only in the second one and is left out.
    submit(q("Good morning. Let us begin. Now then, the agenda."), false);
    ASSERT_EQ(engine->callCount(), 3);
    EXPECT_EQ(engine->call(2).texts, (QStringList{q("Good morning."), q("Let us begin.")}));
}

TEST_F(SchedulerTest, CancelledPartialEndingWithCancellationIsNotReported) {
    submit(q("Good morning. Let"), false);
    submit(q("Good morning. Let us"), false);
    // Marking and clearing back to back lets the cancelled call end when the segment is live
    // again. Its end must still be known as the scheduler's own doing, or it would be reported as
    // a failure. The clock stands still, so the count is taken within the first second.
    scheduler->markFinalPending(id);
    scheduler->clearFinalPending(id);  // live again before the cancellation lands
    test::drainEvents();
    EXPECT_TRUE(engine->call(0).stopRequested);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(engine->callCount(), 1);
}

TEST_F(SchedulerTest, RealFailuresAreReportedAfterOneRetry) {
    submit(q("Will this work?"), true);
    // The retry starts without any clock movement. The first error is swallowed, and only the
    // error of the second attempt reaches the caller.
    engine->fail(0, Error(q("서버 오류")));
    test::drainEvents();
    EXPECT_TRUE(failures.empty());
    ASSERT_EQ(engine->callCount(), 2);
    engine->fail(1, Error(q("서버 오류 2")));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, id);
    EXPECT_EQ(failureText(0), q("서버 오류 2"));
    EXPECT_EQ(engine->callCount(), 2);

    // A count mismatch is a failure of its own kind, also after one retry.
    const QUuid other = QUuid::createUuid();
    // From here on the engine answers by itself with one text, whatever it is asked. The retry
    // gets the same short answer, so the count goes from 2 to 4 within one submission.
    engine->setResponder([](const QStringList&, const QString&) { return std::optional<QStringList>(QStringList{q("only one")}); });
    submit(q("First. Second. Third."), true, other);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(engine->callCount(), 4);
    try {
        std::rethrow_exception(failures[1].second);
    } catch (const TranslationSchedulerError& e) {
        EXPECT_EQ(e.kind(), TranslationSchedulerError::Kind::resultCountMismatch);
        EXPECT_EQ(e.expected(), 3);
        EXPECT_EQ(e.actual(), 1);
    }
}

TEST_F(SchedulerTest, FailedFinalIsRequestedAgainWhenAPartialCompletes) {
    engine->setEndsCallsOnStop(false);
    submit(q("Alpha beta. Gamma"), false);
    submit(q("Alpha beta. Gamma delta"), false);
    submit(q("Alpha beta. Gamma delta."), true);
    ASSERT_EQ(engine->callCount(), 2);
    // Call 1 is the final and call 2 its only retry. When both have failed the error is reported,
    // while call 0, the cancelled partial, is still open.
    engine->fail(1, Error(q("실패")));
    engine->fail(2, Error(q("실패")));
    ASSERT_EQ(failures.size(), 1u);
    engine->answer(0, {q("late partial")});  // dropped, and the final goes out again
    test::drainEvents();
    ASSERT_EQ(engine->callCount(), 4);
    EXPECT_EQ(engine->call(3).texts, (QStringList{q("Alpha beta."), q("Gamma delta.")}));
    engine->answerWithEcho(3);
    ASSERT_EQ(delivered.size(), 1u);
}

TEST_F(SchedulerTest, RemovedSegmentGetsNoCallback) {
    submit(q("Remove me."), true);
    submit(q("Fail me."), true, QUuid::createUuid());
    // Call 0 belongs to the removed segment and call 1 to the other one, so the fresh submission
    // below becomes call 2. Its text is the same as before, yet it is requested again.
    scheduler->remove(id);
    engine->answerWithEcho(0);
    EXPECT_TRUE(delivered.empty());
    EXPECT_FALSE(scheduler->hasState(id));
    // A new submission for the id starts afresh.
    submit(q("Remove me."), true);
    ASSERT_EQ(engine->callCount(), 3);
    engine->answerWithEcho(2);
    EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(SchedulerTest, NothingAfterStop) {
    const QUuid other = QUuid::createUuid();
    // Calls stay open after the stop, so a late answer and a late error can both be tried against
    // the stopped scheduler.
    engine->setEndsCallsOnStop(false);
    submit(q("Running final."), true);
    submit(q("Partial one. Two"), false, other);
    submit(q("Partial one. Two three"), false, other);
    ASSERT_EQ(engine->callCount(), 2);
    scheduler->stop();
    test::drainEvents();
    EXPECT_TRUE(engine->call(0).stopRequested);
    EXPECT_TRUE(engine->call(1).stopRequested);
    engine->answerWithEcho(0);
    engine->fail(1, Error(q("late")));
    test::drainEvents();
    submit(q("After stop."), true);
    scheduler->markFinalPending(id);
    clock->advance(5s);
    test::drainEvents();
    EXPECT_EQ(engine->callCount(), 2);
    EXPECT_TRUE(delivered.empty());
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(scheduler->isStopped());
}

TEST_F(SchedulerTest, DestroyedSchedulerDropsRunningResults) {
    submit(q("Still running."), true);
    // No stop() comes first: destruction alone must cut the callbacks off from a call that the
    // engine, kept alive by the fixture, still holds.
    scheduler.reset();
    engine->answerWithEcho(0);
    clock->advance(5s);
    test::drainEvents();
    EXPECT_TRUE(delivered.empty());
}

TEST_F(SchedulerTest, BlankFinalIsIgnored) {
    submit(q("Hello there. How"), false);
    // A blank final neither closes the segment nor resets the gate. The partial before it still
    // counts as the first of two, so the next one is enough for a candidate.
    submit(q(" \n "), true);
    submit(q("Hello there. How are"), false);  // still live: the gate hands out a candidate
    ASSERT_EQ(engine->callCount(), 1);
    EXPECT_EQ(engine->call(0).texts, QStringList{q("Hello there.")});
}

TEST_F(SchedulerTest, ThrottledPartialGoesOutWhenTheSecondIsOver) {
    submit(q("One. Two"), false);
    submit(q("One. Two."), false);  // candidate "One."
    ASSERT_EQ(engine->callCount(), 1);
    clock->advance(200ms);
    engine->answerWithEcho(0);
    submit(q("One. Two. Three"), false);  // candidate "One. Two." within the second: throttled
    EXPECT_EQ(engine->callCount(), 1);
    // The second runs from the start of call 0, not from its answer at 200 ms. Here the clock
    // reaches 999 ms and nothing may go out; one more millisecond completes it.
    clock->advance(799ms);
    test::drainEvents();
    EXPECT_EQ(engine->callCount(), 1);
    clock->advance(1ms);
    test::drainEvents();
    ASSERT_EQ(engine->callCount(), 2);
    EXPECT_EQ(engine->call(1).texts, (QStringList{q("One."), q("Two.")}));

    // A final cancels a pending throttle: nothing more than the final goes out.
    engine->answerWithEcho(1);
    submit(q("One. Two. Three. Four"), false);
    submit(q("One. Two. Three. Four."), false);  // throttled again
    // Call 1 started at 1000 ms, so the partials above would have to wait until 2000 ms. The final
    // goes out without waiting, and the 3 seconds below show that no throttled request follows it.
    submit(q("One. Two. Three. Four. Five."), true);
    clock->advance(3s);
    test::drainEvents();
    ASSERT_EQ(engine->callCount(), 3);
    EXPECT_EQ(engine->call(2).texts.size(), 5);
}

TEST_F(SchedulerTest, StableDraftPolicyGatesDrafts) {
    make(PartialTranslationPolicy::stableDraft);
    submit(q("we should move the meet"), false);
    // The drafts agree letter by letter up to `meet`, but the candidate ends with the last whole
    // word they share, so a word still being spoken is not sent.
    submit(q("we should move the meeting"), false);
    ASSERT_EQ(engine->callCount(), 1);
    EXPECT_EQ(engine->call(0).texts, QStringList{q("we should move the")});
}

// A long session's answered finals are not all remembered: the scheduler keeps at most the newest
// `maxSettledSegments` of them, and those it keeps are still not asked again. Segments that still
// wait for something are never forgotten.
TEST_F(SchedulerTest, LongSessionKeepsOnlyTheNewestSettledSegments) {
    engine->setResponder([](const QStringList& texts, const QString& target) {
        QStringList out;
        for (const auto& t : texts) out << test::FakeTranslationEngine::echo(t, target);
        return std::optional<QStringList>(out);
    });
    // This segment's partial is translated but its final is still to come. It therefore counts as
    // waiting and must outlast all the finals below.
    const QUuid waiting = QUuid::createUuid();
    submit(q("Still being said. And"), false, waiting);
    submit(q("Still being said. And more"), false, waiting);
    const int total = 3 * static_cast<int>(TranslationScheduler::maxSettledSegments);
    std::vector<QUuid> ids;
    qsizetype mostStates = 0;
    for (int i = 0; i < total; ++i) {
        ids.push_back(QUuid::createUuid());
        submit(QStringLiteral("Line %1.").arg(i), true, ids.back());
        // Sampled after every submission, because the count at the end would hide a moment above
        // the limit. The one state allowed beyond the limit is the waiting segment.
        mostStates = std::max(mostStates, scheduler->stateCount());
    }
    EXPECT_EQ(mostStates, qsizetype(TranslationScheduler::maxSettledSegments) + 1);
    ASSERT_EQ(delivered.size(), std::size_t(total) + 1);
    EXPECT_TRUE(scheduler->hasState(waiting));
    EXPECT_FALSE(scheduler->hasState(ids.front()));
    ASSERT_TRUE(scheduler->hasState(ids.back()));

    // The newest final again: already answered, no new request.
    const int calls = engine->callCount();
    submit(QStringLiteral("Line %1.").arg(total - 1), true, ids.back());
    EXPECT_EQ(engine->callCount(), calls);
    // The waiting segment's final still goes out.
    submit(q("Still being said. And more."), true, waiting);
    EXPECT_EQ(engine->callCount(), calls + 1);
}
