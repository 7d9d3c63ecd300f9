/*
 * Turns the frame's key presses into actions on the App: closing things, focusing the search,
 * moving the selection and controlling playback. handle_keyboard_shortcuts works out from ImGui
 * whether a text field has the keyboard, then passes the presses to library_keyboard, which works
 * on the App and its arguments and needs no ImGui state of its own. Escape and the search shortcut
 * with K are looked at before the test that blocks plain keys, so they work while the user types.
 * The selection is an index into the shown sound list, so it is checked against the list's size
 * before a sound is read through it.
 */
#include "app/library/keyboard.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/library/detail.h"
#include "app/library/library_page.h"
#include "app/shell/app.h"
#include "app/shell/playback.h"
#include "app/shell/window_alert.h"

namespace hm::app {

using toolkit::Key;

std::vector<KeyPress> frame_key_presses(const toolkit::RawInput& input) {
    std::vector<KeyPress> presses;
    for (const auto& e : input.events)
        if (e.type == toolkit::RawEvent::Type::Key && e.pressed) presses.push_back({e.key, e.modifiers});
    return presses;
}

namespace {

bool library_view(const App& app) {
    return app.view.kind != View::Kind::Converter && app.view.kind != View::Kind::Settings;
}

// The first step of the Escape chain that applies; false when none did.
bool escape(App& app, bool text_focus, bool search_focus) {
    // The steps run from the topmost thing down, and each press undoes one of them. A busy dialog
    // stays open and lets the press go on to the next steps.
    if (app.confirm_dialog && !app.confirm_dialog->busy) {
        close_confirm_dialog(app);
        return true;
    }
    if (app.library.context_menu) {
        app.library.context_menu.reset();
        return true;
    }
    if (app.library.import_popover_open) {
        app.library.import_popover_open = false;
        app.library.import_link_mode = false;
        app.library.import_link_text.clear();
        return true;
    }
    if (app.library.detail) {
        close_detail(app);
        return true;
    }
    // The list still shows the results of the old search, so clearing the text has to ask for a
    // new one.
    if (text_focus && !app.library.search_text.empty()) {
        app.library.search_text.clear();
        request_sound_list(app);
        return true;
    }
    // An emptied search field stays empty: its own Escape would put back
    // what it held when it took the keyboard.
    return search_focus;
}

// The scroll request goes with every move, so a selection that leaves the visible part is brought
// back into view.
void select(App& app, size_t index) {
    app.library.selection.index = index;
    app.library.scroll_to_selection = true;
}

void move_selection(App& app, Key key) {
    const size_t n = app.library.sounds.size();
    if (!library_view(app) || n == 0) return;
    const bool home_end = key == Key::Home || key == Key::End;
    // With nothing selected, an arrow picks the first sound, whatever its direction, and Home and
    // End do nothing.
    if (!app.library.selection.index) {
        if (!home_end) select(app, 0);
        return;
    }
    // Up and Down step by a whole row: one sound in the list view, grid_columns in the grid. The
    // minimum of 1 keeps the step from being zero.
    const int64_t c =
        app.settings.view_mode == "list" ? 1 : int64_t(std::max<size_t>(app.library.grid_columns, 1));
    // Signed, so that a step above the first row becomes negative instead of wrapping round. The
    // clamp at the end takes it back: index 2 in four columns goes up to -2 and lands on 0, and
    // index 8 of 10 sounds goes down to 12 and lands on 9.
    const int64_t i = int64_t(*app.library.selection.index);
    int64_t to = i;
    switch (key) {
        case Key::ArrowDown:
            to = i + c;
            break;
        case Key::ArrowUp:
            to = i - c;
            break;
        case Key::ArrowRight:
            to = i + 1;
            break;
        case Key::ArrowLeft:
            to = i - 1;
            break;
        case Key::Home:
            to = 0;
            break;
        case Key::End:
            to = int64_t(n) - 1;
            break;
        default:
            break;
    }
    select(app, size_t(std::clamp<int64_t>(to, 0, int64_t(n) - 1)));
}

// The list can shrink under a selection, so an index past its end counts as no sound. The result
// is a copy, which stays valid if the action taken on it changes the list.
std::optional<Sound> selected_sound(const App& app) {
    if (app.library.selection.index && *app.library.selection.index < app.library.sounds.size())
        return app.library.sounds[*app.library.selection.index];
    return std::nullopt;
}

}  // namespace

KeyboardOutcome library_keyboard(App& app, const std::vector<KeyPress>& presses, bool text_focus,
                                 bool search_focus) {
    KeyboardOutcome out;
    // Presses apply in order, each to the state the one before left: two Escapes in a frame can
    // close two things.
    for (const KeyPress& p : presses) {
        const bool command = p.modifiers.command || p.modifiers.ctrl;
        if (p.key == Key::K && command) {
            if (library_view(app)) app.library.search_focus_requested = true;
            continue;
        }
        if (p.key == Key::Escape) {
            // escape() stands on the left so that it runs for each press; with the operands
            // swapped, an earlier success would skip it.
            out.escape_handled = escape(app, text_focus, search_focus) || out.escape_handled;
            continue;
        }
        // Plain keys belong to the text field, the dialog or the menu while one of them is there,
        // and presses with a command or Alt modifier are not ours.
        const bool blocked =
            text_focus || command || p.modifiers.alt || app.confirm_dialog || app.library.context_menu;
        if (blocked) continue;
        switch (p.key) {
            case Key::Slash:
                if (library_view(app)) app.library.search_focus_requested = true;
                break;
            case Key::ArrowDown:
            case Key::ArrowUp:
            case Key::ArrowLeft:
            case Key::ArrowRight:
            case Key::Home:
            case Key::End:
                move_selection(app, p.key);
                break;
            case Key::Enter:
                if (auto s = selected_sound(app)) open_detail(app, *s);
                break;
            case Key::Space:
                // A selection takes precedence over what is playing; Space pauses or resumes the
                // current sound when nothing is selected.
                if (app.library.selection.index) {
                    if (auto s = selected_sound(app)) play_from_list(app, *s);
                } else if (app.playback.current) {
                    toggle_playback(app);
                }
                break;
            case Key::OpenBracket:
                play_neighbour(app, -1);
                break;
            case Key::CloseBracket:
                play_neighbour(app, +1);
                break;
            case Key::F:
                if (auto s = selected_sound(app)) {
                    toggle_favorite(app, *s);
                } else if (app.playback.current) {
                    int64_t id = app.playback.current->id;
                    // The playing sound is looked up in the shown list, because toggle_favorite
                    // negates the flag of the entry it is given. If the sound is not in the list,
                    // F does nothing.
                    auto it = std::find_if(app.library.sounds.begin(), app.library.sounds.end(),
                                           [&](const Sound& s) { return s.id == id; });
                    if (it != app.library.sounds.end()) toggle_favorite(app, *it);
                }
                break;
            default:
                break;
        }
    }
    return out;
}

void handle_keyboard_shortcuts(App& app, toolkit::UiContext&) {
    // GImGui is dereferenced below and is null without a context.
    if (!ImGui::GetCurrentContext()) return;
    // An alert over the window takes the keys (Return and Escape dismiss it).
    if (window_alert_showing()) return;
    ImGuiContext& g = *GImGui;
    // The zero test matters: with nothing active, an InputTextState that was never used has ID 0
    // too and would match.
    const bool text_focus = g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId;
    const bool search_focus = text_focus && g.ActiveId == app.library.search_edit_id;
    KeyboardOutcome out =
        library_keyboard(app, frame_key_presses(toolkit::frame_input()), text_focus, search_focus);
    // The text field would take the same Escape as "cancel" and put back the
    // text it had when it got the focus (an emptied search would return), so
    // the edit ends here, keeping what the map left in the buffer.
    if (out.escape_handled && text_focus) ImGui::ClearActiveID();
}

}  // namespace hm::app
