// Keys read in the keyboard layout that is active, so shortcuts follow the
// layout the user switched to.
#pragma once

#include "app/toolkit/keys.h"

namespace hm::app::toolkit {

// What the window system read of one press.
struct KeyReading {
    char character = 0;  // the printable ASCII character it types in the active layout, 0 for none
    char latin = 0;      // what it types in the keyboard's first Latin layout, 0 for none
    bool has_latin_layout = true;
};

// The key a press reads as: the key of the character it types in the
// active layout ("/" is Slash, "." Period, "K" K). A key that types no
// such character (a letter of another script, Space, the arrows) keeps
// `named`, the key SDL named; when SDL named none (it read a Cyrillic
// layout), the key's name in the keyboard's Latin layout, and on a keyboard
// without one (ru or gr alone) the key of that place on a US keyboard
// (`sdl_scancode`), so Ctrl+A, Ctrl+K, F, "[" and "]" work in any layout.
Key key_in_layout(const KeyReading& reading, Key named, int sdl_scancode);

// The key at that place of a US keyboard: letters, digits and punctuation;
// None for any other place.
Key key_at_place(int sdl_scancode);

}  // namespace hm::app::toolkit
