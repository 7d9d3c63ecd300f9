// The page of the current View in its own child area, with the page
// transition (opacity and offset) chosen by the pageTransition setting.
#pragma once

#include <imgui.h>

#include <string_view>

#include "app/shell/app.h"

namespace hm::app {

struct PageTransition {
    float opacity = 1;
    ImVec2 offset{0, 0};
};

// `elapsed` is animation_clock − page_transition_start; `restart_pending`
// is whether a library page waits for its list (entrance_restart_since).
PageTransition page_transition(std::string_view style, float speed, bool restart_pending, double elapsed);

// The pages' side margin P (headers, toolbar, grid, content), from the
// density: 20 points scaled, never below 14.
float page_side_margin(float density);
// Where a page title starts, from the page's left edge: clear of the window
// buttons when the sidebar is on the right.
float page_title_inset(const App& app);

}  // namespace hm::app
