#pragma once

// A global hot key as the settings store it: a virtual key code and a modifier mask in the
// classic desktop key-code scheme (the key's position on an ANSI keyboard, independent of the
// layout's letters). The X11 layer maps both to keysyms and X modifier masks.

#include <QString>
#include <Qt>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace velunt {

// Modifier bits of `HotKeySpec::carbonModifiers`.
namespace hotkey_modifier {
inline constexpr quint32 command = 256;  // Super on Linux
inline constexpr quint32 shift = 512;
inline constexpr quint32 option = 2048;  // Alt on Linux
inline constexpr quint32 control = 4096;
}  // namespace hotkey_modifier

struct HotKeySpec {
    quint32 keyCode = 0;
    quint32 carbonModifiers = 0;

    // Modifier names in the order Ctrl, Alt, Shift, Super, each followed by "+", then the key's
    // name from `hotKeyNameTable()`; a key code without a row shows as "(53)".
    QString displayString() const;

    friend bool operator==(const HotKeySpec&, const HotKeySpec&) = default;
};

// Virtual key code → key name: the 72 keys a hot key may name, built once.
const std::vector<std::pair<QString, quint32>>& hotKeyNameTable();
std::optional<QString> hotKeyName(quint32 keyCode);

// Virtual key code ↔ the key at the same place of the keyboard as an XKB key code (the Linux
// input code plus 8, what an X server with the evdev rules and Wayland compositors use). Covers
// every key of the name table and Escape (53). Matching by these codes keeps a hot key on its
// key whatever letter the layout puts there.
std::optional<quint32> xkbKeycodeForKeyCode(quint32 keyCode);
std::optional<quint32> keyCodeForXkbKeycode(quint32 xkbKeycode);

// Virtual key code ↔ the X keysym that key carries on the US layout (letters as their lower-case
// keysyms), for servers whose key codes are not XKB's. Covers every key of the name table and
// Escape (53); any other key code has no keysym.
std::optional<quint32> keysymForKeyCode(quint32 keyCode);
// Accepts upper- and lower-case letter keysyms alike.
std::optional<quint32> keyCodeForKeysym(quint32 keysym);

// For the hot-key recorder: a Qt key and keyboard modifiers as a virtual key code and mask.
// Meta (Super) gives command, Alt option, Control control, Shift shift.
std::optional<quint32> keyCodeForQtKey(int qtKey);
quint32 carbonModifiersFor(Qt::KeyboardModifiers modifiers);

}  // namespace velunt
