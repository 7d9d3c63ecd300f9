#include "app/toolkit/layers.h"

#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

namespace hm::app::toolkit {

namespace {

constexpr const char* kNames[] = {"background", "page",    "sidebar", "player-bar", "detail",
                                  "menu",       "overlays", "dialog",  "pill",       "particles"};

struct LayerWindow {
    Layer layer;
    ImGuiWindow* window;
};

struct LayerFrame {
    int frame = -1;
    std::vector<LayerWindow> windows;
};

LayerFrame& layer_frame() {
    static LayerFrame f;
    int now = ImGui::GetFrameCount();
    if (f.frame != now) {
        f.frame = now;
        f.windows.clear();
    }
    return f;
}

constexpr ImGuiWindowFlags kAreaFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus |
                                        ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;

void remember(Layer layer) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    auto& list = layer_frame().windows;
    for (auto& lw : list)
        if (lw.window == w) return;
    list.push_back({layer, w});
}

}  // namespace

const char* layer_name(Layer layer) {
    int i = int(layer);
    return i >= 0 && i < int(Layer::Count) ? kNames[i] : "?";
}

void begin_layer(Layer layer, const char* id, ImVec2 pos, ImVec2 size, bool interactive) {
    std::string name = std::string("##layer.") + layer_name(layer) + "." + id;
    ImGuiWindowFlags flags = kAreaFlags;
    if (!interactive || layer == Layer::Background || layer == Layer::Particles) flags |= ImGuiWindowFlags_NoInputs;
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin(name.c_str(), nullptr, flags);
    ImGui::PopStyleVar(3);
    remember(layer);
}

void end_layer() { ImGui::End(); }

ImDrawList* layer_draw_list(Layer layer) {
    ImGuiViewport* vp = ImGui::GetMainViewport();
    begin_layer(layer, "paint", vp->Pos, vp->Size, false);
    ImDrawList* list = ImGui::GetWindowDrawList();
    end_layer();
    return list;
}

void order_layers() {
    auto& list = layer_frame().windows;
    std::stable_sort(list.begin(), list.end(),
                     [](const LayerWindow& a, const LayerWindow& b) { return int(a.layer) < int(b.layer); });
    // Sending each to the back, frontmost first, leaves the background at the
    // very back and every layer beneath ImGui's own popups.
    for (auto it = list.rbegin(); it != list.rend(); ++it) ImGui::BringWindowToDisplayBack(it->window);
}

}  // namespace hm::app::toolkit
