#pragma once

// The AI-summary destination of the settings: the summary engine, its model and reasoning effort
// (stored per engine, so switching back restores each engine's own choice), the API key of an
// online provider, and whether an installed command-line assistant tool is signed in. Every
// choice is written to the settings at once and read the next time a summary starts. The model
// list and the tool check run in tasks; a result that arrives after the engine changed, or after
// the tab left the screen, is dropped. Main thread.

#include "settings/keychain_store.h"
#include "settings/shared_enums.h"
#include "settings_ui/settings_kit.h"
#include "summary/subscription_cli.h"
#include "summary/summary_engine.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stop_token>

class QLabel;

namespace velunt {

class AppSettings;
class ModelManager;
class SummaryAPIKeyEditor;

// Where the tab gets its model lists and tool checks; the live ones by default.
struct SummarySettingsServices {
    using ModelLoader =
        std::function<QCoro::Task<QList<SummaryModelOption>>(SummaryEngineKind, QStringList, KeychainStore, std::stop_token)>;
    using ToolCheck = std::function<QCoro::Task<SubscriptionCLIStatus>(SubscriptionCLITool, std::stop_token)>;

    ModelLoader loadModels;
    ToolCheck checkTool;

    // The summary model catalogue and the tools' own sign-in check.
    static SummarySettingsServices live();
};

// The tool status row: a spinner with "확인 중" while a check runs, else the state's mark and
// label, and the "다시 확인" button.
class SummaryToolStatusView : public QWidget {
    Q_OBJECT
public:
    explicit SummaryToolStatusView(QWidget* parent = nullptr);
    void show(const std::optional<SubscriptionCLIStatus>& status, bool checking);

    // The label shown now ("" when nothing is), and its tooltip.
    QString labelShown() const;
    QString tooltipShown() const;
    WorkspaceSettingsButton* recheckButton() const { return m_recheck; }

    // Label text of a state.
    static QString label(SubscriptionCLIStatus::Kind kind);

private:
    QWidget* m_spinner;
    QLabel* m_checking;
    QWidget* m_glyph;
    QLabel* m_label;
    WorkspaceSettingsButton* m_recheck;
};

class SummarySettingsTab : public WorkspaceSettingsScrollView {
    Q_OBJECT
public:
    // `modelManager` may be null (no local models then).
    SummarySettingsTab(AppSettings& settings, ModelManager* modelManager, KeychainStore keychain,
                       SummarySettingsServices services = SummarySettingsServices::live(), QWidget* parent = nullptr);
    ~SummarySettingsTab() override;

    // The five engines in the order the picker offers them.
    static QList<SummaryEngineKind> engineOrder();
    static QString engineDescription(SummaryEngineKind kind);
    static QString modelListDescription(SummaryEngineKind kind);
    // The tool of a subscription engine; none for the others.
    static std::optional<SubscriptionCLITool> tool(SummaryEngineKind kind);
    // "sk-..." / "sk-ant-...": the form of the provider's keys.
    static QString keyPlaceholder(SummaryEngineKind kind);

    // Loads the model list of `kind` in a task of its own.
    void loadModels(SummaryEngineKind kind);
    // Checks the tool again in a task of its own (keeps the last status shown meanwhile).
    void refreshCLIStatus(SubscriptionCLITool tool);
    // The loaded option of the current engine's selected model; none when the list lacks it.
    std::optional<SummaryModelOption> selectedModelOption() const;
    // Resets the stored effort to the default when the selected model does not offer it.
    void reconcileEffort();

    const std::optional<SubscriptionCLIStatus>& cliStatus() const { return m_cliStatus; }
    bool isCheckingCLI() const { return m_checksRunning > 0; }
    const QList<SummaryModelOption>& modelOptions() const { return m_modelOptions; }
    bool isLoadingModels() const { return m_loadsRunning > 0; }
    const std::optional<QString>& modelError() const { return m_modelError; }

    SettingsPicker* enginePicker() const { return m_enginePicker; }
    SettingsPicker* modelPicker() const { return m_modelPicker; }
    SettingsPicker* effortPicker() const { return m_effortPicker; }
    WorkspaceSettingRow* engineRow() const { return m_engineRow; }
    WorkspaceSettingRow* modelRow() const { return m_modelRow; }
    WorkspaceSettingRow* effortRow() const { return m_effortRow; }
    WorkspaceSettingsButton* refreshButton() const { return m_refresh; }
    QLabel* transmissionNote() const { return m_note; }
    // The second group (none for the local engine), its key editor and its tool status.
    WorkspaceSettingsGroup* secondGroup() const { return m_second; }
    SummaryAPIKeyEditor* keyEditor() const { return m_keyEditor; }
    SummaryToolStatusView* toolStatusView() const { return m_toolStatus; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static QCoro::Task<> runLoad(QPointer<SummarySettingsTab> self, SummaryEngineKind kind, quint64 generation,
                                 QCoro::Task<QList<SummaryModelOption>> pending);
    static QCoro::Task<> runCheck(QPointer<SummarySettingsTab> self, SubscriptionCLITool tool, quint64 generation,
                                  QCoro::Task<SubscriptionCLIStatus> pending);

    void startDisplayTask();
    void stopTasks();
    void engineChanged();
    void rebuildSecondGroup();
    void refreshModelRow();
    void refreshEffortRow();
    void refreshToolStatus();
    QStringList localModels() const;

    AppSettings& m_settings;
    QPointer<ModelManager> m_modelManager;
    KeychainStore m_keychain;
    SummarySettingsServices m_services;

    std::optional<SubscriptionCLIStatus> m_cliStatus;
    QList<SummaryModelOption> m_modelOptions;
    std::optional<QString> m_modelError;
    int m_loadsRunning = 0;
    int m_checksRunning = 0;
    // Raised whenever the display task starts again or stops; older tasks' counts are ignored.
    quint64 m_generation = 0;
    std::stop_source m_stop;
    bool m_onScreen = false;
    SummaryEngineKind m_shownEngine;

    SettingsPicker* m_enginePicker;
    SettingsPicker* m_modelPicker;
    SettingsPicker* m_effortPicker;
    WorkspaceSettingRow* m_engineRow;
    WorkspaceSettingRow* m_modelRow;
    WorkspaceSettingRow* m_effortRow;
    WorkspaceSettingsDivider* m_effortDivider;
    WorkspaceSettingsButton* m_refresh;
    QWidget* m_modelSpinner;
    QLabel* m_note;
    QWidget* m_noteBox;
    WorkspaceSettingsGroup* m_second = nullptr;
    SummaryAPIKeyEditor* m_keyEditor = nullptr;
    SummaryToolStatusView* m_toolStatus = nullptr;
};

}  // namespace velunt
