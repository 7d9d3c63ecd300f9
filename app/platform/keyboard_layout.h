// What a key gives in the keyboard layout that is active now.
#pragma once

union SDL_Event;

namespace hm::app::platform {

struct LayoutKey {
    bool key_event = false;  // the event is a key press or release of the window system
    bool pressed = false;
    char character = 0;  // the printable ASCII character the key gives now, 0 for none
    // What the key gives at its first level in the keyboard's first Latin
    // layout (us in "us,ru"), 0 for none; and whether the keyboard has a
    // Latin layout at all ("ru" or "gr" alone has none).
    char latin = 0;
    bool has_latin_layout = true;
};

// Reads a window-system key event (an SDL window-manager event, which SDL
// sends just before its own key event for the same key) in the layout that
// is active, at the level its modifiers choose. SDL reads the layout once,
// so after a switch (us to ru, say) its own key names still follow the
// first layout.
LayoutKey layout_key(const SDL_Event& event);

}  // namespace hm::app::platform
