// Keys read in the keyboard layout that is active, so shortcuts follow the
// layout the user switched to.
#pragma once

#include "app/toolkit/keys.h"

namespace hm::app::toolkit {

// The key a press reads as, given the printable character it types in the
// active layout (0 for none): the key of that character ("/" is Slash, "."
// Period, "K" K). A key that types no such character (a letter of another
// script, Space, the arrows) keeps `named`, the key SDL named, so Ctrl+K
// and F still work in a Cyrillic layout.
Key key_in_layout(char character, Key named);

}  // namespace hm::app::toolkit
