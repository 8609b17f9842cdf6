/*
 * Checks how SegmentAssembler folds speech events into an ordered list of segments, with an index
 * from id to list position that must match after each change. The cases feed events through
 * apply() together with the lane's own values, add translations separately through
 * setTranslation(), and then compare the returned segment, the list and the index. Segments are
 * mostly compared whole, so the results also lean on SubtitleSegment equality, which has a case of
 * its own. The last case covers the cap that drops the oldest segments.
 */
#include "pipeline/segment_assembler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace velunt;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

// Fixed ids let the step table and the expected lists name the same segment.
const QUuid idA = QUuid::fromString(u"{00000000-0000-0000-0000-00000000000a}");
const QUuid idB = QUuid::fromString(u"{00000000-0000-0000-0000-00000000000b}");
const QUuid idC = QUuid::fromString(u"{00000000-0000-0000-0000-00000000000c}");

// The values a caller hands to apply() beside the event; they, not the event, decide a segment's
// source, role, language and confidence.
struct Lane {
    TranscriptAudioSource source;
    TranscriptSpeakerRole role;
    std::optional<QString> language;
    std::optional<double> confidence;
};
// The language differs on purpose from the "ko" the events carry, so a segment that took its code
// from the event would fail the comparison.
const Lane micLane{TranscriptAudioSource::microphone, TranscriptSpeakerRole::me, QStringLiteral("ko-KR"), 1.0};
const Lane systemLane{TranscriptAudioSource::system, TranscriptSpeakerRole::remote, QStringLiteral("en"), 1.0};

// Builds the segment a step should yield. A given end also makes it final, so a final segment
// without an end cannot be expressed here.
SubtitleSegment segment(QUuid id, const char* text, std::optional<const char*> translation, double start,
                        std::optional<double> end, const Lane& lane) {
    SubtitleSegment s;
    s.id = id;
    s.originalText = q(text);
    if (translation) s.translatedText = q(*translation);
    s.start = start;
    s.end = end;
    s.isFinal = end.has_value();
    s.audioSource = lane.source;
    s.speakerRole = lane.role;
    s.languageCode = lane.language;
    s.speakerConfidence = lane.confidence;
    return s;
}

void expectConsistentIndex(const SegmentAssembler& assembler) {
    // Equal sizes plus a correct position for each listed id rule out leftover index entries. A
    // failed ASSERT leaves just this helper, and the calling test carries on.
    ASSERT_EQ(assembler.indexByID().size(), assembler.segments().size());
    // A missing id yields -1, which no position can equal.
    for (qsizetype i = 0; i < assembler.segments().size(); ++i)
        EXPECT_EQ(assembler.indexByID().value(assembler.segments()[i].id, -1), i);
}

}  // namespace

// A recorded session of two lanes: partials, finals, a retract, ready, and translations arriving
// in between. Each step states what apply() returns; the end state is checked as a whole.
TEST(SegmentAssembler, FoldsRecordedSessionIntoSegments) {
    SegmentAssembler assembler;
    struct Step {
        // Takes the assembler by reference, so the steps build on one another and their order
        // matters.
        std::function<std::optional<SubtitleSegment>(SegmentAssembler&)> run;
        std::optional<SubtitleSegment> expected;
    };
    auto event = [](STTEvent e, Lane lane) {
        // Captures copies, because the step runs later, after the arguments given to event() are
        // gone.
        return [e, lane](SegmentAssembler& a) {
            return a.apply(e, lane.source, lane.role, lane.language, lane.confidence);
        };
    };
    auto translation = [](QUuid id, const char* text) {
        // Keeps the bare pointer, which is fine for string literals as they last for the whole
        // program. setTranslation() is wrapped to return nothing, so these steps fit the same
        // table.
        return [id, text](SegmentAssembler& a) -> std::optional<SubtitleSegment> {
            a.setTranslation(q(text), id);
            return std::nullopt;
        };
    };
    // The event's own language code is not what the segment stores: the caller's argument is.
    const std::vector<Step> steps = {
        {event(STTReady{}, micLane), std::nullopt},
        {event(STTPartial{idA, q("안녕하"), 0.0, QStringLiteral("ko")}, micLane),
         segment(idA, "안녕하", std::nullopt, 0.0, std::nullopt, micLane)},
        {event(STTPartial{idA, q("안녕하세요"), 0.1, std::nullopt}, micLane),
         segment(idA, "안녕하세요", std::nullopt, 0.1, std::nullopt, micLane)},
        {translation(idA, "Hello"), std::nullopt},
        {event(STTPartial{idB, q("So we"), 1.0, QStringLiteral("en-US")}, systemLane),
         segment(idB, "So we", std::nullopt, 1.0, std::nullopt, systemLane)},
        {event(STTFinal{idA, q("안녕하세요."), 0.05, 1.2, QStringLiteral("ko")}, micLane),
         segment(idA, "안녕하세요.", "Hello", 0.05, 1.2, micLane)},
        {event(STTPartial{idC, q("uh"), 2.0, std::nullopt}, micLane),
         segment(idC, "uh", std::nullopt, 2.0, std::nullopt, micLane)},
        {translation(idB, "그래서 우리는"), std::nullopt},
        {event(STTRetract{idC}, micLane), std::nullopt},
        {event(STTFinal{idB, q("So we ship."), 1.0, 2.5, std::nullopt}, systemLane),
         segment(idB, "So we ship.", "그래서 우리는", 1.0, 2.5, systemLane)},
        // A partial after the final refreshes text and start, and leaves it final with its end.
        {event(STTPartial{idA, q("안녕하세요!"), 0.0, std::nullopt}, micLane),
         segment(idA, "안녕하세요!", "Hello", 0.0, 1.2, micLane)},
        {translation(idA, "Hello!"), std::nullopt},
        {translation(idC, "gone"), std::nullopt},
        {event(STTRetract{QUuid::createUuid()}, micLane), std::nullopt},
        {event(STTReady{}, systemLane), std::nullopt},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The step number printed on failure counts from zero.
        EXPECT_EQ(steps[i].run(assembler), steps[i].expected) << "step " << i;
        expectConsistentIndex(assembler);
    }
    // Segments stand in order of first appearance. The retracted idC is gone, and the translation
    // that came for it afterwards did not bring it back.
    const QList<SubtitleSegment> expected = {
        segment(idA, "안녕하세요!", "Hello!", 0.0, 1.2, micLane),
        segment(idB, "So we ship.", "그래서 우리는", 1.0, 2.5, systemLane),
    };
    EXPECT_EQ(assembler.segments(), expected);
}

TEST(SegmentAssembler, FinalForNewIdAppendsFinishedSegment) {
    SegmentAssembler assembler;
    // A lane with neither language nor confidence, to show that empty values are stored as empty.
    const Lane mixed{TranscriptAudioSource::mixed, TranscriptSpeakerRole::unknown, std::nullopt, std::nullopt};
    auto result = assembler.apply(STTFinal{idA, q("Done."), 3.0, 4.5, QStringLiteral("en")}, mixed.source, mixed.role,
                                  mixed.language, mixed.confidence);
    EXPECT_EQ(result, segment(idA, "Done.", std::nullopt, 3.0, 4.5, mixed));
    // Stops the test before the dereference below if nothing was returned.
    ASSERT_TRUE(result);
    // The event says "en", yet that is not used to fill the gap left by the caller.
    EXPECT_FALSE(result->languageCode.has_value());
}

TEST(SegmentAssembler, ReturnedSegmentIsACopy) {
    SegmentAssembler assembler;
    auto first = assembler.apply(STTPartial{idA, q("one"), 0, std::nullopt}, micLane.source, micLane.role,
                                 micLane.language, micLane.confidence);
    assembler.setTranslation(q("하나"), idA);
    ASSERT_TRUE(first);
    // The translation set after apply() reaches the stored segment but not the one already handed
    // out, so a caller that wants it must update its own copy.
    EXPECT_FALSE(first->translatedText.has_value());
    EXPECT_EQ(assembler.segments().front().translatedText, q("하나"));
}

TEST(SegmentAssembler, RemovingRenumbersOnlyTheFollowingSegments) {
    SegmentAssembler assembler;
    for (QUuid id : {idA, idB, idC})
        assembler.apply(STTPartial{id, q("x"), 0, std::nullopt}, micLane.source, micLane.role, micLane.language,
                        micLane.confidence);
    assembler.remove(idA);
    ASSERT_EQ(assembler.segments().size(), 2);
    EXPECT_EQ(assembler.segments()[0].id, idB);
    EXPECT_EQ(assembler.segments()[1].id, idC);
    // Removing the first of three moves idB from position 1 to 0 and idC from 2 to 1; an index
    // left as it was would point idC past the end of the list.
    EXPECT_EQ(assembler.indexByID().value(idB), 0);
    EXPECT_EQ(assembler.indexByID().value(idC), 1);
    EXPECT_FALSE(assembler.indexByID().contains(idA));
    // Removing an id a second time, or translating one that is gone, changes nothing and adds no
    // segment.
    assembler.remove(idA);
    assembler.setTranslation(q("nothing"), idA);
    EXPECT_EQ(assembler.segments().size(), 2);
    expectConsistentIndex(assembler);

    // A removed id that comes back starts a fresh segment at the end, without the old translation.
    assembler.setTranslation(q("비"), idB);
    // idB is first in the list here, so finding it at the back afterwards shows that its old place
    // was not reused.
    assembler.remove(idB);
    auto again = assembler.apply(STTPartial{idB, q("back"), 9, std::nullopt}, micLane.source, micLane.role,
                                 micLane.language, micLane.confidence);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->translatedText.has_value());
    EXPECT_EQ(assembler.segments().back().id, idB);
    expectConsistentIndex(assembler);
}

TEST(SubtitleSegmentEquality, ConfidenceAndNaNMatter) {
    SubtitleSegment a = segment(idA, "x", std::nullopt, 1.0, std::nullopt, micLane);
    SubtitleSegment b = a;
    // An empty confidence is not equal to a confidence of 1.0.
    b.speakerConfidence.reset();
    EXPECT_NE(a, b);
    // NaN never equals itself, so two segments that share a NaN start are unequal. The confidence
    // is restored on the next line so that the start alone decides the result.
    a.start = b.start = std::nan("");
    b.speakerConfidence = a.speakerConfidence;
    EXPECT_NE(a, b);
}

// A long session holds only the newest segments: the count stays at the cap however many come,
// the ones kept stay whole (translations included), and the latest time of those let go is kept.
TEST(SegmentAssembler, HoldsOnlyTheNewestSegmentsOfALongSession) {
    // A cap of 3 makes the dropping start with the fourth segment.
    SegmentAssembler assembler(3);
    std::vector<QUuid> ids;
    for (int i = 0; i < 10; ++i) {
        ids.push_back(QUuid::createUuid());
        // Out of order on purpose: the third is the one that ends latest.
        const double end = i == 2 ? 100.0 : i + 0.5;
        assembler.apply(STTFinal{ids.back(), q("line"), double(i), end, std::nullopt}, systemLane.source, systemLane.role,
                        systemLane.language, systemLane.confidence);
        assembler.setTranslation(q("줄"), ids.back());
        // Checked inside the loop, so the list may not grow past the cap even for a while between
        // events.
        EXPECT_LE(assembler.segments().size(), 3);
        expectConsistentIndex(assembler);
    }
    ASSERT_EQ(assembler.segments().size(), 3);
    for (int i = 0; i < 3; ++i) {
        // Of ten segments numbered 0 to 9, the last three, 7 to 9, remain in their order.
        EXPECT_EQ(assembler.segments()[i].id, ids[static_cast<std::size_t>(7 + i)]);
        EXPECT_EQ(assembler.segments()[i].translatedText, q("줄"));
    }
    // Segments 0 to 6 were let go. The last of them ended at 6.5, but the third ended at 100, so
    // the value is the maximum over them and not the end of the latest one dropped.
    EXPECT_EQ(assembler.latestTimeLetGo(), 100.0);

    // The default cap is well beyond what the overlay shows, and holds whatever the session's length.
    SegmentAssembler session;
    EXPECT_GT(session.cap(), 200);
    for (int i = 0; i < 3 * SegmentAssembler::defaultCap; ++i)
        session.apply(STTFinal{QUuid::createUuid(), q("line"), double(i), i + 0.5, std::nullopt}, systemLane.source,
                      systemLane.role, systemLane.language, systemLane.confidence);
    EXPECT_EQ(session.segments().size(), SegmentAssembler::defaultCap);
    EXPECT_EQ(session.indexByID().size(), SegmentAssembler::defaultCap);
    // The last i is 3 * cap - 1, and its end is i + 0.5, which gives 3 * cap - 0.5.
    EXPECT_EQ(session.segments().back().end, 3 * SegmentAssembler::defaultCap - 0.5);
}
