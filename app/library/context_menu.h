// The sound context menu: Play, favourite, Details…, collections,
// Re-categorize, Copy file path, Show in file manager, Delete….
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstddef>

namespace hm::core {
struct Sound;
}

namespace hm::app {

class App;
using Sound = core::Sound;
namespace toolkit {
class UiContext;
struct Frame;
}  // namespace toolkit

void open_context_menu(App& app, const Sound& sound, ImVec2 position);
// The frame phase that draws the open menu.
void paint_context_menu(App& app, toolkit::UiContext& ui, toolkit::Frame& frame);

// The menu's estimated height for placement: 224, plus a caption and one row
// per collection when there are any.
float context_menu_height(size_t collections);
// Where the menu opens for an anchor in the screen rectangle: up when it
// would pass the bottom, left when it would pass the right edge, never
// closer than 8 points to the top or left.
ImVec2 context_menu_origin(ImVec2 anchor, const ImRect& screen, size_t collections);

}  // namespace hm::app
