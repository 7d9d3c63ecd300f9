#include "app/toolkit/shapes.h"

#include <imgui_internal.h>

#include <string>

namespace hm::app::toolkit {

namespace {

bool in_layer(const ImGuiWindow* w, Layer layer) {
    const ImGuiWindow* root = w->RootWindow ? w->RootWindow : w;
    std::string prefix = std::string("##layer.") + layer_name(layer) + ".";
    return std::string(root->Name).rfind(prefix, 0) == 0;
}

void translate(ImDrawList* list, int from_vtx, int from_cmd, ImVec2 d) {
    for (int i = from_vtx; i < list->VtxBuffer.Size; ++i) {
        list->VtxBuffer[i].pos.x += d.x;
        list->VtxBuffer[i].pos.y += d.y;
    }
    // The command being filled when the mark was taken keeps its clip.
    for (int i = from_cmd; i < list->CmdBuffer.Size; ++i) {
        ImVec4& c = list->CmdBuffer[i].ClipRect;
        c.x += d.x, c.z += d.x, c.y += d.y, c.w += d.y;
    }
}

}  // namespace

ShapeMark mark_shapes(Layer layer) {
    ShapeMark mark;
    mark.layer = layer;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (ImGuiWindow* w : g.Windows)
        if (in_layer(w, layer)) mark.sizes[w->DrawList] = {w->DrawList->VtxBuffer.Size, w->DrawList->CmdBuffer.Size};
    return mark;
}

void translate_shapes_since(const ShapeMark& mark, ImVec2 offset) {
    if (offset.x == 0 && offset.y == 0) return;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (ImGuiWindow* w : g.Windows) {
        if (!in_layer(w, mark.layer) || w->LastFrameActive != g.FrameCount) continue;
        auto it = mark.sizes.find(w->DrawList);
        int vtx = it == mark.sizes.end() ? 0 : it->second.first;
        int cmd = it == mark.sizes.end() ? 0 : it->second.second;
        translate(w->DrawList, vtx, cmd, offset);
    }
}

ListMark mark_list(ImDrawList* list) { return {list, list->VtxBuffer.Size, list->CmdBuffer.Size}; }

void translate_list_since(const ListMark& mark, ImVec2 offset) {
    if (mark.list) translate(mark.list, mark.vertices, mark.commands, offset);
}

}  // namespace hm::app::toolkit
