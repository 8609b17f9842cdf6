#include "settings_ui/models_settings_tab.h"

#include "models/model_manager.h"
#include "overlay/velunt_workspace_style.h"
#include "settings/app_settings.h"
#include "settings_ui/engines_panel_parts.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>

#include <algorithm>

namespace velunt {

using namespace engines_parts;
using namespace VeluntWorkspaceStyle;

namespace {

QString rowTr(const char* text) { return QCoreApplication::translate("WorkspaceModelRow", text); }

// The green dot of the model in use.
class StatusDot : public QWidget {
public:
    explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(workspaceSuccess());
        painter.drawEllipse(rect());
    }
};

QProgressBar* makeBusyIndicator(QWidget* parent) {
    auto* busy = new QProgressBar(parent);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(40, 8);
    busy->setStyleSheet(controlStyleSheet());
    return busy;
}

QWidget* hstack(QWidget* parent, int spacing, std::initializer_list<QWidget*> items) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // Controls keep their own width and hug the trailing edge.
    layout->addStretch(1);
    for (QWidget* item : items) {
        item->setParent(box);
        layout->addWidget(item, 0, Qt::AlignVCenter);
    }
    return box;
}

enum Page { prewarmingPage, downloadingPage, inUsePage, downloadedPage, notDownloadedPage };

int pageOf(ModelRowState state) {
    switch (state) {
        case ModelRowState::prewarming: return prewarmingPage;
        case ModelRowState::downloading: return downloadingPage;
        case ModelRowState::inUse: return inUsePage;
        case ModelRowState::downloaded: return downloadedPage;
        case ModelRowState::notDownloaded: return notDownloadedPage;
    }
    return notDownloadedPage;
}

}  // namespace

WorkspaceModelRow::WorkspaceModelRow(ModelRowViewModel model, Actions actions, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 12, 0, 12);
    outer->setSpacing(8);

    auto* mainLine = new QHBoxLayout();
    mainLine->setSpacing(24);
    auto* info = new QVBoxLayout();
    info->setSpacing(4);
    auto* nameLine = new QHBoxLayout();
    nameLine->setSpacing(7);
    m_name = makeLabel(QString(), 10, QFont::Medium, QColor(207, 211, 218), this);
    m_name->setObjectName(QStringLiteral("modelName"));
    nameLine->addWidget(m_name);
    m_badge = makeLabel(rowTr("권장"), 8, QFont::DemiBold, workspaceAccentBright(), this);
    m_badge->setObjectName(QStringLiteral("recommendedBadge"));
    m_badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 2px 7px; }")
                               .arg(workspaceAccentMuted().name()));
    nameLine->addWidget(m_badge);
    nameLine->addStretch(1);
    info->addLayout(nameLine);
    m_detail = makeLabel(QString(), 8.5, QFont::Normal, QColor(132, 139, 150), this);
    m_detail->setObjectName(QStringLiteral("modelDetail"));
    m_detail->setWordWrap(true);
    info->addWidget(m_detail);
    mainLine->addLayout(info, 1);
    mainLine->addSpacing(16);

    m_controls = new QStackedWidget(this);
    auto* busy = makeBusyIndicator(this);
    auto* prewarming = makeLabel(rowTr("최적화 중…"), 9, QFont::Normal, workspaceTextSecondary(), this);
    m_controls->addWidget(hstack(m_controls, 8, {busy, prewarming}));
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(90, 8);
    m_progress->setStyleSheet(controlStyleSheet());
    m_percent = makeLabel(QString(), 8.5, QFont::Normal, workspaceTextSecondary(), this);
    m_percent->setObjectName(QStringLiteral("percent"));
    m_percent->setFixedWidth(38);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* cancel = new PanelButton(rowTr("취소"), false, false, this);
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onCancel) m_actions.onCancel();
    });
    m_controls->addWidget(hstack(m_controls, 8, {m_progress, m_percent, cancel}));
    auto* inUse = makeLabel(rowTr("사용 중"), 9.5, QFont::Medium, workspaceTextSecondary(), this);
    m_controls->addWidget(hstack(m_controls, 7, {new StatusDot(this), inUse}));
    auto* use = new PanelButton(rowTr("사용"), true, false, this);
    connect(use, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onSelect) m_actions.onSelect();
    });
    auto* remove = new PanelButton(rowTr("삭제"), false, true, this);
    connect(remove, &QAbstractButton::clicked, this, &WorkspaceModelRow::confirmDelete);
    m_controls->addWidget(hstack(m_controls, 8, {use, remove}));
    auto* download = new PanelButton(rowTr("다운로드"), false, false, this);
    connect(download, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onDownload) m_actions.onDownload();
    });
    m_controls->addWidget(hstack(m_controls, 8, {download}));
    mainLine->addWidget(m_controls, 0, Qt::AlignRight | Qt::AlignVCenter);
    outer->addLayout(mainLine);

    m_error = makeLabel(QString(), 8.5, QFont::Normal, workspaceDanger(), this);
    m_error->setObjectName(QStringLiteral("modelError"));
    m_error->setWordWrap(true);
    outer->addWidget(m_error);

    setModel(model);
}

void WorkspaceModelRow::setModel(const ModelRowViewModel& model) {
    m_model = model;
    m_name->setText(model.info.displayName);
    m_name->setToolTip(model.info.id);
    m_badge->setVisible(model.info.isRecommended);
    const auto detail = model.detailText();
    m_detail->setText(detail.value_or(QString()));
    m_detail->setVisible(detail.has_value());
    // Two lines at most: longer errors are cut and shown whole in the tool tip.
    const QString error = model.errorMessage.value_or(QString());
    const QFontMetrics metrics(m_error->font());
    m_error->setText(error.size() > 240 ? error.left(239) + QChar(0x2026) : error);
    m_error->setMaximumHeight(metrics.lineSpacing() * 2 + 2);
    m_error->setToolTip(error);
    m_error->setVisible(model.errorMessage.has_value());
    m_controls->setCurrentIndex(pageOf(model.state()));
    if (model.progress) m_progress->setValue(static_cast<int>(std::clamp(*model.progress, 0.0, 1.0) * 1000));
    m_percent->setText(model.percentText());
}

QWidget* WorkspaceModelRow::currentControls() const { return m_controls->currentWidget(); }

QAbstractButton* WorkspaceModelRow::button(const QString& text) const {
    for (auto* b : currentControls()->findChildren<QAbstractButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

QStringList WorkspaceModelRow::controlTexts() const {
    QStringList texts;
    for (QWidget* w : currentControls()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (auto* label = qobject_cast<QLabel*>(w)) texts << label->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text();
        else if (auto* bar = qobject_cast<QProgressBar*>(w))
            texts << (bar->maximum() == 0 ? QStringLiteral("[busy]") : QStringLiteral("[progress]"));
    }
    return texts;
}

QString WorkspaceModelRow::detailShown() const { return m_detail->isVisibleTo(this) ? m_detail->text() : QString(); }
QString WorkspaceModelRow::errorShown() const { return m_error->isVisibleTo(this) ? m_error->text() : QString(); }

void WorkspaceModelRow::confirmDelete() {
    if (m_confirmation) return;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(rowTr("%1 모델을 삭제할까요?").arg(m_model.info.displayName));
    box->setInformativeText(rowTr("다시 사용하려면 다운로드해야 합니다."));
    QPushButton* remove = box->addButton(rowTr("삭제"), QMessageBox::DestructiveRole);
    box->addButton(rowTr("취소"), QMessageBox::RejectRole);
    box->setDefaultButton(remove);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
        if (clicked == remove && m_actions.onDelete) m_actions.onDelete();
    });
    m_confirmation = box;
    box->open();
}

QString ModelsSettingsTab::title(Category category) {
    return category == Category::speech ? tr("음성 인식") : tr("번역");
}

ModelsSettingsTab::ModelsSettingsTab(AppSettings& settings, ModelManager& modelManager, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_modelManager(modelManager) {
    paintBackground(this, workspaceSurface());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new PanelScrollView(this);
    outer->addWidget(scroll);

    auto* storage = new PanelGroup(tr("저장 공간"), scroll->columnWidget());
    m_total = makeLabel(QString(), 10, QFont::DemiBold, workspaceTextPrimary(), this);
    m_total->setObjectName(QStringLiteral("totalDiskUsage"));
    QFont digits = m_total->font();
    digits.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    m_total->setFont(digits);
    auto* refresh = new PanelButton(QStringLiteral("\u21BB ") + tr("새로고침"), false, false, this);
    refresh->setObjectName(QStringLiteral("refresh"));
    connect(refresh, &QAbstractButton::clicked, this, &ModelsSettingsTab::refreshModels);
    storage->content()->addWidget(new PanelRow(tr("로컬 모델"), tr("모델은 각 엔진이 사용하는 로컬 캐시에 저장됩니다."),
                                               hstack(this, 10, {m_total, refresh}), storage));
    scroll->column()->addWidget(storage);

    auto* kinds = new PanelGroup(tr("모델 종류"), scroll->columnWidget());
    auto* segments = new QWidget(kinds);
    segments->setAccessibleName(tr("모델 종류"));
    segments->setFixedWidth(360);
    auto* segmentsLayout = new QHBoxLayout(segments);
    segmentsLayout->setContentsMargins(0, 8, 0, 8);
    segmentsLayout->setSpacing(0);
    auto* group = new QButtonGroup(this);
    auto makeSegment = [&](Category category) {
        auto* b = new QPushButton(title(category), segments);
        b->setObjectName(QStringLiteral("segment"));
        b->setCheckable(true);
        b->setStyleSheet(controlStyleSheet());
        group->addButton(b);
        segmentsLayout->addWidget(b, 1);
        connect(b, &QAbstractButton::clicked, this, [this, category] { setCategory(category); });
        return b;
    };
    m_speechButton = makeSegment(Category::speech);
    m_translationButton = makeSegment(Category::translation);
    m_speechButton->setChecked(true);
    kinds->content()->addWidget(segments, 0, Qt::AlignLeft);
    scroll->column()->addWidget(kinds);

    m_categoryColumn = new QVBoxLayout();
    m_categoryColumn->setContentsMargins(0, 0, 0, 0);
    scroll->column()->addLayout(m_categoryColumn);
    scroll->column()->addStretch(1);

    const auto rows = [this] { updateRows(); };
    connect(&m_modelManager, &ModelManager::availableWhisperModelsChanged, this, &ModelsSettingsTab::rebuildCategory);
    for (auto signal : {&ModelManager::downloadedWhisperModelsChanged, &ModelManager::whisperDiskUsageChanged,
                        &ModelManager::downloadedMLXModelsChanged, &ModelManager::mlxDiskUsageChanged,
                        &ModelManager::downloadProgressChanged, &ModelManager::prewarmingModelsChanged,
                        &ModelManager::lastErrorsChanged})
        connect(&m_modelManager, signal, this, rows);
    connect(&m_modelManager, &ModelManager::appleSpeechStateChanged, this, &ModelsSettingsTab::updateSpeechAssets);
    connect(&m_settings, &AppSettings::whisperModelChanged, this, rows);
    connect(&m_settings, &AppSettings::mlxModelChanged, this, rows);
    rebuildCategory();
}

qint64 ModelsSettingsTab::totalDiskUsage(const ModelManager& manager) {
    qint64 total = 0;
    for (qint64 bytes : manager.whisperDiskUsage()) total += bytes;
    for (qint64 bytes : manager.mlxDiskUsage()) total += bytes;
    return total;
}

QList<ModelFamily> ModelsSettingsTab::languageModelFamilies(const QStringList& curatedModels) {
    QList<ModelFamily> families;
    for (ModelFamily family : {ModelFamily::alibabaQwen, ModelFamily::googleGemma, ModelFamily::other}) {
        for (const QString& id : curatedModels) {
            if (ModelInfo::mlx(id).family == family) {
                families << family;
                break;
            }
        }
    }
    return families;
}

void ModelsSettingsTab::setCategory(Category category) {
    (category == Category::speech ? m_speechButton : m_translationButton)->setChecked(true);
    if (category == m_category) return;
    m_category = category;
    rebuildCategory();
}

QAbstractButton* ModelsSettingsTab::categoryButton(Category category) const {
    return category == Category::speech ? m_speechButton : m_translationButton;
}

void ModelsSettingsTab::refreshModels() {
    m_modelManager.refreshLocalModels();
    // Runs to its end on the main thread; the manager keeps its outcome.
    auto task = m_modelManager.refreshAvailableWhisperModels();
    (void)task;
}

void ModelsSettingsTab::cancelDownload(const QString& id) {
    if (m_modelManager.hasDownloadTask(id)) m_modelManager.cancelDownload(id);
}

PanelGroup* ModelsSettingsTab::addModelGroup(const QString& title, const QStringList& ids, bool whisper) {
    auto* group = new PanelGroup(title, m_categoryContent);
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QString id = ids[i];
        WorkspaceModelRow::Actions actions;
        if (whisper) {
            actions.onSelect = [this, id] { m_settings.setWhisperModel(id); };
            actions.onDownload = [this, id] { m_modelManager.downloadWhisperModel(id); };
            actions.onDelete = [this, id] { m_modelManager.deleteWhisperModel(id); };
        } else {
            actions.onSelect = [this, id] { m_settings.setMlxModel(id); };
            actions.onDownload = [this, id] { m_modelManager.downloadMLXModel(id); };
            actions.onDelete = [this, id] { m_modelManager.deleteMLXModel(id); };
        }
        actions.onCancel = [this, id] { cancelDownload(id); };
        auto model = whisper ? ModelRowViewModel::whisperRow(id, m_modelManager, m_settings)
                             : ModelRowViewModel::languageModelRow(id, m_modelManager, m_settings);
        auto* row = new WorkspaceModelRow(model, std::move(actions), group);
        row->setObjectName(id);
        m_rows.insert(id, row);
        m_rowIsWhisper.insert(id, whisper);
        group->content()->addWidget(row);
        if (i + 1 < ids.size()) group->content()->addWidget(new PanelDivider(group));
    }
    m_categoryColumn->addWidget(group);
    return group;
}

void ModelsSettingsTab::rebuildCategory() {
    m_rows.clear();
    m_rowIsWhisper.clear();
    m_speechAssetLabel = nullptr;
    m_speechAssetInstall = nullptr;
    m_speechAssetBusy = nullptr;
    delete m_categoryContent;
    m_categoryContent = new QWidget(this);
    auto* layout = new QVBoxLayout(m_categoryContent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QVBoxLayout* previous = m_categoryColumn;
    m_categoryColumn->addWidget(m_categoryContent);
    m_categoryColumn = layout;

    if (m_category == Category::speech) {
        addModelGroup(tr("Whisper 음성 인식"), m_modelManager.availableWhisperModels(), true);
        auto* apple = new PanelGroup(tr("Apple 음성 인식"), m_categoryContent);
        m_speechAssetLabel = makeLabel(QString(), 9.5, QFont::Medium, workspaceTextSecondary(), this);
        m_speechAssetLabel->setObjectName(QStringLiteral("speechAssetState"));
        m_speechAssetInstall = new PanelButton(tr("설치"), false, false, this);
        connect(m_speechAssetInstall, &QAbstractButton::clicked, this,
                [this] { m_modelManager.installAppleSpeechAssets(); });
        m_speechAssetBusy = makeBusyIndicator(this);
        apple->content()->addWidget(new PanelRow(tr("영어(미국) 음성 모델"),
                                                 tr("Apple Speech가 기기에 설치한 시스템 음성 모델입니다."),
                                                 hstack(this, 10, {m_speechAssetLabel, m_speechAssetInstall, m_speechAssetBusy}),
                                                 apple));
        m_categoryColumn->addWidget(apple);
    } else {
        const QStringList curated = m_modelManager.curatedMLXModels();
        for (ModelFamily family : languageModelFamilies(curated)) {
            QStringList ids;
            for (const QString& id : curated)
                if (ModelInfo::mlx(id).family == family) ids << id;
            addModelGroup(displayName(family), ids, false);
        }
        auto* apple = new PanelGroup(tr("Apple 번역"), m_categoryContent);
        auto* state = makeLabel(tr("이 시스템에서는 지원되지 않음"), 9.5, QFont::Medium, workspaceTextSecondary(), this);
        apple->content()->addWidget(new PanelRow(
            tr("시스템 언어팩"), tr("Apple 번역과 그 언어팩은 이 시스템에 없습니다."), state, apple));
        m_categoryColumn->addWidget(apple);
    }
    m_categoryColumn = previous;
    updateStorage();
    updateSpeechAssets();
}

void ModelsSettingsTab::updateRows() {
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
        const auto model = m_rowIsWhisper.value(it.key())
                               ? ModelRowViewModel::whisperRow(it.key(), m_modelManager, m_settings)
                               : ModelRowViewModel::languageModelRow(it.key(), m_modelManager, m_settings);
        if (!(model == (*it)->model())) (*it)->setModel(model);
    }
    updateStorage();
}

void ModelsSettingsTab::updateStorage() { m_total->setText(formatByteCount(totalDiskUsage(m_modelManager))); }

void ModelsSettingsTab::updateSpeechAssets() {
    if (!m_speechAssetLabel) return;
    const AppleSpeechAssetState& state = m_modelManager.appleSpeechState();
    m_speechAssetLabel->setText(state.label());
    m_speechAssetInstall->setVisible(state.kind() == AppleSpeechAssetState::Kind::notInstalled);
    m_speechAssetBusy->setVisible(state.kind() == AppleSpeechAssetState::Kind::installing);
}

QStringList ModelsSettingsTab::categoryGroupTitles() const {
    QStringList titles;
    if (!m_categoryContent) return titles;
    for (auto* group : m_categoryContent->findChildren<PanelGroup*>(QString(), Qt::FindDirectChildrenOnly))
        titles << group->title();
    return titles;
}

QString ModelsSettingsTab::totalShown() const { return m_total->text(); }
QString ModelsSettingsTab::speechAssetStateShown() const {
    return m_speechAssetLabel ? m_speechAssetLabel->text() : QString();
}

}  // namespace velunt
