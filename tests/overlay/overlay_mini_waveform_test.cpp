/*
 * Feeds hand-picked levels and times into the overlay's waveform model and checks the numbers it
 * holds for drawing: clock ring, meter, matrix and histories. Readings enter through tick, which
 * pulls from a level source when enough time has passed, or straight through apply, which skips
 * the timing. The model's randomness is pinned to a fixed fraction so that results can be worked
 * out by hand. The last test runs the simulated source on a manual clock instead.
 */
#include "overlay/overlay_mini_waveform.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velunt;

namespace {
class CountingSource : public OverlayLevelSource {
public:
    OverlayLevels next;
    int calls = 0;
    OverlayLevels takeLevels() override {
        ++calls;
        return next;
    }
};
// Picks the same point of whatever range is asked for, so jitter becomes predictable: 0.5 gives
// the middle, 1.0 the upper bound.
OverlayRandom fixedRandom(double fraction) {
    return [fraction](double lo, double hi) { return lo + (hi - lo) * fraction; };
}
}  // namespace

TEST(OverlayMiniWaveformModel, TicksReadAtMostOncePerInterval) {
    OverlayMiniWaveformModel model(fixedRandom(0.5));
    CountingSource source;
    const auto t0 = Clock::TimePoint{} + std::chrono::seconds(100);
    const double interval = OverlayMiniWaveform::frameInterval(false);
    model.tick(t0, interval, source);
    model.tick(t0 + std::chrono::milliseconds(30), interval, source);  // 0.03 < 0.5 × 0.0714
    EXPECT_EQ(source.calls, 1);
    model.tick(t0 + std::chrono::milliseconds(40), interval, source);
    EXPECT_EQ(source.calls, 2);
    EXPECT_DOUBLE_EQ(OverlayMiniWaveform::frameInterval(true), 0.25);
}

TEST(OverlayMiniWaveformModel, ClockRingMeterAndPeakHold) {
    OverlayMiniWaveformModel model(fixedRandom(0.5));
    model.apply(0.5f, 0);
    EXPECT_EQ(model.clockHead, 0);
    EXPECT_EQ(model.clock[0], 0.5f);
    EXPECT_EQ(model.meterLit[0], 11);  // 0.5 × 19 × 1.15 = 10.925
    // With the first reading these 35 silent ones fill the 36 slots, so the next wraps to slot 0
    // and replaces the 0.5 there.
    for (int i = 1; i < 36; ++i) model.apply(0, 0);
    model.apply(0.3f, 0);  // the 37th reading
    EXPECT_EQ(model.clockHead, 0);
    EXPECT_EQ(model.clock[0], 0.3f);

    OverlayMiniWaveformModel meter(fixedRandom(0.5));
    meter.apply(0.9f, 0);
    EXPECT_EQ(meter.meterLit[0], 19);  // 20.7 capped
    EXPECT_EQ(meter.meterPeak[0], 19);
    // Nine silent readings leave the peak at 19; the tenth and eleventh then lower it by one
    // segment each.
    for (int tick = 1; tick <= 9; ++tick) {
        meter.apply(0, 0);
        EXPECT_EQ(meter.meterPeak[0], 19) << tick;
    }
    meter.apply(0, 0);
    EXPECT_EQ(meter.meterPeak[0], 18);
    meter.apply(0, 0);
    EXPECT_EQ(meter.meterPeak[0], 17);
    // From 17 the peak needs 17 more readings to land; the other 13 check that it stops at 0
    // instead of going negative.
    for (int i = 0; i < 30; ++i) meter.apply(0, 0);
    EXPECT_EQ(meter.meterPeak[0], 0);

    // Histories keep their length and the newest value last.
    EXPECT_EQ(meter.combined.size(), 40u);
    meter.apply(0.2f, 0.7f);
    EXPECT_EQ(meter.combined.back(), 0.7f);
    EXPECT_EQ(meter.system.back(), 0.2f);
    EXPECT_EQ(meter.microphone.back(), 0.7f);
}

TEST(OverlayMiniWaveformModel, MatrixColumnsAndTheirPeaks) {
    OverlayMiniWaveformModel model(fixedRandom(1.0));  // jitter at its top, 1.25
    model.apply(1.0f, 0);
    EXPECT_FLOAT_EQ(model.matrix[7], 1.0f);                  // 0.965625 × 1.25 capped
    EXPECT_FLOAT_EQ(model.matrix[0], float(0.484375 * 1.25));
    model.apply(0, 0);
    EXPECT_FLOAT_EQ(model.matrix[7], 0.0f);
    EXPECT_FLOAT_EQ(model.matrixPeak[7], 0.88f);  // falls 0.12 per tick
}

TEST(OverlayMiniWaveformModel, NonFiniteLevelsAreSilence) {
    OverlayMiniWaveformModel model(fixedRandom(0.5));
    model.apply(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(model.latest, (OverlayLevels{0, 0}));
    EXPECT_EQ(model.meterLit[0], 0);
    EXPECT_EQ(model.meterLit[1], 0);
    EXPECT_EQ(model.clock[model.clockHead], 0.0f);
    for (auto style : allCases<OverlayMiniWaveformStyle>()) {
        QImage image(OverlayMiniWaveform::frameSize(style), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        // No pixels are compared: each style only has to get through painting the silent model
        // without crashing.
        OverlayMiniWaveform::paint(p, style, model, image.size());
    }
}

TEST(OverlaySimulatedLevelSource, StaysWithinRangeWithFourPercentCrosstalk) {
    auto clock = std::make_shared<ManualClock>();
    OverlaySimulatedLevelSource source(clock);
    bool sawMe = false, sawRemote = false;
    for (int i = 0; i < 3000; ++i) {
        const OverlayLevels l = source.takeLevels();
        ASSERT_GE(l.system, 0.0f);
        ASSERT_LE(l.system, 1.0f);
        ASSERT_GE(l.microphone, 0.0f);
        ASSERT_LE(l.microphone, 1.0f);
        // Read after takeLevels, so the flag belongs to the levels just returned.
        if (source.speakerIsMe) {
            EXPECT_FLOAT_EQ(l.system, 0.04f * l.microphone);
            sawMe = true;
        } else {
            EXPECT_FLOAT_EQ(l.microphone, 0.04f * l.system);
            sawRemote = true;
        }
        clock->advance(std::chrono::milliseconds(i % 7 == 0 ? 400 : 70));  // long gaps count as 0.25 s
    }
    EXPECT_TRUE(sawMe);
    EXPECT_TRUE(sawRemote);
    // Between 3000 readings lie 2999 gaps. At 0.07 s each they would give 209.93 s, just short of
    // the 210 s bound, so passing relies on the 0.4 s gaps counting for more.
    EXPECT_GT(source.time, 3000 * 0.07);
}
