// The window's regions for one frame: sidebar column, page, player bar and
// the column the detail panel slides into, from the layout settings.
#pragma once

#include <string_view>

#include "app/shell/app.h"

namespace hm::app {

struct PlacementInput {
    Rect window;
    bool floating = true;
    bool sidebar_right = false;
    bool transport_top = false;
    float sidebar_width = 224;  // the raw setting
    bool sound_loaded = false;
};

// Column width: the setting within 110..340, never below 168 points.
float sidebar_column_width(float setting);
// The sidebar is an icon rail below 132 (the raw setting, not the column).
bool sidebar_is_rail(float setting);
Placement compute_placement(const PlacementInput& in);

// The header strip of the sidebar: height, top and left offsets, by side,
// layout and width (the window buttons sit at the window's top-left).
struct SidebarHeader {
    float height = 0, top = 0, left = 0;
};
SidebarHeader sidebar_header(bool sidebar_right, bool floating, float width_setting);

}  // namespace hm::app
