// The X key event carries the active layout (its group), and Xkb reads the
// key's symbol in it and in the keyboard's other layouts.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "app/platform/keyboard_layout.h"

namespace hm::app::platform {

namespace {

char printable(KeySym sym) {
    // Symbols of printable ASCII are the characters themselves.
    return sym >= 0x21 && sym <= 0x7E ? char(sym) : 0;
}

// A layout is Latin when more of its keys give a Latin letter at their
// first level than give a symbol beyond Latin-1 (a Cyrillic, Greek or
// Hebrew letter). Counting the whole layout, rather than looking for any
// Latin letter, keeps a key or two remapped by hand from making a
// Cyrillic layout Latin.
bool latin_layout(Display* display, int group, int min_code, int max_code) {
    int latin = 0, other = 0;
    for (int code = min_code; code <= max_code; ++code) {
        const KeySym sym = XkbKeycodeToKeysym(display, KeyCode(code), group, 0);
        if (sym >= XK_a && sym <= XK_z)
            ++latin;
        else if ((sym >= 0x100 && sym < 0xFD00) || (sym >= 0x01000100 && sym <= 0x0110FFFF))
            ++other;
    }
    return latin > other;
}

}  // namespace

LayoutKey layout_key(const SDL_Event& ev) {
    LayoutKey out;
    if (ev.type != SDL_SYSWMEVENT) return out;
    const SDL_SysWMmsg* msg = ev.syswm.msg;
    if (!msg || msg->subsystem != SDL_SYSWM_X11) return out;
    XEvent xe = msg->msg.x11.event;
    if (xe.type != KeyPress && xe.type != KeyRelease) return out;
    out.key_event = true;
    out.pressed = xe.type == KeyPress;
    Display* display = xe.xkey.display;
    const KeyCode code = KeyCode(xe.xkey.keycode);
    KeySym sym = NoSymbol;
    unsigned int consumed = 0;
    if (XkbLookupKeySym(display, code, xe.xkey.state, &consumed, &sym)) out.character = printable(sym);
    // Only a key that gives no ASCII character needs its Latin name.
    if (out.character || !out.pressed) return out;
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    out.has_latin_layout = false;
    for (int group = 0; group < XkbNumKbdGroups; ++group)
        if (latin_layout(display, group, min_code, max_code)) {
            out.has_latin_layout = true;
            out.latin = printable(XkbKeycodeToKeysym(display, code, group, 0));
            break;
        }
    return out;
}

}  // namespace hm::app::platform
