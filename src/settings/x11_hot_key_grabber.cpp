/*
 * Registers global key combinations with the X server and turns the resulting key events into
 * callbacks. Creation borrows Qt's xcb connection and works out which modifier bits carry Alt,
 * Super and NumLock, since both grabbing and event matching depend on those masks. Granted
 * combinations are kept in m_grabs, which the event filter searches for key events on the root
 * window and ungrabAll() gives back to the server. Presses reach the callback only once install()
 * has put the filter in place.
 */
#include "settings/x11_hot_key_grabber.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

namespace velunt {

namespace {

constexpr uint32_t kNumLock = 0xff7f;
constexpr uint32_t kSuperL = 0xffeb, kSuperR = 0xffec;
constexpr uint32_t kAltL = 0xffe9, kAltR = 0xffea, kMetaL = 0xffe7, kMetaR = 0xffe8;
// Shift, Lock, Control and Mod1…Mod5: what a key event's state may hold of the modifiers.
constexpr uint16_t kModifierBits = 0xff;

}  // namespace

std::unique_ptr<HotKeyGrabber> makeDesktopHotKeyGrabber() { return X11HotKeyGrabber::create(); }

std::unique_ptr<X11HotKeyGrabber> X11HotKeyGrabber::create() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return nullptr;
    xcb_connection_t* connection = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) return nullptr;
    return std::unique_ptr<X11HotKeyGrabber>(new X11HotKeyGrabber(connection, screen->root));
}

X11HotKeyGrabber::X11HotKeyGrabber(xcb_connection_t* connection, uint32_t root)
    : m_connection(connection), m_root(root), m_keySymbols(xcb_key_symbols_alloc(connection)) {
    // Needs m_keySymbols, which the initializer list has already allocated; if that allocation
    // failed, the default masks stay in force and grab() refuses everything.
    readModifierMasks();
}

X11HotKeyGrabber::~X11HotKeyGrabber() {
    // The filter goes first, so Qt cannot deliver an event to a half-destroyed object. The
    // connection belongs to Qt and is not closed here.
    if (m_installed) QCoreApplication::instance()->removeNativeEventFilter(this);
    ungrabAll();
    if (m_keySymbols) xcb_key_symbols_free(m_keySymbols);
}

// Which of Mod1…Mod5 carry NumLock, Super and Alt on this server's keyboard map.
void X11HotKeyGrabber::readModifierMasks() {
    // The customary layout, kept for whichever modifier the server's map does not settle, or for
    // all three if the map cannot be read.
    m_superMask = XCB_MOD_MASK_4;
    m_altMask = XCB_MOD_MASK_1;
    m_numLockMask = XCB_MOD_MASK_2;
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr);
    if (!reply || !m_keySymbols) {
        std::free(reply);
        return;
    }
    auto keycodesOf = [&](uint32_t keysym) {
        std::vector<uint8_t> out;
        if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_keySymbols, keysym)) {
            // The returned list ends with XCB_NO_SYMBOL and belongs to the caller. One keysym may
            // sit on several keys, hence a vector.
            for (xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL; ++c) out.push_back(*c);
            std::free(codes);
        }
        return out;
    };
    const auto numLock = keycodesOf(kNumLock);
    std::vector<uint8_t> super = keycodesOf(kSuperL), superR = keycodesOf(kSuperR);
    super.insert(super.end(), superR.begin(), superR.end());
    std::vector<uint8_t> alt;
    for (uint32_t sym : {kAltL, kAltR, kMetaL, kMetaR}) {
        const auto codes = keycodesOf(sym);
        alt.insert(alt.end(), codes.begin(), codes.end());
    }
    auto contains = [](const std::vector<uint8_t>& list, uint8_t code) {
        for (uint8_t c : list)
            if (c == code) return true;
        return false;
    };

    const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply);
    const int perModifier = reply->keycodes_per_modifier;
    uint16_t superMask = 0, altMask = 0, numLockMask = 0;
    for (int modifier = 3; modifier < 8; ++modifier) {  // Mod1…Mod5
        for (int i = 0; i < perModifier; ++i) {
            // The map is a flat table with keycodes_per_modifier slots per modifier, and unused
            // slots hold 0. With 4 slots, Mod4 (index 6) covers entries 24 to 27, and its bit is 1
            // << 6 = 0x40, the same as XCB_MOD_MASK_4.
            const xcb_keycode_t code = map[modifier * perModifier + i];
            if (code == 0) continue;
            const uint16_t bit = uint16_t(1u << modifier);
            if (contains(numLock, code)) numLockMask |= bit;
            if (contains(super, code)) superMask |= bit;
            if (contains(alt, code)) altMask |= bit;
        }
    }
    std::free(reply);
    // Some maps put Super and Hyper on one modifier; keep one bit each, never a shared lock bit.
    auto lowestBit = [](uint16_t mask) { return uint16_t(mask & -mask); };
    // If Super is found on both Mod4 and Mod5, the mask is 0xC0 and lowestBit keeps 0x40. A zero
    // mask means the key was not found, so the default stands.
    if (numLockMask) m_numLockMask = lowestBit(numLockMask);
    if (superMask) m_superMask = lowestBit(superMask);
    if (altMask) m_altMask = lowestBit(altMask);
}

// Servers with the evdev rules (every current X server and Xwayland) put Escape on key code 9.
bool X11HotKeyGrabber::usesXkbKeycodes() const {
    // Tests one known key: if the code expected for Escape really yields the Escape keysym, the
    // fixed position table can be trusted for other keys too. Otherwise grab() goes through
    // keysyms.
    const auto escape = xkbKeycodeForKeyCode(53);
    return m_keySymbols && escape && xcb_key_symbols_get_keysym(m_keySymbols, xcb_keycode_t(*escape), 0) == 0xff1b;
}

bool X11HotKeyGrabber::install(std::function<void(quint32 id)> onPressed) {
    // A repeated call replaces the callback but does not add the filter a second time.
    m_onPressed = std::move(onPressed);
    if (!m_installed) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_installed = true;
    }
    return true;
}

// All or nothing: the entry joins m_grabs only when every keycode and lock variant was granted.
// False also covers a key with no known position or symbol.
bool X11HotKeyGrabber::grab(quint32 id, HotKeySpec hotKey) {
    if (!m_keySymbols) return false;
    Grab entry{id, {}, 0};
    if (usesXkbKeycodes()) {
        // The stored code names a place on the keyboard: grab the key there, whatever it prints.
        const auto keycode = xkbKeycodeForKeyCode(hotKey.keyCode);
        if (!keycode) return false;
        entry.keycodes.push_back(uint8_t(*keycode));
    } else {
        const auto keysym = keysymForKeyCode(hotKey.keyCode);
        if (!keysym) return false;
        if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_keySymbols, *keysym)) {
            for (xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL; ++c) entry.keycodes.push_back(*c);
            std::free(codes);
        }
    }
    if (entry.keycodes.empty()) return false;

    if (hotKey.carbonModifiers & hotkey_modifier::control) entry.modifiers |= XCB_MOD_MASK_CONTROL;
    if (hotKey.carbonModifiers & hotkey_modifier::shift) entry.modifiers |= XCB_MOD_MASK_SHIFT;
    if (hotKey.carbonModifiers & hotkey_modifier::option) entry.modifiers |= m_altMask;
    if (hotKey.carbonModifiers & hotkey_modifier::command) entry.modifiers |= m_superMask;

    // The server compares modifiers exactly, so a grab for Control alone would not fire with
    // CapsLock on. Each keycode is therefore grabbed four times; two keycodes make eight requests.
    const uint16_t lockVariants[] = {0, XCB_MOD_MASK_LOCK, m_numLockMask, uint16_t(XCB_MOD_MASK_LOCK | m_numLockMask)};
    std::vector<xcb_void_cookie_t> cookies;
    for (uint8_t keycode : entry.keycodes)
        for (uint16_t variant : lockVariants)
            cookies.push_back(xcb_grab_key_checked(m_connection, 0, m_root, entry.modifiers | variant, keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool refused = false;
    // All requests are sent before the first reply is awaited, and every cookie is checked, even
    // after a refusal, so that no error is left to surface in Qt's event stream.
    for (const auto& cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            refused = true;  // BadAccess: another client holds it; anything else: not grabbable
            std::free(error);
        }
    }
    if (refused) {
        // Release what was granted: a half-grabbed combination would swallow some presses.
        for (uint8_t keycode : entry.keycodes)
            for (uint16_t variant : lockVariants)
                xcb_ungrab_key(m_connection, keycode, m_root, entry.modifiers | variant);
        xcb_flush(m_connection);
        return false;
    }
    m_grabs.push_back(std::move(entry));
    return true;
}

// Rebuilds the same lock variants as grab(), so m_numLockMask must not change while grabs exist.
// The flush matters because xcb only queues the requests.
void X11HotKeyGrabber::ungrabAll() {
    if (m_grabs.empty()) return;
    const uint16_t lockVariants[] = {0, XCB_MOD_MASK_LOCK, m_numLockMask, uint16_t(XCB_MOD_MASK_LOCK | m_numLockMask)};
    for (const Grab& entry : m_grabs)
        for (uint8_t keycode : entry.keycodes)
            for (uint16_t variant : lockVariants)
                xcb_ungrab_key(m_connection, keycode, m_root, entry.modifiers | variant);
    xcb_flush(m_connection);
    m_grabs.clear();
}

bool X11HotKeyGrabber::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off before the type is
    // compared.
    const uint8_t type = event->response_type & ~0x80;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (key->event != m_root) return false;

    // Lock bits are dropped so that the state can equal the stored modifiers: with NumLock on
    // Mod2, Control gives 0x14, which becomes 0x04. Mouse button bits lie above 0xff and go too.
    const uint16_t state = key->state & kModifierBits & ~uint16_t(XCB_MOD_MASK_LOCK | m_numLockMask);
    for (Grab& entry : m_grabs) {
        bool ours = false;
        for (uint8_t code : entry.keycodes) ours = ours || code == key->detail;
        if (!ours) continue;
        if (type == XCB_KEY_RELEASE) {
            // Any release of the key ends the press, whatever modifiers are still down.
            const bool wasHeld = entry.held;
            entry.held = false;
            if (wasHeld) return true;
            continue;
        }
        // Another entry may use the same key with other modifiers, so the search goes on.
        if (state != entry.modifiers) continue;
        // Auto-repeat sends further presses while the key is held: one action per press.
        if (entry.held) return true;
        entry.held = true;
        // The callback may call ungrabAll() and destroy this entry, so the id is copied out and
        // the entry is not touched afterwards.
        const quint32 id = entry.id;
        if (m_onPressed) m_onPressed(id);
        return true;
    }
    return false;
}

}  // namespace velunt
