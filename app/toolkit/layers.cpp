/*
 * Draws each floating area as an undecorated ImGui window and keeps a list of the windows begun in
 * the current frame, with their layer and whether they take the mouse. begin_layer fills that
 * list; the rest of the code reads it to find the layer being drawn, to cut holes for hit testing
 * and to sort the windows before rendering. ImGui's own popups are not in the list, so they are
 * looked up in ImGui's internal state and given an order above every layer.
 */
#include "app/toolkit/layers.h"

#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/context.h"
#include "app/toolkit/context_state.h"
#include "app/toolkit/input.h"

namespace hm::app::toolkit {

namespace {

// Indexed by the value of Layer, so the order and length must follow the enum. The names also
// become part of the window names, which menu_open_above searches.
constexpr const char* kNames[] = {"background", "page",   "sidebar", "player-bar", "detail",   "menu",
                                  "overlays",   "dialog", "pill",    "chrome",     "particles"};

// This frame's layer windows.
std::vector<LayerWindow>& layer_windows() {
    LayerState& s = context_state()->layers;
    const int now = ImGui::GetFrameCount();
    // The first call in a new frame empties the list, so no separate reset is needed and window
    // pointers from an earlier frame are not reused.
    if (s.frame != now) {
        s.frame = now;
        s.windows.clear();
    }
    return s.windows;
}

// Without NoBringToFrontOnFocus a click would raise the area over its neighbours and break the
// fixed order.
constexpr ImGuiWindowFlags kAreaFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus |
                                        ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;

// Must run between Begin and End, as it records ImGui's current window. An area begun twice in a
// frame keeps one entry, which is interactive if either call was.
void remember(Layer layer, bool interactive) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    auto& list = layer_windows();
    for (auto& lw : list)
        if (lw.window == w) {
            lw.interactive = lw.interactive || interactive;
            return;
        }
    list.push_back({layer, w, interactive});
}

// Popups and menus of ImGui's own sit above every layer.
constexpr int kPopupOrder = 1000;

}  // namespace

const char* layer_name(Layer layer) {
    int i = int(layer);
    return i >= 0 && i < int(Layer::Count) ? kNames[i] : "?";
}

// The window name joins layer and id, as in "##layer.menu.import", so the same id in two layers
// gives two windows.
void begin_layer(Layer layer, const char* id, ImVec2 pos, ImVec2 size, bool interactive) {
    std::string name = std::string("##layer.") + layer_name(layer) + "." + id;
    ImGuiWindowFlags flags = kAreaFlags;
    // Background and Particles refuse input even when the caller leaves `interactive` at its
    // default of true.
    if (!interactive || layer == Layer::Background || layer == Layer::Particles)
        flags |= ImGuiWindowFlags_NoInputs;
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin(name.c_str(), nullptr, flags);
    // Begin has already taken these values for the window, so popping them here gives the area's
    // contents the caller's style again.
    ImGui::PopStyleVar(3);
    // Asks the final flags and not the parameter, so a layer forced to take no input is recorded
    // that way.
    remember(layer, !(flags & ImGuiWindowFlags_NoMouseInputs));
}

void end_layer() {
    ImGui::End();
}

// The list belongs to the window and can still be drawn into after end_layer, within this frame.
// Later calls for the same layer append to it.
ImDrawList* layer_draw_list(Layer layer) {
    ImGuiViewport* vp = ImGui::GetMainViewport();
    begin_layer(layer, "paint", vp->Pos, vp->Size, false);
    ImDrawList* list = ImGui::GetWindowDrawList();
    end_layer();
    return list;
}

int current_layer_order() {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    if (!w) return kPopupOrder;
    // A child window is not in the list itself, so its root decides the layer.
    ImGuiWindow* root = w->RootWindow ? w->RootWindow : w;
    for (const auto& lw : layer_windows())
        if (lw.window == root) return int(lw.layer);
    return kPopupOrder;
}

bool menu_open_above() {
    const int order = current_layer_order();
    if (order >= int(Layer::Menu)) return false;  // in a menu, a popup or above them
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (!g.OpenPopupStack.empty()) return true;
    const std::string menu = std::string("##layer.") + layer_name(Layer::Menu) + ".";
    // WasActive covers a menu that was shown last frame but is begun later in this one than the
    // area asking.
    for (ImGuiWindow* w : g.Windows)
        if ((w->Active || w->WasActive) && std::string_view(w->Name).rfind(menu, 0) == 0) return true;
    return false;
}

// Popups get kPopupOrder, so their holes count above those of every layer.
void add_layer_area_holes(UiContext& ui) {
    for (const auto& lw : layer_windows()) {
        if (!lw.interactive) continue;
        const ImRect r = lw.window->Rect();
        ui.add_hit_hole({r.Min.x, r.Min.y, r.Max.x, r.Max.y}, int(lw.layer), true);
    }
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (ImGuiWindow* w : g.Windows) {
        if (!w->Active || (w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_NoMouseInputs)))
            continue;
        if (!(w->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_ChildMenu | ImGuiWindowFlags_Modal)))
            continue;
        const ImRect r = w->Rect();
        ui.add_hit_hole({r.Min.x, r.Min.y, r.Max.x, r.Max.y}, kPopupOrder, true);
    }
}

void settle_popups() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (!context || context->OpenPopupStack.Size == 0) return;
    ImGuiContext& g = *context;
    // A modal popup keeps its presses and its Escape to itself.
    for (const ImGuiPopupData& p : g.OpenPopupStack)
        if (p.Window && (p.Window->Flags & ImGuiWindowFlags_Modal)) return;
    // Closes one level: with two popups open, the call keeps 1. If any remain, a mouse press in
    // the same frame is still handled below.
    if (take_key_press(Key::Escape)) {
        ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
        request_repaint();
        if (g.OpenPopupStack.Size == 0) return;
    }
    const ImGuiIO& io = g.IO;
    bool pressed = false;
    for (int b = 0; b < IM_ARRAYSIZE(io.MouseClicked); ++b) pressed = pressed || io.MouseClicked[b];
    if (!pressed) return;
    // Keeps the popups the pressed window lies in (a press inside the list
    // is the list's own); the window beneath takes the focus back, so its
    // controls see the pointer again.
    const int before = g.OpenPopupStack.Size;
    ImGui::ClosePopupsOverWindow(g.HoveredWindow, true);
    if (g.OpenPopupStack.Size != before) request_repaint();
}

void order_layers() {
    auto& list = layer_windows();
    // The stable sort keeps areas of one layer in the order they were begun, so a later one is
    // painted over an earlier one.
    std::stable_sort(list.begin(), list.end(),
                     [](const LayerWindow& a, const LayerWindow& b) { return int(a.layer) < int(b.layer); });
    // Sending each to the back, frontmost first, leaves the background at the
    // very back and every layer beneath ImGui's own popups.
    for (auto it = list.rbegin(); it != list.rend(); ++it) ImGui::BringWindowToDisplayBack(it->window);
}

}  // namespace hm::app::toolkit
