#pragma once

// The settings row that changes one global hot key. Its button shows the combination; pressing
// it starts recording: the next key press with Ctrl, Alt or Super becomes the new combination,
// Escape alone cancels, a press without one of those three shows a hint and recording goes on.
// While recording, an application-wide event filter takes every key press (and the shortcut
// check before it), so no other window or shortcut sees them. The row writes the new value
// through `setHotKey` and then runs `onCommit`; registering is the caller's business. Main thread.

#include "settings/hot_key_spec.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QKeyEvent;
class QLabel;
class QPushButton;

namespace velunt {

class WorkspaceSettingsButton;

class HotKeyRecorderRow : public QWidget {
    Q_OBJECT
public:
    HotKeyRecorderRow(const QString& title, std::function<HotKeySpec()> hotKey, std::function<void(HotKeySpec)> setHotKey,
                      std::function<void()> onCommit, QWidget* parent = nullptr);
    ~HotKeyRecorderRow() override;

    QString title() const { return m_title; }
    bool isRecording() const { return m_filter != nullptr; }
    std::optional<QString> hint() const { return m_hint; }
    // What the button shows: "키 입력..." while recording, else the combination.
    QString buttonText() const;
    WorkspaceSettingsButton* button() const { return m_button; }

    // Shows under the title that the combination could not be registered.
    void setRegistrationFailed(bool failed);
    bool registrationFailed() const { return m_registrationFailed; }

    void toggleRecording();
    void startRecording();
    void stopRecording();
    // One key press while recording; the event is always taken.
    void handleKeyPress(const QKeyEvent& event);

    // The stored key code of a key press: its place on the keyboard when the platform reports
    // one (X11, Wayland), else the key Qt names. None for keys a hot key cannot use and for
    // modifier keys alone.
    static std::optional<quint32> keyCodeOf(const QKeyEvent& event);
    static bool isModifierKey(int qtKey);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    class KeyFilter;
    void refresh();

    QString m_title;
    std::function<HotKeySpec()> m_hotKey;
    std::function<void(HotKeySpec)> m_setHotKey;
    std::function<void()> m_onCommit;
    KeyFilter* m_filter = nullptr;
    std::optional<QString> m_hint;
    bool m_registrationFailed = false;
    QLabel* m_hintLabel;
    WorkspaceSettingsButton* m_button;
};

}  // namespace velunt
