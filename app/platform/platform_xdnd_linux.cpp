// XDND messages seen through SDL's window-manager events: they tell when
// another program drags files over the window (SDL reports only the drop).
// Kept apart from the other platform sources for the X11 headers and their
// macros.
#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <vector>

#include "app/platform/platform.h"

namespace hm::app::platform {

namespace {

// Written on the main thread only (attach and the drag-out start).
std::vector<unsigned long>& own_drag_sources() {
    static std::vector<unsigned long> windows;
    return windows;
}

}  // namespace

bool is_own_drag_source(unsigned long window) {
    const auto& own = own_drag_sources();
    return std::find(own.begin(), own.end(), window) != own.end();
}

void add_own_drag_source(unsigned long window) {
    if (window && !is_own_drag_source(window)) own_drag_sources().push_back(window);
}

unsigned long xdnd_attach(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    add_own_drag_source(info.info.x11.window);
    return info.info.x11.window;
}

XdndMessage xdnd_message(const SDL_Event& ev, unsigned long& source) {
    if (ev.type != SDL_SYSWMEVENT) return XdndMessage::Other;
    const SDL_SysWMmsg* msg = ev.syswm.msg;
    if (!msg || msg->subsystem != SDL_SYSWM_X11) return XdndMessage::Other;
    const XEvent& xe = msg->msg.x11.event;
    if (xe.type != ClientMessage) return XdndMessage::Other;
    Display* d = xe.xclient.display;
    static const Atom enter = XInternAtom(d, "XdndEnter", False);
    static const Atom position = XInternAtom(d, "XdndPosition", False);
    static const Atom leave = XInternAtom(d, "XdndLeave", False);
    static const Atom drop = XInternAtom(d, "XdndDrop", False);
    Atom type = xe.xclient.message_type;
    source = (unsigned long)xe.xclient.data.l[0];
    if (type == enter) return XdndMessage::Enter;
    if (type == position) return XdndMessage::Position;
    if (type == leave) return XdndMessage::Leave;
    if (type == drop) return XdndMessage::Drop;
    return XdndMessage::Other;
}

}  // namespace hm::app::platform
