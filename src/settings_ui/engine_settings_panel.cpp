/*
 * Builds the settings page for choosing the speech and translation engines, together with the
 * notice shown while on-device translation is selected. Choices in the pickers are written to
 * AppSettings, and its change signals lead back to sync(), which sets the pickers and decides
 * which rows, notice and key editor are present. The settings thus remain the single source of
 * truth, and changes made elsewhere show up here too. The model list has its own refresh, since it
 * also depends on what ModelManager has downloaded.
 */
#include "settings_ui/engine_settings_panel.h"

#include "models/model_info.h"
#include "models/model_manager.h"
#include "overlay/overlay_icon.h"
#include "platform/apple/foundation_models.h"
#include "settings/app_settings.h"
#include "settings_ui/summary_api_key_editor.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

namespace velunt {

namespace {

bool isOnline(STTEngineKind kind) { return kind == STTEngineKind::openAI; }
bool isOnline(TranslationEngineKind kind) { return kind == TranslationEngineKind::openAI; }

}  // namespace

EngineCapabilities EngineCapabilities::system() {
    EngineCapabilities capabilities;
    // The offered lists can be narrower than the enumerations, so a stored engine may be absent
    // from its picker.
    capabilities.speechEngines = selectableSTTEngineKinds();
    capabilities.translationEngines = selectableTranslationEngineKinds();
    capabilities.foundationModelsSupported = true;
    capabilities.languageModel = apple::systemLanguageModel();
    return capabilities;
}

// Missing support outranks any error. The flag in the second field is false where the system or
// device itself rules the feature out, and true for every other error.
std::optional<AppleIntelligenceAvailabilityNotice::Issue> AppleIntelligenceAvailabilityNotice::issueFor(
    bool supported, const std::optional<FoundationModelsTranslationEngine::EngineError>& error) {
    using Kind = FoundationModelsTranslationEngine::EngineError::Kind;
    if (!supported)
        return Issue{QCoreApplication::translate("AppleIntelligenceAvailabilityNotice",
                                                 "Apple Intelligence 번역은 이 시스템에서 지원되지 않습니다."),
                     false};
    // Supported and no error means there is nothing to report, and the notice hides itself.
    if (!error) return std::nullopt;
    return Issue{error->description(), error->kind() != Kind::deviceNotEligible};
}

AppleIntelligenceAvailabilityNotice::AppleIntelligenceAvailabilityNotice(EngineCapabilities capabilities,
                                                                         std::optional<int> maxWidth, QWidget* parent)
    : QWidget(parent), m_capabilities(std::move(capabilities)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon, 0, Qt::AlignTop);
    m_message = new QLabel(this);
    m_message->setFont(uiFont(12.5));
    QPalette palette = m_message->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 159, 10));
    m_message->setPalette(palette);
    m_message->setObjectName(QStringLiteral("noticeMessage"));
    m_message->setWordWrap(true);
    layout->addWidget(m_message, 1);
    if (maxWidth) setMaximumWidth(*maxWidth);
    // The check runs now and again each time the user comes back to the application.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) check();
    });
    // Must come after m_message is created, because check() writes to it at once.
    check();
}

void AppleIntelligenceAvailabilityNotice::check() {
    std::optional<FoundationModelsTranslationEngine::EngineError> error;
    if (m_capabilities.foundationModelsSupported && m_capabilities.languageModel)
        error = FoundationModelsTranslationEngine::availabilityError(*m_capabilities.languageModel);
    // A missing language model is treated like missing support, so error is only ever filled when
    // there was a model to ask.
    auto issue = issueFor(m_capabilities.foundationModelsSupported && m_capabilities.languageModel, error);
    m_message->setText(issue ? issue->message : QString());
    setVisible(issue.has_value());
    // Text and visibility are refreshed on every check, but the signal is sent only for a real
    // change; returning to the application with the same issue stays silent.
    if (issue == m_issue) return;
    m_issue = std::move(issue);
    emit issueChanged();
}

// Keeps the chosen model selectable even when it is not downloaded: with a and b downloaded and c
// current, the result is c, a, b. If a is current, the list is returned unchanged.
QStringList WorkspaceEngineSettingsPanel::translationModelOptions(const QStringList& downloaded, const QString& current) {
    QStringList options = downloaded;
    if (!options.contains(current)) options.prepend(current);
    return options;
}

WorkspaceEngineSettingsPanel::WorkspaceEngineSettingsPanel(AppSettings& settings, ModelManager& modelManager,
                                                           EngineCapabilities capabilities, KeychainStore keychain,
                                                           QWidget* parent)
    : WorkspaceSettingsScrollView(parent), m_settings(settings), m_modelManager(modelManager),
      m_capabilities(std::move(capabilities)), m_keychain(std::move(keychain)) {
    setObjectName(QStringLiteral("settingsPanel_engines"));

    // Speech recognition.
    WorkspaceSettingsGroup* speech = addGroup(tr("음성 인식"));
    QList<SettingsPicker::Option> speechEngines;
    // The stored string serves as the option's code and the translated name is only its label, so
    // onChosen can turn the code back into a kind whatever the interface language.
    for (STTEngineKind kind : m_capabilities.speechEngines) speechEngines.append({rawValue(kind), displayName(kind)});
    m_speechEngine = new SettingsPicker(tr("음성 인식 엔진"), speechEngines);
    m_speechEngine->setObjectName(QStringLiteral("speechEnginePicker"));
    speech->addRow(tr("엔진"), tr("회의 음성을 텍스트로 바꾸는 엔진입니다."), m_speechEngine);
    m_whisperDivider = speech->addDivider();
    QList<SettingsPicker::Option> whisperModels;
    for (const QString& id : builtInWhisperModelIDs()) whisperModels.append({id, ModelInfo::whisper(id).displayName});
    m_whisperModel = new SettingsPicker(tr("음성 인식 모델"), whisperModels);
    m_whisperModel->setObjectName(QStringLiteral("whisperModelPicker"));
    m_whisperRow = speech->addRow(tr("사용 모델"),
                                  tr("모델 탭에서 미리 다운로드할 수 있습니다. 미설치 모델은 회의 시작 시 다운로드합니다."),
                                  m_whisperModel);

    // Translation.
    m_translationGroup = addGroup(tr("번역"));
    QList<SettingsPicker::Option> translationEngines;
    for (TranslationEngineKind kind : m_capabilities.translationEngines)
        translationEngines.append({rawValue(kind), displayName(kind)});
    m_translationEngine = new SettingsPicker(tr("번역 엔진"), translationEngines);
    m_translationEngine->setObjectName(QStringLiteral("translationEnginePicker"));
    m_translationGroup->addRow(tr("번역 엔진"), tr("원문을 선택한 언어로 번역합니다."), m_translationEngine);
    m_translationModelDivider = m_translationGroup->addDivider();
    // Starts without options; syncTranslationModels() fills it during the first sync() below.
    m_translationModel = new SettingsPicker(tr("번역 모델"), {});
    m_translationModel->setObjectName(QStringLiteral("translationModelPicker"));
    m_translationModelRow = m_translationGroup->addRow(tr("사용 모델"), tr("다운로드된 로컬 번역 모델입니다."), m_translationModel);
    // Takes up the spare height below the groups. The key group is later inserted ahead of it.
    contentLayout()->addStretch(1);

    m_speechEngine->onChosen = [this](const QString& code) {
        // A code that matches no stored string is ignored and leaves the setting as it was.
        if (auto kind = fromRawValue<STTEngineKind>(code)) m_settings.setSttEngine(*kind);
    };
    m_whisperModel->onChosen = [this](const QString& code) { m_settings.setWhisperModel(code); };
    m_translationEngine->onChosen = [this](const QString& code) {
        if (auto kind = fromRawValue<TranslationEngineKind>(code)) m_settings.setTranslationEngine(*kind);
    };
    m_translationModel->onChosen = [this](const QString& code) { m_settings.setMlxModel(code); };

    connect(&m_settings, &AppSettings::sttEngineChanged, this, &WorkspaceEngineSettingsPanel::sync);
    connect(&m_settings, &AppSettings::whisperModelChanged, this, &WorkspaceEngineSettingsPanel::sync);
    connect(&m_settings, &AppSettings::translationEngineChanged, this, &WorkspaceEngineSettingsPanel::sync);
    // A change of model or of the downloads affects only the model list, so these two skip the
    // full sync().
    connect(&m_settings, &AppSettings::mlxModelChanged, this, &WorkspaceEngineSettingsPanel::syncTranslationModels);
    connect(&m_modelManager, &ModelManager::downloadedMLXModelsChanged, this,
            &WorkspaceEngineSettingsPanel::syncTranslationModels);
    // Brings the new widgets in line with the stored settings; until here every optional row is
    // still visible and the model list is empty.
    sync();
}

// Can run any number of times: values and visibility are simply set again, while the notice and
// the key group are created or deleted only when their condition and their presence disagree.
void WorkspaceEngineSettingsPanel::sync() {
    m_speechEngine->setCurrentCode(rawValue(m_settings.sttEngine()));
    m_whisperModel->setCurrentCode(m_settings.whisperModel());
    m_translationEngine->setCurrentCode(rawValue(m_settings.translationEngine()));
    const bool whisper = m_settings.sttEngine() == STTEngineKind::whisper;
    m_whisperDivider->setVisible(whisper);
    m_whisperRow->setVisible(whisper);

    const bool onDevice = m_settings.translationEngine() == TranslationEngineKind::foundationModels;
    // A null m_notice stands for no notice on the page, so other setting changes while the engine
    // stays selected keep the existing one and its state.
    if (onDevice && !m_notice) {
        // A fresh notice (and check) each time the engine is chosen again; right under the engine row.
        auto* holder = new QWidget();
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 12);
        m_notice = new AppleIntelligenceAvailabilityNotice(m_capabilities, std::nullopt, holder);
        layout->addWidget(m_notice);
        holder->setObjectName(QStringLiteral("noticeHolder"));
        m_translationGroup->contentLayout()->insertWidget(1, holder);
    } else if (!onDevice && m_notice) {
        // Deletes the holder, which takes the notice with it as its child; deleting the notice
        // alone would leave an empty widget with its 12 pixel bottom margin.
        delete m_notice->parentWidget();
    }
    // Only the mlx engine uses a local model picked by the user, so divider and row disappear
    // together for the others.
    const bool local = m_settings.translationEngine() == TranslationEngineKind::mlx;
    m_translationModelDivider->setVisible(local);
    m_translationModelRow->setVisible(local);
    syncTranslationModels();
    syncKeyGroup();
}

void WorkspaceEngineSettingsPanel::syncKeyGroup() {
    // One online engine is enough, as both use the same key: whisper for speech with openAI for
    // translation still shows the editor. It goes away only when neither is online.
    const bool online = isOnline(m_settings.sttEngine()) || isOnline(m_settings.translationEngine());
    if (online && !m_keyGroup) {
        // Right after the translation group, before the closing stretch.
        m_keyGroup = new WorkspaceSettingsGroup(tr("OpenAI API 키"), content());
        m_keyGroup->setObjectName(QStringLiteral("engineKeyGroup"));
        m_keyEditor = new SummaryAPIKeyEditor(KeychainStore::openAIAccount(), QStringLiteral("sk-..."),
                                              tr("온라인 음성 인식과 번역이 이 키를 씁니다. AI 요약의 OpenAI 엔진과 같은 키입니다."),
                                              [] {}, m_keychain);
        m_keyGroup->addWidget(m_keyEditor);
        // The position is looked up rather than fixed: with the translation group at index 1, the
        // key group lands at 2 and the stretch moves to 3.
        contentLayout()->insertWidget(contentLayout()->indexOf(m_translationGroup) + 1, m_keyGroup);
        // A child added to a parent that is already on screen starts out hidden, so it is shown
        // explicitly.
        m_keyGroup->show();
    } else if (!online && m_keyGroup) {
        // Deleting the widget also removes it from the layout and destroys the editor inside it.
        delete m_keyGroup;
    }
}

void WorkspaceEngineSettingsPanel::syncTranslationModels() {
    // Emptying and refilling passes through states the user never chose; the picker's signals stay
    // blocked until the function returns, so none of them is announced as a selection.
    const QSignalBlocker block(m_translationModel);
    m_translationModel->clear();
    for (const QString& id : translationModelOptions(m_modelManager.downloadedMLXModels(), m_settings.mlxModel()))
        m_translationModel->addItem(id, id);
    // The current model is in the list even if its download was removed, because
    // translationModelOptions() adds it, so there is an entry to select.
    m_translationModel->setCurrentCode(m_settings.mlxModel());
}

}  // namespace velunt
