// The window's maximised state as the window manager keeps it, and raising
// another program's window. Kept apart from the other platform sources for
// the X11 headers and their macros.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// ---- another program's window ----

namespace {

// The first 32-bit value of a window's property, if it has one.
std::optional<unsigned long> cardinal_property(Display* display, Window window, Atom property, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data && format == 32 && count >= 1)
        value = reinterpret_cast<const unsigned long*>(data)[0];
    if (data) XFree(data);
    return value;
}

bool has_class(Display* display, Window window, const std::string& window_class) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return false;
    const bool same = (hint.res_class && window_class == hint.res_class) ||
                      (hint.res_name && window_class == hint.res_name);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return same;
}

// The top-level windows: the window manager's list of its clients, else
// (no window manager) the root's children.
std::vector<Window> top_level_windows(Display* display, Window root, bool& managed) {
    std::vector<Window> out;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    managed = XGetWindowProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 1 << 16,
                                 False, XA_WINDOW, &actual, &format, &count, &after, &data) == Success &&
              data && format == 32;
    if (managed) {
        const auto* windows = reinterpret_cast<const unsigned long*>(data);
        out.assign(windows, windows + count);
    }
    if (data) XFree(data);
    if (managed) return out;
    Window root_back = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, root, &root_back, &parent, &children, &n)) out.assign(children, children + n);
    if (children) XFree(children);
    return out;
}

}  // namespace

bool raise_window_of_process(int64_t pid, const std::string& window_class) {
    if (pid <= 0) return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    // A window may go while it is looked at; Xlib's own handler would end
    // this process for that.
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window root = DefaultRootWindow(display);
    bool managed = false;
    std::optional<Window> found;
    const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    for (Window w : top_level_windows(display, root, managed)) {
        const auto owner = cardinal_property(display, w, wm_pid, XA_CARDINAL);
        if (!owner || int64_t(*owner) != pid || !has_class(display, w, window_class)) continue;
        // A window that was never shown (the automation mode's) stays so.
        XWindowAttributes attributes{};
        if (!managed &&
            (!XGetWindowAttributes(display, w, &attributes) || attributes.map_state != IsViewable))
            continue;
        found = w;
        break;
    }
    if (found && managed) {
        // The window manager's own request (EWMH); it also brings a
        // minimised window back. Sent as a direct request of the user, who
        // has just started the program.
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = *found;
        ev.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2;
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else if (found) {
        XRaiseWindow(display, *found);
        XSetInputFocus(display, *found, RevertToParent, CurrentTime);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return found.has_value();
}

}  // namespace hm::app::platform
