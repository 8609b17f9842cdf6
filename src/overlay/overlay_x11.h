#pragma once

// The X11 side of the overlay window: window-manager states through xcb and the input shape
// (XFixes) that decides where the window takes the pointer. Everything is a no-op off X11.

#include <QRegion>

class QWindow;

namespace velunt::OverlayX11 {

// True when the application runs on an X11 display.
bool isAvailable();

// Asks for above, sticky (all desktops), skip taskbar and skip pager. Before mapping (`mapped`
// false) the states are written into _NET_WM_STATE, which Qt merges when it maps the window; after
// mapping they are requested from the window manager.
void applyOverlayStates(QWindow* window, bool mapped);

// The window takes pointer events only inside `region` (window coordinates, logical pixels); an
// empty region lets every click through to the windows below.
void setInputRegion(QWindow* window, const QRegion& region);

// True for an xcb event that tells a window was reparented or mapped.
bool isManagementEvent(const void* xcbEvent);

}  // namespace velunt::OverlayX11
