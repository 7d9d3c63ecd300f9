// Changing what was painted: the shapes added since a mark are scaled and
// moved, or faded, afterwards (page transitions, the sidebar intro, card
// entrances, dialogs). Two forms: one draw list, or every draw list of a
// layer (its windows and their child windows).
//
// Clip rectangles follow the transform: a command whose clip was set after
// the mark (a waveform clipped to its card) is moved and scaled with its
// shapes, while commands that carry the clip the list had at the mark keep
// it, so what comes after the animated part is not clipped off.
// Draw-list colours ignore ImGui's style alpha, so opacity is applied to the
// vertices themselves: every alpha is multiplied by the factor.
#pragma once

#include <imgui.h>

#include <unordered_map>

#include "app/toolkit/layers.h"

namespace hm::app::toolkit {

// Where one draw list stood when a mark was taken.
struct ListMark {
    ImDrawList* list = nullptr;
    int vertices = 0;
    int commands = 0;
    ImVec4 clip{0, 0, 0, 0};
    bool has_clip = false;  // false for lists that did not exist yet
};
ListMark mark_list(ImDrawList* list);
// new position = scale × old + translation (the clip rectangles likewise).
void transform_list_since(const ListMark& mark, float scale, ImVec2 translation);
// Multiplies the alpha of every vertex added since the mark by `opacity`
// (clamped to 0..1).
void fade_list_since(const ListMark& mark, float opacity);

// The same over a layer; draw lists that did not exist yet count from their
// start.
struct ShapeMark {
    Layer layer = Layer::Page;
    std::unordered_map<const ImDrawList*, ListMark> lists;
};
ShapeMark mark_shapes(Layer layer);
void transform_shapes_since(const ShapeMark& mark, float scale, ImVec2 translation);
void translate_shapes_since(const ShapeMark& mark, ImVec2 offset);
void fade_shapes_since(const ShapeMark& mark, float opacity);

}  // namespace hm::app::toolkit
