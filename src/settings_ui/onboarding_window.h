#pragma once

// The first-run window: step dots, the current step (welcome, languages, engine preparation,
// done) and a back button. Fixed at 480 × 420. Its finishing buttons store the completion flag;
// closing it from the title bar does not. Main thread.

#include "settings_ui/onboarding_state.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace velunt {

class AppState;
class ModelManager;

// Four dots, one per step: filled with the accent up to the current step, dimmed after it.
class OnboardingStepDots : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingStepDots(QWidget* parent = nullptr);
    void setCurrent(OnboardingState::Step step);
    OnboardingState::Step current() const { return m_current; }
    // Whether the dot of `step` is drawn in the accent colour.
    bool isLit(OnboardingState::Step step) const { return static_cast<int>(step) <= static_cast<int>(m_current); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    OnboardingState::Step m_current = OnboardingState::Step::welcome;
};

class WelcomeStepView : public QWidget {
    Q_OBJECT
public:
    WelcomeStepView(std::function<void()> onNext, QWidget* parent = nullptr);
};

class LanguageStepView : public QWidget {
    Q_OBJECT
public:
    LanguageStepView(OnboardingState& state, std::function<void()> onNext, QWidget* parent = nullptr);
    QComboBox* sourcePicker() const { return m_source; }
    QComboBox* targetPicker() const { return m_target; }

private:
    QComboBox* m_source;
    QComboBox* m_target;
};

class PrepareStepView : public QWidget {
    Q_OBJECT
public:
    // Starts the engine preparation at once.
    PrepareStepView(OnboardingState& state, ModelManager& modelManager, std::function<void()> onNext,
                    QWidget* parent = nullptr);
    QString statusText() const;
    QPushButton* nextButton() const { return m_next; }
    QProgressBar* progressBar() const { return m_progress; }
    // The reason a download failed and how to try again; empty while nothing failed.
    QString failureText() const;

private:
    void sync();

    OnboardingState& m_state;
    ModelManager& m_modelManager;
    QLabel* m_status;
    QWidget* m_check;
    QProgressBar* m_progress;
    QLabel* m_failure;
    QPushButton* m_next;
};

class DoneStepView : public QWidget {
    Q_OBJECT
public:
    DoneStepView(std::function<void()> onTryIt, std::function<void()> onFinish, QWidget* parent = nullptr);
};

class OnboardingWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 480;
    static constexpr int fixedHeight = 420;

    // `onFinish` closes this window (the application hands in the action).
    OnboardingWindow(OnboardingState& state, AppState& appState, ModelManager& modelManager,
                     std::function<void()> onFinish, QWidget* parent = nullptr);

    OnboardingStepDots* dots() const { return m_dots; }
    QWidget* stepView() const { return m_stepView; }
    // Present only on the language and prepare steps.
    QPushButton* backButton() const { return m_back; }

    // The two finishing actions of the last step.
    void tryIt();
    void finish();

private:
    void showStep();

    OnboardingState& m_state;
    AppState& m_appState;
    ModelManager& m_modelManager;
    std::function<void()> m_onFinish;
    OnboardingStepDots* m_dots;
    QVBoxLayout* m_stepSlot;
    QPointer<QWidget> m_stepView;
    QPushButton* m_back;
};

}  // namespace velunt
