// Our own SDL2 platform backend for Dear ImGui 1.86.
//
// The frame's raw events are kept in the order they happened, so the
// automation hook can append events and several presses of one key in one
// frame all count for the application (read them from frame_input()).
// ImGui 1.86 has no event queue: it only sees the state at the start of a
// frame, so a press and a release in one frame would be invisible to its
// widgets. feed_imgui() therefore applies events in order until one key or
// button would change twice, and carries the rest over to the next frames.
#pragma once

#include <imgui.h>

#include <deque>
#include <string>
#include <vector>

#include "app/toolkit/keys.h"

union SDL_Event;
struct SDL_Window;

namespace hm::app::toolkit {

struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    // The platform's command key: Ctrl on Linux.
    bool command = false;
    bool operator==(const Modifiers&) const = default;
};

enum class PointerButton : int { Primary = 0, Secondary = 1, Middle = 2 };

struct RawEvent {
    enum class Type { PointerMoved, PointerButton, PointerGone, Key, Text, Scroll };
    Type type = Type::PointerMoved;
    ImVec2 pos{0, 0};  // points, for pointer events
    PointerButton button = PointerButton::Primary;
    bool pressed = false;
    Key key = Key::None;
    bool repeat = false;
    Modifiers modifiers;
    std::string text;
    ImVec2 scroll{0, 0};  // points (lines × 50 for wheels)

    static RawEvent pointer_moved(ImVec2 p);
    static RawEvent pointer_button(PointerButton b, bool pressed, ImVec2 p, Modifiers m = {});
    static RawEvent key_event(Key k, bool pressed, Modifiers m = {}, bool repeat = false);
    static RawEvent text_event(std::string t);
};

// What one frame received, in order.
struct RawInput {
    std::vector<RawEvent> events;
    std::vector<std::string> hovered_files;  // files hovering over the window
    std::vector<std::string> dropped_files;  // files dropped this frame
    // Another program drags something over the window; X tells no paths
    // before the drop, so hovered_files stays empty for it.
    bool outside_drag = false;
    Modifiers modifiers;  // state at the end of the frame
    bool focused = false;
    double time = 0;
};

// Turns SDL events into raw events; zoom divides window coordinates into
// points. Returns true when the event was input (worth a frame).
class SdlInput {
public:
    // Watches XDND messages of this window to know when files hover.
    void attach(SDL_Window* window);
    bool handle(const SDL_Event& event, float zoom, RawInput& out);
    // Whether another program's drag hovers the window (from XDND enter to
    // leave or drop, or to the next pointer motion, which no drag over the
    // window lets through). A drag of this window's own does not count.
    bool outside_drag() const { return xdnd_hovering_; }

private:
    std::vector<std::string> pending_drop_;
    unsigned long own_x_window_ = 0;
    bool xdnd_hovering_ = false;
};

// Applies raw events to ImGui's IO in order, spreading state changes of one
// key or button over several frames (see above).
class ImGuiFeeder {
public:
    // Returns true when events were carried over to a later frame.
    bool feed(ImGuiIO& io, const std::vector<RawEvent>& events);
    // The key map of io (ImGuiKey_* into our Key values); once per context.
    static void install_key_map(ImGuiIO& io);

private:
    std::deque<RawEvent> carry_;
};

// The raw input of the frame being built (after the automation hook).
const RawInput& frame_input();
void set_frame_input(RawInput input);
// Counts presses of a key in this frame (repeats included when asked).
int key_presses(Key key, bool with_repeats = true);
// Takes the first press of a key out of this frame's input (a control that
// acted on it); false when the frame has none.
bool take_key_press(Key key);

}  // namespace hm::app::toolkit
