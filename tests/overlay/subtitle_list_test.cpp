// The subtitle list's rows through a session's changes: partial results, a line turning final,
// translations arriving, width, font and language changes. A row that has lived through them
// shows exactly what a row made fresh for the same content shows (height and pixels), and a
// change of the store lays out the rows it changed and no other.

#include "overlay/subtitle_list_view.h"
#include "overlay/subtitle_segment_row.h"
#include "overlay_test_support.h"
#include "pipeline/subtitle_store.h"
#include "support/test_env.h"

#include <QDir>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

using namespace velunt;

namespace {

// The widget's own window background is left out, so untouched pixels stay transparent and two
// results can be compared pixel by pixel. The image takes the widget's current size, and QImage
// also compares sizes, so both widgets need the same size before they are compared.
QImage rendered(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// A list on its own, following the newest line, laid out and painted like a shown window.
// `onScreen`: a window of its own that the window system repaints, for counting paints.
struct ListFixture {
    // Settings and clock must exist before the list, which is handed both. The constructor ends in
    // settle(), so a test starts with no animation or event left over from showing the list.
    explicit ListFixture(QSize size = {440, 240}, bool onScreen = false) {
        settings = test::makeSettings();
        clock = std::make_shared<ManualClock>();
        list = std::make_unique<SubtitleListView>(&store, settings.get(), &follow, clock);
        // Qt then treats the widget as shown and lays it out, but no window appears on the
        // display.
        if (!onScreen) list->setAttribute(Qt::WA_DontShowOnScreen);
        list->resize(size);
        list->show();
        settle();
    }

    // Lets the list handle the change, and the rise of grown content and the fade-in of a new
    // row come to their end.
    void settle() {
        // Draining comes first so that a change still waiting in the event queue can start its
        // animations. Otherwise the wait below could find the values of the previous, finished
        // state and end at once.
        test::drainEvents();
        const bool still = test::waitUntil(
            [&] {
                const auto rows = list->rows();
                // Both ends are compared exactly, so the animations have to finish on precisely 0
                // and 1.0. With no rows, all_of is true and only the rise counts.
                return follow.riseOffset == 0 &&
                       std::all_of(rows.begin(), rows.end(), [](auto* r) { return r->enteringOpacity() == 1.0; });
            },
            std::chrono::seconds(30));
        // A timeout is recorded as a failure but does not stop the test; the fatal ASSERT form
        // cannot be used in a function that the constructor relies on to carry on.
        EXPECT_TRUE(still);
        // The wait ends as soon as the values are reached, so whatever the last animation step
        // queued is handled here.
        test::drainEvents();
    }

    SubtitleSegment& find(const QUuid& id) {
        for (SubtitleSegment& s : segments)
            if (s.id == id) return s;
        throw std::runtime_error("no such segment");
    }

    // The list gets plain pointers to the store, the settings and the follow state. Members are
    // destroyed in reverse order, so these three must stay declared above the list to outlive it.
    SubtitleStore store;
    std::unique_ptr<AppSettings> settings;
    // Shared with the list: tests read the current rise offset and the newest row's opacity from
    // here.
    SubtitleListFollow follow;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<SubtitleListView> list;
    QList<SubtitleSegment> segments;
    // Filling it switches the interface language and resetting it ends that scope. Declared last,
    // it is ended while the list still exists.
    std::optional<test::InterfaceLanguageScope> language;
};

}  // namespace

// The steps run on one list and build on each other. After each one, every row is compared with
// the store and settings, then with a row made new from the same content, and finally the whole
// list with a new list over the same store. A difference means that something from an earlier
// state survived in a row or in the layout.
TEST(SubtitleList, RowsThroughASessionShowWhatAFreshRowShows) {
    ListFixture f;
    const SubtitleSegment first = test::segment(QStringLiteral("Let's start with the roadmap for next quarter."),
                                       QStringLiteral("다음 분기 로드맵부터 시작하죠."), true);
    // This copy is edited and sent to the store again under the same id, which is how a growing
    // partial result looks to the list. A translation set through the store does not come back
    // into the copy, so sending it again after that would carry no translation.
    SubtitleSegment mine = test::segment(QStringLiteral("I think"), std::nullopt, false, TranscriptSpeakerRole::me);
    const SubtitleSegment theirs =
        test::segment(QStringLiteral("고객들이 가격에 대해 계속 묻고 있어요. 일정이 빠듯합니다."),
             QStringLiteral("Customers keep asking about pricing. The schedule is tight."), true, TranscriptSpeakerRole::remote);
    SubtitleSegment newest = test::segment(QStringLiteral("Okay"), std::nullopt, false, TranscriptSpeakerRole::remote);

    struct Step {
        // Also part of the screenshot's file name, so it has to be valid there.
        const char* name;
        std::function<void()> change;
    };
    // Order matters: for instance, the first segment must still be in the store when its
    // translation is replaced, and is removed only later.
    const Step steps[] = {
        {"three-rows", [&] { f.store.setRecent({first, mine, theirs}); }},
        {"partial-grows",
         [&] {
             mine.originalText = QStringLiteral("I think that works but the release date is tight, can you check with design");
             f.store.upsert(mine);
         }},
        {"partial-turns-final",
         [&] {
             mine.originalText = QStringLiteral("I think that works. But the release date is tight, can you check with design?");
             mine.isFinal = true;
             f.store.upsert(mine);
         }},
        {"translation-arrives",
         [&] { f.store.setTranslation(QStringLiteral("좋은 것 같아요. 그런데 출시일이 빠듯해요, 디자인팀에 확인해 줄래요?"), mine.id); }},
        {"new-partial-row", [&] { f.store.upsert(newest); }},
        {"partial-with-a-second-sentence",
         [&] {
             newest.originalText = QStringLiteral("Okay. Let's move on to hiring, we have three open roles and");
             f.store.upsert(newest);
         }},
        {"translation-replaced", [&] { f.store.setTranslation(QStringLiteral("다음 분기 로드맵부터 시작합시다. 먼저 내보내기 기능을 출시하고 그다음에 숫자를 다시 봅시다."), first.id); }},
        {"narrower", [&] { f.list->resize(280, 240); }},
        {"wider", [&] { f.list->resize(620, 240); }},
        {"back-to-the-first-width", [&] { f.list->resize(440, 240); }},
        {"font-larger", [&] { f.settings->setOverlayFontSize(22); }},
        {"original-hidden", [&] { f.settings->setShowOriginalText(false); }},
        {"original-shown-font-smaller",
         [&] {
             f.settings->setShowOriginalText(true);
             f.settings->setOverlayFontSize(13);
         }},
        {"english-interface", [&] { f.language.emplace(AppLanguageChoice::english); }},
        {"english-narrow", [&] { f.list->resize(300, 240); }},
        {"korean-interface-again", [&] { f.language.reset(); }},
        {"oldest-removed", [&] { f.store.remove(first.id); }},
        {"newest-final-unchanged-text",
         [&] {
             newest.isFinal = true;
             f.store.upsert(newest);
         }},
    };

    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        f.settle();
        const auto rows = f.list->rows();
        // Fatal on purpose, because the loop below uses one index for both lists.
        ASSERT_EQ(rows.size(), f.store.recent().size());
        // Every row as a person sees it, one below the other, for comparing runs.
        int total = 0;
        // Rows are drawn with a gap of 2 pixels: heights of 40 and 60 give a total of 104, with
        // the second row at y 42. The minimum height of 1 below keeps the image valid for a
        // painter even without rows.
        for (auto* row : rows) total += row->height() + 2;
        QImage sheet(QSize(f.list->width(), std::max(1, total)), QImage::Format_ARGB32_Premultiplied);
        sheet.fill(QColor(40, 44, 52));
        QPainter sheetPainter(&sheet);
        int y = 0;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            SubtitleSegmentRowView* row = rows[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(row->row().segment, f.store.recent()[i]);
            EXPECT_EQ(row->row().fontSize, f.settings->overlayFontSize());
            EXPECT_EQ(row->row().showOriginal, f.settings->showOriginalText());
            // Built from the row's own content, font size and show-original setting, so the two
            // differ only in what the older row has lived through.
            SubtitleSegmentRowView fresh(row->row());
            // Copied so that the fade cannot be what makes the pictures differ.
            fresh.setEnteringOpacity(row->enteringOpacity());
            EXPECT_EQ(row->heightForWidth(row->width()), fresh.heightForWidth(row->width()));
            fresh.resize(row->size());
            const QImage shown = rendered(*row);
            EXPECT_TRUE(shown == rendered(fresh));
            sheetPainter.drawImage(0, y, shown);
            y += row->height() + 2;
        }
        // The painter has to finish before the image it draws on is saved.
        sheetPainter.end();
        sheet.save(QDir(test::screenshotDir()).filePath(QStringLiteral("overlay-rows-%1.png").arg(QLatin1String(step.name))));

        // A list made now for the same store lays its rows out the same.
        SubtitleListFollow freshFollow;
        // It has a follow state of its own, so its scrolling and animations leave the tested
        // list's state alone. Only the store, settings and clock are shared.
        SubtitleListView freshList(&f.store, f.settings.get(), &freshFollow, f.clock);
        freshList.setAttribute(Qt::WA_DontShowOnScreen);
        freshList.resize(f.list->size());
        freshList.show();
        test::drainEvents();
        const auto freshRows = freshList.rows();
        ASSERT_EQ(freshRows.size(), rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i) EXPECT_EQ(freshRows[i]->geometry(), rows[i]->geometry()) << i;
        EXPECT_EQ(freshList.widget()->size(), f.list->widget()->size());
        // The same content height in the same list size must leave the same distance to scroll.
        EXPECT_EQ(freshList.verticalScrollBar()->maximum(), f.list->verticalScrollBar()->maximum());
    }
}

// Compares each row's layout counter before and after a change. Rows that merely move, or that are
// told about unchanged content, must keep their count.
TEST(SubtitleList, AChangeOfTheStoreLaysOutOnlyTheRowsItChanged) {
    ListFixture f;
    QList<SubtitleSegment> segments;
    for (int i = 0; i < 20; ++i)
        segments.push_back(test::segment(QStringLiteral("Line %1 of the meeting, long enough to wrap onto a second line of the list").arg(i),
                                i % 3 ? std::optional<QString>(QStringLiteral("회의의 %1번째 줄").arg(i)) : std::nullopt, true,
                                i % 2 ? TranscriptSpeakerRole::me : TranscriptSpeakerRole::remote));
    // Index 19 becomes the partial line that the first change extends. Index 9 has no translation,
    // since 9 % 3 is 0, so the second change adds one where there was none.
    segments.last().isFinal = false;
    f.store.setRecent(segments);
    f.settle();
    QImage painted(f.list->size(), QImage::Format_ARGB32_Premultiplied);
    // Painting once before the first count keeps any layout done for the first paint out of the
    // numbers.
    f.list->render(&painted);

    SubtitleSegment added = test::segment(QStringLiteral("A new line"), std::nullopt, false, TranscriptSpeakerRole::remote);
    struct Change {
        const char* name;
        std::function<void()> apply;
        // Empty means that no row may be laid out, even if rows shift, as when the oldest one
        // leaves.
        QList<QUuid> changed;  // the rows that must be laid out again
    };
    const Change changes[] = {
        {"partial result of the newest row",
         [&] {
             SubtitleSegment s = segments.last();
             s.originalText += QStringLiteral(" and a few more words");
             f.store.upsert(s);
         },
         {segments.last().id}},
        {"translation of a row in the middle",
         [&] { f.store.setTranslation(QStringLiteral("번역이 도착했습니다"), segments[9].id); },
         {segments[9].id}},
        {"corrected text of an older row",
         [&] {
             SubtitleSegment s = segments[4];
             s.originalText = QStringLiteral("Corrected");
             f.store.upsert(s);
         },
         {segments[4].id}},
        {"a new row", [&] { f.store.upsert(added); }, {added.id}},
        {"the oldest row leaves", [&] { f.store.remove(segments.first().id); }, {}},
        {"a notice that changed nothing", [&] { f.store.upsert(added); }, {}},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        std::map<QUuid, int> before;
        // Keyed by segment id rather than position, because positions shift when a row leaves.
        for (auto* row : f.list->rows()) before[row->row().segment.id] = row->layoutCount();
        change.apply();
        f.settle();
        // Rendered before the counters are read, so a layout triggered only by painting is counted
        // too.
        f.list->render(&painted);
        for (auto* row : f.list->rows()) {
            const QUuid id = row->row().segment.id;
            // For a row that did not exist before, the map lookup inserts 0, so the new row may
            // have been laid out just once since it was made.
            const int layouts = row->layoutCount() - before[id];
            if (change.changed.contains(id)) {
                // At its column's width, once.
                EXPECT_EQ(layouts, 1);
            } else {
                EXPECT_EQ(layouts, 0) << row->row().segment.originalText.toStdString();
            }
        }
    }
}

// Follows the layout counter by hand: asking for width 200 gives 1, and asking again, resizing and
// painting twice keep it there. Width 120 makes it 2, and going back to 200 adds nothing, so
// results for both widths are held at once. Setting equal content keeps 2; longer content makes
// the next request the third layout.
TEST(SubtitleList, ARowLaysOutOncePerContentAndWidth) {
    SubtitleSegmentRowView row({test::segment(QStringLiteral("Customers keep asking about pricing"), QStringLiteral("고객들이 가격에 대해 계속 묻고 있어요"),
                                     true, TranscriptSpeakerRole::me)});
    row.setAttribute(Qt::WA_DontShowOnScreen);
    const int height = row.heightForWidth(200);
    EXPECT_EQ(row.heightForWidth(200), height);
    row.resize(200, height);
    rendered(row);
    rendered(row);
    EXPECT_EQ(row.layoutCount(), 1);
    EXPECT_GT(row.heightForWidth(120), height);  // narrower wraps
    EXPECT_EQ(row.heightForWidth(200), height);
    EXPECT_EQ(row.layoutCount(), 2);

    SubtitleSegmentRow same = row.row();
    row.setRow(same);
    EXPECT_EQ(row.heightForWidth(200), height);
    EXPECT_EQ(row.layoutCount(), 2);

    SubtitleSegmentRow longer = row.row();
    // The dereference relies on the row having been made with a translation above.
    longer.segment.translatedText = *longer.segment.translatedText + QStringLiteral(" 일정이 빠듯합니다 디자인 리뷰에서 확인해 주세요");
    row.setRow(longer);
    EXPECT_GT(row.heightForWidth(200), height);
    EXPECT_EQ(row.layoutCount(), 3);

    // The badge's label follows the interface language.
    const int korean = row.heightForWidth(120);
    // The row is still 200 wide at its first height, since nothing resized it for the longer text.
    // The later pictures are taken at this same size.
    const QImage koreanImage = rendered(row);
    {
        test::InterfaceLanguageScope english(AppLanguageChoice::english);
        // Gives the row the chance to handle the language change before it is compared with a row
        // made under the new language.
        test::drainEvents();
        SubtitleSegmentRowView fresh(row.row());
        EXPECT_EQ(row.heightForWidth(120), fresh.heightForWidth(120));
        EXPECT_EQ(row.heightForWidth(200), fresh.heightForWidth(200));
        fresh.resize(row.size());
        EXPECT_TRUE(rendered(row) == rendered(fresh));
        // Guards the comparison above: it would prove little if the language switch left the
        // picture as it was.
        EXPECT_FALSE(rendered(row) == koreanImage);
    }
    test::drainEvents();
    EXPECT_EQ(row.heightForWidth(120), korean);
    EXPECT_TRUE(rendered(row) == koreanImage);
}

namespace {

// Long enough to wrap onto more lines the narrower the list gets.
QList<SubtitleSegment> meetingLines(int count) {
    // Every fourth line, starting at index 3, has no translation, and the roles cycle through the
    // enum values 0, 1 and 2. Rows therefore differ in height and speaker.
    QList<SubtitleSegment> out;
    for (int i = 0; i < count; ++i)
        out.push_back(test::segment(QStringLiteral("Line %1: let's start with the roadmap for next quarter, then the numbers").arg(i),
                           i % 4 == 3 ? std::nullopt
                                      : std::optional<QString>(QStringLiteral("%1번째 줄: 다음 분기 로드맵부터 시작합시다. 먼저 내보내기 기능을 출시하고 그다음에 숫자를 다시 봅시다.").arg(i)),
                           true, TranscriptSpeakerRole(i % 3)));
    return out;
}

// Counts what the list does to its rows: moves and paints.
struct RowWork : QObject {
    // Watches just the rows passed in; a row the list creates later is not counted.
    explicit RowWork(const QList<SubtitleSegmentRowView*>& rows) {
        for (auto* row : rows) row->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Move) ++moves;
        if (event->type() == QEvent::Paint) painted.insert(static_cast<SubtitleSegmentRowView*>(watched));
        // Returning false passes the event on, so the rows still move and paint as usual.
        return false;
    }
    // Moves are a total over all rows, while the set below holds a row once however often it
    // paints.
    int moves = 0;
    std::set<SubtitleSegmentRowView*> painted;
};

}  // namespace

TEST(SubtitleList, EveryLineOfARowShowsAtAnyWidth) {
    // The narrowest overlay's list is 280 wide; rows used to be held to their height at 300.
    for (const int width : {280, 300, 320, 328, 440}) {
        SCOPED_TRACE(width);
        ListFixture f({width, 240});
        f.store.setRecent(meetingLines(6));
        f.settle();
        const auto rows = f.list->rows();
        ASSERT_EQ(rows.size(), 6);
        int bottom = 0;
        for (auto* row : rows) {
            // The list keeps 28 pixels of its width for itself: 252 are left for a row at 280, and
            // 412 at 440.
            EXPECT_EQ(row->width(), width - 28);
            // Its height holds all of its lines at its width, and the next row starts below it.
            EXPECT_EQ(row->height(), row->heightForWidth(row->width())) << row->row().segment.originalText.toStdString();
            EXPECT_GE(row->y(), bottom);
            // QRect::bottom() is the last row of pixels inside the rectangle, so one is added: a
            // row at y 10 with height 40 has bottom 49, and the next may start at 50.
            bottom = row->geometry().bottom() + 1;
        }
        EXPECT_LE(bottom, f.list->widget()->height());
        if (width == 280) {
            // The list follows its newest line, so it is scrolled up to picture the oldest rows.
            f.list->verticalScrollBar()->setValue(0);
            QImage shown(f.list->size(), QImage::Format_ARGB32_Premultiplied);
            shown.fill(QColor(40, 44, 52));
            f.list->render(&shown, {}, {}, QWidget::DrawChildren);
            shown.save(QDir(test::screenshotDir()).filePath(QStringLiteral("overlay-rows-280-top.png")));
        }
    }
}

// Holds the rise and fade at chosen times and checks three things at each: no row was moved,
// painted rows lie in the viewport, and the list's picture equals one put together from its rows.
// It runs with 20 and 200 rows, so the same limits hold for a long list.
TEST(SubtitleList, ANewRowRisesAndFadesInMovingNoRowAndPaintingOnlyWhatShows) {
    for (const int count : {20, 200}) {
        SCOPED_TRACE(count);
        // On screen, because the paint events counted here must come from real repaints.
        ListFixture f({440, 240}, /*onScreen=*/true);
        QList<SubtitleSegment> segments = meetingLines(count);
        f.store.setRecent(segments);
        f.settle();
        auto* rise = f.list->findChild<QVariantAnimation*>(QStringLiteral("subtitleList.rise"));
        auto* fade = f.list->findChild<QVariantAnimation*>(QStringLiteral("subtitleList.fade"));
        ASSERT_TRUE(rise && fade);

        // A new row: the oldest leaves, as in a session at the store's limit.
        f.store.remove(segments.first().id);
        f.store.upsert(test::segment(QStringLiteral("A new line, long enough to wrap onto a second line of the list"),
                            QStringLiteral("새 줄입니다"), false, TranscriptSpeakerRole::remote));
        // The animations hold still at chosen moments.
        rise->pause();
        fade->pause();
        test::drainEvents();
        const auto rows = f.list->rows();
        ASSERT_EQ(rows.size(), count);
        ASSERT_GT(f.follow.riseOffset, 0);
        // Installed after the events are drained, so the moves that placed the new row and shifted
        // the others are not counted.
        RowWork work(rows);
        const QRect viewport = f.list->viewport()->rect();
        for (const int ms : {0, 40, 120, 200, 259}) {
            SCOPED_TRACE(ms);
            work.moves = 0;
            // Rendering rows and list for the comparison further down also sends paint events to
            // the rows. Clearing at the start of each moment, and checking the counts before
            // rendering, keeps those out.
            work.painted.clear();
            rise->setCurrentTime(ms);
            // The fade may be shorter than the rise, so its time stops at its own end.
            fade->setCurrentTime(std::min(ms, fade->duration()));
            test::drainEvents();
            // The last moment, 259, must therefore still lie before the end of the rise.
            EXPECT_GT(f.follow.riseOffset, 0);

            // Each frame moves no row and paints only rows that show, and some do (the first
            // moment is the one the change itself showed).
            EXPECT_EQ(work.moves, 0);
            if (ms > 0) {
                EXPECT_FALSE(work.painted.empty());
            }
            for (auto* row : work.painted) {
                // The position includes scrolling but not the rise, which is only drawn and never
                // changes where a row is.
                EXPECT_TRUE(QRect(row->mapTo(f.list->viewport(), QPoint(0, 0)), row->size()).intersects(viewport));
            }

            // What shows: every row where the list places it, drawn lower by the rise, the newest
            // at the fade's opacity.
            QImage expected(f.list->size(), QImage::Format_ARGB32_Premultiplied);
            expected.fill(Qt::transparent);
            QPainter painter(&expected);
            const int scrolled = f.list->verticalScrollBar()->value();
            for (auto* row : rows) {
                // With a row at y 500, a rise of 12.4 and the list scrolled by 450, the row is
                // expected at 500 + 12 - 450 = 62. Rounding to whole pixels matters, since the
                // pictures must match exactly.
                const QPoint at = row->pos() + QPoint(0, qRound(f.follow.riseOffset) - scrolled);
                if (QRect(at, row->size()).intersects(viewport)) painter.drawImage(at, rendered(*row));
            }
            painter.end();
            // The row's own picture already carries its opacity, so the painter above applies
            // none; this checks that the opacity is the one in the follow state.
            EXPECT_EQ(rows.last()->enteringOpacity(), f.follow.enteringOpacity);
            const QImage shown = rendered(*f.list);
            EXPECT_TRUE(shown == expected);
            if (count == 200)
                shown.save(QDir(test::screenshotDir()).filePath(QStringLiteral("overlay-rows-rising-%1ms.png").arg(ms)));
        }
        // Moving an animation to its end time stops it, which can happen to the fade above, and
        // resume() is meant only for a paused one. Without resuming the rise, settle() would wait
        // until its timeout.
        for (auto* animation : {rise, fade})
            if (animation->state() == QAbstractAnimation::Paused) animation->resume();
        f.settle();
    }
}
