// The sound context menu: Play, favourite, Details…, collections,
// Re-categorize, Copy file path, Show in file manager, Delete….
#pragma once

#include <cstddef>

#include <imgui.h>
#include <imgui_internal.h>

namespace hm::app {

// The menu's estimated height for placement: 224, plus a caption and one row
// per collection when there are any.
float context_menu_height(size_t collections);
// Where the menu opens for an anchor in the screen rectangle: up when it
// would pass the bottom, left when it would pass the right edge, never
// closer than 8 points to the top or left.
ImVec2 context_menu_origin(ImVec2 anchor, const ImRect& screen, size_t collections);

}  // namespace hm::app
