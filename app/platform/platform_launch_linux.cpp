// The end of a launch that the desktop announced (the freedesktop startup
// notification): the launcher shows the program as starting until the
// program says its window is there.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/platform/platform.h"

namespace hm::app::platform {

std::string startup_remove_message(const std::string& id) {
    // Values are quoted; a quote or a backslash inside is escaped.
    std::string quoted;
    for (char c : id) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return "remove: ID=\"" + quoted + "\"";
}

void complete_startup_notification(SDL_Window* window) {
    const char* env = std::getenv("DESKTOP_STARTUP_ID");
    if (!env || !*env) return;
    const std::string id(env);
    // The programs started from here (the file dialog, the file manager)
    // are launches of their own, not the end of this one.
    unsetenv("DESKTOP_STARTUP_ID");
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    const Window own = info.info.x11.window;
    // The window tells the window manager which launch it belongs to.
    XChangeProperty(display, own, XInternAtom(display, "_NET_STARTUP_ID", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(id.data()), int(id.size()));
    // The message goes to the root window in pieces of 20 bytes, its
    // terminating nul included, the first as _NET_STARTUP_INFO_BEGIN.
    const std::string message = startup_remove_message(id);
    const Window root = DefaultRootWindow(display);
    const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
    const size_t total = message.size() + 1;
    for (size_t at = 0; at < total; at += 20) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.display = display;
        ev.xclient.window = own;
        ev.xclient.message_type = at == 0 ? begin : more;
        ev.xclient.format = 8;
        std::memcpy(ev.xclient.data.b, message.c_str() + at, std::min<size_t>(20, total - at));
        XSendEvent(display, root, False, PropertyChangeMask, &ev);
    }
    XFlush(display);
}

}  // namespace hm::app::platform
