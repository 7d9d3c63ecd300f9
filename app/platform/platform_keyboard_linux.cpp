// The X key event carries the active layout (its group), and Xkb reads the
// key's symbol in it.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/XKBlib.h>

#include "app/platform/keyboard_layout.h"

namespace hm::app::platform {

LayoutKey layout_key(const SDL_Event& ev) {
    LayoutKey out;
    if (ev.type != SDL_SYSWMEVENT) return out;
    const SDL_SysWMmsg* msg = ev.syswm.msg;
    if (!msg || msg->subsystem != SDL_SYSWM_X11) return out;
    XEvent xe = msg->msg.x11.event;
    if (xe.type != KeyPress && xe.type != KeyRelease) return out;
    out.key_event = true;
    out.pressed = xe.type == KeyPress;
    KeySym sym = NoSymbol;
    unsigned int consumed = 0;
    if (!XkbLookupKeySym(xe.xkey.display, KeyCode(xe.xkey.keycode), xe.xkey.state, &consumed, &sym))
        return out;
    // Symbols of printable ASCII are the characters themselves.
    if (sym >= 0x21 && sym <= 0x7E) out.character = char(sym);
    return out;
}

}  // namespace hm::app::platform
