/*
 * Shows the first run as a fixed-size window with progress dots, one step view at a time and a
 * back button. The views don't switch steps themselves: a button calls a callback, the state
 * changes its step and emits stepChanged, and showStep builds the matching view from scratch.
 * Language picks go straight into the settings, and the prepare step starts the engine preparation
 * when it is constructed, then redraws from the state and the model manager whenever either
 * reports a change. Both buttons of the last step mark the first run as completed before the
 * finish callback runs.
 */
#include "settings_ui/onboarding_window.h"

#include "app/app_state.h"
#include "app/tray_icon.h"
#include "models/model_manager.h"
#include "overlay/onboarding_language.h"
#include "overlay/velunt_workspace_style.h"
#include "settings/app_settings.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velunt {

using namespace VeluntWorkspaceStyle;

namespace {

// The context is passed by hand and names the class that shows the text. Qt returns the source
// text when it finds no translation, so the Korean strings double as the fallback.
QString translated(const char* context, const char* text) { return QCoreApplication::translate(context, text); }

const QColor green(52, 199, 89);

// The size is relative to the label's default font: with a 10 pt default, a scale of 1.5 gives 15
// pt.
QLabel* title(const QString& text, double scale, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setObjectName(QStringLiteral("stepTitle"));
    return label;
}

// Dims the text by copying the placeholder colour into WindowText, the role a label draws its text
// with. The object name is a default that a caller may replace, as the prepare step does for its
// failure text.
QLabel* secondary(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    label->setObjectName(QStringLiteral("stepText"));
    return label;
}

// The style sheet replaces the native look, so the pressed and disabled states need colours of
// their own. The disabled one matters in the prepare step, where the button stays grey until the
// engine is ready.
QPushButton* prominent(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setDefault(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px; "
                                         "padding: 6px 16px; font-weight: 600; }"
                                         "QPushButton:pressed { background: %2; }"
                                         "QPushButton:disabled { background: %3; color: %4; }")
                              .arg(workspaceAccent().name(), workspaceAccent().darker(125).name(),
                                   QColor(190, 196, 206).name(), QColor(245, 246, 248).name()));
    return button;
}

QPushButton* link(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 2px 6px; }"
                                         "QPushButton:pressed { color: %2; }")
                              .arg(workspaceAccent().name(), workspaceAccent().darker(130).name()));
    return button;
}

// A filled circle (or seal) with a check mark, in green.
class CheckSymbol : public QWidget {
public:
    CheckSymbol(int side, bool seal, QWidget* parent) : QWidget(parent), m_seal(seal) { setFixedSize(side, side); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(green);
        // One pixel of inset on every side keeps the smoothed edge inside the widget: a side of 44
        // leaves a shape 42 wide.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (m_seal) {
            QPainterPath path;
            const QPointF c = r.center();
            // Outer and inner points alternate every 15 degrees, which makes 12 tips. At a width
            // of 42 the radii are 21 and 18.48. The count has to stay even, or two outer points
            // would meet where the path closes.
            const int points = 24;
            for (int i = 0; i < points; ++i) {
                const double radius = (i % 2 == 0 ? 0.5 : 0.44) * r.width();
                const double angle = i * 2 * std::numbers::pi / points;
                const QPointF p(c.x() + radius * std::cos(angle), c.y() + radius * std::sin(angle));
                if (i == 0) path.moveTo(p);
                else path.lineTo(p);
            }
            path.closeSubpath();
            painter.drawPath(path);
        } else {
            painter.drawEllipse(r);
        }
        // The stroke grows with the symbol but never gets thinner than 1.5: a width of 42 gives
        // about 3.8, while 16 would give 1.45 and is raised to 1.5.
        QPen pen(Qt::white, std::max(1.5, r.width() / 11));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The tick's corners are fractions of the width. The widget is square, so the same measure
        // serves for the vertical positions.
        const double w = r.width();
        QPainterPath check;
        check.moveTo(r.left() + w * 0.28, r.top() + w * 0.52);
        check.lineTo(r.left() + w * 0.44, r.top() + w * 0.67);
        check.lineTo(r.left() + w * 0.72, r.top() + w * 0.36);
        painter.drawPath(check);
    }

private:
    bool m_seal;
};

// Installs the layout on the view, and a maxWidth of 0 leaves the width unlimited. The margins
// count towards the limit: 360 leaves 296 for the content, enough for the 280 wide progress bar of
// the prepare step.
QVBoxLayout* centredStack(QWidget* view, int spacing, int maxWidth = 0) {
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    if (maxWidth > 0) view->setMaximumWidth(maxWidth);
    return layout;
}

// Fills a language picker with the seven languages and selects `code` (none when it is not one).
void fillLanguages(QComboBox* picker, const QString& code) {
    // The code travels as item data, so the pickers store and look up languages by code and the
    // displayed name can change freely.
    for (const OnboardingLanguage& language : OnboardingLanguage::all())
        picker->addItem(language.displayName, language.code);
    // An empty combo box selects its first item as soon as one is added, so the index is set
    // explicitly even for an unknown code: findData then returns -1, which clears the selection.
    const QSignalBlocker block(picker);
    picker->setCurrentIndex(picker->findData(code));
}

}  // namespace

OnboardingStepDots::OnboardingStepDots(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
}

// Four dots of 8 and three gaps of 8 make 56 by 8. The 16 pixel pitch in paintEvent has to match
// this, or the last dot would be cut off.
QSize OnboardingStepDots::sizeHint() const { return {OnboardingState::stepCount * 8 + (OnboardingState::stepCount - 1) * 8, 8}; }

void OnboardingStepDots::setCurrent(OnboardingState::Step step) {
    m_current = step;
    update();
}

void OnboardingStepDots::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor dim = palette().color(QPalette::PlaceholderText);
    dim.setAlphaF(0.3f);
    // The dots start at 0, 16, 32 and 48. The loop index is cast to a step, which relies on the
    // step values running from 0 to stepCount - 1.
    for (int i = 0; i < OnboardingState::stepCount; ++i) {
        painter.setBrush(isLit(static_cast<OnboardingState::Step>(i)) ? workspaceAccent() : dim);
        painter.drawEllipse(QRectF(i * 16, 0, 8, 8));
    }
}

WelcomeStepView::WelcomeStepView(std::function<void()> onNext, QWidget* parent) : QWidget(parent) {
    auto* layout = centredStack(this, 16);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(TrayIcon::symbolIcon(QStringLiteral("captions.bubble.fill")).pixmap(48, 48));
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);
    layout->addWidget(title(translated("WelcomeStepView", "Velunt에 오신 걸 환영합니다"), 1.5, this));
    layout->addWidget(secondary(
        translated("WelcomeStepView", "회의를 기록하고, AI로 핵심 내용과 결정 사항, 액션 아이템을 정리합니다."), this));
    auto* start = prominent(translated("WelcomeStepView", "시작하기"), this);
    // The callback is captured by copy because the constructor's parameter is gone by the time of
    // the click.
    QObject::connect(start, &QPushButton::clicked, this, [onNext] { onNext(); });
    layout->addWidget(start, 0, Qt::AlignHCenter);
}

// Keeps the two pickers and the settings in step in both directions. A user's pick is written to
// the settings, and a change of the settings, from here or elsewhere, is read back into the
// picker. The next button therefore has nothing to save.
LanguageStepView::LanguageStepView(OnboardingState& state, std::function<void()> onNext, QWidget* parent)
    : QWidget(parent) {
    auto* layout = centredStack(this, 20, 360);
    layout->addWidget(title(translated("LanguageStepView", "언어 선택"), 1.3, this));
    auto* form = new QFormLayout();
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(12);
    // The lambdas capture this pointer by value, not the state reference. They are connected with
    // the view as context, so they stop firing once it is destroyed, while the settings have to
    // outlive the view.
    AppSettings* settings = &state.settings();
    m_source = new QComboBox(this);
    m_source->setObjectName(QStringLiteral("sourceLanguage"));
    m_source->setAccessibleName(translated("LanguageStepView", "듣는 언어"));
    fillLanguages(m_source, settings->sourceLanguage());
    form->addRow(translated("LanguageStepView", "듣는 언어"), m_source);
    m_target = new QComboBox(this);
    m_target->setObjectName(QStringLiteral("targetLanguage"));
    m_target->setAccessibleName(translated("LanguageStepView", "보는 언어 (자막)"));
    fillLanguages(m_target, settings->targetLanguage());
    form->addRow(translated("LanguageStepView", "보는 언어 (자막)"), m_target);
    layout->addLayout(form);
    // A pick is stored at once; the button only moves on.
    QObject::connect(m_source, &QComboBox::activated, this,
                     [this, settings](int index) { settings->setSourceLanguage(m_source->itemData(index).toString()); });
    // The signal activated fires for a user's choice and not for setCurrentIndex, so the read-back
    // below cannot write to the settings again.
    QObject::connect(m_target, &QComboBox::activated, this,
                     [this, settings](int index) { settings->setTargetLanguage(m_target->itemData(index).toString()); });
    QObject::connect(settings, &AppSettings::sourceLanguageChanged, this, [this, settings] {
        // Blocks the picker's signals while it follows the settings, so the update is not
        // announced as a change made in the picker.
        const QSignalBlocker block(m_source);
        m_source->setCurrentIndex(m_source->findData(settings->sourceLanguage()));
    });
    QObject::connect(settings, &AppSettings::targetLanguageChanged, this, [this, settings] {
        const QSignalBlocker block(m_target);
        m_target->setCurrentIndex(m_target->findData(settings->targetLanguage()));
    });
    auto* next = prominent(translated("LanguageStepView", "다음"), this);
    QObject::connect(next, &QPushButton::clicked, this, [onNext] { onNext(); });
    layout->addWidget(next, 0, Qt::AlignHCenter);
}

// Builds the widgets once and leaves their content and visibility to sync. The signals are
// connected before the preparation starts, because the coroutine runs at once up to its first wait
// and may choose the engine before this constructor returns.
PrepareStepView::PrepareStepView(OnboardingState& state, ModelManager& modelManager, std::function<void()> onNext,
                                 QWidget* parent)
    : QWidget(parent), m_state(state), m_modelManager(modelManager) {
    auto* layout = centredStack(this, 16, 360);
    layout->addWidget(title(translated("PrepareStepView", "준비 중"), 1.3, this));
    auto* statusLine = new QHBoxLayout();
    statusLine->setSpacing(6);
    statusLine->addStretch(1);
    m_check = new CheckSymbol(18, false, this);
    statusLine->addWidget(m_check);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    statusLine->addWidget(m_status);
    statusLine->addStretch(1);
    layout->addLayout(statusLine);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(280);
    layout->addWidget(m_progress, 0, Qt::AlignHCenter);
    m_failure = secondary({}, this);
    m_failure->setObjectName(QStringLiteral("failure"));
    // The message includes error text from the model manager. Plain text shows it literally, where
    // the label's automatic detection could take parts of it for markup.
    m_failure->setTextFormat(Qt::PlainText);
    layout->addWidget(m_failure);
    m_next = prominent(translated("PrepareStepView", "다음"), this);
    QObject::connect(m_next, &QPushButton::clicked, this, [onNext] { onNext(); });
    layout->addWidget(m_next, 0, Qt::AlignHCenter);

    connect(&state, &OnboardingState::engineChoiceChanged, this, &PrepareStepView::sync);
    connect(&state, &OnboardingState::engineReadinessChanged, this, &PrepareStepView::sync);
    connect(&modelManager, &ModelManager::downloadProgressChanged, this, &PrepareStepView::sync);
    connect(&modelManager, &ModelManager::lastErrorsChanged, this, &PrepareStepView::sync);
    // Fills the widgets before the preparation reports anything. On a repeated visit the state
    // still holds the earlier choice, so that is what shows first.
    sync();
    // Every showing of the step prepares anew; a run that started completes even when the step
    // goes away (the state outlives it).
    auto preparation = state.prepareEngine();
    (void)preparation;
}

// Recomputes the whole step from the current state and keeps nothing between calls, so it may run
// on any signal and more than once per change; a new engine choice alone triggers it twice. The
// order of the cases is their priority: no choice yet, system speech, running download, model on
// disk, failed download, and waiting.
void PrepareStepView::sync() {
    const auto& choice = m_state.engineChoice();
    bool ready = false;
    bool failed = false;
    std::optional<double> progress;
    QString text;
    QString failure;
    if (!choice) {
        text = translated("PrepareStepView", "엔진 확인 중…");
    } else if (choice->kind == OnboardingEngineChoice::Kind::appleSpeech) {
        text = translated("PrepareStepView", "바로 사용할 수 있어요");
        ready = true;
    } else if (auto it = m_modelManager.downloadProgress().find(choice->model);
               it != m_modelManager.downloadProgress().end()) {
        text = translated("PrepareStepView", "음성 인식 모델 다운로드 중…");
        // A progress entry is tested before the last error, so a retry shows as a download even if
        // the earlier error is still recorded.
        progress = *it;
    } else if (m_state.isEngineReady()) {
        text = translated("PrepareStepView", "모델 준비 완료");
        // Reached for a Whisper model that has no progress entry and is in the downloaded list. An
        // old error for it no longer matters then, which is why the error case comes after this
        // one.
        ready = true;
    } else if (auto error = m_modelManager.lastErrors().find(choice->model); error != m_modelManager.lastErrors().end()) {
        // A download that failed is not "preparing" any more: say so, and how to try again.
        text = translated("PrepareStepView", "모델을 받지 못했습니다");
        failure = translated("PrepareStepView", "%1\n'뒤로'를 누른 뒤 다시 '다음'을 누르면 다시 받습니다.").arg(*error);
        failed = true;
    } else {
        // The chosen model is neither on disk, downloading nor failed. This happens when the
        // choice is announced, since the state emits it before it starts the download.
        text = translated("PrepareStepView", "준비 중…");
    }
    m_status->setText(text);
    QPalette palette = m_status->palette();
    // The normal colour is taken from the view and not from the label, whose own palette may still
    // be green from an earlier call.
    palette.setColor(QPalette::WindowText, ready ? green : this->palette().color(QPalette::WindowText));
    m_status->setPalette(palette);
    m_check->setVisible(ready);
    // The bar stands for work in progress, so it disappears on success as well as on failure.
    m_progress->setVisible(!ready && !failed);
    m_failure->setText(failure);
    m_failure->setVisible(failed);
    if (progress) {
        // A fraction of 0.425 becomes 425 of 1000, finer than whole percents. Clamping keeps the
        // value inside the range, as setValue ignores one outside it.
        m_progress->setRange(0, 1000);
        m_progress->setValue(static_cast<int>(std::clamp(*progress, 0.0, 1.0) * 1000));
    } else {
        // An empty range turns the bar into a busy indicator, for the phases with no known
        // fraction.
        m_progress->setRange(0, 0);
    }
    // Asks the state and not the local flag, so the button and the state share one definition of a
    // usable engine.
    m_next->setEnabled(m_state.isEngineReady());
}

QString PrepareStepView::statusText() const { return m_status->text(); }

QString PrepareStepView::failureText() const { return m_failure->text(); }

// Two ways out of the last step, told apart by callback: the prominent button also leads on to a
// first recording, while the link just ends the first run.
DoneStepView::DoneStepView(std::function<void()> onTryIt, std::function<void()> onFinish, QWidget* parent)
    : QWidget(parent) {
    auto* layout = centredStack(this, 16);
    layout->addWidget(new CheckSymbol(44, true, this), 0, Qt::AlignHCenter);
    layout->addWidget(title(translated("DoneStepView", "준비 완료!"), 1.5, this));
    layout->addWidget(secondary(translated("DoneStepView", "첫 회의를 기록해 보세요. 자막만 보거나 회의 기록을 남길 수 있습니다."),
                                this));
    auto* tryIt = prominent(translated("DoneStepView", "첫 회의 기록해 보기"), this);
    QObject::connect(tryIt, &QPushButton::clicked, this, [onTryIt] { onTryIt(); });
    layout->addWidget(tryIt, 0, Qt::AlignHCenter);
    auto* close = link(translated("DoneStepView", "닫기"), this);
    QObject::connect(close, &QPushButton::clicked, this, [onFinish] { onFinish(); });
    layout->addWidget(close, 0, Qt::AlignHCenter);
}

OnboardingWindow::OnboardingWindow(OnboardingState& state, AppState& appState, ModelManager& modelManager,
                                   std::function<void()> onFinish, QWidget* parent)
    : QWidget(parent), m_state(state), m_appState(appState), m_modelManager(modelManager),
      m_onFinish(std::move(onFinish)) {
    setObjectName(QStringLiteral("onboarding"));
    setWindowTitle(translated("OnboardingWindow", "Velunt 시작하기"));
    // Sized to its content and not resizable: no maximise button either.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The size stays the same for all steps, so the window does not jump when the view is
    // replaced.
    setFixedSize(fixedWidth, fixedHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(24);
    m_dots = new OnboardingStepDots(this);
    layout->addWidget(m_dots, 0, Qt::AlignHCenter);
    // The slot holds the current step view. Its stretch of 1 gives it the spare height, which
    // keeps the dots at the top and the back button at the bottom.
    m_stepSlot = new QVBoxLayout();
    m_stepSlot->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_stepSlot, 1);
    m_back = link(translated("OnboardingWindow", "뒤로"), this);
    m_back->setObjectName(QStringLiteral("back"));
    connect(m_back, &QPushButton::clicked, this, [this] { m_state.goBack(); });
    layout->addWidget(m_back, 0, Qt::AlignHCenter);
    connect(&state, &OnboardingState::stepChanged, this, &OnboardingWindow::showStep);
    // Called by hand for the first view, since no signal announces the step the state is already
    // on. That need not be the welcome step: the state is passed in and may have been moved
    // before.
    showStep();
}

// Runs inside the click that changed the step: button, advance or goBack, stepChanged, then here.
// Views are not kept for reuse, so going back and forward builds a new one that reads the current
// settings and state.
void OnboardingWindow::showStep() {
    using Step = OnboardingState::Step;
    const Step step = m_state.step();
    m_dots->setCurrent(step);
    // The old step goes later: its own button may be the one that moved the step.
    if (m_stepView) {
        // Deletion waits for the event loop, so the old view is taken out of the layout and hidden
        // now; otherwise both views would be visible for a moment.
        m_stepSlot->removeWidget(m_stepView);
        m_stepView->hide();
        m_stepView->deleteLater();
    }
    const auto next = [this] { m_state.advance(); };
    QWidget* view = nullptr;
    switch (step) {
        case Step::welcome: view = new WelcomeStepView(next, this); break;
        case Step::language: view = new LanguageStepView(m_state, next, this); break;
        // Constructing this view starts a preparation. That is what makes going back and then
        // forward a retry after a failed download.
        case Step::prepare: view = new PrepareStepView(m_state, m_modelManager, next, this); break;
        case Step::done: view = new DoneStepView([this] { tryIt(); }, [this] { finish(); }, this); break;
    }
    m_stepView = view;
    m_stepSlot->addWidget(view, 0, Qt::AlignHCenter);
    view->show();
    // There is nothing before the welcome step, and the last step offers its own buttons instead
    // of a way back.
    m_back->setVisible(step == Step::language || step == Step::prepare);
}

// Completion is stored first, so it is on record before the options open. The finish callback
// comes last and may be empty; nothing here uses the window after it, which leaves the callback
// free to close it.
void OnboardingWindow::tryIt() {
    m_state.markCompleted();
    m_appState.showTranslationOptions();
    if (m_onFinish) m_onFinish();
}

// The same ending without the translation options. Completion is again stored before the callback,
// so the callback already finds the first run marked as done.
void OnboardingWindow::finish() {
    m_state.markCompleted();
    if (m_onFinish) m_onFinish();
}

}  // namespace velunt
