/*
 * Moves the first run through its four steps and settles which speech engine it ends with. Step
 * and choice live in plain members whose setters ignore an unchanged value and emit after storing,
 * so a listener that reads the state back sees the new value. Preparation is a coroutine: it may
 * wait for the speech framework's locale answer, then writes the decision both here and into the
 * settings, and starts a model download if needed. Readiness is not stored but worked out on
 * request from the choice and the model manager's list.
 */
#include "settings_ui/onboarding_state.h"

#include "core/main_thread.h"
#include "models/model_manager.h"
#include "platform/apple/speech_framework.h"
#include "settings/app_settings.h"

namespace velunt {

const QString OnboardingState::didCompleteOnboardingKey = QStringLiteral("didCompleteOnboarding");

// The range check comes before the cast, so 3 gives done while -1 and 4 give none.
std::optional<OnboardingState::Step> OnboardingState::stepFromRaw(int raw) {
    if (raw < 0 || raw >= stepCount) return std::nullopt;
    return static_cast<Step>(raw);
}

// Relays the manager's list change as a readiness change, because a finished download can make the
// engine ready without a new choice.
OnboardingState::OnboardingState(AppSettings& settings, ModelManager& modelManager, QSettings& defaults,
                                 std::shared_ptr<apple::SpeechFramework> speech, QObject* parent)
    : QObject(parent), m_settings(settings), m_modelManager(modelManager), m_defaults(defaults),
      m_speech(std::move(speech)) {
    connect(&m_modelManager, &ModelManager::downloadedWhisperModelsChanged, this,
            &OnboardingState::engineReadinessChanged);
}

OnboardingState::~OnboardingState() = default;

// False until a preparation has chosen. A Whisper choice is looked up in the current list on every
// call, so it turns false again if the model leaves that list.
bool OnboardingState::isEngineReady() const {
    if (!m_engineChoice) return false;
    if (m_engineChoice->kind == OnboardingEngineChoice::Kind::appleSpeech) return true;
    return m_modelManager.downloadedWhisperModels().contains(m_engineChoice->model);
}

// The cast relies on the step values being consecutive: prepare (2) becomes done (3).
void OnboardingState::advance() {
    if (m_step != Step::done) setStep(static_cast<Step>(static_cast<int>(m_step) + 1));
}

void OnboardingState::goBack() {
    if (m_step != Step::welcome) setStep(static_cast<Step>(static_cast<int>(m_step) - 1));
}

void OnboardingState::setStep(Step step) {
    if (step == m_step) return;
    m_step = step;
    emit stepChanged();
}

void OnboardingState::setEngineChoice(const OnboardingEngineChoice& choice) {
    if (m_engineChoice == choice) return;
    m_engineChoice = choice;
    emit engineChoiceChanged();
    emit engineReadinessChanged();
}

void OnboardingState::setDownloadingModel(const std::optional<QString>& model) {
    if (m_downloadingModel == model) return;
    m_downloadingModel = model;
    emit downloadingModelChanged();
}

// Hands the coroutine a guarded pointer and its own copies, so nothing it needs while suspended
// hangs on this object staying alive.
QCoro::Task<> OnboardingState::prepareEngine() {
    return prepare(QPointer<OnboardingState>(this), m_speech, m_settings.sourceLanguage());
}

QCoro::Task<> OnboardingState::prepare(QPointer<OnboardingState> self, std::shared_ptr<apple::SpeechFramework> speech,
                                       QString sourceLanguage) {
    bool systemSpeech = false;
    if (speech && speech->isTranscriberAvailable()) {
        // The framework may take its time: ask off the main thread; a failure counts as "no".
        // (No temporaries inside the co_await expression: GCC 12 may destroy them twice.)
        auto ask = [speech, sourceLanguage] { return speech->supportedLocale(sourceLanguage); };
        auto query = runOffMain(std::move(ask));
        try {
            const std::optional<QString> locale = co_await std::move(query);
            systemSpeech = locale.has_value();
        } catch (...) {
            systemSpeech = false;
        }
        // The object may have gone during the wait. Without a usable framework there is no
        // suspension, so that path needs no such check.
        if (!self) co_return;
    }
    OnboardingState& state = *self;
    if (systemSpeech) {
        state.setEngineChoice(OnboardingEngineChoice::appleSpeech());
        state.m_settings.setSttEngine(STTEngineKind::appleSpeech);
        co_return;
    }
    const QString model = state.m_settings.whisperModel();
    state.setEngineChoice(OnboardingEngineChoice::whisper(model));
    state.m_settings.setSttEngine(STTEngineKind::whisper);
    state.m_settings.setWhisperModel(model);
    // Must precede the lookup below: the list has to be current, or a model already on disk would
    // be downloaded again.
    state.m_modelManager.refreshLocalModels();
    if (!state.m_modelManager.downloadedWhisperModels().contains(model)) {
        state.setDownloadingModel(model);
        state.m_modelManager.downloadWhisperModel(model);
    } else {
        state.setDownloadingModel(std::nullopt);
    }
}

void OnboardingState::markCompleted() {
    m_defaults.setValue(didCompleteOnboardingKey, true);
    m_defaults.sync();
}

}  // namespace velunt
