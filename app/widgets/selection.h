// The selection pill of navigation rows (the sidebar and the settings
// page's navigation).
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

namespace hm::app {

struct Theme;

// Paints the pill over a row's rectangle at strength 0..1 (its fade).
void paint_active_row(ImDrawList* painter, const Theme& theme, const ImRect& rect, float strength);

}  // namespace hm::app
