#pragma once

// What the history window is built with: the open store, the live writer, the session controller,
// the settings, the model manager and the hot keys, plus the views other folders supply (the
// settings view, the meeting detail pane). main.cpp fills it with the process's real objects;
// tests fill it with real stores in temporary folders. Main thread.

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <functional>
#include <memory>

class QWidget;

namespace velunt {

class AppSettings;
class AppState;
class HistoryWriter;
class HotKeyCenter;
class Meeting;
class ModelContainer;
class ModelManager;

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

    // The clock, zone and locale of the dates the window shows; tests pin them.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    QTimeZone timeZone = QTimeZone::systemTimeZone();
    QLocale locale;

    // Builds the settings view hosted in the settings mode. Absent: a plain placeholder.
    std::function<QWidget*(QWidget* parent)> makeSettingsView;
    // Builds the detail pane of one meeting (a meeting of the container's main context); called
    // again, for a fresh pane, whenever another meeting is selected. Absent: a plain summary of the
    // meeting (MeetingDetailHost).
    std::function<QWidget*(Meeting& meeting, const HistoryWindowServices& services, QWidget* parent)> makeMeetingDetail;
};

}  // namespace velunt
