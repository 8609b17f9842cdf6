#include "settings_ui/engine_settings_panel.h"

#include "models/model_info.h"
#include "models/model_manager.h"
#include "overlay/velunt_workspace_style.h"
#include "platform/apple/foundation_models.h"
#include "settings/app_settings.h"
#include "settings_ui/engines_panel_parts.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QStyle>

namespace velunt {

using namespace engines_parts;
using namespace VeluntWorkspaceStyle;

namespace {


constexpr int pickerWidth = 240;

QComboBox* makePicker(const QString& accessibleName, QWidget* parent) {
    auto* picker = new QComboBox(parent);
    picker->setAccessibleName(accessibleName);
    picker->setFixedWidth(pickerWidth);
    picker->setStyleSheet(controlStyleSheet());
    return picker;
}

// Selects the entry whose data is `value`; none when no entry has it.
void selectData(QComboBox* picker, const QVariant& value) {
    const QSignalBlocker block(picker);
    picker->setCurrentIndex(picker->findData(value));
}

}  // namespace

EngineCapabilities EngineCapabilities::system() {
    EngineCapabilities capabilities;
    capabilities.speechEngines = selectableSTTEngineKinds();
    capabilities.translationEngines = selectableTranslationEngineKinds();
    capabilities.foundationModelsSupported = true;
    capabilities.languageModel = apple::systemLanguageModel();
    return capabilities;
}

std::optional<AppleIntelligenceAvailabilityNotice::Issue> AppleIntelligenceAvailabilityNotice::issueFor(
    bool supported, const std::optional<FoundationModelsTranslationEngine::EngineError>& error) {
    using Kind = FoundationModelsTranslationEngine::EngineError::Kind;
    if (!supported)
        return Issue{QCoreApplication::translate("AppleIntelligenceAvailabilityNotice",
                                                 "Apple Intelligence 번역은 이 시스템에서 지원되지 않습니다."),
                     false};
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
    m_message = makeLabel(QString(), 10, QFont::Normal, QColor(255, 159, 10), this);
    m_message->setObjectName(QStringLiteral("noticeMessage"));
    m_message->setWordWrap(true);
    layout->addWidget(m_message, 1);
    if (maxWidth) setMaximumWidth(*maxWidth);
    // The check runs now and again each time the user comes back to the application.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) check();
    });
    check();
}

void AppleIntelligenceAvailabilityNotice::check() {
    std::optional<FoundationModelsTranslationEngine::EngineError> error;
    if (m_capabilities.foundationModelsSupported && m_capabilities.languageModel)
        error = FoundationModelsTranslationEngine::availabilityError(*m_capabilities.languageModel);
    auto issue = issueFor(m_capabilities.foundationModelsSupported && m_capabilities.languageModel, error);
    m_message->setText(issue ? issue->message : QString());
    setVisible(issue.has_value());
    if (issue == m_issue) return;
    m_issue = std::move(issue);
    emit issueChanged();
}

QStringList WorkspaceEngineSettingsPanel::translationModelOptions(const QStringList& downloaded, const QString& current) {
    QStringList options = downloaded;
    if (!options.contains(current)) options.prepend(current);
    return options;
}

WorkspaceEngineSettingsPanel::WorkspaceEngineSettingsPanel(AppSettings& settings, ModelManager& modelManager,
                                                           EngineCapabilities capabilities, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_modelManager(modelManager), m_capabilities(std::move(capabilities)) {
    paintBackground(this, workspaceSurface());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new PanelScrollView(this);
    outer->addWidget(scroll);

    // Speech recognition.
    auto* speech = new PanelGroup(tr("음성 인식"), scroll->columnWidget());
    m_speechEngine = makePicker(tr("음성 인식 엔진"), this);
    m_speechEngine->setObjectName(QStringLiteral("speechEnginePicker"));
    for (STTEngineKind kind : m_capabilities.speechEngines) m_speechEngine->addItem(displayName(kind), rawValue(kind));
    speech->content()->addWidget(
        new PanelRow(tr("엔진"), tr("회의 음성을 텍스트로 바꾸는 엔진입니다."), m_speechEngine, speech));
    m_whisperDivider = new PanelDivider(speech);
    speech->content()->addWidget(m_whisperDivider);
    m_whisperModel = makePicker(tr("음성 인식 모델"), this);
    m_whisperModel->setObjectName(QStringLiteral("whisperModelPicker"));
    for (const QString& id : builtInWhisperModelIDs()) m_whisperModel->addItem(ModelInfo::whisper(id).displayName, id);
    m_whisperRow = new PanelRow(tr("사용 모델"),
                                tr("모델 탭에서 미리 다운로드할 수 있습니다. 미설치 모델은 회의 시작 시 다운로드합니다."),
                                m_whisperModel, speech);
    speech->content()->addWidget(m_whisperRow);
    scroll->column()->addWidget(speech);

    // Translation.
    auto* translation = new PanelGroup(tr("번역"), scroll->columnWidget());
    m_translationGroup = translation->content();
    m_translationEngine = makePicker(tr("번역 엔진"), this);
    m_translationEngine->setObjectName(QStringLiteral("translationEnginePicker"));
    for (TranslationEngineKind kind : m_capabilities.translationEngines)
        m_translationEngine->addItem(displayName(kind), rawValue(kind));
    m_translationGroup->addWidget(
        new PanelRow(tr("번역 엔진"), tr("원문을 선택한 언어로 번역합니다."), m_translationEngine, translation));
    m_translationModelDivider = new PanelDivider(translation);
    m_translationGroup->addWidget(m_translationModelDivider);
    m_translationModel = makePicker(tr("번역 모델"), this);
    m_translationModel->setObjectName(QStringLiteral("translationModelPicker"));
    m_translationModelRow =
        new PanelRow(tr("사용 모델"), tr("다운로드된 로컬 번역 모델입니다."), m_translationModel, translation);
    m_translationGroup->addWidget(m_translationModelRow);
    scroll->column()->addWidget(translation);
    scroll->column()->addStretch(1);

    connect(m_speechEngine, &QComboBox::activated, this, [this](int index) {
        if (auto kind = fromRawValue<STTEngineKind>(m_speechEngine->itemData(index).toString()))
            m_settings.setSttEngine(*kind);
    });
    connect(m_whisperModel, &QComboBox::activated, this,
            [this](int index) { m_settings.setWhisperModel(m_whisperModel->itemData(index).toString()); });
    connect(m_translationEngine, &QComboBox::activated, this, [this](int index) {
        if (auto kind = fromRawValue<TranslationEngineKind>(m_translationEngine->itemData(index).toString()))
            m_settings.setTranslationEngine(*kind);
    });
    connect(m_translationModel, &QComboBox::activated, this,
            [this](int index) { m_settings.setMlxModel(m_translationModel->itemData(index).toString()); });

    connect(&m_settings, &AppSettings::sttEngineChanged, this, &WorkspaceEngineSettingsPanel::sync);
    connect(&m_settings, &AppSettings::whisperModelChanged, this, &WorkspaceEngineSettingsPanel::sync);
    connect(&m_settings, &AppSettings::translationEngineChanged, this, &WorkspaceEngineSettingsPanel::sync);
    connect(&m_settings, &AppSettings::mlxModelChanged, this, &WorkspaceEngineSettingsPanel::syncTranslationModels);
    connect(&m_modelManager, &ModelManager::downloadedMLXModelsChanged, this,
            &WorkspaceEngineSettingsPanel::syncTranslationModels);
    sync();
}

void WorkspaceEngineSettingsPanel::sync() {
    selectData(m_speechEngine, rawValue(m_settings.sttEngine()));
    selectData(m_whisperModel, m_settings.whisperModel());
    selectData(m_translationEngine, rawValue(m_settings.translationEngine()));
    const bool whisper = m_settings.sttEngine() == STTEngineKind::whisper;
    m_whisperDivider->setVisible(whisper);
    m_whisperRow->setVisible(whisper);

    const bool onDevice = m_settings.translationEngine() == TranslationEngineKind::foundationModels;
    if (onDevice && !m_notice) {
        // A fresh notice (and check) each time the engine is chosen again; right under the engine row.
        auto* holder = new QWidget();
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 12);
        m_notice = new AppleIntelligenceAvailabilityNotice(m_capabilities, std::nullopt, holder);
        layout->addWidget(m_notice);
        holder->setObjectName(QStringLiteral("noticeHolder"));
        m_translationGroup->insertWidget(1, holder);
    } else if (!onDevice && m_notice) {
        delete m_notice->parentWidget();
    }
    const bool local = m_settings.translationEngine() == TranslationEngineKind::mlx;
    m_translationModelDivider->setVisible(local);
    m_translationModelRow->setVisible(local);
    syncTranslationModels();
}

void WorkspaceEngineSettingsPanel::syncTranslationModels() {
    const QSignalBlocker block(m_translationModel);
    m_translationModel->clear();
    for (const QString& id : translationModelOptions(m_modelManager.downloadedMLXModels(), m_settings.mlxModel()))
        m_translationModel->addItem(id, id);
    m_translationModel->setCurrentIndex(m_translationModel->findData(m_settings.mlxModel()));
}

}  // namespace velunt
