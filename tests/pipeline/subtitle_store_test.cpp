/*
 * Checks a capped, ordered list of recent subtitles together with the current pipeline phase, and
 * which operations emit a change signal. Signal spies count the notifications, and the counts
 * accumulate through a test, so an extra or missing signal shows at the next check. The last test
 * covers the shared form of the store, whose destruction must happen on the main thread.
 */
#include "pipeline/subtitle_store.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>

#include "support/test_env.h"

using namespace velunt;

namespace {

// The id is derived from n alone, so seg(2).id names that segment anywhere and two calls with the
// same n give the same id. A different text then stands for an update of the same segment.
SubtitleSegment seg(int n, const QString& text = QStringLiteral("text")) {
    SubtitleSegment s;
    s.id = QUuid(static_cast<uint>(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    s.originalText = text;
    s.start = n;
    return s;
}

}  // namespace

TEST(SubtitleStore, StartsEmptyAndIdle) {
    SubtitleStore store;
    EXPECT_TRUE(store.recent().isEmpty());
    EXPECT_EQ(store.phase(), PipelinePhase::idle());
    EXPECT_EQ(store.cap(), 200);
}

TEST(SubtitleStore, KeepsNewestTwoHundredAndReplacesInPlace) {
    SubtitleStore store;
    QSignalSpy spy(&store, &SubtitleStore::recentChanged);
    // The 201st insertion exceeds the cap of 200 and pushes out segment 1, leaving 2 to 201 in
    // order.
    for (int n = 1; n <= 201; ++n) store.upsert(seg(n));
    EXPECT_EQ(spy.count(), 201);
    ASSERT_EQ(store.recent().size(), 200);
    EXPECT_EQ(store.recent().front().id, seg(2).id);
    EXPECT_EQ(store.recent().back().id, seg(201).id);

    // A known id when full: replaced at its position, nothing dropped.
    store.upsert(seg(50, QStringLiteral("changed")));
    ASSERT_EQ(store.recent().size(), 200);
    EXPECT_EQ(store.recent().front().id, seg(2).id);
    // The list starts at segment 2, so segment 50 sits at index 48. An update that moved the entry
    // to the end would fail here.
    EXPECT_EQ(store.recent()[48].id, seg(50).id);
    EXPECT_EQ(store.recent()[48].originalText, QStringLiteral("changed"));

    // The next new segment drops exactly the oldest one.
    store.upsert(seg(300));
    ASSERT_EQ(store.recent().size(), 200);
    EXPECT_EQ(store.recent().front().id, seg(3).id);
    EXPECT_EQ(store.recent().back().id, seg(300).id);
}

// The rule differs by operation: clear, upsert and remove notify even without an effect, while
// setRecent needs a different list and setTranslation needs a known id. Listeners can therefore
// get a signal without a change.
TEST(SubtitleStore, NotifiesAsEachOperationPromises) {
    SubtitleStore store;
    QSignalSpy recent(&store, &SubtitleStore::recentChanged);
    QSignalSpy phase(&store, &SubtitleStore::phaseChanged);

    store.clear();  // empty already: still notifies
    EXPECT_EQ(recent.count(), 1);

    store.upsert(seg(1));
    store.upsert(seg(1));  // equal segment: still notifies
    EXPECT_EQ(recent.count(), 3);

    store.setRecent(store.recent());  // equal list: no notification
    EXPECT_EQ(recent.count(), 3);
    store.setRecent({seg(1), seg(2)});
    EXPECT_EQ(recent.count(), 4);

    store.setTranslation(QStringLiteral("번역"), seg(9).id);  // unknown: no change, no notification
    EXPECT_EQ(recent.count(), 4);
    store.setTranslation(QStringLiteral("번역"), seg(2).id);
    EXPECT_EQ(recent.count(), 5);
    EXPECT_EQ(store.recent()[1].translatedText, QStringLiteral("번역"));
    EXPECT_FALSE(store.recent()[0].translatedText.has_value());

    store.remove(seg(9).id);  // unknown: nothing changes, still notifies
    EXPECT_EQ(recent.count(), 6);
    EXPECT_EQ(store.recent().size(), 2);
    store.remove(seg(1).id);
    EXPECT_EQ(recent.count(), 7);
    ASSERT_EQ(store.recent().size(), 1);
    EXPECT_EQ(store.recent()[0].id, seg(2).id);

    EXPECT_EQ(phase.count(), 0);
}

TEST(SubtitleStore, RemoveAndTranslationHandleDuplicateIds) {
    // Assigning a whole list can bring the same id twice: remove takes every copy, a translation
    // goes to the first one only.
    SubtitleStore store;
    // Segment 1 is at index 0 and 2. The translation reaches index 0 only, and remove then leaves
    // segments 2 and 3.
    store.setRecent({seg(1), seg(2), seg(1), seg(3)});
    store.setTranslation(QStringLiteral("t"), seg(1).id);
    EXPECT_EQ(store.recent()[0].translatedText, QStringLiteral("t"));
    EXPECT_FALSE(store.recent()[2].translatedText.has_value());
    store.remove(seg(1).id);
    ASSERT_EQ(store.recent().size(), 2);
    EXPECT_EQ(store.recent()[0].id, seg(2).id);
    EXPECT_EQ(store.recent()[1].id, seg(3).id);
}

TEST(SubtitleStore, PhaseNotifiesOnlyOnRealChange) {
    SubtitleStore store;
    QSignalSpy spy(&store, &SubtitleStore::phaseChanged);
    store.setPhase(PipelinePhase::idle());
    EXPECT_EQ(spy.count(), 0);

    // Phases compare by kind and, for blocked, also by both texts, so a new message or a new title
    // alone is a change. Of the 11 entries, the second listening and the second identical blocked
    // are repeats, which leaves 9 signals.
    const PipelinePhase sequence[] = {
        PipelinePhase::choosingMode(),
        PipelinePhase::preparing(),
        PipelinePhase::listening(),
        PipelinePhase::listening(),  // every ready sets it again: only the first notifies
        PipelinePhase::paused(),
        PipelinePhase::blocked(QStringLiteral("기록 없음"), QStringLiteral("메시지")),
        PipelinePhase::blocked(QStringLiteral("기록 없음"), QStringLiteral("메시지")),
        PipelinePhase::blocked(QStringLiteral("기록 없음"), QStringLiteral("다른 메시지")),
        PipelinePhase::blocked(QStringLiteral("다른 제목"), QStringLiteral("다른 메시지")),
        PipelinePhase::idle(),
        PipelinePhase::listening(),  // no order is enforced
    };
    for (const auto& p : sequence) store.setPhase(p);
    EXPECT_EQ(spy.count(), 9);
    EXPECT_EQ(store.phase(), PipelinePhase::listening());
    // Reads the phase through Qt's property system as well, which must give the same value as the
    // getter.
    EXPECT_EQ(store.property("phase").value<PipelinePhase>(), PipelinePhase::listening());
}

TEST(SubtitleStore, SharedStoreIsDestroyedOnMainThread) {
    auto store = SubtitleStore::makeShared();
    bool destroyedOnMain = false;
    bool destroyed = false;
    // Connected without a context object, so the lambda runs directly in whichever thread destroys
    // the store. That is what lets it record the destroying thread.
    QObject::connect(store.get(), &QObject::destroyed, [&] {
        destroyed = true;
        destroyedOnMain = QThread::currentThread() == qApp->thread();
    });
    // The pointer is moved into the thread, so its reset gives up the test's reference there.
    // Destruction may come after join returns, hence the wait below.
    std::thread([s = std::move(store)]() mutable { s.reset(); }).join();
    EXPECT_TRUE(test::waitUntil([&] { return destroyed; }));
    EXPECT_TRUE(destroyedOnMain);
}
