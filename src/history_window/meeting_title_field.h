#pragma once

// The large editable title at the top of the meeting detail pane. There is no save button: the
// typed title is stored when Return is pressed, 0.4 s after the last change, and when the field
// goes away. After a successful save, a meeting that was exported to the export folder before is
// exported again under its new title. A title that could not be saved is reported below the field
// and left unsaved on the meeting, so the next trigger tries again. The title is one line: line
// breaks and other control characters become spaces as they are typed or pasted.

#include "core/clock.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QTextEdit;

namespace velunt {

class AppSettings;
class Meeting;
class ModelContext;

// Writes the meeting's Markdown file into the folder (a leading "~" is the home folder); throws
// on failure.
using MeetingExportOperation = std::function<void(Meeting& meeting, const QString& folder)>;

class MeetingTitleField : public QWidget {
    Q_OBJECT

public:
    struct Services {
        std::shared_ptr<Clock> clock;
        MeetingExportOperation exportMeeting;
    };

    MeetingTitleField(Meeting& meeting, ModelContext& context, AppSettings& settings, Services services,
                      QWidget* parent = nullptr);
    // Going away stores what was typed.
    ~MeetingTitleField() override;

    QString draft() const;
    // As if the user had typed `text`.
    void setDraft(const QString& text);
    // Stores the draft (when it differs from the meeting's title and the meeting is still stored).
    void commit();
    // The last failed save, until a save succeeds.
    const std::optional<QString>& saveError() const { return m_saveError; }
    QTextEdit* editor() const { return m_editor; }

    static constexpr auto kPause = std::chrono::milliseconds(400);

signals:
    void saveErrorChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void draftChanged();
    void keepOneLine();
    void fitHeight();
    void setSaveError(const std::optional<QString>& error);

    Meeting& m_meeting;
    ModelContext& m_context;
    AppSettings& m_settings;
    Services m_services;
    QTextEdit* m_editor;
    QLabel* m_errorLabel;
    TimerHandle m_pause;
    std::optional<QString> m_saveError;
    bool m_cleaning = false;
};

}  // namespace velunt
