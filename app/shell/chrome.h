// The window's own close, minimise and zoom buttons (the window has no title
// bar of the system's), and the surface panel behind the page.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <array>

namespace hm::app {

struct App;

// The three buttons' circles, in window points: close, minimise, zoom.
struct WindowButtons {
    std::array<ImVec2, 3> centres{};
    float radius = 6;
    // The cluster's box, as the hit test sees it.
    ImRect area;
};
WindowButtons window_button_layout(bool floating_layout);

// The buttons stay away from full screen and from screenshot and automation
// runs, where the window is hidden and a scripted click near the corner must
// not close it.
bool window_buttons_shown(const App& app, bool fullscreen);

// The content panel's corner: rounded only while the panels float.
float content_panel_corner(bool floating_layout, float corner_scale);

}  // namespace hm::app
