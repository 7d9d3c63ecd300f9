#include "app/toolkit/shapes.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace hm::app::toolkit {

namespace {

bool in_layer(const ImGuiWindow* w, Layer layer) {
    const ImGuiWindow* root = w->RootWindow ? w->RootWindow : w;
    std::string prefix = std::string("##layer.") + layer_name(layer) + ".";
    return std::string(root->Name).rfind(prefix, 0) == 0;
}

bool same_clip(const ImVec4& a, const ImVec4& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// The mark of each list of the layer drawn this frame (a fresh one for lists
// begun after the mark).
void for_each_list(const ShapeMark& mark, const std::function<void(const ListMark&)>& fn) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (ImGuiWindow* w : g.Windows) {
        if (!in_layer(w, mark.layer) || w->LastFrameActive != g.FrameCount) continue;
        auto it = mark.lists.find(w->DrawList);
        if (it != mark.lists.end())
            fn(it->second);
        else
            fn(ListMark{w->DrawList, 0, 0, {}, false});
    }
}

}  // namespace

ListMark mark_list(ImDrawList* list) {
    ListMark m;
    if (!list) return m;
    m.list = list;
    m.vertices = list->VtxBuffer.Size;
    m.commands = list->CmdBuffer.Size;
    m.clip = list->_CmdHeader.ClipRect;
    m.has_clip = true;
    return m;
}

void transform_list_since(const ListMark& mark, float scale, ImVec2 t) {
    ImDrawList* list = mark.list;
    if (!list || (scale == 1.0f && t.x == 0 && t.y == 0)) return;
    for (int i = std::max(mark.vertices, 0); i < list->VtxBuffer.Size; ++i) {
        ImVec2& p = list->VtxBuffer[i].pos;
        p = ImVec2(p.x * scale + t.x, p.y * scale + t.y);
    }
    auto move = [&](ImVec4& c) {
        c = ImVec4(c.x * scale + t.x, c.y * scale + t.y, c.z * scale + t.x, c.w * scale + t.y);
    };
    // The command being filled at the mark (index commands - 1) keeps its
    // clip: it holds earlier shapes too.
    for (int i = std::max(mark.commands, 0); i < list->CmdBuffer.Size; ++i) {
        ImVec4& c = list->CmdBuffer[i].ClipRect;
        if (mark.has_clip && same_clip(c, mark.clip)) continue;
        move(c);
    }
    // Shapes added later in this frame go on in the last command; keep the
    // list's running header in step with it.
    if (list->CmdBuffer.Size > 0 && list->CmdBuffer.Size > mark.commands)
        list->_CmdHeader.ClipRect = list->CmdBuffer.back().ClipRect;
}

void fade_list_since(const ListMark& mark, float opacity) {
    ImDrawList* list = mark.list;
    if (!list) return;
    opacity = std::clamp(opacity, 0.0f, 1.0f);
    if (opacity >= 1.0f) return;
    for (int i = std::max(mark.vertices, 0); i < list->VtxBuffer.Size; ++i) {
        ImU32& col = list->VtxBuffer[i].col;
        const ImU32 a = (col >> IM_COL32_A_SHIFT) & 0xFF;
        const ImU32 scaled = ImU32(std::lround(float(a) * opacity));
        col = (col & ~IM_COL32_A_MASK) | (scaled << IM_COL32_A_SHIFT);
    }
}

ShapeMark mark_shapes(Layer layer) {
    ShapeMark mark;
    mark.layer = layer;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // A window not yet begun this frame still holds last frame's shapes; it
    // counts from its start like a new one.
    for (ImGuiWindow* w : g.Windows)
        if (in_layer(w, layer) && w->LastFrameActive == g.FrameCount)
            mark.lists[w->DrawList] = mark_list(w->DrawList);
    return mark;
}

void transform_shapes_since(const ShapeMark& mark, float scale, ImVec2 translation) {
    if (scale == 1.0f && translation.x == 0 && translation.y == 0) return;
    for_each_list(mark, [&](const ListMark& m) { transform_list_since(m, scale, translation); });
}

void translate_shapes_since(const ShapeMark& mark, ImVec2 offset) {
    transform_shapes_since(mark, 1.0f, offset);
}

void fade_shapes_since(const ShapeMark& mark, float opacity) {
    if (opacity >= 1.0f) return;
    for_each_list(mark, [&](const ListMark& m) { fade_list_since(m, opacity); });
}

}  // namespace hm::app::toolkit
