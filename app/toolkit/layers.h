// Layers: every floating area is an ImGui window with a fixed place in the
// paint order, whatever has focus. Order from back to front is the order of
// the enum. ImGui's own popups and tooltips stay above every layer, and
// ImGui::GetForegroundDrawList() is the topmost (tooltip) order.
#pragma once

#include <imgui.h>

namespace hm::app::toolkit {

class UiContext;

enum class Layer : int {
    Background = 0,  // window background and ambient scene (never takes input)
    Page,
    Sidebar,
    PlayerBar,
    DetailPanel,
    Menu,
    Overlays,
    Dialog,
    Pill,
    Chrome,     // the window's own buttons, above everything that takes input
    Particles,  // never takes input
    Count
};

const char* layer_name(Layer layer);

// Begins an area of the layer at `pos` (screen points) of `size`. `id` tells
// apart several areas of one layer; the same id may be begun again in the
// same frame and appends to it. Always pair with end_layer(). An area that is
// not interactive lets the pointer through to what lies below.
void begin_layer(Layer layer, const char* id, ImVec2 pos, ImVec2 size, bool interactive = true);
void end_layer();

// A full-window paint-only surface of the layer (no input), for shapes that
// belong to a layer but to no area: the background, particles, glows.
ImDrawList* layer_draw_list(Layer layer);

// Paint order of the layer the current ImGui window belongs to (popups and
// menus of ImGui's own count as above every layer).
int current_layer_order();

// Whether an open list or menu lies above the area being drawn: an ImGui
// popup (a dropdown's list), or an area of the Menu layer shown this frame
// or the last (the context menu, the import popover), under an area of a
// lower layer. What that area would float over everything (a tooltip)
// waits until the list or menu has closed.
bool menu_open_above();

// Registers this frame's interactive layer areas and open popups as holes in
// the drag strips of the layers beneath them; the shell calls it after the
// update, before publishing the hit regions.
void add_layer_area_holes(UiContext& ui);

// Right after ImGui::NewFrame, before the update: a press outside an open
// popup closes it at once, so the press reaches what lies under the pointer
// in this same frame (Dear ImGui would close the popup only at the frame's
// end and swallow the press); Escape closes the topmost popup and is taken
// out of the frame's input, so nothing else acts on it too.
void settle_popups();

// Puts this frame's layer windows into their order beneath everything else;
// the shell calls it right before ImGui::Render().
void order_layers();

}  // namespace hm::app::toolkit
