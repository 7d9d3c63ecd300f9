// The selection pill behind the active row of a navigation list (the
// sidebar, the settings page's sections).
#pragma once

#include "app/kit/widgets.h"

namespace hm::app {

// Strength 0..1 fades the whole pill.
void paint_active_row(ImDrawList* painter, const Theme& theme, const ImRect& row, float strength);

}  // namespace hm::app
