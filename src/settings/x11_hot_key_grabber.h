#pragma once

// Global hot keys on X11: passive key grabs on the root window through the application's own
// xcb connection, also for the CapsLock and NumLock variants, with presses picked out of Qt's
// event stream by a native event filter. A combination another client already holds is refused
// by the server (BadAccess) and reported as a failed grab.

#include "settings/hot_key_grabber.h"

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <vector>

struct xcb_connection_t;
struct _XCBKeySymbols;  // xcb_key_symbols_t

namespace velunt {

class X11HotKeyGrabber final : public HotKeyGrabber, private QAbstractNativeEventFilter {
public:
    // None unless the application runs on an X11 display.
    static std::unique_ptr<X11HotKeyGrabber> create();
    ~X11HotKeyGrabber() override;

    bool install(std::function<void(quint32 id)> onPressed) override;
    bool grab(quint32 id, HotKeySpec spec) override;
    void ungrabAll() override;

private:
    X11HotKeyGrabber(xcb_connection_t* connection, uint32_t root);
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    void readModifierMasks();
    bool usesXkbKeycodes() const;

    struct Grab {
        quint32 id;
        std::vector<uint8_t> keycodes;
        uint16_t modifiers;  // X modifier mask without the lock variants
        bool held = false;
    };

    xcb_connection_t* m_connection;
    uint32_t m_root;
    _XCBKeySymbols* m_keySymbols = nullptr;
    uint16_t m_superMask = 0;
    uint16_t m_altMask = 0;
    uint16_t m_numLockMask = 0;
    std::vector<Grab> m_grabs;
    std::function<void(quint32)> m_onPressed;
    bool m_installed = false;
};

}  // namespace velunt
