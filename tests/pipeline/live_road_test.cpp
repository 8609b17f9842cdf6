// The pipeline pieces wired the way the session controller wires them: per-lane boundary
// coalescers with their 1.5 s flush, the assembler, the echo stabilizer, the store and a
// translation scheduler, with one removal order for every id that leaves.

#include "core/clock.h"
#include "pipeline/segment_assembler.h"
#include "pipeline/speaker_transcript_stabilizer.h"
#include "pipeline/subtitle_store.h"
#include "pipeline/transcript_boundary_coalescer.h"
#include "pipeline/translation_scheduler.h"

#include "support/fake_translation_engine.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <map>

using namespace velunt;
using namespace std::chrono_literals;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

// Fixture that plays the controller's part. receive() passes a raw event through its lane's
// coalescer, commit() carries each resulting event through assembler, stabilizer, store and
// scheduler, and removeEverywhere() takes an id out of all of them.
class LiveRoad : public ::testing::Test {
protected:
    // Time moves through advance(), so a test can stop 1 ms short of a flush.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<test::FakeTranslationEngine> engine = std::make_shared<test::FakeTranslationEngine>();
    std::map<TranscriptAudioSource, TranscriptBoundaryCoalescer> coalescers;
    // Indexing creates an empty handle on first use, and rearmFlush() cancels it straight away, so
    // cancelling an empty handle has to be harmless.
    std::map<TranscriptAudioSource, TimerHandle> flushTimers;
    SegmentAssembler assembler;
    SpeakerTranscriptStabilizer stabilizer;
    SubtitleStore store;
    QStringList removed;
    // Declared last so that it is built after the engine and clock it takes, and destroyed before
    // the assembler and store its callback writes to.
    TranslationScheduler scheduler{engine,
                                   QStringLiteral("ko"),
                                   PartialTranslationPolicy::completedSentences,
                                   [this](const QUuid& id, const QString& text) {
                                       // Both copies are updated: commit() upserts the segment the
                                       // assembler returns, so a translation known to the store
                                       // alone would be absent from the next upsert.
                                       assembler.setTranslation(text, id);
                                       store.setTranslation(text, id);
                                   },
                                   {},
                                   clock};

    void TearDown() override {
        // Runs after teardown() too in the stop test, so stopping twice must work. Draining after
        // each step lets queued work run while the members still exist.
        scheduler.stop();
        test::drainEvents();
        engine->cancelAllWaiting();
        test::drainEvents();
    }

    void receive(TranscriptAudioSource lane, const STTEvent& raw) {
        auto& coalescer = coalescers[lane];
        const auto out = coalescer.ingest(raw);
        // The mark has to be set before commit() submits the held text; otherwise a finished
        // sentence still waiting to be flushed would go out for translation as a partial.
        if (std::holds_alternative<STTFinal>(raw) && coalescer.pendingID())
            scheduler.markFinalPending(*coalescer.pendingID());
        // A new partial reopens the text, so the mark is lifted for the ids the coalescer emits,
        // again before they are submitted.
        if (std::holds_alternative<STTPartial>(raw))
            for (const auto& e : out)
                if (auto* p = std::get_if<STTPartial>(&e)) scheduler.clearFinalPending(p->id);
        for (const auto& e : out) commit(lane, e);
        // Comes after the commits, because they can discard what the coalescer was holding and so
        // change whether a flush is needed.
        rearmFlush(lane);
        test::drainEvents();
    }

    void rearmFlush(TranscriptAudioSource lane) {
        // Cancelling first means each event on the lane restarts the full 1.5 s, and no lane has
        // two flushes waiting.
        flushTimers[lane].cancel();
        if (!coalescers[lane].needsFlush()) return;
        flushTimers[lane] = clock->schedule(1500ms, [this, lane] {
            if (auto e = coalescers[lane].flush()) commit(lane, *e);
        });
    }

    void commit(TranscriptAudioSource lane, const STTEvent& event) {
        if (auto* r = std::get_if<STTRetract>(&event)) return removeEverywhere(r->id);
        if (std::holds_alternative<STTReady>(event)) return store.setPhase(PipelinePhase::listening());
        const auto role = lane == TranscriptAudioSource::system ? TranscriptSpeakerRole::remote : TranscriptSpeakerRole::me;
        // The dereferences below rely on apply() returning a segment for partials and finals; the
        // two kinds that return nothing have already left above.
        const auto segment = assembler.apply(event, lane, role, languageCode(event).value_or(QStringLiteral("en")), 1.0);
        const auto verdict = stabilizer.observe(*segment);
        // An empty verdict rejects the segment itself, which the assembler already holds by now,
        // so it must be removed and not just skipped. Otherwise the verdict lists other ids to
        // drop, possibly none.
        if (!verdict) return removeEverywhere(segment->id);
        for (const QUuid& id : *verdict) removeEverywhere(id);
        store.upsert(*segment);
        scheduler.submit(segment->id, segment->originalText, segment->isFinal);
    }

    void removeEverywhere(const QUuid& id) {
        // All lanes are searched, since an echo sits in a different lane from the event that
        // exposes it. Text left in a coalescer would be committed again by its flush.
        for (auto& [lane, coalescer] : coalescers)
            if (coalescer.discard(id)) flushTimers[lane].cancel();
        assembler.remove(id);
        store.remove(id);
        stabilizer.remove(id);
        scheduler.remove(id);
        removed << id.toString();
    }

    void teardown() {
        for (auto& [lane, coalescer] : coalescers) {
            flushTimers[lane].cancel();
            // Discarding during this commit does not erase map entries, so the loop's iterators
            // stay valid; the map is cleared after it. The scheduler stops last because commit()
            // still submits to it.
            if (auto e = coalescer.flushForTeardown()) commit(lane, *e);
        }
        coalescers.clear();
        scheduler.stop();
    }

    // Returns null when the store does not list the id. Look it up again after each step, as a
    // change to the store may invalidate the pointer.
    const SubtitleSegment* shown(const QUuid& id) const {
        for (const auto& s : store.recent())
            if (s.id == id) return &s;
        return nullptr;
    }
};

constexpr auto sys = TranscriptAudioSource::system;
constexpr auto mic = TranscriptAudioSource::microphone;

}  // namespace

TEST_F(LiveRoad, HeldBackFinalIsShownMergedFlushedAndTranslatedOnce) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    receive(sys, STTReady{});
    EXPECT_EQ(store.phase(), PipelinePhase::listening());

    receive(sys, STTFinal{a, q("We need to"), 0.0, 1.2, QStringLiteral("en")});
    ASSERT_NE(shown(a), nullptr);
    // The event was final, but the coalescer holds it back and passes it on as unfinished text.
    EXPECT_FALSE(shown(a)->isFinal);
    receive(sys, STTFinal{b, q("finish this today."), 1.5, 2.8, QStringLiteral("en")});
    // The second final is joined to the first under the first one's id, so b never gets a segment
    // of its own.
    EXPECT_EQ(shown(a)->originalText, q("We need to finish this today."));
    EXPECT_EQ(shown(b), nullptr);
    // Shown, but held back: its finished sentence is not translated as a partial.
    EXPECT_EQ(engine->callCount(), 0);

    clock->advance(1499ms);
    EXPECT_FALSE(shown(a)->isFinal);
    clock->advance(1ms);
    test::drainEvents();
    ASSERT_TRUE(shown(a)->isFinal);
    // The merged segment takes its end from b, not the 1.2 that a came with.
    EXPECT_EQ(shown(a)->end, 2.8);
    ASSERT_EQ(engine->callCount(), 1);
    EXPECT_EQ(engine->call(0).texts, QStringList{q("We need to finish this today.")});
    engine->answer(0, {q("오늘 이걸 끝내야 합니다.")});
    EXPECT_EQ(shown(a)->translatedText, q("오늘 이걸 끝내야 합니다."));
    EXPECT_EQ(assembler.segments().size(), 1);
}

TEST_F(LiveRoad, MicrophoneEchoLeavesEveryPiece) {
    const QUuid remote = QUuid::createUuid(), echo = QUuid::createUuid(), mine = QUuid::createUuid();
    // The echo is recognised first and held back by the microphone lane's coalescer.
    receive(mic, STTFinal{echo, q("let's look at the numbers"), 0.2, 1.9, QStringLiteral("en")});
    ASSERT_NE(shown(echo), nullptr);
    EXPECT_TRUE(coalescers[mic].needsFlush());

    // The system lane's text names it: it leaves the coalescer (its flush is cancelled), the
    // assembler, the store, the stabilizer and the scheduler, before the system segment is shown.
    receive(sys, STTPartial{remote, q("Let's look at the numbers."), 0.0, QStringLiteral("en")});
    // The two texts differ in capital letter and full stop and are still matched as the same
    // speech.
    EXPECT_EQ(removed, QStringList{echo.toString()});
    EXPECT_EQ(shown(echo), nullptr);
    EXPECT_NE(shown(remote), nullptr);
    EXPECT_FALSE(coalescers[mic].hasPending());
    EXPECT_FALSE(stabilizer.snapshots().contains(echo));
    EXPECT_FALSE(scheduler.hasState(echo));
    // Well past the 1.5 s delay, so a flush timer left running would bring the echo back here.
    clock->advance(5s);
    test::drainEvents();
    EXPECT_EQ(shown(echo), nullptr);

    // The user's own words stay.
    receive(mic, STTPartial{mine, q("I think we should wait"), 1.0, QStringLiteral("en")});
    EXPECT_NE(shown(mine), nullptr);
    // A later echo partial is dropped at once and never shown.
    const QUuid late = QUuid::createUuid();
    receive(mic, STTPartial{late, q("let's look at the numbers"), 0.5, QStringLiteral("en")});
    EXPECT_EQ(shown(late), nullptr);
    // commit() applies the event before the stabilizer judges it, so this shows that the rejected
    // segment was taken out again.
    EXPECT_EQ(assembler.indexByID().contains(late), false);
}

TEST_F(LiveRoad, StopCommitsSettledTextWhileARawPartialIsAttached) {
    const QUuid a = QUuid::createUuid(), x = QUuid::createUuid();
    receive(sys, STTFinal{a, q("so the plan is"), 0.0, 1.0, QStringLiteral("en")});
    receive(sys, STTPartial{x, q("to ship"), 1.5, QStringLiteral("en")});
    EXPECT_EQ(shown(a)->originalText, q("so the plan is to ship"));
    clock->advance(10s);  // no flush while the raw partial is attached
    test::drainEvents();
    EXPECT_FALSE(shown(a)->isFinal);

    teardown();
    ASSERT_NE(shown(a), nullptr);
    EXPECT_TRUE(shown(a)->isFinal);
    // The words "to ship" were never final, so stopping drops them and keeps the settled part.
    EXPECT_EQ(shown(a)->originalText, q("so the plan is"));
    EXPECT_TRUE(assembler.segments().front().isFinal);
}
