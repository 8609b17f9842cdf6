#pragma once

// The models destination of the settings: the disk space the local models take, and per category
// (speech recognition, translation) every model with its state and actions: download with
// progress, cancel, use, delete after a confirmation; plus the state of the system speech assets.
// The tab keeps no model data of its own: it reads the model manager and the settings and redraws
// on their changes. Main thread.

#include "models/model_info.h"
#include "settings_ui/model_row_view_model.h"

#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QProgressBar;
class QStackedWidget;
class QVBoxLayout;

namespace velunt {

class AppSettings;
class ModelManager;

namespace engines_parts {
class PanelButton;
class PanelGroup;
}  // namespace engines_parts

// One model: name, badge, detail line, the state's controls and the last error.
class WorkspaceModelRow : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onSelect;
        std::function<void()> onDownload;
        std::function<void()> onCancel;
        std::function<void()> onDelete;
    };

    WorkspaceModelRow(ModelRowViewModel model, Actions actions, QWidget* parent = nullptr);

    const ModelRowViewModel& model() const { return m_model; }
    void setModel(const ModelRowViewModel& model);

    // The button of the current state with this text, or null.
    QAbstractButton* button(const QString& text) const;
    // The texts shown in the controls of the current state (labels and buttons).
    QStringList controlTexts() const;
    QString detailShown() const;
    QString errorShown() const;
    bool isConfirmingDelete() const { return !m_confirmation.isNull(); }
    QMessageBox* deleteConfirmation() const { return m_confirmation; }

private:
    void confirmDelete();
    QWidget* currentControls() const;

    ModelRowViewModel m_model;
    Actions m_actions;
    QLabel* m_name;
    QLabel* m_badge;
    QLabel* m_detail;
    QLabel* m_error;
    QStackedWidget* m_controls;
    QProgressBar* m_progress;
    QLabel* m_percent;
    QPointer<QMessageBox> m_confirmation;
};

class ModelsSettingsTab : public QWidget {
    Q_OBJECT
public:
    enum class Category { speech, translation };
    static QString title(Category category);

    ModelsSettingsTab(AppSettings& settings, ModelManager& modelManager, QWidget* parent = nullptr);

    Category category() const { return m_category; }
    void setCategory(Category category);

    // Bytes taken by every model on disk.
    static qint64 totalDiskUsage(const ModelManager& manager);
    // The families of the curated language models, in the fixed order Qwen, Gemma, other,
    // keeping only those that have a model.
    static QList<ModelFamily> languageModelFamilies(const QStringList& curatedModels);

    // The "새로고침" button: rescans at once, then asks the hub for its Whisper list.
    void refreshModels();
    // Cancels the model's running download, if any.
    void cancelDownload(const QString& id);

    WorkspaceModelRow* row(const QString& id) const { return m_rows.value(id); }
    // The titles of the groups below the category picker, in order.
    QStringList categoryGroupTitles() const;
    QString totalShown() const;
    QString speechAssetStateShown() const;
    QAbstractButton* categoryButton(Category category) const;

private:
    void rebuildCategory();
    void updateRows();
    void updateStorage();
    void updateSpeechAssets();
    engines_parts::PanelGroup* addModelGroup(const QString& title, const QStringList& ids, bool whisper);

    AppSettings& m_settings;
    ModelManager& m_modelManager;
    Category m_category = Category::speech;
    QLabel* m_total;
    QAbstractButton* m_speechButton;
    QAbstractButton* m_translationButton;
    QVBoxLayout* m_categoryColumn;
    QWidget* m_categoryContent = nullptr;
    QHash<QString, WorkspaceModelRow*> m_rows;
    QHash<QString, bool> m_rowIsWhisper;
    QLabel* m_speechAssetLabel = nullptr;
    engines_parts::PanelButton* m_speechAssetInstall = nullptr;
    QProgressBar* m_speechAssetBusy = nullptr;
};

}  // namespace velunt
