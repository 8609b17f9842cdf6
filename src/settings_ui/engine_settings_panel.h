#pragma once

// The engines destination of the settings: the speech recognition engine and its Whisper model,
// the translation engine and, for the local language model, which downloaded model translates.
// Every picker writes the shared settings at once. When the on-device system model is the stored
// translation engine, a notice tells whether it can run here and why not. While an online engine
// is chosen, the panel shows whether its API key is stored and takes a new one (the same keyring
// item the summaries' online engine uses). Built from the settings kit. Main thread.

#include "settings/keychain_store.h"
#include "settings/shared_enums.h"
#include "settings_ui/settings_kit.h"
#include "settings_ui/summary_api_key_editor.h"
#include "translation/foundation_models_translation_engine.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;

namespace velunt {

class AppSettings;
class ModelManager;

namespace apple {
class SystemLanguageModel;
}

// What this system can run, as the engine panel offers it.
struct EngineCapabilities {
    std::vector<STTEngineKind> speechEngines;
    std::vector<TranslationEngineKind> translationEngines;
    // Whether the on-device system model exists on this system at all.
    bool foundationModelsSupported = true;
    // Asked for the model's availability.
    std::shared_ptr<apple::SystemLanguageModel> languageModel;

    // The engines that run here and the system's model.
    static EngineCapabilities system();
};

// Whether the on-device system model can be used, and why not. Re-checks whenever the
// application becomes active again.
class AppleIntelligenceAvailabilityNotice : public QWidget {
    Q_OBJECT
public:
    struct Issue {
        QString message;
        // The reason is one the user can change in the system's settings. No settings pane for the
        // on-device model exists on this desktop, so no button is shown for it.
        bool canOpenSettings = false;
        friend bool operator==(const Issue&, const Issue&) = default;
    };

    // The issue for a system that has (or lacks) the model, with its availability error.
    static std::optional<Issue> issueFor(bool supported,
                                         const std::optional<FoundationModelsTranslationEngine::EngineError>& error);

    AppleIntelligenceAvailabilityNotice(EngineCapabilities capabilities, std::optional<int> maxWidth = std::nullopt,
                                        QWidget* parent = nullptr);

    const std::optional<Issue>& issue() const { return m_issue; }
    // Runs the availability check now.
    void check();

signals:
    void issueChanged();

private:
    EngineCapabilities m_capabilities;
    std::optional<Issue> m_issue;
    QLabel* m_message;
};

class WorkspaceEngineSettingsPanel : public WorkspaceSettingsScrollView {
    Q_OBJECT
public:
    WorkspaceEngineSettingsPanel(AppSettings& settings, ModelManager& modelManager,
                                 EngineCapabilities capabilities = EngineCapabilities::system(),
                                 KeychainStore keychain = KeychainStore{}, QWidget* parent = nullptr);

    // The options of the translation-model picker: the downloaded models, with the current choice
    // in front when it is not among them.
    static QStringList translationModelOptions(const QStringList& downloaded, const QString& current);

    SettingsPicker* speechEnginePicker() const { return m_speechEngine; }
    SettingsPicker* whisperModelPicker() const { return m_whisperModel; }
    SettingsPicker* translationEnginePicker() const { return m_translationEngine; }
    SettingsPicker* translationModelPicker() const { return m_translationModel; }
    // Present only while an online engine is chosen for speech or translation.
    WorkspaceSettingsGroup* keyGroup() const { return m_keyGroup; }
    SummaryAPIKeyEditor* keyEditor() const { return m_keyEditor; }
    // Present only while the on-device system model is the translation engine.
    AppleIntelligenceAvailabilityNotice* notice() const { return m_notice; }
    QWidget* whisperModelRow() const { return m_whisperRow; }
    QWidget* translationModelRow() const { return m_translationModelRow; }

private:
    void sync();
    void syncTranslationModels();

    void syncKeyGroup();

    AppSettings& m_settings;
    ModelManager& m_modelManager;
    EngineCapabilities m_capabilities;
    KeychainStore m_keychain;
    SettingsPicker* m_speechEngine;
    SettingsPicker* m_whisperModel;
    SettingsPicker* m_translationEngine;
    SettingsPicker* m_translationModel;
    QWidget* m_whisperDivider;
    QWidget* m_whisperRow;
    QWidget* m_translationModelDivider;
    QWidget* m_translationModelRow;
    WorkspaceSettingsGroup* m_translationGroup;
    QPointer<AppleIntelligenceAvailabilityNotice> m_notice;
    QPointer<WorkspaceSettingsGroup> m_keyGroup;
    QPointer<SummaryAPIKeyEditor> m_keyEditor;
};

}  // namespace velunt
