#pragma once

// The compact bar's tiny level display: the state between frames (histories, peaks), a synthetic
// speech-like level source for previews, and the five renderers.

#include "audio/overlay_level_meter.h"
#include "core/clock.h"
#include "settings/shared_enums.h"

#include <QSize>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <random>

class QPainter;

namespace velunt {

// Uniform draws from [lo, hi); the display's jitter and the simulated speech use it.
using OverlayRandom = std::function<double(double lo, double hi)>;
OverlayRandom systemOverlayRandom();

class OverlayMiniWaveformModel {
public:
    static constexpr int historyLength = 40;
    static constexpr int clockSlots = 36;
    static constexpr int matrixColumns = 16;
    static constexpr int meterCells = 19;
    static constexpr int meterHoldTicks = 10;

    explicit OverlayMiniWaveformModel(OverlayRandom random = systemOverlayRandom());

    // Reads and applies one reading unless less than half an interval passed since the last one.
    void tick(Clock::TimePoint at, double interval, OverlayLevelSource& source);
    // Folds one reading into every history. A level that is not a finite number counts as silence.
    void apply(float system, float microphone);

    std::array<float, historyLength> combined{};
    std::array<float, historyLength> system{};
    std::array<float, historyLength> microphone{};
    std::array<float, clockSlots> clock{};
    int clockHead = clockSlots - 1;
    std::array<float, matrixColumns> matrix{};
    std::array<float, matrixColumns> matrixPeak{};
    std::array<int, 2> meterLit{};
    std::array<int, 2> meterPeak{};
    std::array<int, 2> meterHold{};
    OverlayLevels latest;
    std::optional<Clock::TimePoint> lastTick;

private:
    OverlayRandom m_random;
};

// Speech-like bursts alternating between two speakers, advancing by the clock's real time.
class OverlaySimulatedLevelSource : public OverlayLevelSource {
public:
    explicit OverlaySimulatedLevelSource(std::shared_ptr<Clock> clock = Clock::system(),
                                         OverlayRandom random = systemOverlayRandom());
    OverlayLevels takeLevels() override;

    std::optional<Clock::TimePoint> lastCall;
    double time = 0;
    double phraseLeft = 0;
    double gapLeft = 0.4;
    double syllablePhase = 0;
    double syllableRate = 5.0;
    bool speakerIsMe = false;
    float amplitude = 0.8f;

private:
    std::shared_ptr<Clock> m_clock;
    OverlayRandom m_random;
};

namespace OverlayMiniWaveform {
QSize frameSize(OverlayMiniWaveformStyle style);
// Draws the style into a canvas of `size` from the model's state.
void paint(QPainter& painter, OverlayMiniWaveformStyle style, const OverlayMiniWaveformModel& model, QSize size);
// Redraw interval: 1/14 s, or 0.25 s with reduced motion.
double frameInterval(bool reduceMotion);
}  // namespace OverlayMiniWaveform

// The widget: redraws on the clock's schedule, reading the source once per due tick.
class OverlayMiniWaveformView : public QWidget {
    Q_OBJECT
public:
    OverlayMiniWaveformView(OverlayMiniWaveformStyle style, OverlayLevelSource* source, std::shared_ptr<Clock> clock,
                            QWidget* parent = nullptr);
    ~OverlayMiniWaveformView() override;

    void setStyle(OverlayMiniWaveformStyle style);
    OverlayMiniWaveformStyle style() const { return m_style; }
    void setReduceMotion(bool reduce);
    bool reduceMotion() const { return m_reduceMotion; }
    // The whole display drawn at this opacity (it fades while the pointer is over the bar).
    void setDrawOpacity(double opacity);
    double drawOpacity() const { return m_drawOpacity; }
    OverlayMiniWaveformModel& model() { return m_model; }
    QSize sizeHint() const override { return OverlayMiniWaveform::frameSize(m_style); }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void scheduleNext();
    void frame();

    OverlayMiniWaveformStyle m_style;
    OverlayLevelSource* m_source;
    std::shared_ptr<Clock> m_clock;
    OverlayMiniWaveformModel m_model;
    bool m_reduceMotion = false;
    double m_drawOpacity = 1.0;
    TimerHandle m_timer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace velunt
