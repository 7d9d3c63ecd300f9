// Moving what was painted: the shapes added to a layer since a mark are
// translated afterwards (page transitions slide the page drawn this frame).
#pragma once

#include <imgui.h>

#include <unordered_map>

#include "app/toolkit/layers.h"

namespace hm::app::toolkit {

// Where each draw list of a layer stood when the mark was taken; draw lists
// that did not exist yet count from their start.
struct ShapeMark {
    Layer layer = Layer::Page;
    std::unordered_map<const ImDrawList*, std::pair<int, int>> sizes;  // vertices, commands
};

ShapeMark mark_shapes(Layer layer);
// Moves every vertex (and the clip rectangles of the commands) that the
// layer's windows, child windows included, added since the mark.
void translate_shapes_since(const ShapeMark& mark, ImVec2 offset);

// The same for one draw list.
struct ListMark {
    ImDrawList* list = nullptr;
    int vertices = 0;
    int commands = 0;
};
ListMark mark_list(ImDrawList* list);
void translate_list_since(const ListMark& mark, ImVec2 offset);

}  // namespace hm::app::toolkit
