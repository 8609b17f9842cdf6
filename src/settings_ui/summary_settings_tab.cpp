#include "settings_ui/summary_settings_tab.h"

#include "core/errors.h"
#include "models/model_manager.h"
#include "overlay/overlay_icon.h"
#include "settings/app_settings.h"
#include "settings_ui/summary_api_key_editor.h"
#include "summary/subscription_cli_summary_engine.h"
#include "summary/summary_model_catalog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace velunt {

namespace {

const QColor secondaryText(140, 146, 158);
const QColor noteColor(114, 120, 132);
const QColor readyGreen(52, 199, 89);
const QColor warningOrange(255, 159, 10);
const QColor failureRed(255, 69, 58);

QLabel* makeText(const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A small turning arc, 14 × 14, while it is visible.
class SmallSpinner : public QWidget {
public:
    explicit SmallSpinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(14, 14);
        m_timer.setInterval(80);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(secondaryText, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

// The mark in front of a tool state: a check, an exclamation, a triangle or a cross.
class StatusGlyph : public QWidget {
public:
    explicit StatusGlyph(QWidget* parent) : QWidget(parent) { setFixedSize(14, 14); }
    void setKind(SubscriptionCLIStatus::Kind kind, QColor color) {
        m_kind = kind;
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        const QPointF c = box.center();
        QPen pen(m_color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        switch (m_kind) {
        case SubscriptionCLIStatus::Kind::ready: {
            p.setPen(Qt::NoPen);
            p.setBrush(m_color);
            p.drawEllipse(box);
            p.setPen(QPen(QColor(25, 28, 34), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({c + QPointF(-3, 0), c + QPointF(-1, 2.5), c + QPointF(3.2, -2.5)}));
            break;
        }
        case SubscriptionCLIStatus::Kind::notLoggedIn:
            p.setPen(pen);
            p.drawEllipse(box);
            p.drawLine(c + QPointF(0, -3), c + QPointF(0, 0.8));
            p.drawPoint(c + QPointF(0, 3));
            break;
        case SubscriptionCLIStatus::Kind::failed: {
            p.setPen(pen);
            QPainterPath triangle;
            triangle.moveTo(c.x(), box.top());
            triangle.lineTo(box.right(), box.bottom());
            triangle.lineTo(box.left(), box.bottom());
            triangle.closeSubpath();
            p.drawPath(triangle);
            p.drawLine(c + QPointF(0, -1.5), c + QPointF(0, 1.8));
            p.drawPoint(c + QPointF(0, 4));
            break;
        }
        case SubscriptionCLIStatus::Kind::notInstalled:
            p.setPen(pen);
            p.drawEllipse(box);
            p.drawLine(c + QPointF(-2.5, -2.5), c + QPointF(2.5, 2.5));
            p.drawLine(c + QPointF(2.5, -2.5), c + QPointF(-2.5, 2.5));
            break;
        }
    }

private:
    SubscriptionCLIStatus::Kind m_kind = SubscriptionCLIStatus::Kind::notInstalled;
    QColor m_color = secondaryText;
};

QColor statusColor(SubscriptionCLIStatus::Kind kind) {
    switch (kind) {
    case SubscriptionCLIStatus::Kind::ready: return readyGreen;
    case SubscriptionCLIStatus::Kind::notLoggedIn: return warningOrange;
    case SubscriptionCLIStatus::Kind::failed: return failureRed;
    case SubscriptionCLIStatus::Kind::notInstalled: return secondaryText;
    }
    return secondaryText;
}

void setPickerEntries(SettingsPicker* picker, const QList<SummaryModelOption>& options, const QString& current) {
    const QSignalBlocker block(picker);
    picker->clear();
    for (const SummaryModelOption& option : options) picker->addItem(option.displayName, option.id);
    picker->setCurrentCode(current);
}

}  // namespace

SummarySettingsServices SummarySettingsServices::live() {
    SummarySettingsServices services;
    services.loadModels = [](SummaryEngineKind kind, QStringList localModels, KeychainStore keychain, std::stop_token stop) {
        return SummaryModelCatalog::models(kind, std::move(localModels), std::move(keychain), Clock::system(), std::move(stop));
    };
    services.checkTool = [](SubscriptionCLITool tool, std::stop_token stop) {
        return SubscriptionCLISummaryEngine::status(tool, Clock::system(), std::move(stop));
    };
    return services;
}

// ---- tool status ----

SummaryToolStatusView::SummaryToolStatusView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("summaryToolStatus"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    const QFont callout = uiFont(12.5);
    m_spinner = new SmallSpinner(this);
    m_checking = makeText(callout, secondaryText, this);
    m_checking->setText(tr("확인 중"));
    m_glyph = new StatusGlyph(this);
    m_label = makeText(callout, secondaryText, this);
    m_label->setObjectName(QStringLiteral("toolStatusLabel"));
    m_recheck = new WorkspaceSettingsButton(tr("다시 확인"), {}, this);
    m_recheck->setObjectName(QStringLiteral("recheckTool"));
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    row->addWidget(m_checking, 0, Qt::AlignVCenter);
    row->addWidget(m_glyph, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    row->addWidget(m_recheck, 0, Qt::AlignVCenter);
    show(std::nullopt, false);
}

QString SummaryToolStatusView::label(SubscriptionCLIStatus::Kind kind) {
    switch (kind) {
    case SubscriptionCLIStatus::Kind::ready: return tr("연결됨");
    case SubscriptionCLIStatus::Kind::notLoggedIn: return tr("로그인 필요");
    case SubscriptionCLIStatus::Kind::failed: return tr("확인 실패");
    case SubscriptionCLIStatus::Kind::notInstalled: return tr("설치되지 않음");
    }
    return {};
}

void SummaryToolStatusView::show(const std::optional<SubscriptionCLIStatus>& status, bool checking) {
    m_spinner->setVisible(checking);
    m_checking->setVisible(checking);
    const bool showState = !checking && status.has_value();
    m_glyph->setVisible(showState);
    m_label->setVisible(showState);
    m_recheck->setEnabled(!checking);
    if (!status) {
        m_label->clear();
        m_label->setToolTip({});
        m_glyph->setToolTip({});
        return;
    }
    const QColor color = statusColor(status->kind());
    static_cast<StatusGlyph*>(m_glyph)->setKind(status->kind(), color);
    m_label->setText(label(status->kind()));
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, color);
    m_label->setPalette(palette);
    QString tip;
    if (status->kind() == SubscriptionCLIStatus::Kind::ready) tip = status->path();
    if (status->kind() == SubscriptionCLIStatus::Kind::failed) tip = status->message();
    m_label->setToolTip(tip);
    m_glyph->setToolTip(tip);
}

QString SummaryToolStatusView::labelShown() const { return m_label->isVisibleTo(this) ? m_label->text() : QString(); }

QString SummaryToolStatusView::tooltipShown() const { return m_label->isVisibleTo(this) ? m_label->toolTip() : QString(); }

// ---- the tab ----

SummarySettingsTab::SummarySettingsTab(AppSettings& settings, ModelManager* modelManager, KeychainStore keychain,
                                       SummarySettingsServices services, QWidget* parent)
    : WorkspaceSettingsScrollView(parent),
      m_settings(settings),
      m_modelManager(modelManager),
      m_keychain(std::move(keychain)),
      m_services(std::move(services)),
      m_shownEngine(settings.summaryEngine()) {
    setObjectName(QStringLiteral("settingsPanel_summary"));
    WorkspaceSettingsGroup* group = addGroup(tr("회의 요약"));

    QList<SettingsPicker::Option> engines;
    for (SummaryEngineKind kind : engineOrder()) engines.append({rawValue(kind), displayName(kind)});
    m_enginePicker = new SettingsPicker(tr("요약 엔진"), engines);
    m_enginePicker->setObjectName(QStringLiteral("summaryEnginePicker"));
    m_enginePicker->onChosen = [this](const QString& code) {
        if (const auto kind = fromRawValue<SummaryEngineKind>(code)) m_settings.setSummaryEngine(*kind);
    };
    m_engineRow = group->addRow(tr("요약 엔진"), std::nullopt, m_enginePicker);
    group->addDivider();

    auto* modelControl = new QWidget();
    modelControl->setFixedWidth(SettingsPicker::width);
    auto* modelLine = new QHBoxLayout(modelControl);
    modelLine->setContentsMargins(0, 0, 0, 0);
    modelLine->setSpacing(8);
    m_modelPicker = new SettingsPicker(tr("요약 모델"), {}, modelControl);
    m_modelPicker->setObjectName(QStringLiteral("summaryModelPicker"));
    m_modelPicker->setMinimumWidth(0);
    m_modelPicker->setMaximumWidth(QWIDGETSIZE_MAX);
    m_modelPicker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_modelPicker->onChosen = [this](const QString& id) {
        m_settings.setSummaryModel(id, m_settings.summaryEngine());
        reconcileEffort();
    };
    m_refresh = new WorkspaceSettingsButton(QStringLiteral("↻"), {}, modelControl);
    m_refresh->setObjectName(QStringLiteral("refreshSummaryModels"));
    m_refresh->setToolTip(tr("모델 목록 새로고침"));
    m_refresh->setAccessibleName(tr("모델 목록 새로고침"));
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { loadModels(m_settings.summaryEngine()); });
    m_modelSpinner = new SmallSpinner(modelControl);
    modelLine->addWidget(m_modelPicker, 1);
    modelLine->addWidget(m_modelSpinner, 0, Qt::AlignVCenter);
    modelLine->addWidget(m_refresh, 0, Qt::AlignVCenter);
    m_modelRow = group->addRow(tr("요약 모델"), std::nullopt, modelControl);

    m_effortDivider = group->addDivider();
    m_effortPicker = new SettingsPicker(tr("추론 강도"), {});
    m_effortPicker->setObjectName(QStringLiteral("summaryEffortPicker"));
    m_effortPicker->onChosen = [this](const QString& effort) { m_settings.setSummaryEffort(effort, m_settings.summaryEngine()); };
    m_effortRow = group->addRow(tr("추론 강도"), tr("높을수록 더 꼼꼼하게 요약하지만 시간이 오래 걸리고 사용량이 늘어납니다."),
                                m_effortPicker);

    m_noteBox = new QWidget(group);
    auto* noteLayout = new QVBoxLayout(m_noteBox);
    noteLayout->setContentsMargins(0, 6, 0, 14);
    m_note = makeText(uiFont(11.5), noteColor, m_noteBox);
    m_note->setObjectName(QStringLiteral("summaryTransmissionNote"));
    m_note->setWordWrap(true);
    m_note->setText(tr("요약할 때 회의 전사 텍스트가 선택한 서비스로 전송됩니다. 오디오는 전송하지 않습니다."));
    noteLayout->addWidget(m_note);
    group->addWidget(m_noteBox);

    contentLayout()->addStretch();

    connect(&m_settings, &AppSettings::summaryEngineChanged, this, [this] { engineChanged(); });
    connect(&m_settings, &AppSettings::summaryModelsChanged, this, [this] {
        refreshModelRow();
        refreshEffortRow();
    });
    connect(&m_settings, &AppSettings::summaryEffortsChanged, this, [this] { refreshEffortRow(); });

    engineChanged();
}

SummarySettingsTab::~SummarySettingsTab() { m_stop.request_stop(); }

QList<SummaryEngineKind> SummarySettingsTab::engineOrder() {
    return {SummaryEngineKind::mlx, SummaryEngineKind::openAIAPI, SummaryEngineKind::anthropicAPI, SummaryEngineKind::claudeCode,
            SummaryEngineKind::codex};
}

QString SummarySettingsTab::engineDescription(SummaryEngineKind kind) {
    switch (kind) {
    case SummaryEngineKind::mlx: return tr("이 컴퓨터에서 직접 요약합니다. 모델을 받아야 하고 컴퓨터 성능에 따라 느릴 수 있습니다.");
    case SummaryEngineKind::openAIAPI:
    case SummaryEngineKind::anthropicAPI: return tr("내 API 키로 요약합니다. 사용량만큼 해당 서비스에 요금이 청구됩니다.");
    case SummaryEngineKind::claudeCode: return tr("이 컴퓨터에 로그인된 Claude Code로 요약합니다. Claude 구독 사용량에서 차감됩니다.");
    case SummaryEngineKind::codex: return tr("이 컴퓨터에 로그인된 Codex CLI로 요약합니다. ChatGPT 구독 사용량에서 차감됩니다.");
    }
    return {};
}

QString SummarySettingsTab::modelListDescription(SummaryEngineKind kind) {
    switch (kind) {
    case SummaryEngineKind::mlx: return tr("모델 탭에서 받은 로컬 모델 중에서 고릅니다.");
    case SummaryEngineKind::openAIAPI:
    case SummaryEngineKind::anthropicAPI: return tr("내 API 키로 쓸 수 있는 모델 목록입니다.");
    case SummaryEngineKind::claudeCode: return tr("Claude Code가 항상 최신 버전으로 연결하는 모델 별칭입니다.");
    case SummaryEngineKind::codex: return tr("Codex CLI가 제공하는 모델 목록입니다.");
    }
    return {};
}

std::optional<SubscriptionCLITool> SummarySettingsTab::tool(SummaryEngineKind kind) {
    if (kind == SummaryEngineKind::claudeCode) return SubscriptionCLITool::claude;
    if (kind == SummaryEngineKind::codex) return SubscriptionCLITool::codex;
    return std::nullopt;
}

QString SummarySettingsTab::keyPlaceholder(SummaryEngineKind kind) {
    return kind == SummaryEngineKind::anthropicAPI ? QStringLiteral("sk-ant-...") : QStringLiteral("sk-...");
}

QStringList SummarySettingsTab::localModels() const {
    return m_modelManager ? m_modelManager->downloadedMLXModels() : QStringList();
}

void SummarySettingsTab::showEvent(QShowEvent* event) {
    WorkspaceSettingsScrollView::showEvent(event);
    if (m_onScreen) return;
    m_onScreen = true;
    startDisplayTask();
}

void SummarySettingsTab::hideEvent(QHideEvent* event) {
    WorkspaceSettingsScrollView::hideEvent(event);
    if (!m_onScreen) return;
    m_onScreen = false;
    stopTasks();
    refreshModelRow();
    refreshToolStatus();
}

void SummarySettingsTab::stopTasks() {
    ++m_generation;
    m_stop.request_stop();
    m_stop = std::stop_source();
    m_loadsRunning = 0;
    m_checksRunning = 0;
}

void SummarySettingsTab::startDisplayTask() {
    stopTasks();
    m_cliStatus.reset();
    const SummaryEngineKind kind = m_settings.summaryEngine();
    loadModels(kind);
    if (const auto t = tool(kind)) refreshCLIStatus(*t);
    refreshToolStatus();
}

void SummarySettingsTab::engineChanged() {
    const SummaryEngineKind kind = m_settings.summaryEngine();
    const bool changed = kind != m_shownEngine;
    m_shownEngine = kind;
    m_enginePicker->setCurrentCode(rawValue(kind));
    m_engineRow->setHelp(engineDescription(kind));
    m_noteBox->setVisible(kind != SummaryEngineKind::mlx);
    if (changed || !m_second) rebuildSecondGroup();
    if (changed && m_onScreen) startDisplayTask();
    refreshModelRow();
    refreshEffortRow();
    refreshToolStatus();
}

void SummarySettingsTab::rebuildSecondGroup() {
    // Nothing inside the old group can be on the stack here: only the engine picker of the first
    // group and the settings change the engine.
    delete m_second;
    m_second = nullptr;
    m_keyEditor = nullptr;
    m_toolStatus = nullptr;
    const SummaryEngineKind kind = m_settings.summaryEngine();
    if (kind == SummaryEngineKind::mlx) return;

    QString title;
    switch (kind) {
    case SummaryEngineKind::openAIAPI: title = tr("OpenAI API 키"); break;
    case SummaryEngineKind::anthropicAPI: title = tr("Anthropic API 키"); break;
    default: title = tr("구독 연결"); break;
    }
    m_second = new WorkspaceSettingsGroup(title, content());
    // Right after the first group, before the closing stretch.
    contentLayout()->insertWidget(1, m_second);

    if (kind == SummaryEngineKind::openAIAPI || kind == SummaryEngineKind::anthropicAPI) {
        const bool openAI = kind == SummaryEngineKind::openAIAPI;
        const std::optional<QString> help =
            openAI ? std::optional<QString>(tr("같은 키를 OpenAI 음성 인식·번역 엔진에서도 사용합니다.")) : std::nullopt;
        QPointer<SummarySettingsTab> self(this);
        m_keyEditor = new SummaryAPIKeyEditor(
            openAI ? KeychainStore::openAIAccount() : KeychainStore::anthropicAccount(), keyPlaceholder(kind), help,
            [self, kind] {
                // After the editor's own work is done, from the event loop.
                QTimer::singleShot(0, self, [self, kind] {
                    if (self) self->loadModels(kind);
                });
            },
            m_keychain, m_second);
        m_second->addWidget(m_keyEditor);
        return;
    }

    const SubscriptionCLITool t = *tool(kind);
    m_toolStatus = new SummaryToolStatusView();
    connect(m_toolStatus->recheckButton(), &QAbstractButton::clicked, this, [this, t] { refreshCLIStatus(t); });
    if (t == SubscriptionCLITool::claude)
        m_second->addRow(QStringLiteral("Claude Code"), tr("Claude Code를 설치하고 터미널에서 claude를 실행해 로그인하세요."), m_toolStatus);
    else
        m_second->addRow(QStringLiteral("Codex CLI"), tr("Codex CLI를 설치하고 터미널에서 codex login으로 ChatGPT 계정에 로그인하세요."),
                         m_toolStatus);
}

void SummarySettingsTab::loadModels(SummaryEngineKind kind) {
    if (!m_services.loadModels) return;
    ++m_loadsRunning;
    m_modelError.reset();
    auto pending = m_services.loadModels(kind, localModels(), m_keychain, m_stop.get_token());
    refreshModelRow();
    runLoad(QPointer<SummarySettingsTab>(this), kind, m_generation, std::move(pending));
}

QCoro::Task<> SummarySettingsTab::runLoad(QPointer<SummarySettingsTab> self, SummaryEngineKind kind, quint64 generation,
                                          QCoro::Task<QList<SummaryModelOption>> pending) {
    std::optional<QList<SummaryModelOption>> options;
    QString failure;
    try {
        options = co_await std::move(pending);
    } catch (const std::exception& e) {
        failure = describeException(e);
    } catch (...) {
        failure = tr("알 수 없는 오류");
    }
    if (!self) co_return;
    SummarySettingsTab& tab = *self;
    if (generation != tab.m_generation) co_return;  // the tab moved on or left the screen
    tab.m_loadsRunning = std::max(0, tab.m_loadsRunning - 1);
    if (tab.m_settings.summaryEngine() == kind) {
        if (options) {
            tab.m_modelOptions = *options;
            tab.m_modelError.reset();
            tab.reconcileEffort();
        } else {
            tab.m_modelOptions.clear();
            tab.m_modelError = tr("모델 목록을 불러오지 못했습니다: ") + failure;
        }
    }
    tab.refreshModelRow();
    tab.refreshEffortRow();
}

void SummarySettingsTab::refreshCLIStatus(SubscriptionCLITool t) {
    if (!m_services.checkTool) return;
    ++m_checksRunning;
    // An abandoned check (another tool, the tab closed) ends its child at once.
    auto pending = m_services.checkTool(t, m_stop.get_token());
    refreshToolStatus();
    runCheck(QPointer<SummarySettingsTab>(this), t, m_generation, std::move(pending));
}

QCoro::Task<> SummarySettingsTab::runCheck(QPointer<SummarySettingsTab> self, SubscriptionCLITool t, quint64 generation,
                                           QCoro::Task<SubscriptionCLIStatus> pending) {
    std::optional<SubscriptionCLIStatus> status;
    try {
        status = co_await std::move(pending);
    } catch (const std::exception& e) {
        status = SubscriptionCLIStatus::failed(describeException(e));
    } catch (...) {
        status = SubscriptionCLIStatus::failed(tr("알 수 없는 오류"));
    }
    if (!self) co_return;
    SummarySettingsTab& tab = *self;
    if (generation != tab.m_generation) co_return;
    tab.m_checksRunning = std::max(0, tab.m_checksRunning - 1);
    if (tool(tab.m_settings.summaryEngine()) == t) tab.m_cliStatus = status;
    tab.refreshToolStatus();
}

std::optional<SummaryModelOption> SummarySettingsTab::selectedModelOption() const {
    const QString selected = m_settings.summaryModel(m_settings.summaryEngine());
    for (const SummaryModelOption& option : m_modelOptions)
        if (option.id == selected) return option;
    return std::nullopt;
}

void SummarySettingsTab::reconcileEffort() {
    const std::optional<SummaryModelOption> option = selectedModelOption();
    if (!option) return;
    const SummaryEngineKind kind = m_settings.summaryEngine();
    const QString effort = m_settings.summaryEffort(kind);
    if (!effort.isEmpty() && !option->efforts.contains(effort)) m_settings.setSummaryEffort(QString(), kind);
}

void SummarySettingsTab::refreshModelRow() {
    const SummaryEngineKind kind = m_settings.summaryEngine();
    const QString selected = m_settings.summaryModel(kind);
    setPickerEntries(m_modelPicker, SummaryModelCatalog::optionsIncludingSelection(m_modelOptions, selected), selected);
    // Long repository ids do not fit the picker.
    m_modelPicker->setToolTip(m_modelPicker->currentText());
    m_modelPicker->setEnabled(!isLoadingModels());
    m_modelSpinner->setVisible(isLoadingModels());
    m_refresh->setVisible(!isLoadingModels());
    m_modelRow->setHelp(m_modelError.value_or(modelListDescription(kind)));
}

void SummarySettingsTab::refreshEffortRow() {
    const std::optional<SummaryModelOption> option = selectedModelOption();
    const bool shown = option && !option->efforts.isEmpty();
    m_effortDivider->setVisible(shown);
    m_effortRow->setVisible(shown);
    if (!shown) return;
    setPickerEntries(m_effortPicker, SummaryModelCatalog::effortOptions(*option), m_settings.summaryEffort(m_settings.summaryEngine()));
}

void SummarySettingsTab::refreshToolStatus() {
    if (m_toolStatus) m_toolStatus->show(m_cliStatus, isCheckingCLI());
}

}  // namespace velunt
