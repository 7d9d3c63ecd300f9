// The library's keyboard map: Escape closes the topmost thing, Ctrl+K and
// "/" focus the search, Enter opens the selection's details, Space plays,
// "[" and "]" step through the queue, F toggles the favourite, the arrows,
// Home and End move the selection.
#pragma once

#include <vector>

#include "app/toolkit/input.h"

namespace hm::app {

class App;
namespace toolkit {
class UiContext;
}

// The frame phase: the frame's key presses applied to the App.
void handle_keyboard_shortcuts(App& app, toolkit::UiContext& ui);

struct KeyPress {
    toolkit::Key key = toolkit::Key::None;
    toolkit::Modifiers modifiers;
};

// The frame's key presses in order, auto-repeats included, each with the
// modifiers it was pressed with.
std::vector<KeyPress> frame_key_presses(const toolkit::RawInput& input);

// What the map did with Escape, so the caller can end a text edit that the
// press would otherwise cancel back to its old text.
struct KeyboardOutcome {
    bool escape_handled = false;
};

// Applies the presses to the App; `text_focus` tells whether a text field
// has the keyboard, `search_focus` whether that field is the search.
KeyboardOutcome library_keyboard(App& app, const std::vector<KeyPress>& presses, bool text_focus,
                                 bool search_focus = false);

}  // namespace hm::app
