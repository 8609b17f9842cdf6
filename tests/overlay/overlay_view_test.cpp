// The overlay's root view offscreen: what each phase shows (written as screenshots under
// build/test-screens/), and each of the nine actions fired exactly once by a click.

#include "overlay/overlay_header_bar.h"
#include "overlay/overlay_mini_waveform.h"
#include "overlay/overlay_motion.h"
#include "overlay/overlay_phase_views.h"
#include "overlay/overlay_resize_grip.h"
#include "overlay/overlay_widgets.h"
#include "overlay/start_choice_panel.h"
#include "overlay/subtitle_list_view.h"
#include "overlay/subtitle_overlay_view.h"
#include "overlay/subtitle_segment_row.h"
#include "overlay_test_support.h"
#include "support/test_env.h"

#include <QAbstractAnimation>
#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using namespace velunt;

namespace {

class SteadySource : public OverlayLevelSource {
public:
    OverlayLevels takeLevels() override {
        step = (step + 1) % 9;
        return {float(0.1 * step), float(0.05 * (8 - step))};
    }
    int step = 0;
};

class OverlayViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings = test::makeSettings();
        clock = std::make_shared<ManualClock>();
        clock->setCurrentDateTime(QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
        actions.onStartCaptionsOnly = [this] { ++counts["onStartCaptionsOnly"]; };
        actions.onStartRecording = [this] { ++counts["onStartRecording"]; };
        actions.onToggleRecording = [this] { ++counts["onToggleRecording"]; };
        actions.onSetMicrophoneLanguage = [this](const QString& code) {
            ++counts["onSetMicrophoneLanguage"];
            lastLanguage = code;
        };
        actions.onRedetectMicrophoneLanguage = [this] { ++counts["onRedetectMicrophoneLanguage"]; };
        actions.onStartTranscription = [this] { ++counts["onStartTranscription"]; };
        actions.onPauseTranscription = [this] { ++counts["onPauseTranscription"]; };
        actions.onSetCompact = [this](bool compact) {
            ++counts[compact ? "onSetCompact(true)" : "onSetCompact(false)"];
            controls.setIsCompact(compact);
        };
        actions.onClose = [this] { ++counts["onClose"]; };
        view = std::make_unique<SubtitleOverlayView>(&store, settings.get(), &controls, &source, actions, clock);
        view->resize(480, 260);
        // Laid out and painted like a shown window, but never mapped on the display.
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->show();
    }

    template <class T = QWidget>
    T* find(const char* name) {
        T* w = view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->isVisibleTo(view.get())) << w->objectName().toStdString();
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }

    // The view over a desktop-like backdrop, saved for people to look at.
    // The striped desktop the screenshots are drawn on.
    static QImage backdrop(QSize size) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(96, 110, 128));
        QPainter p(&image);
        for (int x = 20; x < image.width(); x += 40) p.fillRect(x, 0, 20, image.height(), QColor(110, 124, 142));
        return image;
    }

    QImage screenshot(const QString& name, QWidget* widget = nullptr) {
        QWidget* w = widget ? widget : view.get();
        test::drainEvents();
        QImage image = backdrop(w->size());
        w->render(&image, {}, {}, QWidget::DrawChildren);
        image.save(QDir(test::screenshotDir()).filePath(name + QStringLiteral(".png")));
        return image;
    }

    SubtitleStore store;
    std::unique_ptr<AppSettings> settings;
    OverlayTranscriptionControls controls;
    SteadySource source;
    std::shared_ptr<ManualClock> clock;
    OverlayActions actions;
    std::map<std::string, int> counts;
    QString lastLanguage;
    std::unique_ptr<SubtitleOverlayView> view;
};

}  // namespace

TEST_F(OverlayViewTest, EmptyIdleShowsNothingWhateverCompactSays) {
    // Idle without subtitles, full or compact: not a pixel of the desktop behind is covered.
    const QImage desktop = backdrop(view->size());
    EXPECT_EQ(view->content(), SubtitleOverlayView::Content::nothing);
    EXPECT_EQ(screenshot(QStringLiteral("overlay-nothing")), desktop);
    controls.setIsCompact(true);
    EXPECT_EQ(view->content(), SubtitleOverlayView::Content::nothing);
    EXPECT_EQ(screenshot(QStringLiteral("overlay-nothing-compact")), desktop);
    // Listening, the same view does draw: the bar, then the card.
    store.setPhase(PipelinePhase::listening());
    EXPECT_EQ(view->content(), SubtitleOverlayView::Content::compactBar);
    EXPECT_NE(screenshot(QStringLiteral("overlay-listening-compact")), desktop);
    controls.setIsCompact(false);
    EXPECT_EQ(view->content(), SubtitleOverlayView::Content::card);
    EXPECT_NE(screenshot(QStringLiteral("overlay-listening-card")), desktop);
}

TEST_F(OverlayViewTest, ScreenshotsOfEveryPhase) {
    const std::pair<PipelinePhase, QString> phases[] = {
        {PipelinePhase::choosingMode(), QStringLiteral("overlay-phase-choosing-mode")},
        {PipelinePhase::preparing(), QStringLiteral("overlay-phase-preparing")},
        {PipelinePhase::listening(), QStringLiteral("overlay-phase-listening")},
        {PipelinePhase::paused(), QStringLiteral("overlay-phase-paused")},
        {PipelinePhase::blocked(QStringLiteral("회의 기록을 사용할 수 없습니다"),
                                QStringLiteral("기록 데이터베이스 초기화에 실패했습니다. 앱을 다시 시작해 보세요.")),
         QStringLiteral("overlay-phase-blocked")},
    };
    controls.setRecordingAvailable(true);
    for (const auto& [phase, name] : phases) {
        store.setPhase(phase);
        if (phase.kind == PipelinePhase::Kind::choosingMode) view->resize(480, 400);
        else view->resize(480, 260);
        const QImage image = screenshot(name);
        // The card is painted inside the 8-point margin, the margin stays see-through.
        EXPECT_EQ(image.pixelColor(3, 100), QColor(96, 110, 128)) << name.toStdString();
        EXPECT_NE(image.pixelColor(240, 100), QColor(96, 110, 128)) << name.toStdString();
    }
    // The start choice draws its own opaque background, whatever the overlay opacity.
    settings->setOverlayOpacity(0.3);
    store.setPhase(PipelinePhase::choosingMode());
    view->resize(480, 400);
    const QImage choice = screenshot(QStringLiteral("overlay-start-choice"));
    const QColor c = choice.pixelColor(30, 20);
    EXPECT_NEAR(c.red(), 18, 4);
    EXPECT_NEAR(c.green(), 21, 4);
}

TEST_F(OverlayViewTest, FullCardWithPartialAndFinalRows) {
    store.setPhase(PipelinePhase::listening());
    store.upsert(test::segment(QStringLiteral("Good morning everyone. Let's start with the roadmap."),
                         QStringLiteral("모두 안녕하세요.\n\n로드맵부터 시작하겠습니다."), true, TranscriptSpeakerRole::remote));
    store.upsert(test::segment(QStringLiteral("네, 준비됐습니다."), QStringLiteral("Yes, I'm ready."), true, TranscriptSpeakerRole::me));
    store.upsert(test::segment(QStringLiteral("The first item is the release date"), std::nullopt, false, TranscriptSpeakerRole::remote));
    controls.setIsRecording(true);
    controls.setSavesAudio(true);
    controls.setRecordingStartedAt(clock->currentDateTime().addSecs(-65));
    controls.setCanToggleRecording(true);
    controls.setCanPauseTranscription(true);
    controls.setActiveSpeakerMode(SpeakerMode::sourceSeparated);
    controls.setCanManageMicrophoneLanguage(true);
    view->resize(520, 300);
    screenshot(QStringLiteral("overlay-card-rows"));
    auto* badge = find<RecordingBadge>("overlay.recordingBadge");
    EXPECT_TRUE(badge->isVisibleTo(view.get()));
    EXPECT_EQ(badge->text(), QStringLiteral("녹음·기록 중 01:05"));

    // Audio that cannot be saved right now: the badge keeps the recording in its label.
    controls.setSavesAudio(false);
    controls.setRecordingIssue(QStringLiteral("No space left on device"));
    EXPECT_EQ(badge->text(), QStringLiteral("녹음 멈춤·기록 중 01:05"));
    RecordingBadge alone(&controls, clock);
    alone.resize(alone.sizeHint());
    screenshot(QStringLiteral("overlay-badge-audio-held"), &alone);
    controls.setRecordingIssue(std::nullopt);
    controls.setSavesAudio(true);

    view->setHovering(true);  // the header takes the badge's place
    clock->advance(OverlayMotionTimes::cardHover);  // once the badge has faded out
    EXPECT_FALSE(badge->isVisibleTo(view.get()));
    EXPECT_TRUE(find("overlay.header.pause")->isVisibleTo(view.get()));
    EXPECT_FALSE(find("overlay.header.resume")->isVisibleTo(view.get()));
    screenshot(QStringLiteral("overlay-card-rows-hover"));

    // Rows: the partial one is dimmer and ends in an ellipsis.
    auto rows = view->findChild<SubtitleListView*>()->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2]->rowOpacity(), 0.7);
    EXPECT_TRUE(subtitleRowLines(rows[2]->row()).last().text.endsWith(QStringLiteral(" \u2026")));
    EXPECT_EQ(rows[0]->rowOpacity(), 1.0);
    const auto lines = subtitleRowLines(rows[0]->row());
    ASSERT_EQ(lines.size(), 4);  // two aligned blocks, each original above its translation
    EXPECT_TRUE(lines[0].isOriginal);
    EXPECT_DOUBLE_EQ(lines[0].fontSize, 11.52);
    EXPECT_TRUE(lines[1].semibold);
    settings->setShowOriginalText(false);
    EXPECT_EQ(subtitleRowLines(view->findChild<SubtitleListView*>()->rows()[0]->row()).size(), 2);
    SubtitleSegmentRow big{store.recent()[0], 28, true};
    EXPECT_DOUBLE_EQ(subtitleRowLines(big)[0].fontSize, 20.16);
}

TEST_F(OverlayViewTest, CompactBarInEachStyle) {
    store.setPhase(PipelinePhase::listening());
    controls.setIsCompact(true);
    controls.setIsRecording(true);
    auto* wave = view->findChild<OverlayMiniWaveformView*>();
    ASSERT_NE(wave, nullptr);
    for (auto style : allCases<OverlayMiniWaveformStyle>()) {
        settings->setOverlayMiniWaveformStyle(style);
        const int width = SubtitleOverlayView::compactBarWidth(style);
        view->resize(width + 12, 46);
        for (int i = 0; i < 30; ++i) wave->model().apply(source.takeLevels().system, source.takeLevels().microphone);
        const QImage image = screenshot(QStringLiteral("overlay-compact-") + rawValue(style));
        EXPECT_EQ(wave->size(), OverlayMiniWaveform::frameSize(style));
        // The bar fills its frame and leaves the 6-point margin transparent.
        EXPECT_EQ(image.pixelColor(2, 23), QColor(96, 110, 128));
        EXPECT_NE(image.pixelColor(width / 2 + 6, 8), QColor(96, 110, 128));
    }
    EXPECT_EQ(wave->drawOpacity(), 1.0);
    view->setHovering(true);
    EXPECT_TRUE(find("overlay.compact.enlarge")->isVisibleTo(view.get()));
    clock->advance(OverlayMotionTimes::compactHover);  // once the display has dimmed
    EXPECT_EQ(wave->drawOpacity(), 0.22);
    // While paused the close help is the stop help; on the start choice it names the hot key.
    store.setPhase(PipelinePhase::paused());
    EXPECT_EQ(find("overlay.compact.close")->toolTip(), QStringLiteral("세션 중지"));
    screenshot(QStringLiteral("overlay-compact-hover"));
}

TEST_F(OverlayViewTest, CompactBarRecordingDotIsReadOut) {
    store.setPhase(PipelinePhase::listening());
    controls.setIsCompact(true);
    view->resize(SubtitleOverlayView::compactBarWidth(settings->overlayMiniWaveformStyle()) + 12, 46);
    auto* dot = find("overlay.compact.recordingDot");
    ASSERT_NE(dot, nullptr);
    ASSERT_TRUE(dot->isVisibleTo(view.get()));
    auto spoken = [&] {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(dot);
        return a ? a->text(QAccessible::Name) : QString();
    };
    const QColor desktop(96, 110, 128);
    const QPoint centre = dot->mapTo(view.get(), dot->rect().center());
    struct Case {
        bool recording;
        const char* name;
        QColor colour;
    };
    for (const Case& c : {Case{false, "저장 안 함", QColor(255, 255, 255)}, Case{true, "기록 중", QColor(255, 59, 48)},
                          Case{false, "저장 안 함", QColor(255, 255, 255)}}) {
        controls.setIsRecording(c.recording);
        EXPECT_EQ(spoken(), QString::fromUtf8(c.name));
        // Still drawn where it was: red while recording, faint white otherwise.
        const QColor drawn = screenshot(QStringLiteral("overlay-compact-dot")).pixelColor(centre);
        EXPECT_EQ(drawn.red() > drawn.green() + 60, c.recording) << drawn.name().toStdString();
        EXPECT_NE(drawn, desktop);
    }
}

TEST_F(OverlayViewTest, StyleChangeWhileCompactAsksForCompactOnce) {
    store.setPhase(PipelinePhase::listening());
    settings->setOverlayMiniWaveformStyle(OverlayMiniWaveformStyle::tickTape);
    EXPECT_EQ(counts["onSetCompact(true)"], 0);  // not compact: nothing
    controls.setIsCompact(true);
    settings->setOverlayMiniWaveformStyle(OverlayMiniWaveformStyle::dotMatrix);
    EXPECT_EQ(counts["onSetCompact(true)"], 1);
}

TEST_F(OverlayViewTest, EachActionFiresOnceFromAClick) {
    // Start choice: the two start buttons.
    controls.setRecordingAvailable(true);
    store.setPhase(PipelinePhase::choosingMode());
    view->resize(480, 400);
    auto* panel = view->findChild<StartChoicePanel*>();
    click(panel->captionsOnlyButton());
    click(panel->recordButton());

    // A running session: header controls (shown while the pointer is over the card).
    store.setPhase(PipelinePhase::listening());
    controls.setCanPauseTranscription(true);
    controls.setCanToggleRecording(true);
    controls.setCanManageMicrophoneLanguage(true);
    view->resize(520, 260);
    view->setHovering(true);
    click(find("overlay.header.record"));
    click(find("overlay.header.pause"));
    click(find("overlay.header.close"));
    click(find("overlay.header.compact"));
    controls.setIsCompact(false);

    // The microphone menu: "auto" offers re-detection, a language item sets it.
    auto* header = view->findChild<OverlayHeaderBar*>();
    QMenu* menu = header->microphoneMenu();
    ASSERT_GE(menu->actions().size(), 10);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("언어 다시 감지"));
    menu->actions()[0]->trigger();
    menu->actions()[4]->trigger();  // 한국어 (after the two items and the divider: en, ko)
    EXPECT_EQ(lastLanguage, QStringLiteral("ko"));

    // Paused: resume.
    controls.setCanPauseTranscription(false);
    store.setPhase(PipelinePhase::paused());
    click(find("overlay.header.resume"));

    // Compact bar: enlarge.
    controls.setIsCompact(true);
    click(find("overlay.compact.enlarge"));

    const char* nine[] = {"onStartCaptionsOnly",   "onStartRecording", "onToggleRecording",  "onSetMicrophoneLanguage",
                          "onRedetectMicrophoneLanguage", "onStartTranscription", "onPauseTranscription",
                          "onSetCompact(true)", "onClose"};
    for (const char* name : nine) EXPECT_EQ(counts[name], 1) << name;
    EXPECT_EQ(counts["onSetCompact(false)"], 1);
}

TEST_F(OverlayViewTest, DisabledRecordButtonAndTheSpeakerNote) {
    store.setPhase(PipelinePhase::choosingMode());
    view->resize(480, 400);
    auto* panel = view->findChild<StartChoicePanel*>();
    EXPECT_FALSE(panel->recordButton()->isEnabled());
    EXPECT_EQ(panel->recordButton()->toolTip(), QStringLiteral("회의 기록 저장소를 사용할 수 없습니다"));
    // When the reason is known, the greyed-out button says it.
    const QString reason = QStringLiteral("회의 기록 저장소 파일이 손상되어 열 수 없습니다: /tmp/x/history.store (file is not a database)");
    controls.setRecordingUnavailableReason(reason);
    test::drainEvents();
    EXPECT_EQ(panel->recordButton()->toolTip(), reason);
    controls.setRecordingUnavailableReason(std::nullopt);
    test::drainEvents();
    EXPECT_EQ(panel->recordButton()->toolTip(), QStringLiteral("회의 기록 저장소를 사용할 수 없습니다"));
    QTest::mouseClick(panel->recordButton(), Qt::LeftButton);
    EXPECT_EQ(counts["onStartRecording"], 0);
    EXPECT_TRUE(panel->captionsOnlyButton()->isEnabled());

    click(find("overlay.start.speakerSeparated"));
    EXPECT_EQ(controls.selectedSpeakerMode(), SpeakerMode::sourceSeparated);
    settings->setCaptureMicrophoneAudio(false);
    auto* note = find<QLabel>("overlay.start.note");
    EXPECT_EQ(note->text(), QStringLiteral("마이크 포함 설정이 꺼져 있어 상대방 음성만 표시됩니다."));
    // The overlay's microphone toggle turns capture back on; the note follows at once.
    auto* mic = find<OverlayButton>("overlay.microphoneCapture");
    EXPECT_EQ(mic->toolTip(), QStringLiteral("Velunt에서 내 마이크 수음 켜기"));
    int changes = 0;
    QObject::connect(settings.get(), &AppSettings::captureMicrophoneAudioChanged, [&] { ++changes; });
    click(mic);
    EXPECT_TRUE(settings->captureMicrophoneAudio());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(note->text(), detail(SpeakerMode::sourceSeparated));

    // Language menus write the settings; the target menu marks "auto".
    QMenu* target = panel->languageMenu(QStringLiteral("target"));
    settings->setTargetLanguage(QStringLiteral("auto"));
    target = panel->languageMenu(QStringLiteral("target"));
    EXPECT_TRUE(target->actions()[0]->isChecked());
    QMenu* source = panel->languageMenu(QStringLiteral("source"));
    source->actions()[2]->trigger();
    EXPECT_EQ(settings->sourceLanguage(), QStringLiteral("ja"));
    screenshot(QStringLiteral("overlay-start-choice-separated"));
}

TEST_F(OverlayViewTest, MessageWinsOverTheJumpButton) {
    store.setPhase(PipelinePhase::listening());
    for (int i = 0; i < 30; ++i)
        store.upsert(test::segment(QStringLiteral("Line %1 of a long meeting transcript.").arg(i), std::nullopt, true));
    view->resize(480, 260);
    auto* list = view->findChild<SubtitleListView*>();
    test::drainEvents();
    EXPECT_TRUE(view->follow().isFollowingLatest);
    // A user scroll up: following stops once it comes to rest away from the bottom.
    QWheelEvent wheel(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, 1200), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
    EXPECT_FALSE(view->follow().isFollowingLatest);
    clock->advance(SubtitleListView::restDelay + std::chrono::milliseconds(10));
    EXPECT_FALSE(view->follow().isFollowingLatest);
    EXPECT_FALSE(view->follow().isAtBottom);
    auto* jump = find<OverlayButton>("overlay.jumpToLatest");
    EXPECT_TRUE(jump->isVisibleTo(view.get()));
    controls.setTransientMessage(QStringLiteral("첫 발화에서 언어를 다시 감지합니다"));
    clock->advance(OverlayMotionTimes::cardState);  // once the jump button has faded out
    EXPECT_FALSE(jump->isVisibleTo(view.get()));
    EXPECT_TRUE(find("overlay.message")->isVisibleTo(view.get()));
    screenshot(QStringLiteral("overlay-message"));
    controls.setTransientMessage(std::nullopt);
    EXPECT_TRUE(jump->isVisibleTo(view.get()));
    click(jump);
    EXPECT_TRUE(view->follow().isFollowingLatest);
}

namespace {

// The list's own motions (a new row's rise and fade, a scroll) run on the wall clock: waited for,
// so that what is measured after stands still, however busy the machine.
::testing::AssertionResult listAtRest(QWidget* view) {
    const bool rest = test::waitUntil(
        [&] {
            const auto animations = view->findChildren<QAbstractAnimation*>(QRegularExpression(QStringLiteral("^subtitleList\\.")));
            return std::none_of(animations.begin(), animations.end(),
                                [](const QAbstractAnimation* a) { return a->state() == QAbstractAnimation::Running; });
        },
        std::chrono::seconds(30));
    return rest ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "the list kept moving";
}

QRect rectIn(const QWidget* w, const QWidget* ancestor) { return QRect(w->mapTo(ancestor, QPoint(0, 0)), w->size()); }

// The pixel rows of `row` that `cover` hides.
int coveredPixelRows(const QRect& row, const QRect& cover) {
    int covered = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
        if (y >= cover.top() && y <= cover.bottom() && row.left() <= cover.right() && cover.left() <= row.right()) ++covered;
    return covered;
}

}  // namespace

// Lost sound is said where "listening" would be, and with captions as the message beneath them
// for as long as it lasts (a passing message goes first), with the spinner of a reconnect in both
// places (a passing message has its check mark).
TEST_F(OverlayViewTest, LostSoundIsSaidInPlaceOfListeningAndOverTheCaptions) {
    store.setPhase(PipelinePhase::listening());
    test::drainEvents();
    QWidget* status = find("overlay.status");
    QWidget* message = find("overlay.message");
    const QString listening = QString::fromUtf8("듣는 중 — 소리가 들리면 자막이 표시됩니다");
    EXPECT_EQ(status->accessibleName(), listening);
    const QString issue = QString::fromUtf8("소리가 끊겨 다시 연결하는 중입니다: 사운드 서버와의 연결이 끊겼습니다");
    controls.setSoundIssue(issue);
    test::drainEvents();
    clock->advance(OverlayMotionTimes::cardState);
    EXPECT_TRUE(status->isVisibleTo(view.get()));
    EXPECT_EQ(status->accessibleName(), issue);
    EXPECT_FALSE(message->isVisibleTo(view.get())) << "said once";
    screenshot(QStringLiteral("overlay-sound-lost"));

    store.upsert(test::segment(QStringLiteral("Words before the sound was lost."), std::nullopt, true));
    test::drainEvents();
    clock->advance(OverlayMotionTimes::cardState);
    EXPECT_FALSE(status->isVisibleTo(view.get()));
    EXPECT_TRUE(message->isVisibleTo(view.get()));
    EXPECT_EQ(message->accessibleName(), issue);
    auto* capsule = dynamic_cast<MessageView*>(message);
    ASSERT_NE(capsule, nullptr);
    EXPECT_EQ(capsule->indicator(), MessageView::Indicator::spinner);
    // The new row's motions end first, so that between the two pictures below only the spinner
    // moves.
    ASSERT_TRUE(listAtRest(view.get()));
    const QImage turning = screenshot(QStringLiteral("overlay-sound-lost-over-captions"));
    // It turns: a moment later the capsule is drawn otherwise beside its text, not in it.
    clock->advance(std::chrono::milliseconds(125));
    test::drainEvents();
    const QImage turned = screenshot(QStringLiteral("overlay-sound-lost-over-captions-turned"));
    const QRect shown(capsule->mapTo(view.get(), QPoint(0, 0)), capsule->size());
    const QRect glyph(shown.left() + 8, shown.top(), 17, shown.height());
    int changedBeside = 0, changedElsewhere = 0;
    for (int y = shown.top(); y <= shown.bottom(); ++y)
        for (int x = shown.left(); x <= shown.right(); ++x)
            if (turning.pixel(x, y) != turned.pixel(x, y)) ++(glyph.contains(QPoint(x, y)) ? changedBeside : changedElsewhere);
    EXPECT_GT(changedBeside, 0) << "the spinner stood still";
    EXPECT_EQ(changedElsewhere, 0);
    const QString passing = QString::fromUtf8("첫 발화에서 언어를 다시 감지합니다");
    controls.setTransientMessage(passing);
    test::drainEvents();
    EXPECT_EQ(message->accessibleName(), passing);
    EXPECT_EQ(capsule->indicator(), MessageView::Indicator::checkMark);
    controls.setTransientMessage(std::nullopt);
    test::drainEvents();
    EXPECT_EQ(message->accessibleName(), issue);
    EXPECT_EQ(capsule->indicator(), MessageView::Indicator::spinner);

    // Back: the message goes, and without captions the line says "listening" again.
    controls.setSoundIssue(std::nullopt);
    test::drainEvents();
    clock->advance(OverlayMotionTimes::cardState);
    test::drainEvents();
    EXPECT_FALSE(message->isVisibleTo(view.get()));
    store.clear();
    test::drainEvents();
    EXPECT_EQ(status->accessibleName(), listening);
}

// Lost sound (the microphone's while the system audio goes on being captioned, or the system
// audio's while the microphone's does) is said on a line beneath the captions: the list ends
// above it, so the newest caption shows whole and uncovered, and the jump button still comes
// when the user has scrolled away.
TEST_F(OverlayViewTest, LostSoundCoversNoCaptionAndLeavesTheJumpButton) {
    const struct {
        const char* name;
        QString issue;
        TranscriptSpeakerRole goesOn;
    } losses[] = {
        {"microphone", QString::fromUtf8("마이크 소리가 끊겨 다시 연결하는 중입니다: 마이크가 분리되었습니다"),
         TranscriptSpeakerRole::remote},
        {"system", QString::fromUtf8("소리가 끊겨 다시 연결하는 중입니다: 사운드 서버와의 연결이 끊겼습니다"),
         TranscriptSpeakerRole::me},
    };
    auto* list = view->findChild<SubtitleListView*>();
    ASSERT_NE(list, nullptr);
    auto* message = dynamic_cast<MessageView*>(find("overlay.message"));
    ASSERT_NE(message, nullptr);
    auto* jump = find<OverlayButton>("overlay.jumpToLatest");
    for (const auto& loss : losses) {
        SCOPED_TRACE(loss.name);
        store.clear();
        store.setPhase(PipelinePhase::listening());
        view->resize(480, 260);
        for (int i = 0; i < 12; ++i)
            store.upsert(test::segment(QStringLiteral("Line %1 of a long meeting transcript.").arg(i), std::nullopt, true));
        test::drainEvents();
        controls.setSoundIssue(loss.issue);
        // The other side goes on being captioned.
        store.upsert(test::segment(QStringLiteral("Words that go on while the other sound is lost."), std::nullopt, true,
                                   loss.goesOn));
        test::drainEvents();
        clock->advance(OverlayMotionTimes::cardState);
        ASSERT_TRUE(listAtRest(view.get()));
        test::drainEvents();
        ASSERT_TRUE(message->isVisibleTo(view.get()));
        EXPECT_EQ(message->accessibleName(), loss.issue);
        const QRect capsule = rectIn(message, view.get());
        const QRect shownList = rectIn(list->viewport(), view.get());
        SubtitleSegmentRowView* newest = list->rows().last();
        const QRect row = rectIn(newest, view.get());
        EXPECT_TRUE(shownList.contains(row)) << "the newest row is cut";
        EXPECT_EQ(coveredPixelRows(row, capsule), 0) << "of " << row.height();
        EXPECT_LT(shownList.bottom(), capsule.top());
        screenshot(QStringLiteral("overlay-sound-lost-%1-newest-row").arg(QString::fromLatin1(loss.name)));

        // Scrolled away: the jump button comes, above the line, and brings the newest row back.
        QWheelEvent wheel(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, 1200), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &wheel);
        clock->advance(SubtitleListView::restDelay + std::chrono::milliseconds(10));
        ASSERT_FALSE(view->follow().isAtBottom);
        clock->advance(OverlayMotionTimes::cardState);
        test::drainEvents();
        EXPECT_TRUE(jump->isVisibleTo(view.get()));
        EXPECT_FALSE(rectIn(jump, view.get()).intersects(capsule));
        EXPECT_TRUE(message->isVisibleTo(view.get()));
        screenshot(QStringLiteral("overlay-sound-lost-%1-jump").arg(QString::fromLatin1(loss.name)));
        click(jump);
        ASSERT_TRUE(listAtRest(view.get()));
        test::drainEvents();
        EXPECT_TRUE(view->follow().isFollowingLatest);
        EXPECT_EQ(coveredPixelRows(rectIn(list->rows().last(), view.get()), capsule), 0);

        // A card too low for the line and a row asks for the height that holds both.
        view->resize(480, 90);
        test::drainEvents();
        const int needed = view->requiredHeight();
        EXPECT_GT(needed, 90);
        view->resize(480, needed);
        test::drainEvents();
        ASSERT_TRUE(listAtRest(view.get()));
        test::drainEvents();
        const QRect lowRow = rectIn(list->rows().last(), view.get());
        EXPECT_TRUE(rectIn(list->viewport(), view.get()).contains(lowRow))
            << needed << " row " << lowRow.y() << "+" << lowRow.height() << " list " << rectIn(list->viewport(), view.get()).y()
            << "+" << list->viewport()->height();
        EXPECT_EQ(coveredPixelRows(lowRow, rectIn(message, view.get())), 0);

        controls.setSoundIssue(std::nullopt);
        test::drainEvents();
        clock->advance(OverlayMotionTimes::cardState);
        EXPECT_FALSE(message->isVisibleTo(view.get()));
        EXPECT_EQ(view->requiredHeight(), 0);
    }
}

namespace {

// The pixel rows of captions that `cover` hides: of every row, the part the list shows.
int coveredCaptionRows(SubtitleListView* list, const QWidget* view, const QRect& cover) {
    const QRect shown = rectIn(list->viewport(), view);
    int covered = 0;
    for (SubtitleSegmentRowView* row : list->rows()) covered += coveredPixelRows(rectIn(row, view) & shown, cover);
    return covered;
}

}  // namespace

// Every message the card shows over captions has a strip of its own beneath them, as the lost
// sound's line does: a passing note that a translation failed, sound that came back (which takes
// the lost sound's place), the other passing messages, short and wrapped. No caption is covered
// at rest, nor at any frame while the capsule rises or sinks, and a card too low for the message
// and the newest row asks for the height that holds both.
TEST_F(OverlayViewTest, NoMessageCoversACaption) {
    const QString lost = QString::fromUtf8("소리가 끊겨 다시 연결하는 중입니다: 사운드 서버와의 연결이 끊겼습니다");
    const struct {
        const char* name;
        int width;
        std::optional<QString> lostBefore;  // the line said before the message comes
        QString message;
    } cases[] = {
        {"translation failed", 480, std::nullopt, QString::fromUtf8("번역 안 됨: 번역 결과가 비어 있습니다.")},
        {"sound back", 480, lost, QString::fromUtf8("소리가 다시 연결되었습니다")},
        {"microphone back", 480, QString::fromUtf8("마이크 소리가 끊겨 다시 연결하는 중입니다: 마이크가 분리되었습니다"),
         QString::fromUtf8("마이크가 다시 연결되었습니다")},
        {"recording stopped", 480, std::nullopt, QString::fromUtf8("녹음 저장이 중단되었습니다. 전사는 계속됩니다.")},
        {"language", 480, std::nullopt, QString::fromUtf8("내 마이크 언어: 한국어")},
        {"saved", 480, std::nullopt, QString::fromUtf8("회의 기록이 저장되었습니다")},
        {"wrapped at the narrowest card", 280, std::nullopt,
         QString::fromUtf8("번역 안 됨: 번역 서비스가 응답하지 않았습니다. 네트워크 연결을 확인한 뒤 다시 시도해 주세요.")},
    };
    auto* list = view->findChild<SubtitleListView*>();
    ASSERT_NE(list, nullptr);
    auto* message = dynamic_cast<MessageView*>(find("overlay.message"));
    ASSERT_NE(message, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controls.setTransientMessage(std::nullopt);
        controls.setSoundIssue(std::nullopt);
        store.clear();
        clock->advance(OverlayMotionTimes::cardState);
        store.setPhase(PipelinePhase::listening());
        view->resize(c.width, 260);
        for (int i = 0; i < 12; ++i)
            store.upsert(test::segment(QStringLiteral("Line %1 of a long meeting, with words enough to wrap.").arg(i),
                                       QStringLiteral("긴 회의의 %1번째 줄입니다.").arg(i), true));
        if (c.lostBefore) controls.setSoundIssue(c.lostBefore);
        test::drainEvents();
        clock->advance(OverlayMotionTimes::cardState);
        ASSERT_TRUE(listAtRest(view.get()));
        test::drainEvents();

        // The message comes (with sound that is back, in the lost sound's place), frame by frame.
        if (c.lostBefore) controls.setSoundIssue(std::nullopt);
        controls.setTransientMessage(c.message);
        for (auto t = std::chrono::milliseconds(0); t <= OverlayMotionTimes::cardState; t += OverlayMotionTimes::frame) {
            test::drainEvents(1);
            EXPECT_EQ(coveredCaptionRows(list, view.get(), rectIn(message, view.get())), 0) << "rising, at " << t.count() << " ms";
            clock->advance(OverlayMotionTimes::frame);
        }
        ASSERT_TRUE(listAtRest(view.get()));
        test::drainEvents();
        ASSERT_TRUE(message->isVisibleTo(view.get()));
        EXPECT_EQ(message->accessibleName(), c.message);
        EXPECT_EQ(message->indicator(), MessageView::Indicator::checkMark);
        const QRect capsule = rectIn(message, view.get());
        const QRect row = rectIn(list->rows().last(), view.get());
        EXPECT_TRUE(rectIn(list->viewport(), view.get()).contains(row)) << "the newest row is cut";
        EXPECT_EQ(coveredPixelRows(row, capsule), 0) << "of " << row.height();
        EXPECT_EQ(coveredCaptionRows(list, view.get(), capsule), 0);
        screenshot(QStringLiteral("overlay-message-beneath-captions-%1").arg(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'))));

        // A card too low for the message and a row asks for the height that holds both.
        view->resize(c.width, 90);
        test::drainEvents();
        const int needed = view->requiredHeight();
        EXPECT_GT(needed, 90);
        view->resize(c.width, needed);
        test::drainEvents();
        ASSERT_TRUE(listAtRest(view.get()));
        test::drainEvents();
        const QRect lowRow = rectIn(list->rows().last(), view.get());
        EXPECT_TRUE(rectIn(list->viewport(), view.get()).contains(lowRow)) << needed;
        EXPECT_EQ(coveredCaptionRows(list, view.get(), rectIn(message, view.get())), 0) << needed;
        view->resize(c.width, 260);
        test::drainEvents();

        // It goes, frame by frame, and the list takes its room back.
        controls.setTransientMessage(std::nullopt);
        for (auto t = std::chrono::milliseconds(0); t <= OverlayMotionTimes::cardState; t += OverlayMotionTimes::frame) {
            test::drainEvents(1);
            if (message->isVisibleTo(view.get()))
                EXPECT_EQ(coveredCaptionRows(list, view.get(), rectIn(message, view.get())), 0) << "sinking, at " << t.count() << " ms";
            clock->advance(OverlayMotionTimes::frame);
        }
        test::drainEvents();
        EXPECT_FALSE(message->isVisibleTo(view.get()));
        EXPECT_EQ(static_cast<QWidget*>(list)->geometry().bottom(), message->parentWidget()->rect().bottom());
        EXPECT_EQ(view->requiredHeight(), 0);
    }
}

// The session's end (sound that did not come back, a failed capture) with captions on screen is
// said beneath them for as long as they stay, with the refusal's lock: once as it comes (the
// passing message that tells it is the same line) and on after the passing message's time.
TEST_F(OverlayViewTest, TheSessionsEndStaysSaidBeneathTheCaptions) {
    store.setPhase(PipelinePhase::listening());
    for (int i = 0; i < 8; ++i)
        store.upsert(test::segment(QStringLiteral("Line %1 before the end.").arg(i), std::nullopt, true));
    controls.setIsRecording(true);
    controls.setRecordingStartedAt(clock->currentDateTime().addSecs(-65));
    test::drainEvents();
    clock->advance(OverlayMotionTimes::cardState);
    auto* message = dynamic_cast<MessageView*>(find("overlay.message"));
    ASSERT_NE(message, nullptr);
    auto* badge = find("overlay.recordingBadge");
    EXPECT_TRUE(badge->isVisibleTo(view.get()));
    EXPECT_FALSE(message->isVisibleTo(view.get()));

    // The end as the session controller tells it: the refusal's phase, the meeting closed, and
    // the passing message.
    const QString title = QString::fromUtf8("세션이 중단되었습니다");
    const QString reason = QString::fromUtf8("소리가 1분 넘게 돌아오지 않았습니다: 사운드 서버와의 연결이 끊겼습니다");
    const QString said = title + QStringLiteral(": ") + reason;
    store.setPhase(PipelinePhase::blocked(title, reason));
    controls.setIsRecording(false);
    controls.setRecordingStartedAt(std::nullopt);
    controls.setCanPauseTranscription(false);
    controls.setTransientMessage(said);
    test::drainEvents();
    clock->advance(OverlayMotionTimes::cardState);
    test::drainEvents();
    EXPECT_FALSE(badge->isVisibleTo(view.get()));
    ASSERT_TRUE(message->isVisibleTo(view.get()));
    EXPECT_EQ(message->accessibleName(), said);
    EXPECT_EQ(message->indicator(), MessageView::Indicator::lock);
    // The passing message's time is over: the end stays said.
    controls.setTransientMessage(std::nullopt);
    test::drainEvents();
    clock->advance(std::chrono::minutes(5));
    test::drainEvents();
    EXPECT_TRUE(message->isVisibleTo(view.get()));
    EXPECT_EQ(message->accessibleName(), said);
    EXPECT_EQ(message->indicator(), MessageView::Indicator::lock);
    ASSERT_TRUE(listAtRest(view.get()));
    auto* list = view->findChild<SubtitleListView*>();
    EXPECT_EQ(coveredPixelRows(rectIn(list->rows().last(), view.get()), rectIn(message, view.get())), 0);
    screenshot(QStringLiteral("overlay-session-ended-over-captions"));

    // Another passing message has the capsule while it lasts, then the end is said again.
    const QString passing = QString::fromUtf8("회의 기록이 저장되었습니다");
    controls.setTransientMessage(passing);
    test::drainEvents();
    EXPECT_EQ(message->accessibleName(), passing);
    EXPECT_EQ(message->indicator(), MessageView::Indicator::checkMark);
    controls.setTransientMessage(std::nullopt);
    test::drainEvents();
    EXPECT_EQ(message->accessibleName(), said);

    // A new session: the end is no longer said.
    store.setPhase(PipelinePhase::preparing());
    test::drainEvents();
    clock->advance(OverlayMotionTimes::cardState);
    test::drainEvents();
    EXPECT_FALSE(message->isVisibleTo(view.get()));
}

// Paused, the badge says so with a dot that is not red, and its clock stands still; resumed, the
// clock goes on from where it stood. The compact bar's dot is not red either.
TEST_F(OverlayViewTest, APausedSessionsBadgeHoldsItsClock) {
    store.setPhase(PipelinePhase::listening());
    store.upsert(test::segment(QStringLiteral("Words before the pause."), std::nullopt, true));
    controls.setIsRecording(true);
    controls.setSessionRecords(true);
    controls.setSavesAudio(true);
    controls.setCanPauseTranscription(true);
    controls.setCanToggleRecording(true);
    controls.setRecordingStartedAt(clock->currentDateTime());
    clock->advance(std::chrono::seconds(31));
    test::drainEvents();
    auto* badge = find<RecordingBadge>("overlay.recordingBadge");
    auto dotColour = [&] {
        QImage image(badge->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        badge->render(&image, {}, {}, QWidget::DrawChildren);
        return QColor(image.pixel(10, badge->height() / 2));
    };
    auto isRed = [](const QColor& c) { return c.red() > 180 && c.green() < 110 && c.blue() < 110; };
    EXPECT_EQ(badge->text(), QStringLiteral("녹음·기록 중 00:31"));
    EXPECT_TRUE(isRed(dotColour())) << dotColour().name().toStdString();

    store.setPhase(PipelinePhase::paused());
    controls.setCanPauseTranscription(false);
    clock->advance(std::chrono::seconds(60));
    test::drainEvents();
    EXPECT_TRUE(badge->isVisibleTo(view.get()));
    EXPECT_EQ(badge->text(), QStringLiteral("일시정지됨·기록 중 00:31"));
    EXPECT_FALSE(isRed(dotColour())) << dotColour().name().toStdString();
    screenshot(QStringLiteral("overlay-badge-paused"));
    controls.setIsCompact(true);
    test::drainEvents();
    EXPECT_EQ(find("overlay.compact.recordingDot")->accessibleName(), QStringLiteral("일시정지됨"));
    controls.setIsCompact(false);
    test::drainEvents();

    store.setPhase(PipelinePhase::preparing());
    controls.setCanPauseTranscription(true);
    store.setPhase(PipelinePhase::listening());
    clock->advance(std::chrono::seconds(4));
    test::drainEvents();
    EXPECT_EQ(badge->text(), QStringLiteral("녹음·기록 중 00:35"));
    EXPECT_TRUE(isRed(dotColour())) << dotColour().name().toStdString();
    controls.setIsCompact(true);
    test::drainEvents();
    EXPECT_EQ(find("overlay.compact.recordingDot")->accessibleName(), QStringLiteral("기록 중"));
}

TEST_F(OverlayViewTest, BackFromCompactTheListStartsOverAtTheBottomFollowing) {
    store.setPhase(PipelinePhase::listening());
    for (int i = 0; i < 30; ++i)
        store.upsert(test::segment(QStringLiteral("Line %1 of a long meeting transcript.").arg(i), std::nullopt, true));
    auto* list = view->findChild<SubtitleListView*>();
    test::drainEvents();
    // The user scrolls up and stays there.
    QWheelEvent wheel(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, 1200), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
    clock->advance(SubtitleListView::restDelay + std::chrono::milliseconds(10));
    ASSERT_FALSE(view->follow().isFollowingLatest);
    ASSERT_FALSE(view->follow().isAtBottom);
    ASSERT_LT(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());

    // To the compact bar and back: the full view shows the list again, at the bottom, following.
    controls.setIsCompact(true);
    test::drainEvents();
    ASSERT_EQ(view->content(), SubtitleOverlayView::Content::compactBar);
    controls.setIsCompact(false);
    test::drainEvents();
    EXPECT_TRUE(view->follow().isFollowingLatest);
    EXPECT_TRUE(view->follow().isAtBottom);
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    clock->advance(OverlayMotionTimes::cardHover);
    EXPECT_FALSE(find("overlay.jumpToLatest")->isVisibleTo(view.get()));

    // And it follows: the next line is in view.
    store.upsert(test::segment(QStringLiteral("The newest line."), std::nullopt, true));
    test::drainEvents();
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    EXPECT_TRUE(view->follow().isAtBottom);
}

namespace {

TEST_F(OverlayViewTest, NewRowRisesIntoPlaceAndStaysInView) {
    store.setPhase(PipelinePhase::listening());
    view->resize(480, 260);
    test::drainEvents();
    auto* list = view->findChild<SubtitleListView*>();
    // Each new row rises into place over several animation steps; the steps must not add up.
    for (int i = 0; i < 3; ++i) {
        store.upsert(test::segment(QStringLiteral("Sentence %1.").arg(i), QStringLiteral("문장 %1.").arg(i), true));
        ASSERT_TRUE(test::waitUntil([&] { return view->follow().riseOffset == 0.0; }, std::chrono::seconds(10)));
        test::drainEvents();
        SubtitleSegmentRowView* last = list->rows().last();
        const QRect inViewport(last->mapTo(list->viewport(), QPoint(0, 0)), last->size());
        EXPECT_TRUE(list->viewport()->rect().contains(inViewport)) << i;
        EXPECT_FALSE(last->visibleRegion().isEmpty()) << i;
    }
}

}  // namespace

// Motion: hover fades, the message slide and the switch knob, each with reduced motion.

class OverlayMotionTest;

namespace {

using std::chrono::milliseconds;

// How much of a widget shows: 0 when hidden, else its fade's opacity.
double shownOpacity(const QWidget* w) {
    if (!w->isVisibleTo(w->parentWidget())) return 0.0;
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(w->graphicsEffect());
    return effect && effect->isEnabled() ? effect->opacity() : 1.0;
}

// A sample taken between frames lands on the last frame: 80 ms is exactly frame five.
constexpr milliseconds midway{80};

struct MotionCase {
    const char* name;
    bool compact;
    std::function<void(OverlayMotionTest&)> setUp;    // the state before the change
    std::function<void(OverlayMotionTest&)> change;   // the change that moves the element
    std::function<double(OverlayMotionTest&)> value;  // the element's opacity
    double from;
    double to;
    milliseconds duration;
};

}  // namespace

class OverlayMotionTest : public OverlayViewTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {
public:
    static std::vector<MotionCase> cases() {
        auto wave = [](OverlayMotionTest& t) { return t.view->findChild<OverlayMiniWaveformView*>()->drawOpacity(); };
        auto named = [](const char* name) {
            return [name](OverlayMotionTest& t) { return shownOpacity(t.view->findChild<QWidget*>(QString::fromLatin1(name))); };
        };
        auto grip = [](OverlayMotionTest& t) { return shownOpacity(t.view->findChild<OverlayResizeGrip*>()); };
        auto header = [](OverlayMotionTest& t) { return shownOpacity(t.view->findChild<OverlayHeaderBar*>()); };
        auto hoverIn = [](OverlayMotionTest& t) { t.view->setHovering(true); };
        auto hoverOut = [](OverlayMotionTest& t) { t.view->setHovering(false); };
        auto hovering = [](OverlayMotionTest& t) { t.view->setHovering(true); };
        auto nothing = [](OverlayMotionTest&) {};
        auto recording = [](OverlayMotionTest& t) { t.controls.setIsRecording(true); };
        auto message = [](OverlayMotionTest& t) { t.controls.setTransientMessage(QStringLiteral("언어를 한국어로 바꿨습니다")); };
        auto scrolledAway = [](OverlayMotionTest& t) {
            t.view->follow().isAtBottom = false;
            t.view->refresh();
        };
        using namespace OverlayMotionTimes;
        return {
            {"compact level display dims", true, nothing, hoverIn, wave, 1.0, 0.22, compactHover},
            {"compact level display brightens", true, hovering, hoverOut, wave, 0.22, 1.0, compactHover},
            {"compact enlarge fades in", true, nothing, hoverIn, named("overlay.compact.enlarge"), 0, 1, compactHover},
            {"compact close fades out", true, hovering, hoverOut, named("overlay.compact.close"), 1, 0, compactHover},
            {"header fades in", false, nothing, hoverIn, header, 0, 1, cardHover},
            {"header fades out", false, hovering, hoverOut, header, 1, 0, cardHover},
            {"badge gives way to the header", false, recording, hoverIn, named("overlay.recordingBadge"), 1, 0, cardHover},
            {"badge appears with recording", false, nothing, recording, named("overlay.recordingBadge"), 0, 1, cardState},
            {"grip fades in", false, nothing, hoverIn, grip, 0, 1, cardHover},
            {"message fades in", false, nothing, message, named("overlay.message"), 0, 1, cardState},
            {"jump button fades in", false, nothing, scrolledAway, named("overlay.jumpToLatest"), 0, 1, cardHover},
        };
    }
};

TEST_P(OverlayMotionTest, ElementEasesOutOverItsDurationOrJumpsWithReducedMotion) {
    const auto [index, reduced] = GetParam();
    const MotionCase c = cases()[std::size_t(index)];
    SCOPED_TRACE(c.name);
    store.setPhase(PipelinePhase::listening());
    for (int i = 0; i < 30; ++i) store.upsert(test::segment(QStringLiteral("Line %1 of the meeting.").arg(i), std::nullopt, true));
    controls.setIsCompact(c.compact);
    view->resize(480, 260);
    view->setReduceMotion(reduced);
    c.setUp(*this);
    clock->advance(milliseconds(500));  // whatever the set-up started has settled
    ASSERT_DOUBLE_EQ(c.value(*this), c.from);

    c.change(*this);
    if (reduced) {
        EXPECT_DOUBLE_EQ(c.value(*this), c.to);  // at once, and it stays there
        clock->advance(OverlayMotionTimes::frame);
        EXPECT_DOUBLE_EQ(c.value(*this), c.to);
        return;
    }
    EXPECT_DOUBLE_EQ(c.value(*this), c.from);
    clock->advance(midway);
    const double progress = OverlayMotion::easeOut(double(midway.count()) / double(c.duration.count()));
    EXPECT_NEAR(c.value(*this), c.from + (c.to - c.from) * progress, 1e-6);
    // Ease-out: past the straight line between the two ends at the same time.
    const double linear = c.from + (c.to - c.from) * double(midway.count()) / double(c.duration.count());
    EXPECT_GT(std::abs(c.value(*this) - c.from), std::abs(linear - c.from));
    clock->advance(c.duration - midway - milliseconds(1));
    EXPECT_NE(c.value(*this), c.to);  // not before its time
    clock->advance(milliseconds(1) + OverlayMotionTimes::frame);
    EXPECT_DOUBLE_EQ(c.value(*this), c.to);
}

INSTANTIATE_TEST_SUITE_P(Elements, OverlayMotionTest,
                         ::testing::Combine(::testing::Range(0, int(OverlayMotionTest::cases().size())), ::testing::Bool()),
                         [](const auto& info) {
                             std::string name = OverlayMotionTest::cases()[std::size_t(std::get<0>(info.param))].name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name + (std::get<1>(info.param) ? "_reduced" : "");
                         });

TEST_F(OverlayViewTest, MessageRisesFromTheBottomEdgeAndSinksBack) {
    store.setPhase(PipelinePhase::listening());
    store.upsert(test::segment(QStringLiteral("Shall we start?"), QStringLiteral("시작할까요?"), true));
    view->resize(480, 260);
    auto* message = find("overlay.message");
    QWidget* card = message->parentWidget();
    const auto restY = [&] { return card->height() - 10 - message->height(); };

    controls.setTransientMessage(QStringLiteral("첫 발화에서 언어를 다시 감지합니다"));
    // Starts just below the bottom edge, clear of the card, and invisible.
    EXPECT_GE(message->y(), card->height());
    EXPECT_EQ(shownOpacity(message), 0.0);
    clock->advance(midway);
    const double shown = OverlayMotion::easeOut(80.0 / 180.0);
    EXPECT_NEAR(shownOpacity(message), shown, 1e-6);
    EXPECT_EQ(message->y(), restY() + qRound((1 - shown) * (10 + message->height())));
    EXPECT_GT(message->y(), restY());
    EXPECT_LT(message->y(), card->height());
    screenshot(QStringLiteral("overlay-motion-message-rising"));
    clock->advance(OverlayMotionTimes::cardState);
    EXPECT_EQ(message->y(), restY());
    EXPECT_EQ(shownOpacity(message), 1.0);

    // Leaving: the same way back, still showing its text until it is gone.
    controls.setTransientMessage(std::nullopt);
    EXPECT_EQ(message->y(), restY());
    clock->advance(midway);
    EXPECT_TRUE(message->isVisibleTo(card));
    EXPECT_GT(message->y(), restY());
    EXPECT_NEAR(shownOpacity(message), 1 - shown, 1e-6);
    screenshot(QStringLiteral("overlay-motion-message-sinking"));
    clock->advance(OverlayMotionTimes::cardState);
    EXPECT_FALSE(message->isVisibleTo(card));

    // A new message while the last one is still leaving turns round from where it is.
    controls.setTransientMessage(QStringLiteral("하나"));
    clock->advance(OverlayMotionTimes::cardState);
    controls.setTransientMessage(std::nullopt);
    clock->advance(midway);
    const int turnedAt = message->y();
    controls.setTransientMessage(QStringLiteral("둘"));
    EXPECT_EQ(message->y(), turnedAt);
    clock->advance(OverlayMotionTimes::cardState + OverlayMotionTimes::frame);
    EXPECT_EQ(message->y(), restY());

    // Reduced motion: in and out at once.
    controls.setTransientMessage(std::nullopt);
    view->setReduceMotion(true);  // anything still moving lands
    EXPECT_FALSE(message->isVisibleTo(card));
    controls.setTransientMessage(QStringLiteral("셋"));
    EXPECT_EQ(message->y(), restY());
    EXPECT_EQ(shownOpacity(message), 1.0);
    controls.setTransientMessage(std::nullopt);
    EXPECT_FALSE(message->isVisibleTo(card));
}

TEST_F(OverlayViewTest, ReducedMotionReachesTheLevelDisplay) {
    auto* wave = view->findChild<OverlayMiniWaveformView*>();
    EXPECT_FALSE(wave->reduceMotion());
    view->setReduceMotion(true);
    EXPECT_TRUE(wave->reduceMotion());
}

TEST_F(OverlayViewTest, WhatAppearsWithTheCardDoesNotFade) {
    // The card shown for the first time while hovering: its header is there at once.
    view->setHovering(true);
    store.setPhase(PipelinePhase::listening());
    EXPECT_EQ(shownOpacity(view->findChild<OverlayHeaderBar*>()), 1.0);
    // Back from compact with the pointer gone: nothing of the hover state lingers.
    controls.setIsCompact(true);
    view->setHovering(false);
    controls.setIsCompact(false);
    EXPECT_FALSE(view->findChild<OverlayHeaderBar*>()->isVisibleTo(view.get()));
}

TEST_F(OverlayViewTest, ScreenshotsHalfwayThroughTheHoverFades) {
    store.setPhase(PipelinePhase::listening());
    store.upsert(test::segment(QStringLiteral("The budget is final."), QStringLiteral("예산이 확정됐습니다."), true));
    controls.setIsRecording(true);
    controls.setRecordingStartedAt(clock->currentDateTime().addSecs(-12));
    controls.setCanPauseTranscription(true);
    controls.setCanToggleRecording(true);
    view->resize(520, 240);
    view->setHovering(true);
    clock->advance(milliseconds(48));
    const double header = shownOpacity(view->findChild<OverlayHeaderBar*>());
    EXPECT_GT(header, 0.0);
    EXPECT_LT(header, 1.0);
    screenshot(QStringLiteral("overlay-motion-card-hover-midway"));
    clock->advance(OverlayMotionTimes::cardHover);

    controls.setIsCompact(true);
    view->setHovering(false);
    clock->advance(OverlayMotionTimes::compactHover);
    settings->setOverlayMiniWaveformStyle(OverlayMiniWaveformStyle::levelMeter);
    view->resize(SubtitleOverlayView::compactBarWidth(OverlayMiniWaveformStyle::levelMeter) + 12, 46);
    auto* wave = view->findChild<OverlayMiniWaveformView*>();
    for (int i = 0; i < 20; ++i) wave->model().apply(0.6f, 0.3f);
    view->setHovering(true);
    clock->advance(milliseconds(48));
    EXPECT_GT(wave->drawOpacity(), 0.22);
    EXPECT_LT(wave->drawOpacity(), 1.0);
    screenshot(QStringLiteral("overlay-motion-compact-hover-midway"));
}

TEST(OverlaySwitchMotion, KnobSlidesAndTheTrackBlends) {
    auto clock = std::make_shared<ManualClock>();
    OverlaySwitch toggle;
    toggle.setAttribute(Qt::WA_DontShowOnScreen);
    toggle.show();
    toggle.setMotion(clock, false);
    EXPECT_EQ(toggle.knobPosition(), 0.0);

    QTest::mouseClick(&toggle, Qt::LeftButton, {}, toggle.rect().center());
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_EQ(toggle.knobPosition(), 0.0);
    clock->advance(midway);
    EXPECT_NEAR(toggle.knobPosition(), OverlayMotion::easeOut(80.0 / 150.0), 1e-6);
    EXPECT_GT(toggle.knobPosition(), 80.0 / 150.0);
    // Halfway the track is between the two colours and the knob between the two ends.
    QImage image(toggle.size() * 4, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(4);
    image.fill(Qt::black);
    toggle.render(&image);
    image.save(QDir(test::screenshotDir()).filePath(QStringLiteral("overlay-motion-switch-midway.png")));
    const QColor track = image.pixelColor(4 * 3, 4 * 8);  // left end, uncovered by the knob
    EXPECT_GT(track.blue(), 60);
    EXPECT_LT(track.blue(), 255);
    clock->advance(OverlayMotionTimes::switchToggle);
    EXPECT_EQ(toggle.knobPosition(), 1.0);

    // Set from outside (signals blocked, as the start panel does): it slides back the same way.
    {
        const QSignalBlocker block(toggle);
        toggle.setChecked(false);
    }
    clock->advance(midway);
    EXPECT_NEAR(toggle.knobPosition(), 1 - OverlayMotion::easeOut(80.0 / 150.0), 1e-6);
    clock->advance(OverlayMotionTimes::switchToggle);
    EXPECT_EQ(toggle.knobPosition(), 0.0);

    // Reduced motion: the knob is at the other end at once.
    toggle.setMotion(clock, true);
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, toggle.rect().center());
    EXPECT_EQ(toggle.knobPosition(), 1.0);
    // Hidden: nothing to watch, so no slide either.
    toggle.setMotion(clock, false);
    toggle.hide();
    toggle.setChecked(false);
    EXPECT_EQ(toggle.knobPosition(), 0.0);
}

TEST_F(OverlayViewTest, StartPanelSwitchFollowsReducedMotion) {
    store.setPhase(PipelinePhase::choosingMode());
    view->resize(480, 400);
    auto* toggle = find<OverlaySwitch>("overlay.start.keepAudio");
    const double before = toggle->knobPosition();
    settings->setSaveMeetingAudio(!settings->saveMeetingAudio());
    EXPECT_EQ(toggle->knobPosition(), before);  // starts sliding
    clock->advance(OverlayMotionTimes::switchToggle + OverlayMotionTimes::frame);
    EXPECT_EQ(toggle->knobPosition(), settings->saveMeetingAudio() ? 1.0 : 0.0);
    view->setReduceMotion(true);
    settings->setSaveMeetingAudio(!settings->saveMeetingAudio());
    EXPECT_EQ(toggle->knobPosition(), settings->saveMeetingAudio() ? 1.0 : 0.0);
}
