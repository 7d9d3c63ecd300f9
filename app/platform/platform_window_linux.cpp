// The window's maximised state as the window manager keeps it. Kept apart
// from the other platform sources for the X11 headers and their macros.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>

#include "app/platform/platform.h"

namespace hm::app::platform {

namespace {

struct X11Window {
    Display* display = nullptr;
    Window window = 0;
};

X11Window x11_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
    return {info.info.x11.display, info.info.x11.window};
}

}  // namespace

std::optional<bool> window_maximized(SDL_Window* window) {
    const X11Window x = x11_of(window);
    if (!x.display) return std::nullopt;
    const Atom state = XInternAtom(x.display, "_NET_WM_STATE", False);
    const Atom vert = XInternAtom(x.display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    const Atom horz = XInternAtom(x.display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x.display, x.window, state, 0, 1024, False, XA_ATOM, &type, &format, &count,
                           &after, &data) != Success)
        return std::nullopt;
    bool v = false, h = false;
    if (data && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            v = v || atoms[i] == vert;
            h = h || atoms[i] == horz;
        }
    }
    if (data) XFree(data);
    return v && h;
}

bool request_window_maximized(SDL_Window* window, bool maximized) {
    const X11Window x = x11_of(window);
    if (!x.display) return false;
    // A window that is not shown has no window manager's state to change.
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x.display, x.window, &attributes) || attributes.map_state != IsViewable)
        return false;
    // The window manager's own request (EWMH), as SDL sends it for a mapped
    // window.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = x.window;
    ev.xclient.message_type = XInternAtom(x.display, "_NET_WM_STATE", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = maximized ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
    ev.xclient.data.l[1] = long(XInternAtom(x.display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    ev.xclient.data.l[2] = long(XInternAtom(x.display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    ev.xclient.data.l[3] = 1;  // from an application
    XSendEvent(x.display, DefaultRootWindow(x.display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(x.display);
    return true;
}

}  // namespace hm::app::platform
