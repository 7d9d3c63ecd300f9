/*
 * Carries input from SDL to the application and to ImGui. SdlInput turns each SDL event into raw
 * events in a RawInput, helped by a layout reading that arrives just ahead of its key event and by
 * a record of held keys. The frame's input is stored once per process, where key_presses() counts
 * presses and take_key_press() removes them. ImGuiFeeder replays raw events into ImGui's state and
 * keeps a queue between calls, so the same feeder has to serve a context from frame to frame.
 */
#include "app/toolkit/input.h"

#include <SDL.h>

#include <algorithm>
#include <cfloat>
#include <map>
#include <set>
#include <utility>

#include "app/platform/keyboard_layout.h"
#include "app/platform/platform.h"
#include "app/toolkit/layout_key.h"

namespace hm::app::toolkit {

RawEvent RawEvent::pointer_moved(ImVec2 p) {
    RawEvent e;
    e.type = Type::PointerMoved;
    e.pos = p;
    return e;
}

RawEvent RawEvent::pointer_button(PointerButton b, bool pressed, ImVec2 p, Modifiers m) {
    RawEvent e;
    e.type = Type::PointerButton;
    e.button = b;
    e.pressed = pressed;
    e.pos = p;
    e.modifiers = m;
    return e;
}

RawEvent RawEvent::key_event(Key k, bool pressed, Modifiers m, bool repeat) {
    RawEvent e;
    e.type = Type::Key;
    e.key = k;
    e.pressed = pressed;
    e.modifiers = m;
    e.repeat = repeat;
    return e;
}

RawEvent RawEvent::text_event(std::string t) {
    RawEvent e;
    e.type = Type::Text;
    e.text = std::move(t);
    return e;
}

namespace {

Modifiers modifiers_of(uint16_t mod) {
    Modifiers m;
    m.alt = (mod & KMOD_ALT) != 0;
    m.ctrl = (mod & KMOD_CTRL) != 0;
    m.shift = (mod & KMOD_SHIFT) != 0;
    // Command mirrors Ctrl here, so a shortcut that tests either one sees the same key.
    m.command = m.ctrl;
    return m;
}

bool button_of(uint8_t sdl_button, PointerButton& out) {
    switch (sdl_button) {
        case SDL_BUTTON_LEFT:
            out = PointerButton::Primary;
            return true;
        case SDL_BUTTON_RIGHT:
            out = PointerButton::Secondary;
            return true;
        case SDL_BUTTON_MIDDLE:
            out = PointerButton::Middle;
            return true;
        default:
            return false;
    }
}

// The window system's reading of the key event SDL is about to send, and
// the key each held key was pressed as, so that its release matches. One
// keyboard and one window per process; main thread only.
struct LayoutReading {
    bool pending = false, pressed = false;
    KeyReading key;
    // Keyed by scancode, which names the physical key and so stays the same when the layout
    // changes between press and release.
    std::map<int, Key> held;
};
LayoutReading& layout_reading() {
    static LayoutReading reading;
    return reading;
}

}  // namespace

void SdlInput::attach(SDL_Window* window) {
    own_x_window_ = platform::xdnd_attach(window);
}

bool SdlInput::handle(const SDL_Event& ev, float zoom, RawInput& out) {
    // A zoom of zero or less counts as 1, which avoids dividing by zero. With a zoom of 2, a
    // pointer at x = 300 in the window becomes 150 points.
    float z = zoom > 0 ? zoom : 1.0f;
    LayoutReading& layout = layout_reading();
    // A reading holds only for the key event that comes right after it.
    const bool layout_pending = std::exchange(layout.pending, false);
    switch (ev.type) {
        case SDL_SYSWMEVENT: {
            // The reading is only stored, and false is returned, because the key event that
            // follows is the one that produces input.
            if (const platform::LayoutKey lk = platform::layout_key(ev); lk.key_event) {
                layout.pending = true;
                layout.pressed = lk.pressed;
                layout.key = {lk.character, lk.latin, lk.has_latin_layout};
                return false;
            }
            unsigned long source = 0;
            using platform::XdndMessage;
            switch (platform::xdnd_message(ev, source)) {
                case XdndMessage::Enter:
                    // A drag that started in this program still returns true but does not count as
                    // hovering, so its Position messages below return false.
                    xdnd_hovering_ = !platform::is_own_drag_source(source);
                    return true;
                case XdndMessage::Leave:
                case XdndMessage::Drop:
                    xdnd_hovering_ = false;
                    return true;
                case XdndMessage::Position:
                    return xdnd_hovering_;
                case XdndMessage::Other:
                    return false;
            }
            return false;
        }
        case SDL_MOUSEMOTION:
            // A drag over the window holds the pointer; motion here means
            // it has ended, even when its Leave never came.
            xdnd_hovering_ = false;
            out.events.push_back(RawEvent::pointer_moved(ImVec2(ev.motion.x / z, ev.motion.y / z)));
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            PointerButton b;
            if (!button_of(ev.button.button, b)) return false;
            out.events.push_back(RawEvent::pointer_button(b, ev.type == SDL_MOUSEBUTTONDOWN,
                                                          ImVec2(ev.button.x / z, ev.button.y / z),
                                                          modifiers_of(SDL_GetModState())));
            return true;
        }
        case SDL_MOUSEWHEEL: {
            RawEvent e;
            e.type = RawEvent::Type::Scroll;
            float dx = ev.wheel.preciseX, dy = ev.wheel.preciseY;
            // A flipped wheel reports reversed values, and negating them gives both settings the
            // same sign.
            if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dx = -dx, dy = -dy;
            // One wheel line becomes 50 points. feed() divides by the same 50 to give ImGui lines
            // again, so the two numbers have to change together.
            e.scroll = ImVec2(dx * 50.0f, dy * 50.0f);
            e.modifiers = modifiers_of(SDL_GetModState());
            out.events.push_back(e);
            return true;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            Key k = key_from_sdl(ev.key.keysym.sym, ev.key.keysym.scancode);
            const int scancode = ev.key.keysym.scancode;
            if (ev.type == SDL_KEYDOWN) {
                // The layout reading is used for presses only. A release takes the key recorded at
                // its press, so a key that went down as one value cannot come up as another and
                // leave the first one held.
                if (layout_pending && layout.pressed) k = key_in_layout(layout.key, k, scancode);
                layout.held[scancode] = k;
            } else if (auto held = layout.held.find(scancode); held != layout.held.end()) {
                k = held->second;
                layout.held.erase(held);
            }
            // Set before the test for Key::None, so a key without a value of its own still updates
            // the modifier state, though it adds no event.
            out.modifiers = modifiers_of(ev.key.keysym.mod);
            if (k == Key::None) return true;
            out.events.push_back(RawEvent::key_event(k, ev.type == SDL_KEYDOWN,
                                                     modifiers_of(ev.key.keysym.mod), ev.key.repeat != 0));
            return true;
        }
        case SDL_TEXTINPUT:
            out.events.push_back(RawEvent::text_event(ev.text.text));
            return true;
        case SDL_WINDOWEVENT:
            if (ev.window.event == SDL_WINDOWEVENT_LEAVE) {
                RawEvent e;
                e.type = RawEvent::Type::PointerGone;
                out.events.push_back(e);
            }
            if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) out.modifiers = {};
            return true;
        case SDL_DROPBEGIN:
            xdnd_hovering_ = false;
            pending_drop_.clear();
            return true;
        case SDL_DROPFILE:
            // SDL hands over ownership of the path: it is copied into the list first and then
            // freed.
            if (ev.drop.file) {
                out.dropped_files.emplace_back(ev.drop.file);
                SDL_free(ev.drop.file);
            }
            return true;
        case SDL_DROPTEXT:
            // Dropped text is not a file; SDL hands over the copy to free.
            SDL_free(ev.drop.file);
            return true;
        case SDL_DROPCOMPLETE:
            return true;
        default:
            return false;
    }
}

// ImGui looks up its own keys through KeyMap as indices into KeysDown, and feed() writes KeysDown
// at int(Key). The two have to agree, so a key that ImGui widgets should react to needs an entry
// here. Both Enter keys share one value.
void ImGuiFeeder::install_key_map(ImGuiIO& io) {
    auto map = [&](ImGuiKey k, Key ours) { io.KeyMap[k] = int(ours); };
    map(ImGuiKey_Tab, Key::Tab);
    map(ImGuiKey_LeftArrow, Key::ArrowLeft);
    map(ImGuiKey_RightArrow, Key::ArrowRight);
    map(ImGuiKey_UpArrow, Key::ArrowUp);
    map(ImGuiKey_DownArrow, Key::ArrowDown);
    map(ImGuiKey_PageUp, Key::PageUp);
    map(ImGuiKey_PageDown, Key::PageDown);
    map(ImGuiKey_Home, Key::Home);
    map(ImGuiKey_End, Key::End);
    map(ImGuiKey_Insert, Key::Insert);
    map(ImGuiKey_Delete, Key::Delete);
    map(ImGuiKey_Backspace, Key::Backspace);
    map(ImGuiKey_Space, Key::Space);
    map(ImGuiKey_Enter, Key::Enter);
    map(ImGuiKey_Escape, Key::Escape);
    map(ImGuiKey_KeyPadEnter, Key::Enter);
    map(ImGuiKey_A, Key::A);
    map(ImGuiKey_C, Key::C);
    map(ImGuiKey_V, Key::V);
    map(ImGuiKey_X, Key::X);
    map(ImGuiKey_Y, Key::Y);
    map(ImGuiKey_Z, Key::Z);
}

// Each early return leaves the current event at the front of the queue, and the next call starts
// with it. If A is pressed and released in one frame, the first call applies the press and returns
// true, and the second applies the release. Events behind a waiting one wait too, even for other
// keys, which keeps their order.
bool ImGuiFeeder::feed(ImGuiIO& io, const std::vector<RawEvent>& events) {
    // New events go behind those carried over, so older input is applied first.
    for (const auto& e : events) carry_.push_back(e);
    std::set<int> keys_changed;
    bool buttons_changed[3] = {false, false, false};
    bool any_button_changed = false;

    auto apply_modifiers = [&](const Modifiers& m) {
        io.KeyCtrl = m.ctrl || m.command;
        io.KeyShift = m.shift;
        io.KeyAlt = m.alt;
        io.KeySuper = false;
    };

    while (!carry_.empty()) {
        const RawEvent& e = carry_.front();
        switch (e.type) {
            case RawEvent::Type::PointerMoved:
                // A move after a press or release in the same frame would
                // make ImGui see the button change at the wrong place.
                if (any_button_changed) return true;
                io.MousePos = e.pos;
                break;
            case RawEvent::Type::PointerGone:
                if (any_button_changed) return true;
                io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
                break;
            case RawEvent::Type::PointerButton: {
                int b = int(e.button);
                // Any second event for a button that already changed in this call waits, since
                // ImGui would see only the last state.
                if (buttons_changed[b]) return true;
                if (io.MouseDown[b] != e.pressed) {
                    buttons_changed[b] = true;
                    any_button_changed = true;
                }
                io.MouseDown[b] = e.pressed;
                io.MousePos = e.pos;
                apply_modifiers(e.modifiers);
                break;
            }
            case RawEvent::Type::Key: {
                int k = int(e.key);
                // Keeps the index inside KeysDown, which has 512 entries, and skips Key::None. The
                // break leaves only the switch, so the event is still removed from the queue
                // below.
                if (k <= 0 || k >= 512) break;
                // A repeat is dropped only while ImGui already has the key down; otherwise it
                // counts as the press.
                if (e.pressed && e.repeat && io.KeysDown[k]) break;  // ImGui repeats on its own
                if (keys_changed.count(k)) return true;
                if (io.KeysDown[k] != e.pressed) keys_changed.insert(k);
                io.KeysDown[k] = e.pressed;
                apply_modifiers(e.modifiers);
                break;
            }
            case RawEvent::Type::Text:
                io.AddInputCharactersUTF8(e.text.c_str());
                break;
            case RawEvent::Type::Scroll:
                // Added rather than assigned, so several wheel events in one frame sum up: two of
                // 50 points each give 2 lines.
                io.MouseWheel += e.scroll.y / 50.0f;
                io.MouseWheelH += e.scroll.x / 50.0f;
                break;
        }
        carry_.pop_front();
    }
    return false;
}

namespace {
RawInput& frame_input_storage() {
    static RawInput input;
    return input;
}
}  // namespace

const RawInput& frame_input() {
    return frame_input_storage();
}
// Replaces the contents of the one stored object, so a reference obtained earlier from
// frame_input() shows the new frame.
void set_frame_input(RawInput input) {
    frame_input_storage() = std::move(input);
}

bool take_key_press(Key key) {
    auto& events = frame_input_storage().events;
    for (auto it = events.begin(); it != events.end(); ++it)
        if (it->type == RawEvent::Type::Key && it->key == key && it->pressed) {
            // Erasing invalidates the iterator, hence the immediate return. Only one press goes, a
            // repeat counting as one; the key's release and any later presses stay in the list.
            events.erase(it);
            return true;
        }
    return false;
}

int key_presses(Key key, bool with_repeats) {
    int n = 0;
    for (const auto& e : frame_input().events)
        if (e.type == RawEvent::Type::Key && e.key == key && e.pressed && (with_repeats || !e.repeat)) ++n;
    return n;
}

}  // namespace hm::app::toolkit
