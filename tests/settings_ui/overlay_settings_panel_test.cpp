// The overlay destination: slider ranges and help texts, click-through per overlay phase, and the
// style picker's cards.

#include "overlay/overlay_controller.h"
#include "overlay/overlay_mini_waveform.h"
#include "overlay/overlay_panel.h"
#include "pipeline/subtitle_store.h"
#include "settings_ui/mini_waveform_style_picker.h"
#include "settings_ui/overlay_settings_panel.h"
#include "settings_ui_test_support.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace velunt;

namespace {

// Drives the overlay settings panel through its real controls and reads the effect from the other
// side: the stored settings, the overlay window and the widgets' own state. The fixture owns the
// settings file, clock, subtitle store and overlay controller, and open() builds a panel that
// points at them, so a test that needs a particular starting value must set it before calling
// open(). Calling reopen() on the settings file shows that a value was really saved. The
// StylePicker test does without the fixture and feeds a picker directly from a manual clock.
class OverlayPanelSettings : public ::testing::Test {
protected:
    test::SettingsFile file;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    SubtitleStore store;
    OverlayController overlay;
    // Declared last so that it is destroyed first, while the settings, overlay and store it points
    // to still exist.
    std::unique_ptr<WorkspaceOverlaySettingsPanel> panel;

    // The overlay window is created only once, but each call replaces the settings panel.
    void open() {
        if (!overlay.panel()) overlay.setPanel(std::make_unique<OverlayPanel>());
        panel = std::make_unique<WorkspaceOverlaySettingsPanel>(
            SettingsServices{.settings = file.settings.get(), .overlay = &overlay, .subtitleStore = &store}, nullptr,
            clock);
        panel->resize(760, 1300);
        panel->show();
        test::drainEvents();
    }
    SettingsToggle* toggle(const char* name) { return test::child<SettingsToggle>(panel.get(), QString::fromLatin1(name)); }
    // A row without help reads as an empty string here.
    QString help(WorkspaceSettingRow* row) { return row->label()->help().value_or(QString()); }
};

}  // namespace

TEST(OverlaySettingsTexts, PercentAndPointTexts) {
    // Percentages are cut, not rounded: 0.999 gives 99 and 0.5555 gives 55. Cutting the raw
    // product is not enough, though, because 0.57 × 100 and 0.29 × 100 come out just below 57 and
    // 29 in binary floating point and would show 56 and 28. A value that is not a number shows a
    // dash.
    struct Case {
        double opacity;
        const char* percent;
    } cases[] = {{0.92, "92"}, {0.57, "57"}, {0.3, "30"}, {1.0, "100"}, {0.999, "99"}, {0.29, "29"},
                 {0.5555, "55"}, {0.7, "70"}, {std::numeric_limits<double>::quiet_NaN(), "–"}};
    for (const Case& c : cases) EXPECT_EQ(overlayOpacityPercentText(c.opacity), QString::fromUtf8(c.percent)) << c.opacity;
    EXPECT_EQ(overlayFontSizeText(16), QStringLiteral("16pt"));
    // Font sizes are cut to whole points too, and infinity takes the same dash as NaN does above.
    EXPECT_EQ(overlayFontSizeText(27.9), QStringLiteral("27pt"));
    EXPECT_EQ(overlayFontSizeText(std::numeric_limits<double>::infinity()), QStringLiteral("–pt"));
}

TEST_F(OverlayPanelSettings, SlidersHaveTheirRangesAndTheHelpFollows) {
    open();
    // Nothing has been set yet, so these are the defaults of a fresh settings file: 0.92 and 16
    // points.
    EXPECT_EQ(help(panel->opacityRow()), QStringLiteral("현재 92% · 글자는 항상 선명하게 유지됩니다."));
    EXPECT_EQ(help(panel->fontSizeRow()), QStringLiteral("16pt"));

    QSlider* opacity = panel->opacitySlider();
    opacity->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_DOUBLE_EQ(file.settings->overlayOpacity(), 0.3);
    EXPECT_EQ(help(panel->opacityRow()), QStringLiteral("현재 30% · 글자는 항상 선명하게 유지됩니다."));
    opacity->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_DOUBLE_EQ(file.settings->overlayOpacity(), 1.0);
    EXPECT_EQ(help(panel->opacityRow()), QStringLiteral("현재 100% · 글자는 항상 선명하게 유지됩니다."));
    opacity->setValue(270);  // 0.3 + 0.7 × 270/700 = 0.57
    // Needs a tolerance because the value is computed from the slider position and 0.57 has no
    // exact binary form.
    EXPECT_NEAR(file.settings->overlayOpacity(), 0.57, 1e-9);
    EXPECT_EQ(help(panel->opacityRow()), QStringLiteral("현재 57% · 글자는 항상 선명하게 유지됩니다."));

    QSlider* font = panel->fontSizeSlider();
    EXPECT_EQ(font->minimum(), 11);
    EXPECT_EQ(font->maximum(), 28);
    font->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(file.settings->overlayFontSize(), 11);
    font->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(file.settings->overlayFontSize(), 12) << "whole points";
    font->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(file.settings->overlayFontSize(), 28);
    EXPECT_EQ(help(panel->fontSizeRow()), QStringLiteral("28pt"));
    // Reads the value through newly opened settings, so a change held only in memory would fail.
    EXPECT_EQ(file.reopen()->overlayFontSize(), 28);

    // A change made elsewhere (the overlay's own buttons) shows here at once, without writing back.
    QSignalSpy writes(file.settings.get(), &AppSettings::overlayFontSizeChanged);
    file.settings->setOverlayFontSize(14);
    EXPECT_EQ(font->value(), 14);
    EXPECT_EQ(writes.count(), 1);
    test::saveScreenshot(panel.get(), QStringLiteral("settings-overlay-panel"));
}

// The style picker's row, narrow to wide: its title and help on top where they can be seen, the
// cards below across the row, every control inside the panel.
TEST_F(OverlayPanelSettings, TheStylePickerSitsBelowItsLabelAtEveryWidth) {
    open();
    WorkspaceSettingRow* pickerRow = nullptr;
    // The row is found by its visible title, so changing that text breaks this test at the
    // assertion below.
    for (auto* row : panel->findChildren<WorkspaceSettingRow*>())
        if (row->label()->title() == QStringLiteral("파형 모양")) pickerRow = row;
    ASSERT_NE(pickerRow, nullptr);
    for (int width : {330, 420, 520, 760, 1000}) {
        const QString name = QStringLiteral("settings-overlay-panel-%1").arg(width);
        panel->resize(width, 1300);
        test::drainEvents();
        SettingRowLabel* label = pickerRow->label();
        QWidget* control = pickerRow->control();
        EXPECT_EQ(label->y(), 0) << name.toStdString();
        // The full title must be displayed even at 330 pixels; a shortened one would differ.
        EXPECT_EQ(label->displayedTitle(), QStringLiteral("파형 모양")) << name.toStdString();
        // Guards against overlap: the cards start no higher than the bottom edge of the label.
        EXPECT_GE(control->y(), label->y() + label->height()) << name.toStdString();
        EXPECT_EQ(control->x(), 0) << name.toStdString();
        EXPECT_EQ(control->width(), pickerRow->width()) << name.toStdString();
        // Tall enough for all its cards at that width.
        EXPECT_GE(control->height(), control->heightForWidth(control->width())) << name.toStdString();
        test::expectControlsInside(panel.get(), name);
        test::saveScreenshot(panel.get(), name);
    }
}

TEST_F(OverlayPanelSettings, ClickThroughFollowsThePhase) {
    open();
    OverlayPanel* shown = overlay.panel();
    // In this phase the user must still be able to click a choice in the overlay, so the stored
    // setting and the window's behaviour are allowed to differ.
    store.setPhase(PipelinePhase::choosingMode());
    test::click(toggle("overlayClickThrough"));
    EXPECT_TRUE(file.settings->overlayClickThrough()) << "stored";
    EXPECT_FALSE(shown->ignoresMouseEvents()) << "the start choice keeps taking clicks";

    // Switches back off before the phase changes, so the click under listening is what turns
    // click-through on.
    test::click(toggle("overlayClickThrough"));
    EXPECT_FALSE(file.settings->overlayClickThrough());
    EXPECT_FALSE(shown->ignoresMouseEvents());

    store.setPhase(PipelinePhase::listening());
    test::click(toggle("overlayClickThrough"));
    EXPECT_TRUE(shown->ignoresMouseEvents()) << "with subtitles shown, clicks pass through at once";
    test::click(toggle("overlayClickThrough"));
    EXPECT_FALSE(shown->ignoresMouseEvents()) << "off always takes clicks again";

    // The toggle starts on, so a single click must store false.
    test::click(toggle("showOriginalText"));
    EXPECT_FALSE(file.reopen()->showOriginalText());
}

TEST_F(OverlayPanelSettings, TheStylePickerListsEveryStyleWithOneSelected) {
    // Set before open(), so the panel has to take its first selection from the settings.
    file.settings->setOverlayMiniWaveformStyle(OverlayMiniWaveformStyle::tickTape);
    open();
    OverlayMiniWaveformStylePicker* picker = panel->stylePicker();
    std::vector<OverlayMiniWaveformStyle> order;
    for (auto* card : picker->cards()) order.push_back(card->style());
    // The cards follow the enumeration's order, which the index used for the click below relies
    // on.
    EXPECT_EQ(order, allCases<OverlayMiniWaveformStyle>());
    // Collects every selected card instead of stopping at the first, so two selected at once would
    // fail, as would none.
    auto selected = [&] {
        std::vector<OverlayMiniWaveformStyle> out;
        for (auto* card : picker->cards())
            if (card->isSelected()) out.push_back(card->style());
        return out;
    };
    EXPECT_EQ(selected(), std::vector{OverlayMiniWaveformStyle::tickTape});
    for (auto* card : picker->cards()) {
        EXPECT_EQ(card->outlineWidth(), card->isSelected() ? 1.5 : 1.0);
        EXPECT_EQ(card->outlineColor(), card->isSelected() ? QColor(92, 145, 255) : QColor(40, 44, 51));
    }

    test::click(picker->cards()[1]);
    EXPECT_EQ(file.settings->overlayMiniWaveformStyle(), OverlayMiniWaveformStyle::levelMeter);
    EXPECT_EQ(selected(), std::vector{OverlayMiniWaveformStyle::levelMeter});
    // Created after the first click, so it counts only what the repeated click causes.
    QSignalSpy writes(file.settings.get(), &AppSettings::overlayMiniWaveformStyleChanged);
    test::click(picker->cards()[1]);
    EXPECT_EQ(writes.count(), 0) << "the same value again";
    EXPECT_EQ(file.reopen()->overlayMiniWaveformStyle(), OverlayMiniWaveformStyle::levelMeter);

    // The previews take the background strength.
    file.settings->setOverlayOpacity(0.4);
    for (auto* card : picker->cards()) EXPECT_DOUBLE_EQ(card->backgroundOpacity(), 0.4);

    // Every description keeps to three lines; each card reserves the same height.
    for (auto* card : picker->cards()) {
        // The text is wrapped at the card's width less 20 pixels.
        EXPECT_LE(card->detailLines(card->width() - 20).size(), 3);
        EXPECT_EQ(card->height(), picker->cards()[0]->height());
    }
    // The expected counts fit cards at least 196 wide with gaps of 10: two need 2 × 196 + 10 =
    // 402, so 401 still gives one. At 1000, four need 814 and five would need 1020.
    EXPECT_EQ(picker->columnCount(196), 1);
    EXPECT_EQ(picker->columnCount(401), 1);
    EXPECT_EQ(picker->columnCount(402), 2);
    EXPECT_EQ(picker->columnCount(1000), 4);
}

TEST(StylePicker, HoverLightensOnlyAnUnselectedCardAndPreviewsMoveWithoutAudio) {
    auto clock = std::make_shared<ManualClock>();
    OverlayMiniWaveformStylePicker picker(clock);
    picker.setSelection(OverlayMiniWaveformStyle::clockTicks);
    picker.setBackgroundOpacity(0.92);
    picker.resize(640, picker.heightForWidth(640));
    picker.show();
    test::drainEvents();

    // Takes card 0 to be the clockTicks one selected above; if the order of the styles changes,
    // this index must follow.
    OverlayMiniWaveformStyleCard* selected = picker.cards()[0];
    OverlayMiniWaveformStyleCard* other = picker.cards()[2];
    // Enter and leave events are sent straight to the cards, so the result does not depend on
    // where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(selected, &enter);
    QCoreApplication::sendEvent(other, &enter);
    EXPECT_EQ(selected->fillColor(), QColor(17, 20, 25));
    EXPECT_EQ(other->fillColor(), QColor(31, 35, 42));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(other, &leave);
    EXPECT_EQ(other->fillColor(), QColor(17, 20, 25));

    // Two seconds of the fixed clock: the simulated levels reach the previews.
    for (int i = 0; i < 28; ++i) {
        clock->advance(std::chrono::milliseconds(72));
        test::drainEvents(1);
    }
    test::saveScreenshot(&picker, QStringLiteral("settings-style-picker"));

    // Sets the picker directly, which allows 0.0 although the panel's slider stops at 0.3. The two
    // extremes give exact colours to compare, with no blending.
    for (double opacity : {0.0, 1.0}) {
        picker.setBackgroundOpacity(opacity);
        const QImage image = test::saveScreenshot(
            &picker, QStringLiteral("settings-style-picker-opacity-%1").arg(int(opacity * 100)));
        // A point of the bar left of the recording dot: the well's colour at 0, black at 1.
        OverlayMiniWaveformStyleCard* card = picker.cards()[1];
        const QSize wave = OverlayMiniWaveform::frameSize(card->style());
        // The bar is centred in the card, so its left edge is half the card width minus half this
        // sum. For example, a wave 100 wide gives 134, and in a card 200 wide the edge is at 33
        // and the probe at 37. The extra 4 keeps the probe inside the first 10 pixels, before
        // anything is drawn on the bar.
        const double barWidth = 10 + 6 + 8 + wave.width() + 10;
        const QPoint probe = card->geometry().topLeft() +
                             QPoint(int(card->width() / 2.0 - barWidth / 2 + 4), 10 + 28);
        EXPECT_EQ(QColor(image.pixel(probe)), opacity == 0 ? QColor(10, 12, 15) : QColor(0, 0, 0)) << opacity;
    }
}
