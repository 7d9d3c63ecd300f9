// The shapes of one colour that this frame painted into the layer windows
// of a name, read back from their draw lists.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/widgets/colors.h"

namespace hm::app::testing {

// One channel apart at most: the gradients' ends land a rounding away from
// their colours. A vertex that is transparent with the colour's own red,
// green and blue is the anti-aliased fringe of the same shape.
inline bool same_colour(ImU32 painted, ImU32 wanted) {
    auto ch = [](ImU32 c, int s) { return int((c >> s) & 0xFF); };
    for (int s : {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT})
        if (std::abs(ch(painted, s) - ch(wanted, s)) > 1) return false;
    const int a = ch(painted, IM_COL32_A_SHIFT);
    return a == 0 || std::abs(a - ch(wanted, IM_COL32_A_SHIFT)) <= 1;
}

// This frame's windows whose name begins with `prefix` (child windows carry
// their parent's name in front of their own).
inline std::vector<ImGuiWindow*> windows_of(const char* prefix) {
    std::vector<ImGuiWindow*> out;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::string(w->Name).rfind(prefix, 0) == 0) out.push_back(w);
    return out;
}

// Each shape painted in colour `c`: a run of consecutive vertices in it, as
// the rectangle they span.
inline std::vector<ImRect> shapes_in(const char* prefix, Color c) {
    const ImU32 want = to_imgui(c);
    std::vector<ImRect> out;
    for (ImGuiWindow* w : windows_of(prefix)) {
        bool open = false;
        for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
            // A transparent vertex of the colour's red, green and blue is the
            // shape's anti-aliased fringe: it neither starts nor ends the
            // shape, and the opaque vertices alone give its extent.
            const bool match = same_colour(v.col, want);
            const bool opaque = (v.col >> IM_COL32_A_SHIFT) != 0;
            if (match && opaque) {
                if (!open) out.emplace_back(v.pos, v.pos);
                out.back().Add(v.pos);
                open = true;
            } else if (!match) {
                open = false;
            }
        }
    }
    return out;
}

inline ImRect extent(const std::vector<ImRect>& shapes) {
    ImRect r(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const ImRect& s : shapes) r.Add(s);
    return r;
}

inline std::string describe(const std::vector<ImRect>& shapes) {
    std::string s;
    for (const ImRect& r : shapes)
        s += "(" + std::to_string(r.Min.x) + ", " + std::to_string(r.Min.y) + ", " + std::to_string(r.Max.x) +
             ", " + std::to_string(r.Max.y) + ") ";
    return s.empty() ? "nothing" : s;
}

}  // namespace hm::app::testing
