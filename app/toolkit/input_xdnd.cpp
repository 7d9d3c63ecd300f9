// XDND messages seen through SDL's window-manager events: they tell when
// another program drags files over the window (SDL reports only the drop).
#include <SDL.h>
#include <SDL_syswm.h>

namespace hm::app::toolkit {

enum class XdndMessage { Other, Enter, Position, Leave, Drop };

// Returns the X window's id, or 0 when there is no window or it is not an X11 one. It also enables
// window-manager events, which SDL leaves off by default and without which no XDND message
// arrives.
unsigned long xdnd_attach(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL requires the version to be filled in before the query.
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    return info.info.x11.window;
}

XdndMessage xdnd_message(const SDL_Event& ev, unsigned long& source) {
    const SDL_SysWMmsg* msg = ev.syswm.msg;
    if (!msg || msg->subsystem != SDL_SYSWM_X11) return XdndMessage::Other;
    const XEvent& xe = msg->msg.x11.event;
    if (xe.type != ClientMessage) return XdndMessage::Other;
    Display* d = xe.xclient.display;
    // Looked up once, on the first client message, since an atom keeps its value while the X
    // server runs.
    static const Atom enter = XInternAtom(d, "XdndEnter", False);
    static const Atom position = XInternAtom(d, "XdndPosition", False);
    static const Atom leave = XInternAtom(d, "XdndLeave", False);
    static const Atom drop = XInternAtom(d, "XdndDrop", False);
    Atom type = xe.xclient.message_type;
    // XDND puts the sending window here. Other client messages set it too, so it means something
    // only when the result is not Other.
    source = (unsigned long)xe.xclient.data.l[0];
    if (type == enter) return XdndMessage::Enter;
    if (type == position) return XdndMessage::Position;
    if (type == leave) return XdndMessage::Leave;
    if (type == drop) return XdndMessage::Drop;
    return XdndMessage::Other;
}

}  // namespace hm::app::toolkit
