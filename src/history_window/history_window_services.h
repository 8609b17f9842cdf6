#pragma once

// What the history window is built with: the open store, the live writer, the session controller,
// the settings, the model manager and the hot keys, plus the views other folders supply (the
// settings view, the meeting detail pane). main.cpp fills it with the process's real objects;
// tests fill it with real stores in temporary folders. Main thread.

#include "core/clock.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <functional>
#include <memory>

#include <QString>

#include <optional>

class QWidget;

namespace velunt {

class AppSettings;
class AppState;
class HistoryWriter;
class HotKeyCenter;
class Meeting;
class ModelContainer;
class ModelManager;
class MeetingSummaryJobs;

// What the window's actions ask of the desktop: the clipboard, the save and folder choosers, the
// confirmation and the alerts, and the file browser. The desktop's own by default (any member left
// empty); tests answer them. `parent` is the window's view.
struct HistoryWindowPlatform {
    std::function<void(const QString& text)> setClipboardText;
    // The chosen file path, or none when cancelled. `filter` is a file-dialog name filter.
    std::function<std::optional<QString>(QWidget* parent, const QString& proposedName, const QString& filter)> chooseSaveFile;
    // The chosen folder, or none when cancelled.
    std::function<std::optional<QString>(QWidget* parent, const QString& prompt, const QString& message)> chooseFolder;
    // True for the destructive button.
    std::function<bool(QWidget* parent, const QString& title, const QString& message, const QString& destructiveButton)> confirm;
    std::function<void(QWidget* parent, const QString& title, const QString& message)> showAlert;
    // Shows a file or folder in the file browser.
    std::function<void(const QString& path)> revealFile;
};

struct HistoryWindowServices {
    // The open history store; the window's list and edits use its main context.
    std::shared_ptr<ModelContainer> container;
    // The live writer of that store, or none. Its current meeting is compared by identity with
    // the window's meetings (a meeting being recorded is not deleted from the window).
    HistoryWriter* historyWriter = nullptr;
    // The session controller: the window consumes its requested mode and meeting.
    AppState* appState = nullptr;
    AppSettings* settings = nullptr;
    ModelManager* modelManager = nullptr;
    HotKeyCenter* hotKeys = nullptr;

    // The clock of the window's motions and of its change of date at midnight, and the date, zone
    // and locale of the dates the window shows; tests pin them (`now` then reads the clock).
    std::shared_ptr<Clock> clock = Clock::system();
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    QTimeZone timeZone = QTimeZone::systemTimeZone();
    QLocale locale;

    // The window's clipboard, dialogs and file browser.
    HistoryWindowPlatform platform;
    // The application's summary runner; the detail pane's summary button uses it. Absent: the
    // button does nothing.
    MeetingSummaryJobs* summaryJobs = nullptr;

    // The settings view's hold on the window's selected destination (`selectedSettingsTab`, the
    // destination's raw value): read when the view is built, written whenever the user picks one.
    struct SettingsSelection {
        std::function<QString()> get;
        std::function<void(const QString&)> set;
    };
    // Builds the settings view hosted in the settings mode. Absent: a plain placeholder.
    std::function<QWidget*(QWidget* parent, SettingsSelection selection)> makeSettingsView;
    // Builds the detail pane of one meeting (a meeting of the container's main context); called
    // again, for a fresh pane, whenever another meeting is selected. Absent: a plain summary of the
    // meeting (MeetingDetailHost).
    std::function<QWidget*(Meeting& meeting, const HistoryWindowServices& services, QWidget* parent)> makeMeetingDetail;
};

}  // namespace velunt
