#pragma once

// The models destination of the settings: the disk space the local models take, and per category
// (speech recognition, translation) every model with its state and actions: download with
// progress, cancel, use, delete after a confirmation; plus the state of the system speech assets.
// Built from the settings kit; a model row's main line is placed like a settings row (the controls
// go below the information when the row is narrow). The tab keeps no model data of its own: it
// reads the model manager and the settings and redraws on their changes. Main thread.

#include "models/model_info.h"
#include "settings_ui/model_row_view_model.h"
#include "settings_ui/settings_kit.h"

#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace velunt {

class AppSettings;
class ModelManager;

// A model's name (one line, cut in the middle when it does not fit), the "권장" badge after it,
// and the detail line below (two lines at most).
class ModelInfoBlock : public QWidget {
    Q_OBJECT
public:
    explicit ModelInfoBlock(QWidget* parent = nullptr);
    void set(const QString& name, bool recommended, const std::optional<QString>& detail);

    // The name as drawn at the current width, or at `width`.
    QString displayedName() const;
    QString displayedName(double width) const;
    const std::optional<QString>& detail() const { return m_detail; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    static constexpr double nameBadgeSpacing = 7;
    static constexpr double lineSpacing = 4;
    static constexpr int maxDetailLines = 2;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double badgeWidth() const;
    double nameLineHeight() const;

    QString m_name;
    bool m_recommended = false;
    std::optional<QString> m_detail;
};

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
    // The controls of the current state.
    QWidget* currentControls() const;
    QWidget* mainLine() const { return m_mainLine; }
    ModelInfoBlock* infoBlock() const { return m_info; }
    // The name as drawn now.
    QString nameShown() const;
    QString detailShown() const;
    QString errorShown() const;
    bool isConfirmingDelete() const { return !m_confirmation.isNull(); }
    QMessageBox* deleteConfirmation() const { return m_confirmation; }

private:
    void confirmDelete();

    ModelRowViewModel m_model;
    Actions m_actions;
    QWidget* m_mainLine;
    ModelInfoBlock* m_info;
    QLabel* m_error;
    QWidget* m_controls;
    std::vector<QWidget*> m_pages;
    int m_page = 0;
    QProgressBar* m_progress;
    QLabel* m_percent;
    QPointer<QMessageBox> m_confirmation;
};

class ModelsSettingsTab : public WorkspaceSettingsScrollView {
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
    void whisperListChanged();
    void updateRows();
    void updateStorage();
    void updateSpeechAssets();
    WorkspaceSettingsGroup* addModelGroup(const QString& title, const QStringList& ids, bool whisper);

    AppSettings& m_settings;
    ModelManager& m_modelManager;
    Category m_category = Category::speech;
    QLabel* m_total;
    QAbstractButton* m_speechButton;
    QAbstractButton* m_translationButton;
    QWidget* m_categoryContent;
    QVBoxLayout* m_categoryColumn;
    QHash<QString, WorkspaceModelRow*> m_rows;
    QHash<QString, bool> m_rowIsWhisper;
    QStringList m_shownWhisperModels;
    QLabel* m_speechAssetLabel = nullptr;
    WorkspaceSettingsButton* m_speechAssetInstall = nullptr;
    QProgressBar* m_speechAssetBusy = nullptr;
};

}  // namespace velunt
