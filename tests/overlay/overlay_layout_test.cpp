// The overlay panel at its default size: the start choice shows every row without overlap (the
// panel grows while it shows and gives the height back afterwards), and captions never run under
// the header strip, however long they are. The header bar keeps its controls apart at every width
// the panel allows, in Korean and in English.

#include "audio/overlay_level_meter.h"
#include "overlay/overlay_header_bar.h"
#include "overlay/overlay_icon.h"
#include "overlay/overlay_motion.h"
#include "overlay/overlay_panel_geometry.h"
#include "overlay/onboarding_language.h"
#include "overlay/overlay_panel.h"
#include "overlay/overlay_phase_views.h"
#include "overlay/overlay_transcription_controls.h"
#include "overlay/overlay_widgets.h"
#include "overlay/start_choice_panel.h"
#include "overlay/subtitle_list_view.h"
#include "overlay/subtitle_overlay_view.h"
#include "overlay_test_support.h"
#include "pipeline/subtitle_store.h"
#include "settings/interface_language.h"
#include "support/test_env.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>

#include <gtest/gtest.h>

using namespace velunt;

namespace {

// One 1920 × 1080 screen that gives the same answer to every question, whatever frame it is asked
// about. The panel's placement and growth then don't depend on the machine that runs the tests.
class OneScreen : public OverlayScreens {
public:
    QRect visible{0, 0, 1920, 1080};
    std::optional<QRect> mainVisibleFrame() const override { return visible; }
    std::optional<QRect> visibleFrameFor(const QRect&) const override { return visible; }
    QList<QRect> visibleFrames() const override { return {visible}; }
};

// Stands in for the remembered panel position. load() finds nothing, so the panel opens at its
// default frame, and save() keeps just the latest frame it was given, under whatever key. A test
// can then tell which frame the panel would have come back with.
class CountingFrameStore : public OverlayFrameStore {
public:
    // Empty until the panel saves for the first time, so a test must allow for no value at all.
    std::optional<QRect> saved;
    std::optional<QRect> load(const QString&) const override { return std::nullopt; }
    void save(const QString&, const QRect& frame) override { saved = frame; }
};

class NoLevels : public OverlayLevelSource {
public:
    OverlayLevels takeLevels() override { return {0, 0}; }
};

// A panel with a real view inside it, driven through the store, the settings and the controls as
// the application would drive it. The view holds plain pointers to `store`, `settings`, `controls`
// and `levels`. Members are destroyed in reverse order, so `panel` has to stay declared after
// them: it then goes first, while what the view points to still exists.
struct PanelFixture {
    SubtitleStore store;
    std::unique_ptr<AppSettings> settings = test::makeSettings();
    OverlayTranscriptionControls controls;
    NoLevels levels;
    // Time stands still until a test calls advance(), so fades and other motion end exactly when
    // the test says, without waiting.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<CountingFrameStore> frames = std::make_shared<CountingFrameStore>();
    std::unique_ptr<OverlayPanel> panel;
    SubtitleOverlayView* view = nullptr;

    // Pass false to get the panel before its first show, for a test that has to set the phase or
    // exchange the view first. The view is already in place when show() runs, so its first layout
    // happens at the panel's size.
    explicit PanelFixture(bool shown = true) {
        panel = std::make_unique<OverlayPanel>(frames, std::make_shared<OneScreen>());
        // Has to be set before show(): the panel then counts as shown and gets its layout, but no
        // window appears on the desktop.
        panel->setAttribute(Qt::WA_DontShowOnScreen);
        view = new SubtitleOverlayView(&store, settings.get(), &controls, &levels, OverlayActions{}, clock);
        panel->setContentView(view);
        if (shown) panel->show();
        // Recording is available unless a test says otherwise, so the start choice offers both of
        // its buttons.
        controls.setRecordingAvailable(true);
    }

    // Geometry of a named descendant in the view's own coordinates, however deeply it is nested,
    // so that rows from different parents can be compared. A name that isn't found adds a failure
    // and gives a null rectangle. That one is contained in nothing but also intersects nothing, so
    // an overlap check alone would not notice it.
    QRect inView(const char* name) const {
        auto* w = view->findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w ? QRect(w->mapTo(view, QPoint(0, 0)), w->size()) : QRect();
    }

    // Draws the panel over a striped backdrop and writes it as a PNG. The stripes, 20 pixels wide
    // and 40 apart, show through wherever the card is translucent. Pending events are handled
    // first, so the picture has the final layout.
    void screenshot(const QString& name) {
        test::drainEvents();
        QImage image(panel->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(96, 110, 128));
        QPainter p(&image);
        for (int x = 20; x < image.width(); x += 40) p.fillRect(x, 0, 20, image.height(), QColor(110, 124, 142));
        // The painter has to let go of the image before render() paints on it, since a paint
        // device takes only one active painter at a time.
        p.end();
        // DrawChildren without DrawWindowBackground keeps the backdrop: the window's own
        // background would otherwise be filled in over the stripes.
        panel->render(&image, {}, {}, QWidget::DrawChildren);
        image.save(QDir(test::screenshotDir()).filePath(name + QStringLiteral(".png")));
    }
};

// A finished caption whose translation equals its original, so the same text is expected whichever
// of the two is shown. Each call makes a new id, so two of these are separate segments for
// upsert() and the second does not stand for an update of the first.
SubtitleSegment finalSegment(const QString& text) {
    SubtitleSegment s;
    s.id = QUuid::createUuid();
    s.originalText = text;
    s.translatedText = text;
    s.isFinal = true;
    return s;
}

}  // namespace

// Follows one start choice through its whole life at four font sizes: the panel at its own size,
// grown for the rows, and back again once the session prepares. Each size gets a new fixture, so
// no growth carries over from the one before.
TEST(OverlayLayout, StartChoiceShowsEveryRowAtTheDefaultSizeAndGivesTheHeightBack) {
    for (const double fontSize : {12.0, 16.0, 24.0, 36.0}) {
        SCOPED_TRACE(fontSize);
        PanelFixture f;
        f.settings->setOverlayFontSize(fontSize);
        // Taken before the phase changes. It is the reference both for the bottom edge, which must
        // not move, and for the frame that has to return at the end.
        const QRect start = f.panel->frame();
        ASSERT_EQ(start.size(), QSize(480, 260));
        f.store.setPhase(PipelinePhase::choosingMode());
        // A phase change can leave layout work in the event queue. Geometry read before the queue
        // is empty could still be that of the old phase.
        test::drainEvents();

        // Grown upward on its screen, the bottom edge kept, the grown frame never remembered.
        const QRect grown = f.panel->frame();
        EXPECT_GT(grown.height(), 260);
        EXPECT_GE(grown.height(), f.view->requiredHeight());
        // With the bottom edge fixed, all of the extra height goes to the top. A panel grown to
        // 400, for example, would start 140 pixels higher than the one of 260.
        EXPECT_EQ(grown.bottom(), start.bottom());
        EXPECT_EQ(grown.width(), 480);
        // Passes when nothing was saved and when the saved frame has the panel's own height. It
        // fails only if a frame of another height reached the store, which would make the panel
        // open at that height next time.
        EXPECT_FALSE(f.frames->saved && f.frames->saved->height() != 260);

        // Rows top to bottom, none overlapping the next, all inside the view.
        const QRect view = f.view->rect();
        const QRect off = f.inView("overlay.start.speakerOff");
        const QRect note = f.inView("overlay.start.note");
        const QRect source = f.inView("overlay.start.language.source");
        const QRect target = f.inView("overlay.start.language.target");
        const QRect keep = f.inView("overlay.start.keepAudio");
        const QRect captions = f.inView("overlay.start.captionsOnly");
        const QRect record = f.inView("overlay.start.record");
        for (const QRect& r : {off, note, source, target, keep, captions, record}) EXPECT_TRUE(view.contains(r)) << r.y();
        // QRect::bottom() is the last pixel row inside the rectangle: one at y 10 with height 20
        // has bottom 29. A strict comparison therefore means no shared row, while this one allows
        // the two rectangles to share a single row.
        EXPECT_LE(off.bottom(), note.top());
        EXPECT_LT(note.bottom(), source.top());
        EXPECT_LT(source.bottom(), keep.top());
        // At this width the source and target languages stand side by side, so they share a top
        // edge instead of following each other. The two start buttons further down do the same.
        EXPECT_EQ(source.top(), target.top());
        EXPECT_LT(keep.bottom(), captions.top());
        EXPECT_EQ(captions.top(), record.top());
        // One size only: the file name doesn't carry the font size, so further pictures would
        // overwrite this one.
        if (fontSize == 16.0) f.screenshot(QStringLiteral("overlay-start-choice-default-size"));

        // Once the session starts the panel has its own height again.
        f.store.setPhase(PipelinePhase::preparing());
        test::drainEvents();
        // The whole frame is compared, not just its height. Growing moved the top edge up, so
        // giving the height back also has to move it down again.
        EXPECT_EQ(f.panel->frame(), start);
        EXPECT_FALSE(f.panel->frameBeforeGrowth());
    }
}

TEST(OverlayLayout, AStartChoiceThatGrowsThePanelAsItFirstShowsIsLaidOutAtTheGrownSize) {
    // The application picks the start choice, then shows the panel for the first time: the panel
    // grows from inside the view's first resize, while the view is still being shown.
    PanelFixture f(false);
    // Takes out the view the fixture made. It was built before the phase was chosen and would
    // learn of the start choice through a change, which is the path the test above covers.
    f.panel->setContentView(nullptr);
    f.store.setPhase(PipelinePhase::choosingMode());
    // Built when the store is already in the choosing phase, so the start choice is part of the
    // view from its construction and no later phase change triggers the growth.
    f.view = new SubtitleOverlayView(&f.store, f.settings.get(), &f.controls, &f.levels, OverlayActions{}, f.clock);
    test::drainEvents();
    f.panel->setContentView(f.view);
    f.panel->show();
    test::drainEvents();
    // Stops here if the panel did not grow: at its own height the checks below would say nothing
    // about a resize that happens inside another one.
    ASSERT_GT(f.panel->height(), 260);
    // The inner resize is the one that has to win. If the outer, smaller size were applied last,
    // the view would be left at 260 inside a taller panel and the lower rows would be cut off.
    EXPECT_EQ(f.view->size(), f.panel->size());
    // Rows top to bottom, none overlapping the next, all inside the view.
    const QRect note = f.inView("overlay.start.note");
    const QRect source = f.inView("overlay.start.language.source");
    const QRect keep = f.inView("overlay.start.keepAudio");
    const QRect record = f.inView("overlay.start.record");
    for (const QRect& r : {note, source, keep, record}) EXPECT_TRUE(f.view->rect().contains(r)) << r.y();
    EXPECT_LT(note.bottom(), source.top());
    EXPECT_LT(source.bottom(), keep.top());
    EXPECT_LT(keep.bottom(), record.top());
}

TEST(OverlayLayout, LongCaptionsStayBelowTheHeaderStrip) {
    PanelFixture f;
    f.store.setPhase(PipelinePhase::listening());
    // 600 characters, and text the fonts have no glyphs for.
    QString longText;
    while (longText.size() < 600) longText += QStringLiteral("a long sentence that keeps going ");
    // The phrase has 33 characters, so the loop stops at 19 * 33 = 627 and this cuts the text to
    // exactly 600, in the middle of a phrase.
    longText.truncate(600);
    // Private-use characters from the basic plane and from plane 15, then two unassigned code
    // points. The ordinary text after them makes the caption wrap over several lines, so fallback
    // boxes and normal glyphs meet in one layout.
    const QString noGlyphs = QStringLiteral("\uE000\uE001\uE002 \U000F0000\U000F0001 \u0378\u0379 ") + longText.left(200);
    f.store.upsert(finalSegment(longText));
    f.store.upsert(finalSegment(noGlyphs));
    // The header strip belongs to the pointer being over the card. Without this the test would
    // have no strip to compare the captions with.
    f.view->setHovering(true);
    test::drainEvents();

    auto* list = f.view->findChild<SubtitleListView*>();
    auto* header = f.view->findChild<OverlayHeaderBar*>();
    ASSERT_TRUE(list && header);
    // isVisibleTo() asks whether the widget would show if the view did, which holds for widgets
    // hidden by the view itself and doesn't depend on a real window.
    ASSERT_TRUE(list->isVisibleTo(f.view));
    ASSERT_TRUE(header->isVisibleTo(f.view));
    const QRect listArea(list->mapTo(f.view, QPoint(0, 0)), list->size());
    const QRect headerArea(header->mapTo(f.view, QPoint(0, 0)), header->size());
    EXPECT_FALSE(listArea.intersects(headerArea));
    // An empty list would also keep clear of the header. The minimum height makes sure that the
    // captions still have room in a card of 260.
    EXPECT_GT(listArea.height(), 100);
    f.screenshot(QStringLiteral("overlay-long-caption-hover"));
}

namespace {

// One row of the header table. `session` separates a running, recording session from the start
// choice, and the other two values are used only when it is true.
struct HeaderState {
    const char* name;
    bool session;
    bool audioInterrupted;
    // Seconds the recording has been running. Minutes are not carried into hours on the badge:
    // 7627 is 127 * 60 + 7 and reads 127:07.
    int elapsedSeconds;
};

}  // namespace

// Sweeps the header over a range of widths for each language and state. Controls may disappear as
// the room shrinks, so the test collects those that are visible at a width, checks them against
// the edges and each other, and then checks separately which ones must never be missing.
TEST(OverlayHeaderLayout, ControlsNeverOverlapAtAnyWidthThePanelAllowsInEitherLanguage) {
    const char* controlNames[] = {"overlay.header.drag",    "overlay.header.speakerMode", "overlay.header.microphoneLanguage",
                                  "overlay.header.record",  "overlay.header.original",    "overlay.header.smaller",
                                  "overlay.header.larger",  "overlay.header.pause",       "overlay.header.resume",
                                  "overlay.header.compact", "overlay.header.microphoneCaptureSpace", "overlay.header.close"};
    // The longest texts each control can have: the detailed speaker mode, the microphone language
    // before detection, the badge while the audio is interrupted after two hours.
    const HeaderState states[] = {
        {"recording", true, false, 17},
        {"recording-interrupted", true, true, 7627},
        {"start-choice", false, false, 0},
    };
    const int minimumWidth = OverlayPanelGeometry::minimumSize.width();
    const int defaultWidth = OverlayPanelGeometry::defaultMaxWidth;
    for (const AppLanguageChoice language : {AppLanguageChoice::korean, AppLanguageChoice::english}) {
        // Has to outlive the widgets made below it. They are built and laid out with this
        // language's texts, and the scope is left only after they are gone.
        const test::InterfaceLanguageScope scope(language);
        const QString languageName = language == AppLanguageChoice::english ? QStringLiteral("en") : QStringLiteral("ko");
        for (const HeaderState& state : states) {
            SCOPED_TRACE(languageName.toStdString() + " " + state.name);
            SubtitleStore store;
            auto settings = test::makeSettings();
            settings->setMicrophoneLanguage(QStringLiteral("auto"));
            OverlayTranscriptionControls controls;
            NoLevels levels;
            auto clock = std::make_shared<ManualClock>();
            // A fixed moment, so the elapsed time comes from this clock alone and the badge reads
            // the same on every run.
            clock->setCurrentDateTime(QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
            controls.setRecordingAvailable(true);
            controls.setCanManageMicrophoneLanguage(true);
            if (state.session) {
                store.setPhase(PipelinePhase::listening());
                controls.setActiveSpeakerMode(SpeakerMode::detailed);
                controls.setCanPauseTranscription(true);
                controls.setCanToggleRecording(true);
                controls.setIsRecording(true);
                controls.setSavesAudio(true);
                // The start is put back by the wanted time: with 17 the recording began 17 seconds
                // before the clock's present moment, so the badge reads 00:17 without any waiting.
                controls.setRecordingStartedAt(clock->currentDateTime().addSecs(-state.elapsedSeconds));
                if (state.audioInterrupted) controls.setRecordingIssue(QStringLiteral("disk full"));
            } else {
                store.setPhase(PipelinePhase::choosingMode());
            }
            // The view stands here without an OverlayPanel around it, so nothing grows it and the
            // test sets each size itself. It is declared after the objects it points to and is
            // therefore destroyed before them.
            SubtitleOverlayView view(&store, settings.get(), &controls, &levels, OverlayActions{}, clock);
            view.setAttribute(Qt::WA_DontShowOnScreen);
            view.resize(defaultWidth, 260);
            view.show();
            view.setHovering(true);
            clock->advance(OverlayMotionTimes::cardHover);  // once the header has faded in
            auto* header = view.findChild<OverlayHeaderBar*>();
            auto* badge = view.findChild<OverlayButton*>(QStringLiteral("overlay.header.record"))->findChild<RecordingBadge*>();
            ASSERT_TRUE(header && badge);

            // The step of 4 has to land on `defaultWidth`, counted from `minimumWidth`. If either
            // changes so that it doesn't, the block for the default width below is passed over
            // silently.
            for (int width = minimumWidth; width <= 640; width += 4) {
                SCOPED_TRACE(width);
                // The width is set before requiredHeight() is asked, because the height the rows
                // need depends on how their texts wrap at that width. The second resize of the
                // start choice then changes only the height.
                view.resize(width, state.session ? 260 : 420);
                // The panel grows to what the start choice needs at this width, as the app's does.
                if (!state.session) view.resize(width, std::max(420, view.requiredHeight()));
                test::drainEvents();
                ASSERT_TRUE(header->isVisibleTo(&view));
                QList<std::pair<QString, QRect>> shown;
                for (const char* name : controlNames) {
                    auto* w = header->findChild<QWidget*>(QString::fromLatin1(name));
                    // A hidden control must still exist. A renamed or removed one stops the test
                    // here and can't pass as merely hidden.
                    ASSERT_NE(w, nullptr) << name;
                    // geometry() is relative to the parent, and below it is compared with the
                    // header's own rectangle. That works as long as these controls are direct
                    // children of the header.
                    if (w->isVisibleTo(header)) shown.append({QString::fromLatin1(name), w->geometry()});
                }
                // Ten pixels at either end of the header stay free of controls; the vertical
                // extent is the full height of the bar.
                const QRect inner = header->rect().adjusted(10, 0, -10, 0);
                for (qsizetype i = 0; i < shown.size(); ++i) {
                    EXPECT_TRUE(inner.contains(shown[i].second)) << shown[i].first.toStdString();
                    EXPECT_GT(shown[i].second.width(), 0) << shown[i].first.toStdString();
                    // Starting at i + 1 compares each pair once and never a control with itself.
                    for (qsizetype j = i + 1; j < shown.size(); ++j)
                        EXPECT_FALSE(shown[i].second.intersects(shown[j].second))
                            << shown[i].first.toStdString() << " and " << shown[j].first.toStdString();
                }
                auto isShown = [&](const char* name) {
                    return std::any_of(shown.begin(), shown.end(), [&](const auto& s) { return s.first == QLatin1String(name); });
                };
                // Close and the room for the microphone toggle always stay, and the toggle sits in it.
                EXPECT_TRUE(isShown("overlay.header.close"));
                auto* space = header->findChild<QWidget*>(QStringLiteral("overlay.header.microphoneCaptureSpace"));
                auto* toggle = view.findChild<QWidget*>(QStringLiteral("overlay.microphoneCapture"));
                // The toggle is looked up in the view and its place in the header, so the two
                // don't have to share a parent. Mapped to the view they must be the same
                // rectangle, or the toggle would lie over a neighbouring control or leave a gap.
                EXPECT_EQ(QRect(space->mapTo(&view, QPoint(0, 0)), space->size()),
                          QRect(toggle->mapTo(&view, QPoint(0, 0)), toggle->size()));
                if (state.session) {
                    // Pausing and the recording state stay at every width, the elapsed time whole;
                    // compact gives way to the recording state at the narrowest.
                    EXPECT_TRUE(isShown("overlay.header.pause"));
                    // From 320 upwards the compact button is required. Below that it may be there
                    // or not, and either passes.
                    EXPECT_TRUE(isShown("overlay.header.compact") || width < 320);
                    EXPECT_TRUE(isShown("overlay.header.record"));
                    const QString time = state.elapsedSeconds == 17 ? QStringLiteral("00:17") : QStringLiteral("127:07");
                    EXPECT_TRUE(badge->shownText().endsWith(time)) << badge->shownText().toStdString();
                    // U+2026 is the ellipsis that elided text ends in. Its absence, together with
                    // the time at the end of the text, shows that the badge chose a shorter text
                    // and did not cut one.
                    EXPECT_FALSE(badge->shownText().contains(QChar(0x2026))) << badge->shownText().toStdString();
                    // Measured in the badge's font against its width less 24 pixels. The half
                    // pixel absorbs rounding, since text widths are fractional and widget widths
                    // are whole.
                    EXPECT_LE(QFontMetricsF(uiFont(10, QFont::DemiBold)).horizontalAdvance(badge->shownText()),
                              badge->width() - 18 - 6 + 0.5)
                        << badge->shownText().toStdString();
                    // The badge fills the record button it lies in, so the button's place in the
                    // overlap check is the badge's place too.
                    EXPECT_EQ(badge->geometry(), badge->parentWidget()->rect());
                }
                // At the default width every control with an action is there.
                if (width == defaultWidth) {
                    for (const char* name : {"overlay.header.microphoneLanguage", "overlay.header.original",
                                             "overlay.header.smaller", "overlay.header.larger"})
                        EXPECT_TRUE(isShown(name)) << name;
                }
                // Pictures are taken at the two widths that matter most, not at each step of the
                // sweep.
                if (width == minimumWidth || width == defaultWidth) {
                    const QImage image = [&] {
                        QImage i(view.size(), QImage::Format_ARGB32_Premultiplied);
                        i.fill(QColor(96, 110, 128));
                        view.render(&i, {}, {}, QWidget::DrawChildren);
                        return i;
                    }();
                    image.save(QDir(test::screenshotDir())
                                   .filePath(QStringLiteral("overlay-header-%1-%2-%3.png")
                                                 .arg(languageName, QString::fromLatin1(state.name))
                                                 .arg(width)));
                }
            }
        }
    }
}

TEST(OverlayHeaderLayout, TheBadgeKeepsItsStateWordWholeAtTheSmallestWidthInEitherLanguage) {
    // In the header (pointer over the card) and in the corner (pointer away), in every state of
    // the badge: the whole text, or the state word whole with the time, never a cut word.
    struct BadgeState {
        const char* name;
        bool recording;
        bool savesAudio;
        bool audioInterrupted;
        int elapsedSeconds;
        const char* korean;
        const char* english;
        bool sessionRecords = false;
        bool paused = false;
    };
    const BadgeState states[] = {
        {"recording", true, true, false, 17, "녹음 중", "Recording"},
        {"notes-only", true, false, false, 17, "기록 중", "Notes on"},
        {"notes-only-long", true, false, false, 7627, "기록 중", "Notes on"},
        {"audio-stopped", true, false, true, 4, "녹음 멈춤", "Audio off"},
        {"audio-stopped-long", true, false, true, 7627, "녹음 멈춤", "Audio off"},
        {"not-saved", false, false, false, 0, "저장 안 함", "Not saved"},
        // A notes session whose meeting is not open yet: starting, or paused before it opened.
        {"notes-starting", false, false, false, 0, "기록 중", "Notes on", true},
        {"notes-paused-before-meeting", false, false, false, 0, "일시정지됨", "Paused", true, true},
        // Paused with the meeting open: the time it had reached.
        {"paused", true, true, false, 31, "일시정지됨", "Paused", true, true},
        {"paused-long", true, true, true, 7627, "일시정지됨", "Paused", true, true},
    };
    const int width = OverlayPanelGeometry::minimumSize.width();
    for (const AppLanguageChoice language : {AppLanguageChoice::korean, AppLanguageChoice::english}) {
        const test::InterfaceLanguageScope scope(language);
        const bool english = language == AppLanguageChoice::english;
        const QString languageName = english ? QStringLiteral("en") : QStringLiteral("ko");
        for (const BadgeState& state : states) {
            SCOPED_TRACE(languageName.toStdString() + " " + state.name);
            SubtitleStore store;
            auto settings = test::makeSettings();
            OverlayTranscriptionControls controls;
            NoLevels levels;
            auto clock = std::make_shared<ManualClock>();
            clock->setCurrentDateTime(QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
            controls.setRecordingAvailable(true);
            controls.setCanManageMicrophoneLanguage(true);
            controls.setActiveSpeakerMode(SpeakerMode::detailed);
            // Pausing is offered only while the session isn't already paused.
            controls.setCanPauseTranscription(!state.paused);
            controls.setCanToggleRecording(true);
            controls.setIsRecording(state.recording);
            controls.setSavesAudio(state.savesAudio);
            // Without a recording no start time is set, and the badge then has only its state word
            // to show. That is why `time` below is empty for those rows.
            if (state.recording) controls.setRecordingStartedAt(clock->currentDateTime().addSecs(-state.elapsedSeconds));
            if (state.audioInterrupted) controls.setRecordingIssue(QStringLiteral("No space left on device"));
            controls.setSessionRecords(state.sessionRecords);
            // Paused is decided first, so a notes session paused before its meeting opened counts
            // as paused and not as preparing. A session that is to record but doesn't yet is
            // preparing, as in "notes-starting"; the rest are listening, as in "not-saved", which
            // doesn't record at all.
            store.setPhase(state.paused            ? PipelinePhase::paused()
                           : !state.recording && state.sessionRecords ? PipelinePhase::preparing()
                                                                      : PipelinePhase::listening());
            store.upsert(finalSegment(QStringLiteral("Let's start with the roadmap for next quarter.")));
            SubtitleOverlayView view(&store, settings.get(), &controls, &levels, OverlayActions{}, clock);
            view.setAttribute(Qt::WA_DontShowOnScreen);
            view.resize(width, 200);
            view.show();

            const QString word = QString::fromUtf8(english ? state.english : state.korean);
            // Minutes and seconds are padded to at least two digits, never cut to two: 4 gives
            // 00:04, 31 gives 00:31 and 7627 gives 127:07.
            const QString time = state.recording ? QStringLiteral("%1:%2")
                                                       .arg(state.elapsedSeconds / 60, 2, 10, QLatin1Char('0'))
                                                       .arg(state.elapsedSeconds % 60, 2, 10, QLatin1Char('0'))
                                                 : QString();
            // Run once for each place the badge can be in. An ASSERT in here leaves only the
            // lambda, so a failure in the corner doesn't keep the header from being checked.
            auto check = [&](RecordingBadge* badge, const char* place) {
                SCOPED_TRACE(place);
                ASSERT_NE(badge, nullptr);
                ASSERT_TRUE(badge->isVisibleTo(&view));
                const QString shown = badge->shownText();
                // Two texts are allowed: the badge's full text, or the state word followed by the
                // time if there is one. A word shortened in any other way matches neither.
                EXPECT_TRUE(shown == badge->text() || shown == (time.isEmpty() ? word : word + QLatin1Char(' ') + time))
                    << shown.toStdString();
                EXPECT_FALSE(shown.contains(QChar(0x2026))) << shown.toStdString();
                EXPECT_TRUE(time.isEmpty() || shown.endsWith(QLatin1Char(' ') + time)) << shown.toStdString();
                EXPECT_LE(QFontMetricsF(uiFont(10, QFont::DemiBold)).horizontalAdvance(shown), badge->width() - 18 - 6 + 0.5)
                    << shown.toStdString();
                QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
                image.fill(QColor(96, 110, 128));
                view.render(&image, {}, {}, QWidget::DrawChildren);
                image.save(QDir(test::screenshotDir())
                               .filePath(QStringLiteral("overlay-badge-%1-%2-%3-%4.png")
                                             .arg(languageName, QString::fromLatin1(state.name), QString::fromLatin1(place))
                                             .arg(width)));
            };

            // Away from the card, a recording shows the badge in its corner, clear of the
            // microphone toggle.
            test::drainEvents();
            // Has to come before setHovering(true) below, since the corner badge is the one for a
            // pointer away from the card. States without a recording skip this part and are
            // checked in the header alone.
            if (state.recording) {
                auto* corner = view.findChild<RecordingBadge*>(QStringLiteral("overlay.recordingBadge"));
                check(corner, "corner");
                auto* toggle = view.findChild<QWidget*>(QStringLiteral("overlay.microphoneCapture"));
                EXPECT_FALSE(QRect(corner->mapTo(&view, QPoint(0, 0)), corner->size())
                                 .intersects(QRect(toggle->mapTo(&view, QPoint(0, 0)), toggle->size())));
            }
            view.setHovering(true);
            // Moves the manual clock past the hover motion, so the header is measured and pictured
            // at the end of its fade.
            clock->advance(OverlayMotionTimes::cardHover);
            test::drainEvents();
            auto* record = view.findChild<OverlayButton*>(QStringLiteral("overlay.header.record"));
            ASSERT_NE(record, nullptr);
            check(record->findChild<RecordingBadge*>(), "header");
        }
    }
}

TEST(OverlayLayout, WhyRecordingIsUnavailableShowsBeneathTheStartButtonsInEitherLanguage) {
    // The overlay never becomes the active window: a tooltip would never show. The reason is a
    // line of the start choice, whole, below the greyed-out button, at every width.
    const QString path = QStringLiteral("/home/someone/.local/share/velunt/meeting_history_with_a_long_folder_name/history.store");
    for (const AppLanguageChoice language : {AppLanguageChoice::korean, AppLanguageChoice::english}) {
        const test::InterfaceLanguageScope scope(language);
        const QString languageName = language == AppLanguageChoice::english ? QStringLiteral("en") : QStringLiteral("ko");
        // Built inside the language scope with the same source text and order of arguments as the
        // store's message, so the expected line is in the language the panel is shown in.
        const QString damaged = QCoreApplication::translate("HistoryStore",
                                                            "회의 기록 저장소 파일이 손상되어 열 수 없습니다: %1 (%2). "
                                                            "이 파일을 다른 곳으로 옮기고 앱을 다시 시작하면 빈 저장소가 새로 만들어집니다.")
                                    .arg(path, QStringLiteral("file is not a database"));
        const QString generic = QCoreApplication::translate("StartChoicePanel", "회의 기록 저장소를 사용할 수 없습니다");
        // The recordings folder a link to nowhere: recording works, the audio asked for would not be kept.
        const QString folder = QCoreApplication::translate("velunt::AppState", "녹음 폴더가 없는 곳을 가리키는 링크입니다: %1 → %2")
                                   .arg(QStringLiteral("/home/someone/.local/share/Velunt/Recordings"),
                                        QStringLiteral("/media/someone/an_external_disk_that_is_not_mounted/Velunt_Recordings"));
        // The folder's message becomes the argument of a wider sentence. The controls are given
        // `folder` alone, and the start choice is expected to put this sentence around it.
        const QString noAudio = QCoreApplication::translate("StartChoicePanel", "원본 음성을 저장할 수 없습니다: %1").arg(folder);
        // What the controls and settings say, and the line expected from it. A missing store comes
        // before a missing audio folder, and the folder counts only when audio is to be saved.
        struct Case {
            const char* name;
            bool available;
            // Empty with `available` false means that no cause is known; the panel then shows its
            // general sentence.
            std::optional<QString> reason;
            QString shown;  // empty: no line
            std::optional<QString> audioReason = std::nullopt;
            bool saveAudio = true;
        };
        const Case cases[] = {
            {"damaged", false, damaged, damaged},
            {"unavailable", false, std::nullopt, generic},
            {"available", true, std::nullopt, QString()},
            {"audio-folder", true, std::nullopt, noAudio, folder, true},
            // Without the audio asked for, nothing is lost.
            {"audio-folder-not-asked", true, std::nullopt, QString(), folder, false},
            // Without the store the store is what matters.
            {"unavailable-and-audio-folder", false, std::nullopt, generic, folder, true},
        };
        for (const int width : {OverlayPanelGeometry::minimumSize.width(), OverlayPanelGeometry::defaultMaxWidth}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(languageName.toStdString() + " " + c.name + " " + std::to_string(width));
                PanelFixture f;
                // The fixture opens the panel at its default width, so the tested width is set
                // afterwards. The height starts at 260 each time, so growth for the start choice
                // begins from the same point.
                f.panel->setFrame(QRect(f.panel->frame().topLeft(), QSize(width, 260)));
                f.controls.setRecordingAvailable(c.available);
                f.controls.setRecordingUnavailableReason(c.reason);
                f.controls.setAudioUnavailableReason(c.audioReason);
                f.settings->setSaveMeetingAudio(c.saveAudio);
                f.store.setPhase(PipelinePhase::choosingMode());
                test::drainEvents();
                auto* panel = f.view->findChild<StartChoicePanel*>();
                ASSERT_NE(panel, nullptr);
                QLabel* line = panel->recordUnavailableLine();
                EXPECT_EQ(f.panel->width(), width);
                // An expected empty text means that the line is hidden, not that it is visible and
                // blank. There is nothing further to measure then.
                if (c.shown.isEmpty()) {
                    EXPECT_FALSE(line->isVisibleTo(f.view));
                    continue;
                }
                ASSERT_TRUE(line->isVisibleTo(f.view));
                QString text = line->text();
                // The label's text has zero-width spaces that let long paths wrap. They are
                // invisible, so they are taken out before the wording is compared.
                text.remove(QChar(0x200B));
                EXPECT_EQ(text, c.shown);
                EXPECT_EQ(panel->recordButton()->isEnabled(), c.available);
                // Below the buttons, inside the card, tall enough for all of its lines.
                const QRect record = f.inView("overlay.start.record");
                const QRect shown = f.inView("overlay.start.recordUnavailable");
                EXPECT_GT(shown.top(), record.bottom());
                // The card is the view less 8 pixels on each side: 464 × 244 in a view of 480 ×
                // 260.
                EXPECT_TRUE(f.view->rect().adjusted(8, 8, -8, -8).contains(shown));
                EXPECT_GE(shown.height(), line->heightForWidth(shown.width()));
                QFontMetrics metrics(line->font());
                // Word wrapping can't narrow a word that has no place to break, and the measured
                // width then exceeds the given one. The label's own text is measured here,
                // zero-width spaces included, since they are what makes the breaks. The 10000 is
                // only a height that is never reached.
                EXPECT_LE(metrics.boundingRect(QRect(0, 0, shown.width(), 10000), Qt::TextWordWrap, line->text()).width(),
                          shown.width());
                if (c.reason)
                    f.screenshot(QStringLiteral("overlay-start-choice-no-recording-%1-%2").arg(languageName).arg(width));
                // Only "audio-folder" gets this far with both values set, because the case without
                // saved audio has left the loop above. Each language and width therefore writes
                // one picture.
                if (c.audioReason && c.available)
                    f.screenshot(QStringLiteral("overlay-start-choice-no-audio-folder-%1-%2").arg(languageName).arg(width));
            }
        }
    }
}

// Places the rows of the start choice at the two widths and compares each with the card and with
// the others. No order is assumed, because the language buttons are arranged differently at the
// two widths.
TEST(OverlayLayout, StartChoiceHoldsAtTheSmallestAndTheDefaultWidthInEitherLanguage) {
    const char* rows[] = {"overlay.start.question",          "overlay.start.speakerOff",
                          "overlay.start.speakerSeparated",  "overlay.start.note",
                          "overlay.start.language.source",   "overlay.start.language.microphone",
                          "overlay.start.language.target",   "overlay.start.keepAudioText",
                          "overlay.start.keepAudio",         "overlay.start.captionsOnly",
                          "overlay.start.record"};
    for (const AppLanguageChoice language : {AppLanguageChoice::korean, AppLanguageChoice::english}) {
        const test::InterfaceLanguageScope scope(language);
        const QString languageName = language == AppLanguageChoice::english ? QStringLiteral("en") : QStringLiteral("ko");
        for (const int width : {OverlayPanelGeometry::minimumSize.width(), OverlayPanelGeometry::defaultMaxWidth}) {
            SCOPED_TRACE(languageName.toStdString() + " " + std::to_string(width));
            PanelFixture f;
            f.panel->setFrame(QRect(f.panel->frame().topLeft(), QSize(width, 260)));
            f.store.setPhase(PipelinePhase::choosingMode());
            test::drainEvents();
            ASSERT_EQ(f.panel->width(), width);
            const QRect card = f.view->rect().adjusted(8, 8, -8, -8);
            QList<std::pair<QString, QRect>> placed;
            // A name that isn't found gives a null rectangle, and the check against the card below
            // turns that into a second failure.
            for (const char* name : rows) placed.append({QString::fromLatin1(name), f.inView(name)});
            for (qsizetype i = 0; i < placed.size(); ++i) {
                EXPECT_TRUE(card.contains(placed[i].second)) << placed[i].first.toStdString();
                for (qsizetype j = i + 1; j < placed.size(); ++j)
                    EXPECT_FALSE(placed[i].second.intersects(placed[j].second))
                        << placed[i].first.toStdString() << " and " << placed[j].first.toStdString();
            }
            // Every text whole: the labels have the height their lines need, the start buttons the
            // width of their titles.
            for (auto* label : f.view->findChildren<QLabel*>()) {
                // Only the start choice's own visible labels count. Hidden ones, such as the line
                // about unavailable recording, need not have a proper size.
                if (!label->isVisibleTo(f.view) || !label->objectName().startsWith(QLatin1String("overlay.start."))) continue;
                // heightForWidth() is the height the wrapped text takes at the label's present
                // width. A label lower than that would cut off its last lines.
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->objectName().toStdString();
            }
            const QFontMetricsF titleFont(uiFont(14, QFont::DemiBold));
            // The titles are looked up by their source text, so in each language the width of the
            // words actually shown is measured. Each button needs that width plus 40.
            for (const auto& [name, title] : {std::pair{"overlay.start.captionsOnly", "자막만 보기"},
                                              std::pair{"overlay.start.record", "기록하며 시작"}}) {
                const QString shown = QCoreApplication::translate("StartChoicePanel", title);
                EXPECT_GE(f.inView(name).width(), titleFont.horizontalAdvance(shown) + 20 + 20) << name;
            }
            f.screenshot(QStringLiteral("overlay-start-choice-%1-%2").arg(languageName).arg(width));
        }
    }
}

TEST(OverlayLayout, StatusLinesAndTheBlockedMessageStayInsideTheCardAtTheSmallestWidthInEitherLanguage) {
    // Drawn over black (opacity 1), so any light pixel near the card's right edge is text that
    // ran out of the card's 14-point padding.
    const int width = OverlayPanelGeometry::minimumSize.width();
    for (const AppLanguageChoice language : {AppLanguageChoice::korean, AppLanguageChoice::english}) {
        const test::InterfaceLanguageScope scope(language);
        const QString languageName = language == AppLanguageChoice::english ? QStringLiteral("en") : QStringLiteral("ko");
        // Made after the language scope begins, because the translated texts are fixed when the
        // phase is built.
        const PipelinePhase blocked = PipelinePhase::blocked(
            QCoreApplication::translate("velunt::AppState", "회의 기록을 사용할 수 없습니다"),
            QCoreApplication::translate("HistoryUnavailableView", "기록 데이터베이스 초기화에 실패했습니다. 앱을 다시 시작해 보세요."));
        for (const auto& [phase, name] : {std::pair{PipelinePhase::preparing(), "preparing"},
                                          std::pair{PipelinePhase::listening(), "listening"},
                                          std::pair{PipelinePhase::paused(), "paused"}, std::pair{blocked, "blocked"}}) {
            SCOPED_TRACE(languageName.toStdString() + " " + name);
            PanelFixture f;
            f.settings->setOverlayOpacity(1.0);
            f.panel->setFrame(QRect(f.panel->frame().topLeft(), QSize(width, 260)));
            f.store.setPhase(phase);
            test::drainEvents();
            QImage image(f.view->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            f.view->render(&image, {}, {}, QWidget::DrawChildren);
            image.save(QDir(test::screenshotDir()).filePath(QStringLiteral("overlay-status-%1-%2-%3.png").arg(languageName, QString::fromLatin1(name)).arg(width)));
            int light = 0, lightInside = 0;
            // Rows below the header strip and above the grip.
            for (int y = 8 + 40; y < image.height() - 8 - 30; ++y) {
                for (int x = 8; x < image.width() - 8; ++x) {
                    // qGray() weighs the colour channels into 0 to 255, and darker than 120 counts
                    // as background. Faint antialiased edges of letters fall below it and are
                    // ignored.
                    if (qGray(image.pixel(x, y)) < 120) continue;
                    ++light;
                    // Text starts 14 pixels inside the card and this line is drawn at 10, so a
                    // glyph may reach 4 pixels into the padding before it counts as outside.
                    if (x >= 8 + 10 && x < image.width() - 8 - 10) ++lightInside;
                }
            }
            EXPECT_GT(light, 50);  // the text is there
            // The two counts are equal only if no light pixel lies in the outer strips at either
            // side. The check above keeps an empty picture, with zero on both sides, from passing.
            EXPECT_EQ(light, lightInside);
        }
    }
}

namespace {

const int narrowest = OverlayPanelGeometry::minimumSize.width();
const int widest = OverlayPanelGeometry::defaultMaxWidth;

QString languageNameOf(AppLanguageChoice language) {
    return language == AppLanguageChoice::english ? QStringLiteral("en") : QStringLiteral("ko");
}

// Looks the text up at the moment of the call, in the language then in force. It has to be called
// inside an InterfaceLanguageScope, and its result must not be kept for another language.
QString appText(const char* text) { return QCoreApplication::translate("velunt::AppState", text); }

// What a damaged Whisper model says when a fresh copy could not be fetched either: the longest
// refusal a start meets.
QString damagedWhisperModelMessage() {
    // No spaces for the whole length of the path, and it appears twice in the final message: once
    // as the folder and once inside the reason. The layout has to break it somewhere within the
    // path.
    const QString folder = QStringLiteral("/home/someone/.local/share/Velunt/models/ggerganov/whisper.cpp/ggml-large-v3-turbo");
    const QString unreadable = QCoreApplication::translate("WhisperRecognizer", "Whisper 모델 파일을 읽을 수 없습니다: %1 (%2)")
                                   .arg(folder + QStringLiteral("/ggml-large-v3-turbo.bin"), QStringLiteral("the file ends early"));
    // The three arguments go in with one arg() call, which replaces the markers in a single pass.
    // A percent sign inside a path or an error text would not be taken for a marker.
    return QCoreApplication::translate("WhisperRuntime",
                                       "Whisper 모델 파일이 손상되어 불러올 수 없습니다: %1 (%2). 다시 내려받지도 못했습니다: %3")
        .arg(folder, unreadable, QStringLiteral("Could not connect to huggingface.co (Host unreachable)"));
}

// The same mapping as PanelFixture::inView(), for a widget already at hand. `ancestor` has to be a
// parent of `w` at some level, as mapTo() requires.
QRect rectIn(const QWidget* w, const QWidget* ancestor) { return QRect(w->mapTo(ancestor, QPoint(0, 0)), w->size()); }

}  // namespace

TEST(OverlayLayout, EveryMessageStaysWholeInsideTheCardInEitherLanguage) {
    for (const AppLanguageChoice language : {AppLanguageChoice::korean, AppLanguageChoice::english}) {
        const test::InterfaceLanguageScope scope(language);
        const QString languageName = languageNameOf(language);
        // Every text the session controller puts into the message slot; those with a part of their
        // own get a long one.
        const std::vector<std::pair<const char*, QString>> messages = {
            {"no-store", appText("회의 기록 저장소를 사용할 수 없습니다")},
            {"microphone-language", appText("내 마이크 언어: %1").arg(QStringLiteral("Español"))},
            {"redetect", appText("첫 발화에서 언어를 다시 감지합니다")},
            {"translation",
             appText("번역 안 됨: %1")
                 .arg(QCoreApplication::translate("OpenAITranslationEngine", "OpenAI API 오류 (HTTP %1): %2")
                          .arg(QStringLiteral("429"), QStringLiteral("Rate limit reached for gpt-4o-mini in organization "
                                                                     "org-abcdefghijklmnop on requests per min (RPM)")))},
            {"session-stopped", appText("세션이 중단되었습니다") + QStringLiteral(": ") + damagedWhisperModelMessage()},
            {"session-not-started", appText("세션을 시작할 수 없습니다") + QStringLiteral(": ") +
                                        QCoreApplication::translate("KeychainStore", "키링 오류 (%1): %2")
                                            .arg(QStringLiteral("-128"), QStringLiteral("The collection is locked"))},
            {"engine-notice", QCoreApplication::translate("OpenAIRealtimeError", "OpenAI Realtime 오류: %1")
                                  .arg(QStringLiteral("Input audio buffer commit failed: buffer too small. Expected at "
                                                      "least 100ms of audio, but buffer only has 0.00ms of audio."))},
            {"backfill", appText("최근 자막부터 기록을 시작했습니다")},
            {"recorder-not-made", appText("음성 녹음을 시작하지 못했습니다. 전사는 계속됩니다.")},
            {"recording-error", appText("녹음 저장 중 오류가 발생했습니다. 회의 기록에서 확인해 주세요.")},
            {"not-saved", appText("회의 기록을 저장하지 못했습니다. 저장 공간을 확인해 주세요.")},
            {"saved", appText("회의 기록이 저장되었습니다")},
            {"held", appText("녹음을 저장하지 못하고 있습니다. 공간이 생기면 이어서 저장합니다.")},
            {"writing-again", appText("녹음을 다시 저장하고 있습니다. 빠진 부분은 없습니다.")},
            {"stopped", appText("녹음 저장이 중단되었습니다. 전사는 계속됩니다.")},
            {"not-saving", appText("회의 기록을 저장하지 못하고 있습니다. 저장 공간을 확인해 주세요. "
                                   "자막은 보관 중이며 계속 다시 저장합니다.")},
        };
        for (const int width : {narrowest, widest}) {
            PanelFixture f;
            f.panel->setFrame(QRect(f.panel->frame().topLeft(), QSize(width, 260)));
            f.store.setPhase(PipelinePhase::listening());
            f.store.upsert(finalSegment(QStringLiteral("Good morning, everyone.")));
            test::drainEvents();
            ASSERT_EQ(f.view->size(), QSize(width, 260));
            // The cast gives null both when the name is missing and when the widget is of another
            // type, so the one ASSERT below covers both.
            auto* capsule = dynamic_cast<MessageView*>(f.view->findChild<QWidget*>(QStringLiteral("overlay.message")));
            ASSERT_NE(capsule, nullptr);
            // All messages go through the same panel, one after another. Each round therefore has
            // to end with the message cleared and the panel at its own height, or the next one
            // would start from a grown card.
            for (const auto& [name, text] : messages) {
                SCOPED_TRACE(languageName.toStdString() + " " + name + " " + std::to_string(width));
                ASSERT_NE(text.indexOf(u'%'), 0);
                f.controls.setTransientMessage(text);
                f.clock->advance(OverlayMotionTimes::cardState);  // risen and faded in
                test::drainEvents();
                ASSERT_TRUE(capsule->isVisibleTo(f.view));
                EXPECT_EQ(capsule->text(), text);
                // A message too long for the card grows the panel while it shows.
                const QRect card = f.view->rect().adjusted(8, 8, -8, -8);
                // The view must have followed the panel's growth. The card is computed from the
                // view, so a view left behind would give the checks below the wrong edges.
                EXPECT_EQ(f.view->size(), f.panel->size());
                // The capsule inside the card, below the header strip; the text's lines inside it,
                // all of them.
                const QRect shown = rectIn(capsule, f.view);
                EXPECT_TRUE(card.contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "×" << shown.height();
                EXPECT_GE(shown.top(), card.top() + OverlayHeaderBar::barHeight);
                const QRectF textRect = capsule->textRect();
                EXPECT_TRUE(QRectF(capsule->rect()).contains(textRect));
                // Lays the text out again at the width the capsule gave it. If that needs more
                // height than the capsule's text area has, lines were dropped; the half pixel
                // allows for rounding.
                const QSizeF needed = wrappedTextSize(text, MessageView::textFont(), textRect.width());
                EXPECT_LE(needed.width(), textRect.width());
                EXPECT_LE(needed.height(), textRect.height() + 0.5);
                // string_view compares the characters. Two const char pointers would be compared
                // by address, and equal names need not share one.
                if (std::string_view(name) == "writing-again" || std::string_view(name) == "session-stopped")
                    f.screenshot(QStringLiteral("overlay-message-%1-%2-%3").arg(languageName, QString::fromLatin1(name)).arg(width));
                // Clearing the message only starts its way out. The clock has to pass the motion,
                // and the events have to be handled, before the panel's size is read.
                f.controls.setTransientMessage(std::nullopt);
                f.clock->advance(OverlayMotionTimes::cardState);
                test::drainEvents();
                EXPECT_EQ(f.panel->size(), QSize(width, 260)) << "the height comes back";
            }
        }
    }
}

TEST(OverlayLayout, TheChosenLanguagesShowWholeAtTheSmallestAndTheDefaultWidthInEitherLanguage) {
    for (const AppLanguageChoice language : {AppLanguageChoice::korean, AppLanguageChoice::english}) {
        const test::InterfaceLanguageScope scope(language);
        const QString languageName = languageNameOf(language);
        const QString automatic = QCoreApplication::translate("StartChoicePanel", "자동");
        const QString sameAsSource = QCoreApplication::translate("StartChoicePanel", "원문과 같음");
        for (const int width : {narrowest, widest}) {
            SCOPED_TRACE(languageName.toStdString() + " " + std::to_string(width));
            PanelFixture f;
            f.panel->setFrame(QRect(f.panel->frame().topLeft(), QSize(width, 260)));
            f.store.setPhase(PipelinePhase::choosingMode());
            test::drainEvents();
            auto* panel = f.view->findChild<StartChoicePanel*>();
            ASSERT_NE(panel, nullptr);
            // Reads what the button shows for one of the three choices and then looks at all
            // three, because a longer name in one can push the others. The events are handled
            // first, so a setting changed just before has reached the panel.
            auto check = [&](const char* which, const QString& expected) {
                test::drainEvents();
                EXPECT_EQ(panel->languageValueShown(QString::fromLatin1(which)), expected) << which;
                // The three buttons inside the card, apart from one another.
                const QRect card = f.view->rect().adjusted(8, 8, -8, -8);
                const QRect source = f.inView("overlay.start.language.source");
                const QRect microphone = f.inView("overlay.start.language.microphone");
                const QRect target = f.inView("overlay.start.language.target");
                for (const QRect& r : {source, microphone, target}) EXPECT_TRUE(card.contains(r));
                EXPECT_FALSE(source.intersects(microphone));
                EXPECT_FALSE(microphone.intersects(target));
                EXPECT_FALSE(source.intersects(target));
            };
            // Goes through the languages one choice at a time. The other two keep what they last
            // had, so a name is also tried beside different neighbours.
            for (const auto& l : OnboardingLanguage::all()) {
                f.settings->setSourceLanguage(l.code);
                check("source", l.displayName);
            }
            f.settings->setMicrophoneLanguage(QStringLiteral("auto"));
            check("microphone", automatic);
            for (const auto& l : OnboardingLanguage::all()) {
                f.settings->setMicrophoneLanguage(l.code);
                check("microphone", l.displayName);
            }
            for (const auto& l : OnboardingLanguage::all()) {
                f.settings->setTargetLanguage(l.code);
                check("target", l.displayName);
            }
            // The longest ones together, as the screenshots show them.
            f.settings->setSourceLanguage(QStringLiteral("fr"));
            // "source" is not a language but a reference to the source choice. The button has to
            // say so in words and not repeat the language's name.
            f.settings->setMicrophoneLanguage(QStringLiteral("source"));
            f.settings->setTargetLanguage(QStringLiteral("es"));
            check("microphone", sameAsSource);
            // Language names are written in their own language, so the same text is expected under
            // the Korean and the English interface.
            check("source", QStringLiteral("Français"));
            check("target", QStringLiteral("Español"));
            // Only the smallest width puts the three buttons one above another; at the default
            // width they have to fit in a row even with these names.
            EXPECT_EQ(panel->languagesStacked(), width == narrowest);
            f.screenshot(QStringLiteral("overlay-start-choice-languages-%1-%2").arg(languageName).arg(width));
        }
    }
}

TEST(OverlayLayout, ARefusalShowsItsWholeMessageAndTheHeightComesBackInEitherLanguage) {
    for (const AppLanguageChoice language : {AppLanguageChoice::korean, AppLanguageChoice::english}) {
        const test::InterfaceLanguageScope scope(language);
        const QString languageName = languageNameOf(language);
        const QString message = damagedWhisperModelMessage();
        for (const int width : {narrowest, widest}) {
            SCOPED_TRACE(languageName.toStdString() + " " + std::to_string(width));
            PanelFixture f;
            f.settings->setOverlayOpacity(1.0);
            // Worked out here and not read back from the panel, so the comparison at the end is
            // against the frame that was asked for.
            const QRect start(f.panel->frame().topLeft(), QSize(width, 260));
            f.panel->setFrame(start);
            f.store.setPhase(PipelinePhase::blocked(appText("세션을 시작할 수 없습니다"), message));
            test::drainEvents();
            auto* blocked = dynamic_cast<BlockedView*>(f.view->findChild<QWidget*>(QStringLiteral("overlay.blocked")));
            ASSERT_NE(blocked, nullptr);
            ASSERT_TRUE(blocked->isVisibleTo(f.view));
            EXPECT_GE(f.panel->height(), f.view->requiredHeight());
            EXPECT_EQ(f.view->size(), f.panel->size());

            // Every line of the message inside the card, below the header strip.
            const QRect card = f.view->rect().adjusted(8, 8, -8, -8);
            // messageRect() is in the blocked view's coordinates. It is moved by that view's
            // position, because the card and the header strip are measured in the overlay view.
            const QRectF shown = blocked->messageRect().translated(rectIn(blocked, f.view).topLeft());
            EXPECT_TRUE(QRectF(card).contains(shown));
            EXPECT_GE(shown.top(), card.top() + OverlayHeaderBar::barHeight);
            const QSizeF needed = wrappedTextSize(message, BlockedView::messageFont(), shown.width());
            EXPECT_LE(needed.height(), shown.height() + 0.5);
            // Guards the test itself: a message of three lines or fewer might fit without the
            // panel growing, and the checks around this one would then prove little.
            EXPECT_GT(needed.height(), 3 * QFontMetricsF(BlockedView::messageFont()).lineSpacing()) << "longer than three lines";

            // Drawn over black: the lowest light pixel lies in the message's last line.
            QImage image(f.view->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            f.view->render(&image, {}, {}, QWidget::DrawChildren);
            int lowest = -1;
            // Rows are visited from top to bottom and each light pixel overwrites `lowest`, so it
            // ends as the lowest lit row, or stays -1 if nothing was drawn. The last 20 rows and
            // 16 columns at each side are left out, so light pixels there don't count as text.
            for (int y = card.top(); y < card.bottom() - 20; ++y)
                for (int x = card.left() + 16; x < card.right() - 16; ++x)
                    if (qGray(image.pixel(x, y)) > 120) lowest = y;
            const double line = QFontMetricsF(BlockedView::messageFont()).lineSpacing();
            // The rectangles above say where the text should be; this says that it was painted.
            // The lowest lit row has to lie within one line's height of the bottom of the message,
            // which fails if the last line is missing, and the check after it fails if text runs
            // on below.
            EXPECT_GE(lowest, shown.bottom() - line);
            EXPECT_LE(lowest, shown.bottom() + 1);
            image.save(QDir(test::screenshotDir()).filePath(QStringLiteral("overlay-refusal-damaged-model-%1-%2.png").arg(languageName).arg(width)));

            // Closed, the panel has its own height again.
            f.store.setPhase(PipelinePhase::idle());
            test::drainEvents();
            EXPECT_EQ(f.panel->frame(), start);
        }
    }
}

// Goes from the start choice into the preparing phase for both ways of starting. The buttons have
// to be gone by then, and the status line has to name the choice that was made, in the same words
// as the button.
TEST(OverlayLayout, AStartingSessionShowsItsModeInsteadOfTheStartButtonsInEitherLanguage) {
    for (const AppLanguageChoice language : {AppLanguageChoice::korean, AppLanguageChoice::english}) {
        const test::InterfaceLanguageScope scope(language);
        const QString languageName = languageNameOf(language);
        for (const bool records : {true, false}) {
            // The source texts are those of the two start buttons, so the status line is held to
            // the wording the user has just clicked on.
            const QString mode = QCoreApplication::translate("StartChoicePanel", records ? "기록하며 시작" : "자막만 보기");
            for (const int width : {narrowest, widest}) {
                SCOPED_TRACE(languageName.toStdString() + (records ? " notes " : " captions ") + std::to_string(width));
                PanelFixture f;
                f.panel->setFrame(QRect(f.panel->frame().topLeft(), QSize(width, 260)));
                f.store.setPhase(PipelinePhase::choosingMode());
                test::drainEvents();
                // The session starts: the controller says so before the key read and the set-up.
                f.controls.setCanPauseTranscription(true);
                // Set before the phase changes, so the status line already knows the mode when the
                // preparing phase first shows it.
                f.controls.setSessionRecords(records);
                f.store.setPhase(PipelinePhase::preparing());
                // Hovering brings out the header bar, which is the hardest case for the status
                // line: both of its texts have to stay clear of the strip.
                f.view->setHovering(true);
                f.clock->advance(OverlayMotionTimes::cardHover);
                test::drainEvents();
                auto* panel = f.view->findChild<StartChoicePanel*>();
                EXPECT_FALSE(panel->isVisibleTo(f.view));
                EXPECT_FALSE(panel->captionsOnlyButton()->isVisibleTo(f.view));
                EXPECT_FALSE(panel->recordButton()->isVisibleTo(f.view));
                auto* status = dynamic_cast<StatusLineView*>(f.view->findChild<QWidget*>(QStringLiteral("overlay.status")));
                ASSERT_NE(status, nullptr);
                ASSERT_TRUE(status->isVisibleTo(f.view));
                EXPECT_EQ(status->modeText(), mode);
                // The mode is also part of the accessible name, so a screen reader gets both lines
                // and not just the first.
                EXPECT_TRUE(status->accessibleName().endsWith(mode));
                // Both lines inside the card, below the header bar drawn over it, and whole.
                const QRect card = f.view->rect().adjusted(8, 8, -8, -8);
                const QPoint at = rectIn(status, f.view).topLeft();
                // The same checks for both lines, each with its own rectangle, text and font. The
                // rectangles are relative to the status view and are moved to the overlay view's
                // coordinates before they are compared with the card.
                for (const auto& [rect, text, font] :
                     {std::tuple{status->textRect(), status->text(), StatusLineView::textFont()},
                      std::tuple{status->modeRect(), status->modeText(), StatusLineView::modeFont()}}) {
                    const QRectF shown = rect.translated(at);
                    EXPECT_TRUE(QRectF(card).contains(shown)) << text.toStdString();
                    EXPECT_GE(shown.top(), card.top() + OverlayHeaderBar::barHeight) << text.toStdString();
                    // Wraps the text again at the width it was given. A line that needs more
                    // height than its rectangle has would be cut.
                    const QSizeF needed = wrappedTextSize(text, font, shown.width());
                    EXPECT_LE(needed.height(), shown.height() + 0.5) << text.toStdString();
                }
                f.screenshot(QStringLiteral("overlay-starting-%1-%2-%3").arg(languageName, records ? QStringLiteral("notes") : QStringLiteral("captions")).arg(width));
            }
        }
    }
}
