/*
 * Checks how short final results from speech recognition are joined into longer ones. A final is
 * held as pending and shown as a partial under its own id; later finals and raw partials extend it
 * when gap, length, span, language and punctuation allow, or else close it. A flush commits the
 * pending text, or retracts it when it is only a short filler word. Events go in through ingest,
 * and most tests compare the events that come out as text lines. The caller is responsible for the
 * flush timer, which the last test imitates.
 */
#include "pipeline/transcript_boundary_coalescer.h"

#include "core/clock.h"
#include "event_text.h"

#include <gtest/gtest.h>

using namespace velunt;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }
std::optional<QString> none() { return std::nullopt; }

// One step of a table: an event in (or a flush), the events out.
struct Step {
    enum Kind { event, flush, teardown } kind = event;
    STTEvent in = STTReady{};
    QStringList out;
};

class CoalescerTable : public ::testing::Test {
protected:
    // The writer has to be declared before the ids, since members are initialized in order and the
    // ids call its name method. Afterwards it prints these ids as their letters, so "partial A
    // 'one' 0 -" is a partial under A that starts at 0 with no language.
    test::EventWriter w;
    QUuid A = w.name("A"), B = w.name("B"), X = w.name("X"), Y = w.name("Y");
    TranscriptBoundaryCoalescer coalescer;

    // Steps run on the fixture's single coalescer, and a test may call this several times to look
    // at its state in between. A failed step does not stop the following ones.
    void run(const std::vector<Step>& steps) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            QStringList out;
            switch (steps[i].kind) {
            case Step::event: out = w(coalescer.ingest(steps[i].in)); break;
            case Step::flush:
                if (auto e = coalescer.flush()) out << w(*e);
                break;
            case Step::teardown:
                if (auto e = coalescer.flushForTeardown()) out << w(*e);
                break;
            }
            EXPECT_EQ(out, steps[i].out) << "step " << i;
        }
    }
    Step in(STTEvent e, QStringList out) { return Step{Step::event, std::move(e), std::move(out)}; }
    Step flush(QStringList out) { return Step{Step::flush, STTReady{}, std::move(out)}; }
    Step teardown(QStringList out) { return Step{Step::teardown, STTReady{}, std::move(out)}; }
};

}  // namespace

TEST_F(CoalescerTable, FragmentsJoinUntilFlush) {
    // B starts 0.3 s after A ends and is appended under A's id, so B never appears on its own. The
    // committed final runs from the start of A to the end of B, and a second flush finds nothing.
    run({
        in(STTFinal{A, q("we need to"), 0.0, 1.2, none()}, {"partial A 'we need to' 0 -"}),
        in(STTFinal{B, q("finish this today."), 1.5, 2.8, none()}, {"partial A 'we need to finish this today.' 0 -"}),
        flush({"final A 'we need to finish this today.' 0-2.8 -"}),
        flush({}),
    });
    EXPECT_FALSE(coalescer.hasPending());
}

// The gap of 0.5 s would allow a join, but a full stop followed by a capital letter starts a new
// sentence. A is committed with its own times, and B becomes the pending final in the same call.
TEST_F(CoalescerTable, SentenceEndFollowedByCapitalIsABoundary) {
    run({
        in(STTFinal{A, q("done."), 0.0, 1.0, none()}, {"partial A 'done.' 0 -"}),
        in(STTFinal{B, q("Next topic"), 1.5, 2.5, none()}, {"final A 'done.' 0-1 -", "partial B 'Next topic' 1.5 -"}),
    });
    EXPECT_EQ(coalescer.pendingID(), B);
}

// A lowercase start shows that the recognizer ended the sentence too early, so the fragments join
// and the full stop is removed from the middle.
TEST_F(CoalescerTable, LowercaseContinuationDropsTheFullStop) {
    run({
        in(STTFinal{A, q("done."), 0.0, 1.0, none()}, {"partial A 'done.' 0 -"}),
        in(STTFinal{B, q("next topic"), 1.5, 2.5, none()}, {"partial A 'done next topic' 0 -"}),
    });
}

// An ellipsis counts as a pause, not as a sentence end, so even a capital may follow. Both forms,
// three dots and the single character, are removed in the join.
TEST_F(CoalescerTable, EllipsisAllowsCapitalContinuation) {
    run({
        in(STTFinal{A, q("I think..."), 0.0, 1.0, none()}, {"partial A 'I think...' 0 -"}),
        in(STTFinal{B, q("Maybe later"), 1.5, 2.5, none()}, {"partial A 'I think Maybe later' 0 -"}),
    });
    TranscriptBoundaryCoalescer other;
    other.ingest(STTFinal{A, q("그러니까…"), 0.0, 1.0, none()});
    auto out = w(other.ingest(STTFinal{B, q("다음 주에"), 1.2, 2.0, none()}));
    EXPECT_EQ(out, QStringList{"partial A '그러니까 다음 주에' 0 -"});
}

// Each limit: the value just inside merges, just outside does not.
TEST(Coalescer, BoundaryLimits) {
    struct Case {
        const char* what;
        STTFinal first;
        STTFinal second;
        bool merges;
    };
    const QString a109(109, u'a');
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    // Each row varies one limit and keeps the others harmless. The length includes the joining
    // blank: 109 + 1 + 110 is 220 and fits, one more does not. The gap runs from the end of the
    // first to the start of the second, the span from the first start to the last end. A fragment
    // with its end before its start counts as ending at its start, here 11, so the span is 11 s.
    // Languages are compared without region, and a missing code fits any other.
    const std::vector<Case> cases = {
        {"gap of exactly 2 s", {a, "one", 0.0, 1.0, {}}, {b, "two", 3.0, 3.5, {}}, true},
        {"gap of 2.01 s", {a, "one", 0.0, 1.0, {}}, {b, "two", 3.01, 3.5, {}}, false},
        {"overlap counts as no gap", {a, "one", 0.0, 5.0, {}}, {b, "two", 2.0, 6.0, {}}, true},
        {"220 characters", {a, a109, 0, 1, {}}, {b, QString(110, u'b'), 1, 2, {}}, true},
        {"221 characters", {a, a109, 0, 1, {}}, {b, QString(111, u'b'), 1, 2, {}}, false},
        {"220 Korean characters", {a, QString(109, QChar(0xAC00)), 0, 1, {}}, {b, QString(110, QChar(0xAC01)), 1, 2, {}}, true},
        {"span of exactly 15 s", {a, "one", 0.0, 10.0, {}}, {b, "two", 11.0, 15.0, {}}, true},
        {"span over 15 s", {a, "one", 0.0, 10.0, {}}, {b, "two", 11.0, 15.5, {}}, false},
        {"end before start uses start", {a, "one", 0.0, 10.0, {}}, {b, "two", 11.0, 5.0, {}}, true},
        {"en-US and en-GB", {a, "one", 0, 1, "en-US"}, {b, "two", 1, 2, "en-GB"}, true},
        {"en and ko", {a, "one", 0, 1, "en"}, {b, "둘", 1, 2, "ko"}, false},
        {"missing code on the pending side", {a, "one", 0, 1, {}}, {b, "two", 1, 2, "ko"}, true},
        {"missing code on the fragment", {a, "one", 0, 1, "en"}, {b, "two", 1, 2, {}}, true},
        {"terminator then capital", {a, "Done.", 0, 1, {}}, {b, "Next", 1, 2, {}}, false},
        {"terminator then lowercase", {a, "Done.", 0, 1, {}}, {b, "next", 1, 2, {}}, true},
        {"terminator then no letter", {a, "Done.", 0, 1, {}}, {b, "42", 1, 2, {}}, false},
        {"terminator then Korean (no case)", {a, "끝났습니다.", 0, 1, {}}, {b, "다음", 1, 2, {}}, false},
        {"closing quote after terminator", {a, "He said \"no.\"", 0, 1, {}}, {b, "Then", 1, 2, {}}, false},
        {"question mark in corner bracket", {a, "「本当？」", 0, 1, {}}, {b, "はい", 1, 2, {}}, false},
        {"no terminator, capital", {a, "we met", 0, 1, {}}, {b, "Tom", 1, 2, {}}, true},
    };
    for (const auto& c : cases) {
        TranscriptBoundaryCoalescer coalescer;
        coalescer.ingest(c.first);
        const auto out = coalescer.ingest(c.second);
        ASSERT_FALSE(out.isEmpty()) << c.what;
        // A merge shows the joined text under the first id; a boundary closes the first final.
        const bool merged = out.size() == 1 && std::holds_alternative<STTPartial>(out[0]) &&
                            std::get<STTPartial>(out[0]).id == a;
        EXPECT_EQ(merged, c.merges) << c.what;
        if (!c.merges) {
            ASSERT_EQ(out.size(), 2) << c.what;
            EXPECT_TRUE(std::holds_alternative<STTFinal>(out[0])) << c.what;
            EXPECT_EQ(std::get<STTPartial>(out[1]).id, b) << c.what;
        }
    }
}

// The pending final starts without a language and takes en-GB from B. The en-US of X is compatible
// but does not replace it, so the code stays the same once it is set.
TEST_F(CoalescerTable, LanguageOfPendingComesFromFirstCodeSeen) {
    run({
        in(STTFinal{A, q("one"), 0, 1, none()}, {"partial A 'one' 0 -"}),
        in(STTFinal{B, q("two"), 1, 2, QStringLiteral("en-GB")}, {"partial A 'one two' 0 en-GB"}),
        in(STTFinal{X, q("three"), 2, 3, QStringLiteral("en-US")}, {"partial A 'one two three' 0 en-GB"}),
        flush({"final A 'one two three' 0-3 en-GB"}),
    });
}

TEST(Coalescer, FillerWordsAreWithdrawnAtFlush) {
    struct Case {
        const char* text;
        double duration;
        bool withdrawn;
    };
    // Text counts as filler only if all of it is one listed word, ignoring case, outer blanks and
    // punctuation: "Um." does, "umm" and "um, okay" do not. It must also be short: 0.75 s is
    // withdrawn and 0.8 s is kept.
    const Case cases[] = {
        {"um", 0.5, true},     {"Um.", 0.75, true},  {"  so,  ", 0.3, true}, {"그리고", 0.7, true},
        {"음...", 0.2, true},   {"um", 0.8, false},   {"um, okay", 0.5, false}, {"umm", 0.5, false},
        {"그리고요", 0.5, false}, {"well", 0.0, true},
    };
    for (const auto& c : cases) {
        TranscriptBoundaryCoalescer coalescer;
        const QUuid id = QUuid::createUuid();
        coalescer.ingest(STTFinal{id, q(c.text), 10.0, 10.0 + c.duration, std::nullopt});
        ASSERT_TRUE(coalescer.needsFlush());
        const auto out = coalescer.flush();
        ASSERT_TRUE(out.has_value()) << c.text;
        // The word was already shown as a partial when it was ingested, so it must be retracted
        // explicitly; dropping it silently would leave it on screen.
        EXPECT_EQ(std::holds_alternative<STTRetract>(*out), c.withdrawn) << c.text;
        EXPECT_FALSE(coalescer.hasPending());
    }
}

// While a raw partial is attached, the pending final waits for that partial's outcome, and a flush
// emits nothing.
TEST_F(CoalescerTable, RawPartialMergesIntoPendingFinal) {
    run({
        in(STTFinal{A, q("so the plan is"), 0.0, 1.0, none()}, {"partial A 'so the plan is' 0 -"}),
        in(STTPartial{X, q("to ship"), 1.8, none()}, {"partial A 'so the plan is to ship' 0 -"}),
    });
    EXPECT_EQ(coalescer.activeRawID(), X);
    EXPECT_FALSE(coalescer.needsFlush());
    // Each version of X is joined to the settled text of A, not to the previous join, so "to ship
    // fri" replaces "to ship". The final of X merges without an event, and its last word,
    // "friday", first appears with the flush.
    run({
        flush({}),
        in(STTPartial{X, q("to ship fri"), 1.8, none()}, {"partial A 'so the plan is to ship fri' 0 -"}),
        in(STTFinal{X, q("to ship friday"), 1.8, 2.6, none()}, {}),
    });
    EXPECT_FALSE(coalescer.activeRawID().has_value());
    EXPECT_TRUE(coalescer.needsFlush());
    run({flush({"final A 'so the plan is to ship friday' 0-2.6 -"})});
}

// Retracting the attached partial shows A's settled text again, under A's id, because X was never
// shown under its own. An unrelated retract passes through unchanged.
TEST_F(CoalescerTable, RetractedRawPartialRevertsToPendingText) {
    run({
        in(STTFinal{A, q("so the plan is"), 0.0, 1.0, none()}, {"partial A 'so the plan is' 0 -"}),
        in(STTPartial{X, q("uh"), 1.5, none()}, {"partial A 'so the plan is uh' 0 -"}),
        in(STTRetract{X}, {"partial A 'so the plan is' 0 -"}),
        in(STTRetract{Y}, {"retract Y"}),
        flush({"final A 'so the plan is' 0-1 -"}),
    });
}

TEST_F(CoalescerTable, AttachedRawPartialThatCannotMergeClosesThePending) {
    // A ends at 1.0, so X at 1.5 is within the gap limit, but its revised start of 3.5 is 2.5 s
    // away. The final for A holds only "one"; the words that X had added go on under X's own id.
    run({
        in(STTFinal{A, q("one"), 0.0, 1.0, none()}, {"partial A 'one' 0 -"}),
        in(STTPartial{X, q("two"), 1.5, none()}, {"partial A 'one two' 0 -"}),
        // The same raw partial, now past the 2 s gap: the pending final is closed.
        in(STTPartial{X, q("two three"), 3.5, none()}, {"final A 'one' 0-1 -", "partial X 'two three' 3.5 -"}),
    });
    EXPECT_FALSE(coalescer.hasPending());
    EXPECT_EQ(coalescer.visibleRawPartialID(), X);
    // Its final is already on screen: it is held back without an event.
    run({in(STTFinal{X, q("two three four"), 3.5, 4.5, none()}, {})});
    EXPECT_EQ(coalescer.pendingID(), X);
}

TEST_F(CoalescerTable, UnattachedRawPartialThatCannotMergeLeavesVisibleIdAlone) {
    run({
        in(STTFinal{A, q("Done."), 0.0, 1.0, none()}, {"partial A 'Done.' 0 -"}),
        in(STTPartial{X, q("next"), 1.5, none()}, {"partial A 'Done next' 0 -"}),
        in(STTRetract{X}, {"partial A 'Done.' 0 -"}),
        in(STTPartial{Y, q("Next"), 1.6, none()}, {"final A 'Done.' 0-1 -", "partial Y 'Next' 1.6 -"}),
    });
    EXPECT_EQ(coalescer.visibleRawPartialID(), X);
}

// With nothing pending, raw partials keep their own id and go out unchanged. The final of X is
// trimmed and held without an event, since X is already visible, and the flush then commits the
// trimmed text.
TEST_F(CoalescerTable, RawPartialWithoutPendingPassesThrough) {
    run({
        in(STTReady{}, {"ready"}),
        in(STTPartial{X, q("hel"), 0.0, QStringLiteral("en")}, {"partial X 'hel' 0 en"}),
        in(STTPartial{X, q("hello"), 0.0, QStringLiteral("en")}, {"partial X 'hello' 0 en"}),
        in(STTFinal{X, q(" hello there "), 0.0, 1.0, QStringLiteral("en")}, {}),
        flush({"final X 'hello there' 0-1 en"}),
        in(STTRetract{Y}, {"retract Y"}),
    });
}

TEST_F(CoalescerTable, DiscardForgetsPendingAndVisible) {
    struct Case {
        const char* what;
        bool attached;  // X still attached to the pending final, or only visible
        QUuid id;
        bool known;
    };
    const QUuid other = QUuid::createUuid();
    // Any id that the coalescer knows, pending or visible, clears both at once and returns true.
    // An unknown id returns false and leaves both in place.
    const Case cases[] = {
        {"pending id", true, A, true},           {"attached raw partial", true, X, true},
        {"other id", true, other, false},        {"visible raw partial drops the pending too", false, X, true},
        {"pending id, X only visible", false, A, true}, {"other id, X only visible", false, other, false},
    };
    for (const auto& c : cases) {
        TranscriptBoundaryCoalescer k;
        k.ingest(STTFinal{A, q("one"), 0, 1, std::nullopt});
        k.ingest(STTPartial{X, q("two"), 1.5, std::nullopt});
        // A retract detaches X but keeps it as the visible id, which gives the second starting
        // state of the table.
        if (!c.attached) k.ingest(STTRetract{X});
        ASSERT_EQ(k.activeRawID().has_value(), c.attached);
        ASSERT_EQ(k.visibleRawPartialID(), X);
        EXPECT_EQ(k.discard(c.id), c.known) << c.what;
        EXPECT_EQ(k.hasPending(), !c.known) << c.what;
        EXPECT_EQ(k.visibleRawPartialID().has_value(), !c.known) << c.what;
    }
    // Only a visible raw partial, no pending final.
    TranscriptBoundaryCoalescer k;
    k.ingest(STTPartial{Y, q("y"), 0, std::nullopt});
    EXPECT_TRUE(k.discard(Y));
    EXPECT_FALSE(k.visibleRawPartialID().has_value());
    // The first discard has already forgotten Y, so repeating it reports an unknown id.
    EXPECT_FALSE(k.discard(Y));
}

// Stop, pause and restart must not lose text the engine settled, even while a raw partial is
// attached to the pending final.
TEST_F(CoalescerTable, TeardownFlushCommitsPendingFinal) {
    // An ordinary flush is held back by the attached X, but teardown cannot wait. It commits A's
    // settled text and leaves out "to ship", which was still only a partial. A second teardown has
    // nothing to commit.
    run({
        in(STTFinal{A, q("so the plan is"), 0.0, 1.0, none()}, {"partial A 'so the plan is' 0 -"}),
        in(STTPartial{X, q("to ship"), 1.8, none()}, {"partial A 'so the plan is to ship' 0 -"}),
        flush({}),
        teardown({"final A 'so the plan is' 0-1 -"}),
        teardown({}),
    });
    EXPECT_FALSE(coalescer.hasPending());
    EXPECT_FALSE(coalescer.visibleRawPartialID().has_value());

    // The filler rule holds at teardown too: "um" lasts 0.3 s and is retracted, not committed. The
    // same coalescer accepts new finals after a teardown.
    run({
        in(STTFinal{B, q("um"), 5.0, 5.3, none()}, {"partial B 'um' 5 -"}),
        teardown({"retract B"}),
        in(STTFinal{Y, q("Fine."), 6.0, 7.0, none()}, {"partial Y 'Fine.' 6 -"}),
        teardown({"final Y 'Fine.' 6-7 -"}),
    });
}

TEST(Coalescer, JoinFragments) {
    struct Case {
        const char* a;
        const char* b;
        const char* joined;
    };
    // A full stop goes only before a lowercase letter, and a leading quote is skipped to find that
    // letter. Before a capital or a digit it stays, and "!" stays even before lowercase. An
    // ellipsis is always removed here. The blank in front of it is not, so "one …" and "two" end
    // up with two blanks between them. If one side is empty, no joining blank is added.
    const Case cases[] = {
        {"", " two ", "two"},       {" one ", "", "one"},           {"one.", "two", "one two"},
        {"one.", "Two", "one. Two"}, {"one...", "Two", "one Two"},   {"one …", "two", "one  two"},
        {"...", "two", "two"},      {"one!", "two", "one! two"},    {"one.", "42", "one. 42"},
        {"one.", "\"two", "one \"two"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranscriptBoundaryCoalescer::joinFragments(q(c.a), q(c.b)), q(c.joined)) << c.a << "|" << c.b;
}

// The session controller's flush timer, as a lane sees it: re-armed after every event while a
// pending final has no raw partial attached, released after 1.5 s without news.
TEST(Coalescer, PendingFinalReleasedAfterQuietPeriod) {
    ManualClock clock;
    test::EventWriter w;
    const QUuid A = w.name("A"), X = w.name("X");
    TranscriptBoundaryCoalescer coalescer;
    TimerHandle timer;
    QStringList committed;
    // The events are collected first, and the old timer is cancelled on every event, even when no
    // new one follows. needsFlush is asked after the ingest because the event may just have
    // attached or released a raw partial. The callback uses local state by reference, which works
    // because the manual clock runs it inside advance.
    auto ingest = [&](const STTEvent& e) {
        committed << w(coalescer.ingest(e));
        timer.cancel();
        if (coalescer.needsFlush())
            timer = clock.schedule(std::chrono::milliseconds(1500), [&] {
                if (auto out = coalescer.flush()) committed << w(*out);
            });
    };

    // The timer from this final would fire at 1500 ms. The partial arrives at 1400 ms and cancels
    // it, so the 5 s that follow commit nothing.
    ingest(STTFinal{A, q("we need to"), 0.0, 1.2, std::nullopt});
    clock.advance(std::chrono::milliseconds(1400));
    ingest(STTPartial{X, q("finish"), 2.5, std::nullopt});  // attached: no timer
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(committed, (QStringList{"partial A 'we need to' 0 -", "partial A 'we need to finish' 0 -"}));
    // Settles X and starts a fresh 1500 ms period. It emits no event, so the count is still 2
    // after 1499 ms, and the next millisecond releases the joined final.
    ingest(STTFinal{X, q("finish this today."), 2.5, 3.0, std::nullopt});
    clock.advance(std::chrono::milliseconds(1499));
    EXPECT_EQ(committed.size(), 2);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(committed.last(), QStringLiteral("final A 'we need to finish this today.' 0-3 -"));
    // The timer is not armed again after it fires, so more quiet time adds nothing.
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(committed.size(), 3);
}
