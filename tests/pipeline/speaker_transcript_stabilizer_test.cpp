/*
 * Checks how a stabilizer drops speech that the microphone picked up from the system audio.
 * Segments go into observe one at a time, and the answer depends on the snapshots kept from
 * earlier calls, so the order of calls inside a test matters. A match needs similar text, nearby
 * times and opposite lanes, microphone against system. The text comparison and the edit distance
 * are static and are tested on their own first.
 */
#include "pipeline/speaker_transcript_stabilizer.h"

#include <gtest/gtest.h>

using namespace velunt;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

using Result = std::optional<QList<QUuid>>;
// The result of observe has three readings: nullopt means the new segment itself is dropped, an
// empty list means it is kept, and a list with ids means it is kept while those earlier segments
// have to be removed.
const Result keep = QList<QUuid>{};
const Result drop = std::nullopt;

// A segment without an end is still open and so not final. Each call gets a fresh random id unless
// one is passed, which tests do when they must recognize the segment later or send it again as an
// update.
SubtitleSegment seg(TranscriptAudioSource source, const QString& text, double start, std::optional<double> end,
                    QUuid id = QUuid::createUuid()) {
    SubtitleSegment s;
    s.id = id;
    s.originalText = text;
    s.start = start;
    s.end = end;
    s.isFinal = end.has_value();
    s.audioSource = source;
    return s;
}
constexpr auto mic = TranscriptAudioSource::microphone;
constexpr auto sys = TranscriptAudioSource::system;
constexpr auto mixed = TranscriptAudioSource::mixed;

}  // namespace

TEST(SpeakerTranscriptStabilizer, TextThresholds) {
    // Case, blanks and punctuation are ignored before the lengths are counted. The rows sit on
    // both sides of each limit: 11 characters inside 20 match at 0.55, while 10 inside 19 do not
    // at 0.53. Without containment the share of unedited characters decides: 9 edits in 50 leave
    // 0.82 and match, 10 edits leave 0.80 and do not.
    const QString twenty = q("abcdefghijklmnopqrst");
    const QString fifty(50, u'a');
    struct Case {
        const char* what;
        QString a;
        QString b;
        bool match;
    };
    const Case cases[] = {
        {"same letters, other case, spaces and punctuation", q("Hello, everyone! Let's start."),
         q("hello everyone lets start"), true},
        {"one character never matches", q("A."), q("a"), false},
        {"two equal characters", q("a b!"), q("AB"), true},
        {"two different characters", q("ab"), q("ac"), false},
        {"only punctuation", q("?!"), q("?!"), false},
        {"12 contained in 20 (ratio 0.6)", q("abcdefghijkl"), twenty, true},
        {"11 contained in 20 (ratio 0.55)", twenty, q("abcdefghijk"), true},
        {"12 contained in 30 (ratio 0.4, 18 edits)", q("abcdefghijkl"), twenty + q("uvwxyzABCD"), false},
        {"9 contained", q("abcdefghi"), q("abcdefghijklm"), false},
        {"20 contained outright", twenty, twenty + QString(80, u'z'), true},
        {"10 contained in 19 (ratio 0.53), 9 edits of 19", q("abcdefghij"), q("abcdefghijklmnopqrs"), false},
        {"50 characters, 9 edits (0.82)", fifty, QString(9, u'b') + QString(41, u'a'), true},
        {"50 characters, 10 edits (0.80)", fifty, QString(10, u'b') + QString(40, u'a'), false},
        {"Korean echo with spacing differences", q("오늘 회의는 여기까지 하겠습니다."), q("오늘회의는 여기까지하겠습니다"), true},
        {"Japanese, one kana differs", q("今日はいい天気ですね本当に"), q("今日はいい天気ですよ本当に"), true},
        {"digits count", q("1234567890"), q("1234567891"), true},
        {"composed and decomposed letters are one character", q("caf\u00e9 au lait s'il vous pla\u00eet"),
         q("cafe\u0301 au lait s'il vous plai\u0302t"), true},
    };
    // Both argument orders are tried because either lane can arrive first, so the comparison must
    // be symmetric.
    for (const auto& c : cases) {
        EXPECT_EQ(SpeakerTranscriptStabilizer::textsMatch(c.a, c.b), c.match) << c.what;
        EXPECT_EQ(SpeakerTranscriptStabilizer::textsMatch(c.b, c.a), c.match) << c.what << " (reversed)";
    }
}

// Distance is counted in whole visible characters, not in UTF-16 units. A letter plus combining
// accent therefore equals its composed form at distance 0, and the four UTF-16 units of a flag
// cost a single substitution.
TEST(SpeakerTranscriptStabilizer, LevenshteinDistance) {
    EXPECT_EQ(SpeakerTranscriptStabilizer::levenshteinDistance(q(""), q("abc")), 3);
    EXPECT_EQ(SpeakerTranscriptStabilizer::levenshteinDistance(q("abc"), q("")), 3);
    EXPECT_EQ(SpeakerTranscriptStabilizer::levenshteinDistance(q("kitten"), q("sitting")), 3);
    EXPECT_EQ(SpeakerTranscriptStabilizer::levenshteinDistance(q("한국어"), q("한국말")), 1);
    EXPECT_EQ(SpeakerTranscriptStabilizer::levenshteinDistance(q("e\u0301"), q("\u00e9")), 0);
    // A flag is one character.
    EXPECT_EQ(SpeakerTranscriptStabilizer::levenshteinDistance(q("\U0001F1F0\U0001F1F7"), q("x")), 1);
}

TEST(SpeakerTranscriptStabilizer, MicrophoneEchoIsDroppedWhicheverLaneComesFirst) {
    const QString remote = q("Hello, everyone! Let's start.");
    const QString echo = q("hello everyone lets start");

    // System first, then its echo on the microphone.
    SpeakerTranscriptStabilizer s1;
    EXPECT_EQ(s1.observe(seg(sys, remote, 10, 13)), keep);
    EXPECT_EQ(s1.observe(seg(mic, echo, 10.5, 13.2)), drop);

    // Echo first: the system segment names the microphone segments to remove, sorted by their
    // bytes (here the reverse of their arrival).
    SpeakerTranscriptStabilizer s2;
    // Fixed ids make the expected order certain. The one starting with 0a sorts before the one
    // starting with f0, although it is observed second; random ids would make the list order vary
    // from run to run.
    const QUuid late = QUuid::fromString(u"{f0000000-0000-0000-0000-000000000000}");
    const QUuid early = QUuid::fromString(u"{0a000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(s2.observe(seg(mic, echo, 10.2, std::nullopt, late)), keep);
    EXPECT_EQ(s2.observe(seg(mic, q("Hello everyone, let's start"), 10.4, 13.0, early)), keep);
    // Overlaps in time but has other words, so its id must be absent from the removal list below.
    EXPECT_EQ(s2.observe(seg(mic, q("Something else entirely here"), 11, 12)), keep);
    EXPECT_EQ(s2.observe(seg(sys, remote, 10, 13)), (QList<QUuid>{early, late}));
    EXPECT_EQ(s2.observe(seg(sys, q("No match at all here, sorry"), 10, 13)), keep);

    // The same texts 30 s apart do not overlap.
    SpeakerTranscriptStabilizer s3;
    EXPECT_EQ(s3.observe(seg(sys, remote, 10, 13)), keep);
    EXPECT_EQ(s3.observe(seg(mic, echo, 43, 46)), keep);
}

// A mixed segment is kept even when a system segment has the same words at the same time, and its
// snapshot is still stored, hence the size of 2.
TEST(SpeakerTranscriptStabilizer, MixedSegmentsAreAlwaysKept) {
    SpeakerTranscriptStabilizer s;
    EXPECT_EQ(s.observe(seg(sys, q("exactly the same words"), 0, 2)), keep);
    EXPECT_EQ(s.observe(seg(mixed, q("exactly the same words"), 0, 2)), keep);
    EXPECT_EQ(s.snapshots().size(), 2);
    // Mixed snapshots are nobody's other lane.
    EXPECT_EQ(s.observe(seg(mic, q("exactly the same words"), 0.5, 2)), drop);
}

TEST(SpeakerTranscriptStabilizer, OverlapWindowOfOpenSegments) {
    struct Case {
        double systemStart;
        bool overlaps;
    };
    // Times may miss each other by up to 1.5 s. The open segment covers 100 to 115, so a system
    // start at 116.5 still counts and 116.6 does not. On the early side the system segment lasts 1
    // s: a start at 97.5 ends at 98.5, exactly 1.5 s before 100, while 97.4 ends at 98.4 and is
    // too far away.
    for (const auto& c : {Case{116.5, true}, Case{116.6, false}, Case{97.5, true}, Case{97.4, false}}) {
        SpeakerTranscriptStabilizer s;
        const QUuid open = QUuid::createUuid();
        // An open microphone segment at 100 s counts as lasting until 115 s.
        EXPECT_EQ(s.observe(seg(mic, q("the quarterly numbers look good"), 100, std::nullopt, open)), keep);
        const auto result = s.observe(seg(sys, q("The quarterly numbers look good."), c.systemStart, c.systemStart + 1));
        EXPECT_EQ(result, c.overlaps ? Result(QList<QUuid>{open}) : keep) << c.systemStart;
    }
}

// Snapshots are pruned by their distance from latestTime, the furthest time seen. After the
// segment that ends at 101 the cutoff is 81, so the first one, ending at 5, is gone.
TEST(SpeakerTranscriptStabilizer, TimelineOnlyMovesForward) {
    SpeakerTranscriptStabilizer s;
    const QUuid first = QUuid::createUuid();
    s.observe(seg(sys, q("an early remote sentence"), 0, 5, first));
    s.observe(seg(mic, q("something said much later"), 100, 101));
    EXPECT_EQ(s.latestTime(), 101);
    EXPECT_FALSE(s.snapshots().contains(first));

    // A late segment with old times: latestTime stays, the segment itself is forgotten at once,
    // and the pruned snapshot does not come back.
    const QUuid late = QUuid::createUuid();
    // Has the words and times of the pruned system segment, so it would be dropped as an echo if
    // that snapshot were still there. Keep proves that it is not.
    EXPECT_EQ(s.observe(seg(mic, q("an early remote sentence"), 1, 4, late)), keep);
    EXPECT_EQ(s.latestTime(), 101);
    EXPECT_FALSE(s.snapshots().contains(late));
    EXPECT_FALSE(s.snapshots().contains(first));

    // A snapshot whose effective end is exactly 20 s behind stays.
    const QUuid edge = QUuid::createUuid();
    // Ends at 81, which is exactly 101 minus 20, and stays. The segment ending at 101.5 moves the
    // cutoff to 81.5 and pushes it out.
    s.observe(seg(sys, q("edge"), 80, 81, edge));
    s.observe(seg(sys, q("later"), 100, 101));
    EXPECT_TRUE(s.snapshots().contains(edge));
    s.observe(seg(sys, q("later still"), 100, 101.5));
    EXPECT_FALSE(s.snapshots().contains(edge));
}

TEST(SpeakerTranscriptStabilizer, PartialsAreJudgedAfreshAndRemovedIdsForgotten) {
    SpeakerTranscriptStabilizer s;
    const QUuid remote = QUuid::createUuid();
    const QUuid me = QUuid::createUuid();
    s.observe(seg(sys, q("we should ship on friday"), 5, 8, remote));
    EXPECT_EQ(s.observe(seg(mic, q("I disagree"), 5.5, std::nullopt, me)), keep);
    EXPECT_EQ(s.observe(seg(mic, q("we should ship on friday"), 5.5, std::nullopt, me)), drop);
    s.remove(remote);
    s.remove(QUuid::createUuid());
    EXPECT_EQ(s.observe(seg(mic, q("we should ship on friday"), 5.5, 8.0, me)), keep);
    // The id itself never matches its own earlier snapshot, even across lanes.
    EXPECT_EQ(s.observe(seg(sys, q("we should ship on friday"), 5.5, 8.0, me)), keep);
}
