#pragma once

// What the hot-key centre needs of the desktop: grab a key combination system-wide under an id,
// release it, and report presses of grabbed combinations. The X11 realisation lives in
// x11_hot_key_grabber.h; nothing else sees its details.

#include "settings/hot_key_spec.h"

#include <functional>
#include <memory>

namespace velunt {

class HotKeyGrabber {
public:
    virtual ~HotKeyGrabber() = default;

    // Starts delivering presses of grabbed combinations to `onPressed` (main thread), by id.
    // False when it cannot.
    virtual bool install(std::function<void(quint32 id)> onPressed) = 0;
    // Grabs `spec` under `id`; false when the desktop refuses it (another program holds it, or
    // the key cannot be expressed here).
    virtual bool grab(quint32 id, HotKeySpec spec) = 0;
    // Releases every grab.
    virtual void ungrabAll() = 0;
};

// The desktop's grabber: X11 key grabs when the application runs on an X11 display, none
// otherwise (a Wayland session, or no display at all).
std::unique_ptr<HotKeyGrabber> makeDesktopHotKeyGrabber();

}  // namespace velunt
