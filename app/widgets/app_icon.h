// The application icon: our own SVG, rasterised at the size it is painted.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>

namespace hm::app {

std::string_view app_icon_svg();
// Paints the icon into the square of side `size` centred in `rect`.
void paint_app_icon(ImDrawList* painter, const ImRect& rect, float size);

}  // namespace hm::app
