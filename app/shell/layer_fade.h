// Opacity of everything a painter drew since a mark (an entrance fade of a
// whole panel or menu): vertices carry straight alpha, so only alpha scales.
#pragma once

#include <algorithm>
#include <cmath>

#include <imgui.h>

namespace hm::app {

inline void fade_vertices_since(ImDrawList* painter, int first, float opacity) {
    if (!painter || opacity >= 1.0f) return;
    const float k = std::clamp(opacity, 0.0f, 1.0f);
    for (int i = std::max(first, 0); i < painter->VtxBuffer.Size; ++i) {
        ImU32& c = painter->VtxBuffer[i].col;
        const ImU32 a = ImU32(std::lround(float(c >> 24) * k));
        c = (c & 0x00FFFFFFu) | (a << 24);
    }
}

}  // namespace hm::app
