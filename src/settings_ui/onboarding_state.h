#pragma once

// The model behind the first-run window: the step shown, the speech recognition engine the first
// run settles on, and that engine's preparation. The preparation picks the system speech
// framework when it exists and supports the listening language, otherwise the on-device Whisper
// recognizer with the configured model, which it downloads when it is not on disk. The outcome is
// written into the settings, so the first session uses the prepared engine. One instance lives for
// the whole process. Main thread.

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace velunt {

class AppSettings;
class ModelManager;

namespace apple {
class SpeechFramework;
}

// The engine a preparation decided on.
struct OnboardingEngineChoice {
    enum class Kind { whisper, appleSpeech };
    Kind kind = Kind::whisper;
    QString model;  // the Whisper model id; empty for the system speech framework

    static OnboardingEngineChoice whisper(QString model) { return {Kind::whisper, std::move(model)}; }
    static OnboardingEngineChoice appleSpeech() { return {Kind::appleSpeech, {}}; }
    friend bool operator==(const OnboardingEngineChoice&, const OnboardingEngineChoice&) = default;
};

class OnboardingState : public QObject {
    Q_OBJECT
public:
    enum class Step { welcome = 0, language = 1, prepare = 2, done = 3 };
    static constexpr int stepCount = 4;
    // The step of a raw value; none outside 0…3.
    static std::optional<Step> stepFromRaw(int raw);

    // The user-defaults key the finishing actions write.
    static const QString didCompleteOnboardingKey;  // "didCompleteOnboarding"

    // `defaults` is the standard store (kept, not owned); `speech` the system speech framework.
    OnboardingState(AppSettings& settings, ModelManager& modelManager, QSettings& defaults,
                    std::shared_ptr<apple::SpeechFramework> speech, QObject* parent = nullptr);
    ~OnboardingState() override;

    Step step() const { return m_step; }
    const std::optional<OnboardingEngineChoice>& engineChoice() const { return m_engineChoice; }
    const std::optional<QString>& downloadingModel() const { return m_downloadingModel; }
    AppSettings& settings() const { return m_settings; }
    ModelManager& modelManager() const { return m_modelManager; }
    QSettings& defaults() const { return m_defaults; }

    // The chosen engine can run now: the system framework, or a Whisper model that is on disk.
    bool isEngineReady() const;

    // One step forward / back; nothing at the ends (the steps never wrap).
    void advance();
    void goBack();

    // Decides the engine from the current settings, writes it into them and starts the model's
    // download when it is missing. Suspends only while the speech framework answers the locale
    // question; the download runs on in the model manager. Reports no errors.
    QCoro::Task<> prepareEngine();

    // Stores true under `didCompleteOnboarding` and writes the store to disk.
    void markCompleted();

signals:
    void stepChanged();
    void engineChoiceChanged();
    void downloadingModelChanged();
    // isEngineReady() may have changed (the choice or the downloaded Whisper list changed).
    void engineReadinessChanged();

private:
    static QCoro::Task<> prepare(QPointer<OnboardingState> self, std::shared_ptr<apple::SpeechFramework> speech,
                                 QString sourceLanguage);
    void setStep(Step step);
    void setEngineChoice(const OnboardingEngineChoice& choice);
    void setDownloadingModel(const std::optional<QString>& model);

    AppSettings& m_settings;
    ModelManager& m_modelManager;
    QSettings& m_defaults;
    std::shared_ptr<apple::SpeechFramework> m_speech;
    Step m_step = Step::welcome;
    std::optional<OnboardingEngineChoice> m_engineChoice;
    std::optional<QString> m_downloadingModel;
};

}  // namespace velunt
