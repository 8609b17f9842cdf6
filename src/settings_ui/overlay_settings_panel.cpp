/*
 * Builds the settings page for the overlay's appearance and keeps it in step with the stored
 * settings. A user's change is written to the settings, whose change signals lead back to one
 * refresh that sets all controls from the stored values. While that refresh moves the sliders, a
 * flag stops their signals from being written back. Click-through is also applied to the live
 * overlay at once. Without a settings object the page shows defaults and its controls store
 * nothing.
 */
#include "settings_ui/overlay_settings_panel.h"

#include "overlay/overlay_controller.h"
#include "pipeline/subtitle_store.h"
#include "settings/app_settings.h"
#include "settings_ui/mini_waveform_style_picker.h"

#include <QCoreApplication>
#include <QVBoxLayout>

#include <cmath>

namespace velunt {

namespace {

// A slider in a 240-wide frame, centred.
QWidget* sliderFrame(QSlider* slider) {
    // Created without a parent; the settings row that receives the frame takes it over.
    auto* frame = new QWidget();
    frame->setFixedWidth(240);
    frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(slider, 0, Qt::AlignVCenter);
    return frame;
}

// The style cards go below the row's label, across the row's width: beside the label, a grid
// of cards many times taller than it would centre the label far down, out of sight. Asking for
// the widest a destination gets makes the row stack at every width.
class PickerFrame : public QWidget {
public:
    // Only the width is overstated. The height remains the one the layout asks for.
    QSize minimumSizeHint() const override {
        return {WorkspaceSettingsScrollView::maximumContentWidth, QWidget::minimumSizeHint().height()};
    }
};

}  // namespace

QString overlayOpacityPercentText(double opacity) {
    if (!std::isfinite(opacity)) return QStringLiteral("–");
    // The stored value is a decimal the user set through a 0.001-step slider: settle the binary
    // product at a fine decimal first, then cut off the fraction.
    const double percent = std::round(opacity * 100.0 * 1e6) / 1e6;
    return QString::number(static_cast<long long>(std::trunc(percent)));
}

// Cuts the fraction off, so 16.7 reads "16pt". Values that are not finite get a dash.
QString overlayFontSizeText(double fontSize) {
    if (!std::isfinite(fontSize)) return QStringLiteral("–pt");
    return QString::number(static_cast<long long>(std::trunc(fontSize))) + QStringLiteral("pt");
}

// The slider and picker callbacks hold the settings as a raw pointer, so the settings object has
// to outlive their use.
WorkspaceOverlaySettingsPanel::WorkspaceOverlaySettingsPanel(const SettingsServices& services, QWidget* parent,
                                                             std::shared_ptr<Clock> clock)
    : WorkspaceSettingsScrollView(parent), m_services(services) {
    setObjectName(QStringLiteral("settingsPanel_overlay"));
    AppSettings* settings = m_services.settings;

    WorkspaceSettingsGroup* display = addGroup(tr("자막 표시"));
    m_opacity = new QSlider(Qt::Horizontal);
    m_opacity->setObjectName(QStringLiteral("overlayOpacity"));
    m_opacity->setAccessibleName(tr("배경 진하기"));
    // QSlider handles only integers, so the opacity range is divided into equal steps. The change
    // handler and refresh convert between position and opacity, and must stay exact inverses.
    m_opacity->setRange(0, opacitySteps);
    m_opacityRow = display->addRow(tr("배경 진하기"), QString(), sliderFrame(m_opacity));
    display->addDivider();

    m_fontSize = new QSlider(Qt::Horizontal);
    m_fontSize->setObjectName(QStringLiteral("overlayFontSize"));
    m_fontSize->setAccessibleName(tr("폰트 크기"));
    m_fontSize->setRange(minimumFontSize, maximumFontSize);
    m_fontSize->setSingleStep(1);
    m_fontSize->setPageStep(1);
    m_fontSizeRow = display->addRow(tr("폰트 크기"), QString(), sliderFrame(m_fontSize));
    display->addDivider();

    m_showOriginal = new SettingsToggle(tr("원문 함께 표시"));
    m_showOriginal->setObjectName(QStringLiteral("showOriginalText"));
    display->addRow(tr("원문 함께 표시"), tr("번역문 아래에 원문을 함께 보여줍니다."), m_showOriginal);
    display->addDivider();

    m_clickThrough = new SettingsToggle(tr("클릭 통과"));
    m_clickThrough->setObjectName(QStringLiteral("overlayClickThrough"));
    display->addRow(tr("클릭 통과"), tr("오버레이가 마우스 클릭을 가로채지 않습니다."), m_clickThrough);

    WorkspaceSettingsGroup* compact = addGroup(tr("작게 보기"));
    // The clock is handed on to the picker and must not be used here afterwards.
    m_picker = new OverlayMiniWaveformStylePicker(std::move(clock));
    auto* pickerFrame = new PickerFrame();
    auto* pickerLayout = new QVBoxLayout(pickerFrame);
    pickerLayout->setContentsMargins(0, 0, 0, 20);
    pickerLayout->addWidget(m_picker);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    pickerFrame->setSizePolicy(policy);
    compact->addRow(tr("파형 모양"),
                    tr("오버레이 상단의 작게 보기 버튼을 누르면 고른 모양으로 줄어듭니다. 마우스를 올리면 크게 보기와 "
                       "종료 버튼이 나타납니다."),
                    pickerFrame);
    contentLayout()->addStretch(1);

    if (settings) {
        connect(m_opacity, &QSlider::valueChanged, this, [this, settings](int value) {
            if (m_refreshing) return;
            // Position 0 gives the minimum and the last step the maximum. The multiplication by a
            // floating-point span comes first, so the division by the step count is not an integer
            // one.
            settings->setOverlayOpacity(minimumOpacity + (maximumOpacity - minimumOpacity) * value / opacitySteps);
        });
        connect(m_fontSize, &QSlider::valueChanged, this, [this, settings](int value) {
            if (!m_refreshing) settings->setOverlayFontSize(value);
        });
        // clicked fires for a user's click but not for setChecked, so refresh can set both toggles
        // without the guard the sliders need.
        connect(m_showOriginal, &QAbstractButton::clicked, settings, [settings](bool on) { settings->setShowOriginalText(on); });
        connect(m_clickThrough, &QAbstractButton::clicked, this, [this](bool on) { setClickThrough(on); });
        m_picker->onSelect = [settings](OverlayMiniWaveformStyle style) { settings->setOverlayMiniWaveformStyle(style); };
        // The loop compiles only while the listed signals share one signature. A change made
        // elsewhere in the application reaches this page by the same route as one made here.
        for (auto signal : {&AppSettings::overlayOpacityChanged, &AppSettings::overlayFontSizeChanged,
                            &AppSettings::showOriginalTextChanged, &AppSettings::overlayClickThroughChanged,
                            &AppSettings::overlayMiniWaveformStyleChanged})
            connect(settings, signal, this, [this] { refresh(); });
    }
    refresh();
}

// Stores the user's choice as it is, but keeps the overlay taking clicks while the mode is being
// chosen. The phase is read once, at the time of the call. A missing store counts as not choosing,
// and without settings the overlay is left alone as well.
void WorkspaceOverlaySettingsPanel::setClickThrough(bool enabled) {
    AppSettings* settings = m_services.settings;
    if (!settings) return;
    settings->setOverlayClickThrough(enabled);
    SubtitleStore* store = m_services.subtitleStore;
    const bool choosing = store && store->phase().kind == PipelinePhase::Kind::choosingMode;
    if (m_services.overlay) m_services.overlay->setClickThrough(enabled && !choosing);
}

void WorkspaceOverlaySettingsPanel::refresh() {
    AppSettings* settings = m_services.settings;
    const double opacity = settings ? settings->overlayOpacity() : 0.92;
    const double fontSize = settings ? settings->overlayFontSize() : 16;
    // Slider positions are clamped and rounded. Without the flag, a stored font size of 16.4 would
    // move the slider to 16 and that 16 would overwrite the stored value.
    m_refreshing = true;
    // Clamping keeps an out-of-range value at the slider's end. A value that is not finite leaves
    // the slider where it was, since it has no position.
    if (std::isfinite(opacity))
        m_opacity->setValue(int(std::lround((std::clamp(opacity, minimumOpacity, maximumOpacity) - minimumOpacity) /
                                            (maximumOpacity - minimumOpacity) * opacitySteps)));
    if (std::isfinite(fontSize))
        m_fontSize->setValue(int(std::lround(std::clamp<double>(fontSize, minimumFontSize, maximumFontSize))));
    m_refreshing = false;
    // The help texts use the stored values, not the clamped slider positions, so an out-of-range
    // setting remains visible as it is.
    m_opacityRow->setHelp(tr("현재 %1% · 글자는 항상 선명하게 유지됩니다.").arg(overlayOpacityPercentText(opacity)));
    m_fontSizeRow->setHelp(overlayFontSizeText(fontSize));
    m_showOriginal->setChecked(settings ? settings->showOriginalText() : true);
    m_clickThrough->setChecked(settings && settings->overlayClickThrough());
    m_picker->setSelection(settings ? settings->overlayMiniWaveformStyle() : OverlayMiniWaveformStyle::clockTicks);
    m_picker->setBackgroundOpacity(std::isfinite(opacity) ? opacity : 0.92);
}

}  // namespace velunt
