/*
 * Turns presses of two system-wide key combinations into calls of `onAction`. An action's raw
 * value doubles as its grab id, so a press comes back as a number and is mapped to its action
 * again. The press handler has to be installed before any key is grabbed, and the grabs are
 * released on destruction.
 */
#include "settings/hot_key_center.h"

#include <QPointer>

namespace velunt {

std::optional<HotKeyCenter::Action> HotKeyCenter::actionFromRawValue(quint32 rawValue) {
    switch (rawValue) {
        case 1: return Action::toggleTranslation;
        case 2: return Action::toggleOverlay;
        default: return std::nullopt;
    }
}

HotKeyCenter::HotKeyCenter(QObject* parent) : HotKeyCenter(makeDesktopHotKeyGrabber(), parent) {}

HotKeyCenter::HotKeyCenter(std::unique_ptr<HotKeyGrabber> grabber, QObject* parent)
    : QObject(parent), m_grabber(std::move(grabber)) {}

HotKeyCenter::~HotKeyCenter() {
    if (m_grabber) m_grabber->ungrabAll();
}

void HotKeyCenter::start(HotKeySpec translation, HotKeySpec overlay) {
    // Once the handler is in, a repeated start ignores its arguments; new combinations go through
    // `registerHotKeys`.
    if (m_eventHandler) return;
    // The callback lives in the grabber, so a guarded pointer makes a press after destruction do
    // nothing.
    QPointer<HotKeyCenter> self(this);
    if (!m_grabber || !m_grabber->install([self](quint32 id) {
            if (self) self->handleHotKey(id);
        })) {
        setFailedActions({Action::toggleTranslation, Action::toggleOverlay});
        return;
    }
    m_eventHandler = true;
    registerHotKeys(translation, overlay);
}

QList<HotKeyCenter::Action> HotKeyCenter::registerHotKeys(HotKeySpec translation, HotKeySpec overlay) {
    // Old grabs go first, so a combination moved from one action to the other does not collide
    // with itself.
    if (m_grabber) m_grabber->ungrabAll();
    m_hotKeyRefs.clear();
    QList<Action> failed;
    for (const auto& [action, spec] : {std::pair{Action::toggleTranslation, translation}, std::pair{Action::toggleOverlay, overlay}}) {
        if (m_grabber && m_grabber->grab(static_cast<quint32>(action), spec)) m_hotKeyRefs.push_back({action, spec});
        else failed << action;
    }
    setFailedActions(failed);
    return failed;
}

void HotKeyCenter::handleHotKey(quint32 id) {
    const auto action = actionFromRawValue(id);
    if (action && onAction) onAction(*action);
}

void HotKeyCenter::setFailedActions(QList<Action> actions) {
    // The comparison depends on order; both callers list translation before overlay.
    if (m_failedActions == actions) return;
    m_failedActions = std::move(actions);
    emit failedActionsChanged();
}

}  // namespace velunt
