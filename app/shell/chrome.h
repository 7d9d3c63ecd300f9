// The window's own close, minimise and zoom buttons (the window has no title
// bar of the system's), and the surface panel behind the page.
#pragma once

#include <array>

#include <imgui.h>
#include <imgui_internal.h>

namespace hm::app {

// The three buttons' circles, in window points: close, minimise, zoom.
struct WindowButtons {
    std::array<ImVec2, 3> centres{};
    float radius = 6;
    // The cluster's box, as the hit test sees it.
    ImRect area;
};
WindowButtons window_button_layout(bool floating_layout);

}  // namespace hm::app
