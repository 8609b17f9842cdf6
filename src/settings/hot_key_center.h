#pragma once

// The two global hot keys: one toggles the live session, one shows or hides the overlay. The
// centre registers them system-wide and hands each press to `onAction`. Main thread only.

#include "settings/hot_key_grabber.h"
#include "settings/hot_key_spec.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velunt {

class HotKeyCenter : public QObject {
    Q_OBJECT

public:
    // The raw value is also the id under which the hot key is registered.
    enum class Action : quint32 { toggleTranslation = 1, toggleOverlay = 2 };
    static std::optional<Action> actionFromRawValue(quint32 rawValue);

    struct HotKeyRef {
        Action action;
        HotKeySpec spec;
    };

    // Uses the desktop's grabber (none without an X11 display).
    explicit HotKeyCenter(QObject* parent = nullptr);
    explicit HotKeyCenter(std::unique_ptr<HotKeyGrabber> grabber, QObject* parent = nullptr);
    ~HotKeyCenter() override;

    std::function<void(Action)> onAction;

    // Installs the press handler once and registers both keys. Without a way to grab keys the
    // handler stays uninstalled (a later start tries again) and both keys are reported failed.
    void start(HotKeySpec translation, HotKeySpec overlay);

    // Releases every registration and registers `translation` (id 1) and then `overlay` (id 2).
    // A refused key is skipped and the other one still registered. Returns the keys that could
    // not be registered, also kept in `failedActions()`.
    QList<Action> registerHotKeys(HotKeySpec translation, HotKeySpec overlay);

    const std::vector<HotKeyRef>& hotKeyRefs() const { return m_hotKeyRefs; }
    bool hasEventHandler() const { return m_eventHandler; }
    // The keys the last registration could not register, so the settings can say so.
    const QList<Action>& failedActions() const { return m_failedActions; }

    // A press of the hot key registered under `id`: calls `onAction` for ids 1 and 2.
    void handleHotKey(quint32 id);

signals:
    void failedActionsChanged();

private:
    void setFailedActions(QList<Action> actions);

    std::unique_ptr<HotKeyGrabber> m_grabber;
    std::vector<HotKeyRef> m_hotKeyRefs;
    bool m_eventHandler = false;
    QList<Action> m_failedActions;
};

}  // namespace velunt
