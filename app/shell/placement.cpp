/*
 * Turns the window size and the layout settings into the rectangles of one frame. It works
 * inwards: margins, then a docked player bar across the full width, then the sidebar, with the
 * page taking what remains. A floating player bar is instead cut out of the finished page. The
 * result is stored in the App, so this has to run before anything reads the frame's placement or
 * content rectangle.
 */
#include "app/shell/placement.h"

#include <algorithm>

namespace hm::app {

float sidebar_column_width(float setting) {
    // The outer minimum overrides the clamp's lower bound: 120 gives 168, 300 stays 300 and 400
    // gives 340.
    return std::max(std::clamp(setting, 110.0f, 340.0f), 168.0f);
}

bool sidebar_is_rail(float setting) {
    return setting < 132.0f;
}

Placement compute_placement(const PlacementInput& in) {
    const Rect& w = in.window;
    const float m = in.floating ? 10.0f : 0.0f;
    const float col = sidebar_column_width(in.sidebar_width);
    Placement p;
    p.sidebar_rail = sidebar_is_rail(in.sidebar_width);
    p.floating = in.floating;
    p.sidebar_right = in.sidebar_right;
    float t = w.top + m, b = w.bottom - m;
    if (in.sound_loaded && !in.floating) {
        if (in.transport_top) {
            p.player_bar = Rect{w.left, w.top, w.right, w.top + 60};
            t += 60;
        } else {
            p.player_bar = Rect{w.left, w.bottom - 60, w.right, w.bottom};
            b -= 60;
        }
    }
    if (in.sidebar_right) {
        p.sidebar = Rect{w.right - m - col, t, w.right - m, b};
        // The second margin is the gap between the columns: floating, 1200 wide with a 224 column,
        // the sidebar spans 966 to 1190 and the page 10 to 956.
        p.page = Rect{w.left + m, t, w.right - 2 * m - col, b};
    } else {
        p.sidebar = Rect{w.left + m, t, w.left + m + col, b};
        p.page = Rect{w.left + 2 * m + col, t, w.right - m, b};
    }
    if (in.sound_loaded && in.floating) {
        if (in.transport_top) {
            // The bar takes the page's left and right edges, so the page must be placed first; 68
            // for the bar and a gap of 10 make the 78 removed from the page.
            p.player_bar = Rect{p.page.left, t, p.page.right, t + 68};
            p.page.top = t + 78;
        } else {
            p.player_bar = Rect{p.page.left, b - 68, p.page.right, b};
            p.page.bottom = b - 78;
        }
    }
    if (in.floating) {
        p.detail_column = Rect{w.left, p.page.top, w.right - 10, p.page.bottom};
        p.detail_inset = 8;
    } else {
        p.detail_column = Rect{w.left, t, w.right, b};
        p.detail_inset = 0;
    }
    const float column_width = p.detail_column.right - p.detail_column.left;
    // A floating column of 300 leaves 284 after both insets, one of 600 is capped at 400, and one
    // under 16 gives 0 instead of a negative width.
    p.detail_panel_width = std::max(std::min(column_width - 2 * p.detail_inset, 400.0f), 0.0f);
    return p;
}

SidebarHeader sidebar_header(bool sidebar_right, bool floating, float width_setting) {
    if (sidebar_right) return floating ? SidebarHeader{60, 4, 12} : SidebarHeader{56, 0, 12};
    if (floating) return {92, 36, 12};
    // From 248 up, the docked header sits beside the window buttons, 76 from the left; a narrower
    // one moves 26 down to clear them.
    return width_setting >= 248 ? SidebarHeader{56, 0, 76} : SidebarHeader{80, 26, 12};
}

void place_panels(App& app, toolkit::Frame& frame) {
    PlacementInput in;
    in.window = Rect{0, 0, frame.width, frame.height};
    in.floating = app.theme.floating_layout;
    in.sidebar_right = app.settings.sidebar_position == "right";
    in.transport_top = app.settings.transport_position == "top";
    in.sidebar_width = app.settings.sidebar_width;
    in.sound_loaded = app.playback.current.has_value();
    app.placement = compute_placement(in);
    app.content_rect = app.placement.page;
}

}  // namespace hm::app
