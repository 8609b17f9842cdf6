/*
 * Talks to the X server over the connection Qt already holds, and does nothing where there is
 * none. Window states take one of two routes: before mapping they are merged into the window's own
 * properties, afterwards they are sent as messages to the root window. The input region is scaled
 * from logical to device pixels and set as the window's input shape. Functions that change
 * something end with a flush, so their requests leave at once.
 */
#include "overlay/overlay_x11.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velunt::OverlayX11 {

namespace {
// Null without a QGuiApplication or when Qt runs on another platform. The connection belongs to Qt
// and must not be closed here.
xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Blocks for one round trip per call. An unknown name is created by the server, so XCB_ATOM_NONE
// means the request itself failed.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t a = reply->atom;
    free(reply);
    return a;
}

bool xfixesReady(xcb_connection_t* c) {
    // Asked once and kept for the life of the process. XFixes expects a client to negotiate the
    // version before its other requests, and regions exist from version 2 on.
    static bool ready = [c] {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
        if (!ext || !ext->present) return false;
        xcb_xfixes_query_version_reply_t* v =
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr);
        const bool ok = v && v->major_version >= 2;
        free(v);
        return ok;
    }();
    return ready;
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!g) return XCB_WINDOW_NONE;
    const xcb_window_t root = g->root;
    free(g);
    return root;
}
}  // namespace

bool isManagementEvent(const void* xcbEvent) {
    const auto* event = static_cast<const xcb_generic_event_t*>(xcbEvent);
    // The top bit marks an event sent by another client; clearing it makes 0x93 count as 0x13, the
    // same map event.
    const uint8_t type = event->response_type & ~0x80;
    return type == XCB_REPARENT_NOTIFY || type == XCB_MAP_NOTIFY;
}

bool isAvailable() { return connection() != nullptr; }

void applyOverlayStates(QWindow* window, bool mapped) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    const xcb_window_t w = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    const std::vector<xcb_atom_t> wanted = {atom(c, "_NET_WM_STATE_ABOVE"), atom(c, "_NET_WM_STATE_STICKY"),
                                            atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    const xcb_atom_t netWmDesktop = atom(c, "_NET_WM_DESKTOP");
    const uint32_t allDesktops = 0xFFFFFFFF;

    if (!mapped) {
        std::vector<xcb_atom_t> states;
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, netWmState, XCB_ATOM_ATOM, 0, 1024), nullptr);
        // An absent property comes back with another type and format, which leaves `states` empty.
        if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            // The length is in bytes and an atom takes four: 16 bytes are 4 atoms.
            states.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        free(reply);
        // Appends just what is missing, so states already set survive the replace below and none
        // is listed twice.
        for (xcb_atom_t a : wanted)
            if (std::find(states.begin(), states.end(), a) == states.end()) states.push_back(a);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netWmState, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(states.size()), states.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netWmDesktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    } else {
        const xcb_window_t root = rootOf(c, w);
        auto send = [&](xcb_atom_t type, uint32_t d0, uint32_t d1, uint32_t d2) {
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = w;
            event.type = type;
            event.data.data32[0] = d0;
            event.data.data32[1] = d1;
            event.data.data32[2] = d2;
            event.data.data32[3] = 1;  // normal application
            // Window managers select these masks on the root window, which is how the request
            // reaches them.
            xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                           reinterpret_cast<const char*>(&event));
        };
        const uint32_t add = 1;
        // One _NET_WM_STATE message carries at most two states, so four need two messages.
        send(netWmState, add, wanted[0], wanted[1]);
        send(netWmState, add, wanted[2], wanted[3]);
        send(netWmDesktop, allDesktops, 0, 0);
    }
    xcb_flush(c);
}

void setInputRegion(QWindow* window, const QRegion& region) {
    xcb_connection_t* c = connection();
    if (!c || !window || !xfixesReady(c)) return;
    const qreal dpr = window->devicePixelRatio();
    std::vector<xcb_rectangle_t> rects;
    // An empty region adds no rectangles, and a shape without rectangles takes no pointer input at
    // all.
    for (const QRect& r : region) {
        const QRect s(QPoint(qRound(r.x() * dpr), qRound(r.y() * dpr)), QSize(qRound(r.width() * dpr), qRound(r.height() * dpr)));
        rects.push_back({static_cast<int16_t>(s.x()), static_cast<int16_t>(s.y()), static_cast<uint16_t>(s.width()),
                         static_cast<uint16_t>(s.height())});
    }
    const xcb_xfixes_region_t xregion = xcb_generate_id(c);
    xcb_xfixes_create_region(c, xregion, static_cast<uint32_t>(rects.size()), rects.data());
    xcb_xfixes_set_window_shape_region(c, static_cast<xcb_window_t>(window->winId()), XCB_SHAPE_SK_INPUT, 0, 0, xregion);
    // The window keeps its own copy of the shape, so the region can go at once.
    xcb_xfixes_destroy_region(c, xregion);
    xcb_flush(c);
}

}  // namespace velunt::OverlayX11
